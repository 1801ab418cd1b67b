#pragma once
// The shared settings file, read and written with the rules Windows applies to INI files, so that
// a file shared with older tools means the same here.
#include <string>

namespace sys {

class IniFile {
 public:
  explicit IniFile(std::string path) : m_strPath(std::move(path)) {}

  const std::string& Path() const { return m_strPath; }

  // Section and key names compare case-insensitively (ASCII); the first matching section and the
  // first matching key in it win. A value loses surrounding blanks and one pair of quotes.
  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& defaultValue) const;
  // Leading decimal digits of the value; a value that does not start with one reads as 0; an
  // absent key gives defaultValue.
  unsigned int GetInt(const std::string& section, const std::string& key,
                      unsigned int defaultValue) const;

  // Replace the key's value, or add the key (and the section) when missing. Every other line,
  // comment and blank line keeps its place. The file is replaced atomically; false on any failure,
  // and then the old file is untouched.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInt(const std::string& section, const std::string& key, int value);

 private:
  std::string m_strPath;
};

// The program's profile: the INI file the framework's profile calls work on (one per process).
void SetProfileName(const std::string& path);
const std::string& GetProfileName();
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue = std::string());
unsigned int GetProfileInt(const std::string& section, const std::string& key,
                           unsigned int defaultValue);
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value);
bool WriteProfileInt(const std::string& section, const std::string& key, int value);

}  // namespace sys

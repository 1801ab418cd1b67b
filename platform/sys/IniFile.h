#pragma once
// The shared settings file, read and written with the rules Windows applies to INI files, so that
// a file shared with older tools means the same here.
#include <string>
#include <vector>

namespace sys {

// The practice-wide settings files: morvath/morvath.ini in each folder of $XDG_CONFIG_DIRS
// (/etc/xdg when unset), most important first. Relative folders in the variable are ignored.
std::vector<std::string> SystemSettingsFiles();

// Declares the files read beneath path: a key that path lacks is taken from the first of them
// that holds it. Writes through path never touch them. An empty list ends the layering.
void SetFilesBeneath(const std::string& path, std::vector<std::string> beneath);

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
  // The file whose value the lookups give for the key (this one or one beneath it); empty when
  // none holds it. Relative paths in a value are taken from that file's folder.
  std::string FileHolding(const std::string& section, const std::string& key) const;

  // Replace the key's value, or add the key (and the section) when missing. Every other line,
  // comment and blank line keeps its place. The file is replaced durably (whole or not at all);
  // false on any failure, and then the old file is untouched. Files beneath are never written.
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

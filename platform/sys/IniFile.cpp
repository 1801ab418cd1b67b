#include "platform/sys/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace sys {
namespace {

std::string Trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca < 0x80) ca = static_cast<unsigned char>(std::tolower(ca));
    if (cb < 0x80) cb = static_cast<unsigned char>(std::tolower(cb));
    if (ca != cb) return false;
  }
  return true;
}

// One line of the file as it stands, with its end-of-line kept so that a rewrite changes only
// the line it must.
struct Line {
  std::string text;  // without the line end
  std::string eol;   // "\r\n", "\n" or "" for a last line without one
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t nl = content.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = content.substr(pos);
      pos = content.size();
    } else {
      line.text = content.substr(pos, nl - pos);
      line.eol = "\n";
      pos = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.eol = "\r" + line.eol;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  // A UTF-8 byte order mark left by an editor is not part of the first section name.
  if (content->size() >= 3 && content->compare(0, 3, "\xEF\xBB\xBF") == 0) content->erase(0, 3);
  return true;
}

// Section header name of a line, if it is one.
bool SectionName(const std::string& text, std::string* name) {
  std::string t = Trim(text);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// Key and raw value of a line, if it is a key line. Comments start with ';'.
bool KeyValue(const std::string& text, std::string* key, std::string* value) {
  std::string t = Trim(text);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

struct Lookup {
  bool sectionFound = false;
  size_t sectionLine = 0;   // index of the header line
  size_t lastInSection = 0; // last non-blank line that belongs to the section
  bool keyFound = false;
  size_t keyLine = 0;
  std::string value;
};

Lookup Find(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
  Lookup r;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (SectionName(lines[i].text, &name)) {
      if (inSection) break;  // the first matching section ended
      if (EqualsNoCase(name, section)) {
        inSection = true;
        r.sectionFound = true;
        r.sectionLine = i;
        r.lastInSection = i;
      }
      continue;
    }
    if (!inSection) continue;
    if (!Trim(lines[i].text).empty()) r.lastInSection = i;
    std::string k, v;
    if (!r.keyFound && KeyValue(lines[i].text, &k, &v) && EqualsNoCase(k, key)) {
      r.keyFound = true;
      r.keyLine = i;
      r.value = v;
    }
  }
  return r;
}

std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') ||
                        (v.front() == '\'' && v.back() == '\''))) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// Writes content to a temporary file beside path and renames it into place.
bool ReplaceFileAtomically(const std::string& path, const std::string& content) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

  mode_t mode = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tmp = path + ".tmpXXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (ok && ::fchmod(fd, mode) != 0) ok = false;
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(name.data());
  return ok;
}

std::string& ProfilePath() {
  static std::string path;
  return path;
}

}  // namespace

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const {
  std::string content;
  if (!ReadWholeFile(m_strPath, &content)) return defaultValue;
  Lookup r = Find(SplitLines(content), section, key);
  if (!r.keyFound) return defaultValue;
  return Unquote(r.value);
}

unsigned int IniFile::GetInt(const std::string& section, const std::string& key,
                             unsigned int defaultValue) const {
  std::string content;
  if (!ReadWholeFile(m_strPath, &content)) return defaultValue;
  Lookup r = Find(SplitLines(content), section, key);
  if (!r.keyFound) return defaultValue;
  std::string v = Unquote(r.value);
  unsigned int n = 0;  // wraps like the platform's 32-bit accumulation
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10u + static_cast<unsigned int>(c - '0');
  }
  return n;
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  if (section.empty() || key.empty()) return false;
  if (value.find_first_of("\r\n") != std::string::npos) return false;  // would forge new lines
  std::string content;
  bool exists = ReadWholeFile(m_strPath, &content);
  if (!exists && std::filesystem::exists(m_strPath)) return false;  // present but unreadable
  std::vector<Line> lines = SplitLines(content);

  // New lines take the file's own line end.
  std::string eol = "\n";
  for (const Line& l : lines) {
    if (!l.eol.empty()) {
      eol = l.eol;
      break;
    }
  }
  Lookup r = Find(lines, section, key);
  std::string keyLine = key + "=" + value;
  if (r.keyFound) {
    // Keep the key's spelling as the file has it.
    std::string oldKey, oldValue;
    KeyValue(lines[r.keyLine].text, &oldKey, &oldValue);
    lines[r.keyLine].text = oldKey + "=" + value;
  } else if (r.sectionFound) {
    size_t at = r.lastInSection;
    if (lines[at].eol.empty()) lines[at].eol = eol;
    lines.insert(lines.begin() + static_cast<long>(at) + 1, Line{keyLine, eol});
  } else {
    if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
    lines.push_back(Line{"[" + section + "]", eol});
    lines.push_back(Line{keyLine, eol});
  }
  std::string out;
  for (const Line& l : lines) out += l.text + l.eol;
  return ReplaceFileAtomically(m_strPath, out);
}

bool IniFile::WriteInt(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

void SetProfileName(const std::string& path) { ProfilePath() = path; }
const std::string& GetProfileName() { return ProfilePath(); }

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue) {
  return IniFile(ProfilePath()).GetString(section, key, defaultValue);
}
unsigned int GetProfileInt(const std::string& section, const std::string& key,
                           unsigned int defaultValue) {
  return IniFile(ProfilePath()).GetInt(section, key, defaultValue);
}
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value) {
  return IniFile(ProfilePath()).WriteString(section, key, value);
}
bool WriteProfileInt(const std::string& section, const std::string& key, int value) {
  return IniFile(ProfilePath()).WriteInt(section, key, value);
}

}  // namespace sys

#include "platform/sys/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sys/DurableFile.h"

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

// Identifies one version of a file on disk: an editor's rename gives a new inode, a rewrite in
// place a new size or modification time.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};

  explicit FileStamp(const struct stat& st)
      : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim) {}
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Reads the file when it is a regular one (a FIFO or a device named as the settings file must
// not stop the program); its stamp as it was when opened goes to *stamp.
bool ReadWholeFile(const std::string& path, std::string* content, struct stat* stamp = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  content->clear();
  if (ok) {
    content->reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      content->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!ok) return false;
  if (stamp) *stamp = st;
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
  size_t sectionLine = 0;    // index of the header line
  size_t lastInSection = 0;  // last non-blank line that belongs to the section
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
  if (v.size() >= 2 &&
      ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(c));
  }
  return lower;
}

// The file's keys as lookups see them: the first section of each name, the first key of each
// name in it, names folded as EqualsNoCase folds them. Values are raw (quotes still on).
struct ParsedIni {
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;

  const std::string* Find(const std::string& section, const std::string& key) const {
    const auto s = sections.find(LowerAscii(section));
    if (s == sections.end()) return nullptr;
    const auto k = s->second.find(LowerAscii(key));
    return k == s->second.end() ? nullptr : &k->second;
  }
};

std::shared_ptr<const ParsedIni> Parse(const std::string& content) {
  auto parsed = std::make_shared<ParsedIni>();
  std::unordered_map<std::string, std::string>* current = nullptr;  // null: not a first section
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    if (nl == std::string::npos) nl = content.size();
    const std::string text = content.substr(pos, nl - pos);
    pos = nl + 1;
    std::string name, key, value;
    if (SectionName(text, &name)) {
      auto [it, added] = parsed->sections.try_emplace(LowerAscii(name));
      current = added ? &it->second : nullptr;
    } else if (current && KeyValue(text, &key, &value)) {
      current->try_emplace(LowerAscii(key), std::move(value));
    }
  }
  return parsed;
}

// Parsed settings files by path, each read again only when its stamp changed: the programs ask
// for keys often (the store paths twice per image), and a file may be large.
class ParsedIniCache {
 public:
  // Null when the file cannot be read.
  std::shared_ptr<const ParsedIni> Get(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      const auto it = m_entries.find(path);
      if (it != m_entries.end() && it->second.trusted && it->second.stamp == FileStamp(st))
        return it->second.parsed;
    }
    struct timespec readAt {};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::string content;
    if (!ReadWholeFile(path, &content, &st)) return nullptr;
    std::shared_ptr<const ParsedIni> parsed = Parse(content);
    // The file system's clock ticks coarsely: a file changed within a second of our read may
    // change again under the same stamp, so such a read is not kept as the truth.
    const bool trusted = st.st_mtim.tv_sec + kStampTick < readAt.tv_sec;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.insert_or_assign(path, Entry{FileStamp(st), trusted, parsed});
    return parsed;
  }

  void Forget(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(path);
  }

 private:
  static constexpr time_t kStampTick = 1;  // seconds
  struct Entry {
    FileStamp stamp;
    bool trusted;
    std::shared_ptr<const ParsedIni> parsed;
  };
  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_entries;
};

ParsedIniCache& Cache() {
  static ParsedIniCache cache;
  return cache;
}

// Which files lie beneath which, as SetFilesBeneath declared them.
class Layers {
 public:
  void Set(const std::string& path, std::vector<std::string> beneath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (beneath.empty())
      m_beneath.erase(path);
    else
      m_beneath.insert_or_assign(path, std::move(beneath));
  }
  // path, then the files beneath it.
  std::vector<std::string> Stack(const std::string& path) {
    std::vector<std::string> stack{path};
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_beneath.find(path);
    if (it != m_beneath.end()) stack.insert(stack.end(), it->second.begin(), it->second.end());
    return stack;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<std::string, std::vector<std::string>> m_beneath;
};

Layers& FileLayers() {
  static Layers layers;
  return layers;
}

// The raw value of the key in the first file of path's stack that holds it, or null when none
// does; *holder names that file.
std::shared_ptr<const std::string> RawValue(const std::string& path, const std::string& section,
                                            const std::string& key, std::string* holder = nullptr) {
  for (const std::string& file : FileLayers().Stack(path)) {
    std::shared_ptr<const ParsedIni> parsed = Cache().Get(file);
    const std::string* value = parsed ? parsed->Find(section, key) : nullptr;
    if (!value) continue;
    if (holder) *holder = file;
    // Shares the parsed file's lifetime, which a concurrent re-read may end in the cache.
    return std::shared_ptr<const std::string>(parsed, value);
  }
  return nullptr;
}

std::string& ProfilePath() {
  static std::string path;
  return path;
}

}  // namespace

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& defaultValue) const {
  const std::shared_ptr<const std::string> value = RawValue(m_strPath, section, key);
  return value ? Unquote(*value) : defaultValue;
}

std::string IniFile::FileHolding(const std::string& section, const std::string& key) const {
  std::string holder;
  RawValue(m_strPath, section, key, &holder);
  return holder;
}

unsigned int IniFile::GetInt(const std::string& section, const std::string& key,
                             unsigned int defaultValue) const {
  const std::shared_ptr<const std::string> value = RawValue(m_strPath, section, key);
  if (!value) return defaultValue;
  std::string v = Unquote(*value);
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
  // Line ends would forge new lines; a NUL would end the value early for other readers.
  static const std::string kRefused("\r\n\0", 3);
  if (value.find_first_of(kRefused) != std::string::npos ||
      key.find_first_of(kRefused) != std::string::npos ||
      section.find_first_of(kRefused) != std::string::npos)
    return false;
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
  std::error_code ec;
  const std::filesystem::path target(m_strPath);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  const bool written = WriteFileDurably(m_strPath, out) == 0;
  Cache().Forget(m_strPath);
  return written;
}

bool IniFile::WriteInt(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

std::vector<std::string> SystemSettingsFiles() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/etc/xdg";
  std::vector<std::string> files;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t colon = list.find(':', pos);
    if (colon == std::string::npos) colon = list.size();
    const std::string dir = list.substr(pos, colon - pos);
    if (!dir.empty() && dir.front() == '/') files.push_back(dir + "/morvath/morvath.ini");
    pos = colon + 1;
  }
  return files;
}

void SetFilesBeneath(const std::string& path, std::vector<std::string> beneath) {
  FileLayers().Set(path, std::move(beneath));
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

#include "platform/tool/Tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/sys/DurableFile.h"
#include "platform/sys/IniFile.h"
#include "platform/tool/JapEra.h"

namespace {

bool AllDigits(const std::string& s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies the rest of in to out: in the kernel where the file systems allow it (as cp does), else
// through a buffer.
bool CopyData(int in, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM) {
      break;  // not between these files: the file positions tell where the buffer goes on
    }
    return false;
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) return false;
  }
}

}  // namespace

// The folder the program started in: a relative $MORVATH_INI names a file from there, even
// after the import has moved into the folder it scans.
const std::filesystem::path g_startFolder = [] {
  std::error_code ec;
  return std::filesystem::current_path(ec);
}();

std::string CTools::GetIniFileName(int /*which*/) {
  // $MORVATH_INI names the one whole settings file (a test's, the demo's): no practice-wide
  // file is read beneath it, so nothing of the workstation's settings leaks in.
  if (const char* ini = std::getenv("MORVATH_INI"); ini && *ini) {
    const std::filesystem::path path(ini);
    if (path.is_absolute() || g_startFolder.empty()) return ini;
    return (g_startFolder / path).lexically_normal().string();
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = "/tmp";
  }
  const std::string user = base + "/morvath/morvath.ini";
  // Declared where every reader finds the file, so each reader sees the same layers.
  sys::SetFilesBeneath(user, sys::SystemSettingsFiles());
  return user;
}

std::string CTools::MakeDateR(const char* date) {
  std::string s = date ? date : "";
  if (s.size() == 8 && AllDigits(s, 0, 8)) return s;
  if (s.size() == 10 && (s[4] == '/' || s[4] == '.') && s[7] == s[4] && AllDigits(s, 0, 4) &&
      AllDigits(s, 5, 2) && AllDigits(s, 8, 2)) {
    return s.substr(0, 4) + s.substr(5, 2) + s.substr(8, 2);
  }
  return std::string();
}

std::string CTools::MakeDate(const char* date, int format, const CJapEra* era) {
  std::string s = date ? date : "";
  if (s.size() != 8 || !AllDigits(s, 0, 8)) return std::string();
  if (format == 1 && era) {
    std::string name;
    int eraYear = 0;
    if (era->ToEra(std::atoi(s.substr(0, 4).c_str()), std::atoi(s.substr(4, 2).c_str()),
                   std::atoi(s.substr(6, 2).c_str()), &name, &eraYear)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d", eraYear);
      return name + buf + "/" + s.substr(4, 2) + "/" + s.substr(6, 2);
    }
  }
  return s.substr(0, 4) + "/" + s.substr(4, 2) + "/" + s.substr(6, 2);
}

int CTools::MkDir(const char* path) {
  if (!path || !*path) return -1;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec) ? 0 : -1;
}

int CTools::fCopyNonrFile(const char* src, const char* dst, int flags) {
  if (!src || !dst || !*src || !*dst) return -1;
  const int in = ::open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return -1;
  }
  sys::DurableOptions options;
  options.sync = (flags & kCopyNoWait) == 0;
  const int error = sys::WriteFileDurably(
      dst, [in](int out) { return CopyData(in, out) ? 0 : (errno ? errno : EIO); }, options);
  ::close(in);
  if (error) errno = error;  // the reason, for callers that name it
  return error ? -1 : 0;
}

int CTools::FileRemove(const char* path) {
  if (!path || !*path) return -1;
  return ::unlink(path) == 0 ? 0 : -1;
}

int CTools::ExistFile(const char* path) {
  if (!path || !*path) return 0;
  struct stat st {};
  return ::stat(path, &st) == 0 ? 1 : 0;
}

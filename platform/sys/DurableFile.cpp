/*
 * Writes a file by way of a temporary beside it: WriteFileDurably opens a fresh uniquely named
 * temporary in the target's folder, lets a callback fill it, optionally copies the target's mode,
 * flushes or only starts the flush, closes it and renames it onto the target. The folder is
 * flushed last when sync is set. The byte and copy variants are callbacks built on WriteAll. On
 * any failure the temporary is unlinked and the target is left as it was.
 */
#include "platform/sys/DurableFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace sys {
namespace {

// Loops over short writes and retries on EINTR. A zero-byte write becomes EIO so the loop cannot
// spin forever.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A hidden name beside the target that never exceeds NAME_MAX, however long the target's name.
std::string TemporaryName(const std::string& folder, const std::string& leaf) {
  // The pid keeps processes apart, and the atomic counter keeps threads of one process apart.
  static std::atomic<unsigned> counter{0};
  const std::string tail = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  // The one is the leading dot. With tail ".tmp-1234-0" (11 bytes) and a NAME_MAX of 255, room is
  // 243, so a long leaf is cut to give a name of exactly 255 bytes.
  const std::size_t room = NAME_MAX - 1 - tail.size();
  std::string name = "." + leaf.substr(0, room) + tail;
  return folder == "." && leaf.find('/') == std::string::npos ? name : folder + "/" + name;
}

std::string LeafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// For example, "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int FlushPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  // Folders on some file systems refuse fsync; their entries are then as safe as they get.
  if (error == EINVAL) error = 0;
  ::close(fd);
  return error;
}

int WriteFileDurably(const std::string& path, const std::function<int(int fd)>& fill,
                     const DurableOptions& options) {
  const std::string folder = ParentFolder(path);
  std::string temporary;
  int fd = -1;
  // O_EXCL never reuses an existing name. Only EEXIST leads to another try, up to 100; any other
  // error returns at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = TemporaryName(folder, LeafOf(path));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int error = fill(fd);
  struct stat existing {};
  // A target that does not exist fails stat, so the new file keeps its umask-based mode.
  if (!error && options.keepExistingMode && ::stat(path.c_str(), &existing) == 0 &&
      ::fchmod(fd, existing.st_mode & 07777) != 0) {
    error = errno;
  }
  if (!error) {
    if (options.sync) {
      if (::fdatasync(fd) != 0) error = errno;
    } else {
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: failure changes nothing
    }
  }
  // Some file systems report write errors only at close, so its failure counts too.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // Flushing the folder makes the rename itself durable.
  return options.sync ? FlushPath(folder) : 0;
}

int WriteFileDurably(const std::string& path, std::string_view bytes,
                     const DurableOptions& options) {
  return WriteFileDurably(
      path, [bytes](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); }, options);
}

int CopyFileDurably(const std::string& from, const std::string& to,
                    const DurableOptions& options) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A source that is not a regular file gives EINVAL.
    const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(in);
    return error;
  }
  const int error = WriteFileDurably(
      to,
      [in](int out) {
        std::vector<char> buffer(1 << 20);
        for (;;) {
          const ssize_t n = ::read(in, buffer.data(), buffer.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return errno;
          if (n == 0) return 0;
          if (const int e = WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return e;
        }
      },
      options);
  ::close(in);
  return error;
}

}  // namespace sys

/*
 * Writes a file's bytes, or a copy of another file, under a hidden temporary name in the target's
 * own directory, and renames it over the target only after every byte is written and the
 * descriptor is closed. WriteThroughTemporary owns the temporary: it creates it exclusively, hands
 * the descriptor to a fill callback, and unlinks it on an exception or on a failed close or
 * rename. Failures it raises itself surface as DicomError(E_WRITE) with the path and the system
 * error text.
 */
#include "vantrel/components/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "vantrel/components/DicomObjects.h"

namespace dicom {
namespace {

[[noreturn]] void Fail(const std::string& path, int err) {
  throw DicomError(E_WRITE, path + ": " + std::strerror(err));
}

// Loops because write may store fewer bytes than asked; a call cut short by a signal is retried,
// and a zero-byte write counts as failure so the loop cannot spin.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Opens a fresh hidden file beside path, lets fill write it and renames it onto path.
void WriteThroughTemporary(const std::string& path, const std::function<void(int fd)>& fill) {
  // Shared by all threads; with the process ID it keeps names apart, and O_EXCL below turns a
  // clash with a leftover file into a retry under the next number, up to 100 tries.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path target(path);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary =
        (target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(counter++)))
            .string();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) Fail(path, errno);
  }
  if (fd < 0) Fail(path, EEXIST);
  try {
    fill(fd);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // The close result is checked because close can report a failed write; errno is saved before
  // unlink can overwrite it.
  if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    Fail(path, err);
  }
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  WriteThroughTemporary(path, [&](int fd) {
    // EIO stands in when errno holds zero, as it can after a zero-byte write.
    if (!WriteAll(fd, bytes.data(), bytes.size())) Fail(path, errno ? errno : EIO);
  });
}

void CopyFileAtomically(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(from, errno);
  try {
    WriteThroughTemporary(to, [&](int out) {
      std::vector<char> buffer(1 << 20);
      for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(from, errno);
        if (n == 0) break;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n)))
          Fail(to, errno ? errno : EIO);
      }
    });
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
}

}  // namespace dicom

/*
 * Derives the paths an image is filed under, checks copies against their source by size, and makes
 * written files durable. SyncSet gathers files and folders through MakeFolder and AddFile, and one
 * Sync flushes them all, then empties the set. PendingFiles removes its files on destruction
 * unless Keep was called.
 */
#include "vantrel/import/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/tool/Tools.h"

namespace vantrel {

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Example: "a/x.raw" gives "a/x.dcm"; in "d.v/img" the dot lies before the name, so the result is
// "d.v/img.dcm".
std::string DcmCopyPath(const std::string& path) {
  const std::string::size_type nameStart = FolderOf(path).size();
  const std::string::size_type dot = path.rfind('.');
  const std::string base =
      (dot == std::string::npos || dot < nameStart) ? path : path.substr(0, dot);
  return base + ".dcm";
}

bool CopiesComplete(const std::string& source, const std::vector<std::string>& copies) {
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  for (const std::string& copy : copies) {
    struct stat st {};
    // Only sizes are compared, so equal-sized copies with other content still pass.
    if (::stat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != src.st_size) {
      return false;
    }
  }
  return true;
}

namespace {

// The folder's path without trailing separators ("/" stays itself).
std::string TrimmedFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool Flush(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

}  // namespace

int SyncSet::MakeFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  // The folders missing now, and the one that will name the first of them.
  std::vector<std::string> made;
  fs::path at(TrimmedFolder(folder));
  std::error_code ec;
  // Climbs until an existing ancestor is found. That ancestor then holds the entry of the first
  // folder made, so it must be flushed too.
  while (!at.empty() && !fs::exists(at, ec)) {
    made.push_back(at.string());
    const fs::path parent = at.parent_path();
    // At the root, parent_path returns the same path, and the loop would never end without this
    // stop.
    if (parent == at) break;
    at = parent;
  }
  const int result = CTools::MkDir(folder.c_str());
  if (!made.empty()) {
    // A relative path whose top folder is missing leaves at empty, so the current folder "." is
    // flushed instead.
    m_folders.insert(at.empty() ? std::string(".") : at.string());
    m_folders.insert(made.begin(), made.end());
  }
  return result;
}

bool FlushFile(const std::string& path) { return Flush(path, 0); }

void SyncSet::AddFile(const std::string& path, bool dataFlushed) {
  const std::string folder = TrimmedFolder(FolderOf(path));
  m_folders.insert(folder.empty() ? std::string(".") : folder);
  if (dataFlushed) return;
  m_files.push_back(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: Sync waits in any case
    ::close(fd);
  }
}

bool SyncSet::Sync() {
  bool ok = true;
  // Flush runs before the && so that each file is still flushed after an earlier one fails.
  for (const std::string& file : m_files) ok = Flush(file, 0) && ok;
  for (const std::string& folder : m_folders) ok = Flush(folder, O_DIRECTORY) && ok;
  m_files.clear();
  m_folders.clear();
  return ok;
}

PendingFiles::~PendingFiles() {
  if (m_kept) return;
  // Removal failures are not reported.
  for (const std::string& path : m_paths) CTools::FileRemove(path.c_str());
}

}  // namespace vantrel

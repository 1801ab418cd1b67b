/*
 * Helpers that file pictures into the image store and make them durable. A filing calls MakeFolder
 * first, which collects every folder it makes and the existing one above them. It then writes
 * through CopyStoreFile, which asks the test fault hook before copying. Finally FlushFile and
 * FlushFolder push the files and those collected folders to disk. SharedFolderFlush lets threads
 * share one folder flush, and PendingFiles deletes partial output unless kept. Failures become
 * errno values rendered by StoreError.
 */
#include "platform/quindle/StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/quindle/Quindle.h"
#include "platform/sys/DurableFile.h"
#include "platform/tool/Tools.h"

namespace quindle {

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // slash + 1 keeps the separator: "a/b.png" gives "a/", "/x" gives "/", "x.png" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DcmCopyPath(const std::string& path) {
  // A dot before nameStart lies in a folder name, so "a.d/file" gives "a.d/file.dcm" while
  // "a/b.png" gives "a/b.dcm".
  const std::string::size_type nameStart = FolderOf(path).size();
  const std::string::size_type dot = path.rfind('.');
  const std::string base =
      (dot == std::string::npos || dot < nameStart) ? path : path.substr(0, dot);
  return base + ".dcm";
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CopiesComplete(const std::string& source, const std::vector<std::string>& copies) {
  struct stat src {};
  // The copies are compared by size only, not content.
  if (::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) return false;
  for (const std::string& copy : copies) {
    struct stat st {};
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

}  // namespace

std::string StoreError(const std::string& folder, int error) {
  // An empty folder is reported as "."; ("/srv/img/", ENOSPC) gives "/srv/img: " followed by
  // ENOSPC's strerror text.
  return TrimmedFolder(folder.empty() ? std::string(".") : folder) + ": " + std::strerror(error);
}

int MakeFolder(const std::string& folder, std::set<std::string>& toFlush,
               std::set<std::string>& parents, std::string* error) {
  namespace fs = std::filesystem;
  const std::string target = TrimmedFolder(folder);
  // The folders missing now, and the one that will name the first of them.
  std::vector<std::string> made;
  // Walks up from target, collecting each missing path; at ends on the first existing ancestor.
  // With /s/r missing, "/s/r/12" gives made {"/s/r/12", "/s/r"} and at "/s". The parent == at test
  // stops at "/".
  fs::path at(target);
  std::error_code ec;
  while (!at.empty() && !fs::exists(at, ec)) {
    made.push_back(at.string());
    const fs::path parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  // made is taken before this call because afterwards those folders exist and could no longer be
  // told apart.
  const int result = CQuindle::MakeStoreFolder(folder);
  if (result != 0 && error) *error = StoreError(target, result);
  // The target is flushed even when it already existed, since the files about to be filed into it
  // add entries to it.
  toFlush.insert(target.empty() ? std::string(".") : target);
  if (!made.empty()) {
    // The ancestor holds the new entry of the first made folder, so it must be flushed too.
    parents.insert(at.empty() ? std::string(".") : at.string());
    toFlush.insert(made.begin(), made.end());
  }
  return result;
}

bool FlushFile(const std::string& path, std::string* error) {
  const int result = sys::FlushPath(path);
  if (result != 0 && error) *error = StoreError(sys::ParentFolder(path), result);
  return result == 0;
}

bool FlushFolder(const std::string& folder, std::string* error) {
  const std::string path = folder.empty() ? std::string(".") : folder;
  struct stat st {};
  int result = ::stat(path.c_str(), &st) != 0 ? errno : 0;
  // stat first, so a non-folder yields ENOTDIR instead of being flushed as a file.
  if (result == 0) result = S_ISDIR(st.st_mode) ? sys::FlushPath(path) : ENOTDIR;
  if (result != 0 && error) *error = StoreError(path, result);
  return result == 0;
}

namespace {

std::mutex& FaultMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<int(const std::string&)>& Fault() {
  static std::function<int(const std::string&)> fault;
  return fault;
}

}  // namespace

void SetStoreWriteFault(std::function<int(const std::string& path)> fault) {
  std::lock_guard<std::mutex> lock(FaultMutex());
  Fault() = std::move(fault);
}

int StoreWriteFault(const std::string& path) {
  // The function is copied under the lock and called outside it. A fault that calls
  // SetStoreWriteFault therefore cannot deadlock, and a concurrent replacement cannot destroy it
  // mid-call.
  std::function<int(const std::string&)> fault;
  {
    std::lock_guard<std::mutex> lock(FaultMutex());
    fault = Fault();
  }
  return fault ? fault(path) : 0;
}

bool CopyStoreFile(const std::string& from, const std::string& to,
                   const sys::DurableOptions& options, std::string* error) {
  // A non-zero fault skips the copy entirely and is reported like a real failure.
  int result = StoreWriteFault(to);
  if (result == 0) result = sys::CopyFileDurably(from, to, options);
  if (result != 0 && error) *error = StoreError(sys::ParentFolder(to), result);
  return result == 0;
}

bool SharedFolderFlush::Flush(const std::string& folder) {
  std::unique_lock<std::mutex> lock(m_mutex);
  State& state = m_folders[folder];
  // Each call takes a ticket. If B and C ask while A flushes (asked 3), then after A's done = 1
  // the first of them to wake runs one flush covering 3, and the other returns without flushing.
  const std::uint64_t mine = ++state.asked;
  while (state.done < mine) {
    if (state.running) {
      m_wake.wait(lock);
      continue;
    }
    // Every request made so far came after its files were renamed into place: this flush
    // covers them all.
    state.running = true;
    const std::uint64_t covers = state.asked;
    lock.unlock();
    const bool ok = FlushFolder(folder);
    lock.lock();
    state.running = false;
    // On failure done stays put, so every waiter still below its ticket runs a flush of its own.
    // max keeps done from moving backwards.
    if (ok) state.done = std::max(state.done, covers);
    m_wake.notify_all();
    if (!ok) return false;  // the others try for themselves
  }
  return true;
}

PendingFiles::~PendingFiles() {
  if (m_kept) return;
  for (const std::string& path : m_paths) CTools::FileRemove(path.c_str());
}

}  // namespace quindle

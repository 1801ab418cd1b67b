#pragma once
// Paths and files of pictures filed into the image store, shared by every program that files one.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quindle {

// The folder part of a path with its trailing "/" ("" when the path names no folder).
std::string FolderOf(const std::string& path);
// The path with its extension replaced by "dcm" (added when it has none): where the DICOM copy
// of a store file goes.
std::string DcmCopyPath(const std::string& path);

// True when path names a regular file (following links).
bool IsFile(const std::string& path);

// True when every copy is a regular file of the source's size (and the source is readable).
bool CopiesComplete(const std::string& source, const std::vector<std::string>& copies);

// The files written for one image so far. Unless Keep() is called, they are removed when the set
// goes, so a filing that stops half-way leaves nothing behind.
class PendingFiles {
 public:
  PendingFiles() = default;
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;
  ~PendingFiles();

  void Add(const std::string& path) { m_paths.push_back(path); }
  void Keep() { m_kept = true; }
  const std::vector<std::string>& Paths() const { return m_paths; }

 private:
  std::vector<std::string> m_paths;
  bool m_kept = false;
};

// CQuindle::MakeStoreFolder of the folder (a patient folder of the image store; of the roots only
// the default one is ever made). The folder and those made for it are added to toFlush, the
// existing folder that names the first of those to parents: all of them must be on the disk
// before anything filed in the folder counts as stored. 0 when the folder is there.
int MakeFolder(const std::string& folder, std::set<std::string>& toFlush,
               std::set<std::string>& parents);
// Wait until the file's data, or the folder's entries, are on the disk; false when they cannot be.
bool FlushFile(const std::string& path);
bool FlushFolder(const std::string& folder);

// Folder flushes shared by the threads that file images: a thread that asks while a flush of the
// same folder is under way waits for the next one, which then stands for every thread that asked
// meanwhile. Images filed into one folder (one patient's) so share their folder's flushes instead
// of queueing one each behind the others.
class SharedFolderFlush {
 public:
  // True once a flush of the folder that began after this call has succeeded.
  bool Flush(const std::string& folder);

 private:
  struct State {
    std::uint64_t asked = 0, done = 0;
    bool running = false;
  };
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::map<std::string, State> m_folders;
};

}  // namespace quindle

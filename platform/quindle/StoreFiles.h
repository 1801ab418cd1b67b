#pragma once
// Paths and files of pictures filed into the image store, shared by every program that files one.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sys/DurableFile.h"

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

// What a failed store write carries for its message: the folder it failed in and the system's
// reason ("<folder>: <strerror>"), so that a practice can tell an unmounted share, a full disk
// and a folder of another user's apart.
std::string StoreError(const std::string& folder, int error);

// CQuindle::MakeStoreFolder of the folder (a patient folder of the image store; of the roots only
// the default one is ever made). The folder and those made for it are added to toFlush, the
// existing folder that names the first of those to parents: all of them must be on the disk
// before anything filed in the folder counts as stored. 0 when the folder is there; otherwise an
// errno value, and StoreError in *error when error is given. Folders are made with the process's
// umask: under a setgid store folder and umask 007 a patient folder one user makes is the whole
// group's.
int MakeFolder(const std::string& folder, std::set<std::string>& toFlush,
               std::set<std::string>& parents, std::string* error = nullptr);
// Wait until the file's data, or the folder's entries, are on the disk; false when they cannot be,
// with StoreError of the folder in *error when error is given.
bool FlushFile(const std::string& path, std::string* error = nullptr);
bool FlushFolder(const std::string& folder, std::string* error = nullptr);

// Copies the regular file from to the store file to through a temporary name beside it
// (sys::CopyFileDurably with options); false, with StoreError of to's folder in *error, when it
// fails. A new file takes the process's umask.
bool CopyStoreFile(const std::string& from, const std::string& to,
                   const sys::DurableOptions& options, std::string* error);

// Lets a test stop a filing half-way: fault is asked before each store file is written, with the
// file's path, and a non-zero errno value it returns fails that write with that reason. An empty
// function (the default) fails nothing.
void SetStoreWriteFault(std::function<int(const std::string& path)> fault);
// The fault's answer for path: 0 when no fault is set. Writers of store files ask it first.
int StoreWriteFault(const std::string& path);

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

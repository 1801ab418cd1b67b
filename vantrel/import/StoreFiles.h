#pragma once
// Paths and files of one image filed into the image store.
#include <set>
#include <string>
#include <vector>

namespace vantrel {

// The folder part of a path with its trailing "/" ("" when the path names no folder).
std::string FolderOf(const std::string& path);
// The path with its extension replaced by "dcm" (added when it has none): where the DICOM copy
// of a store file goes.
std::string DcmCopyPath(const std::string& path);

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

// Waits until the file's data is on the disk; false when it cannot be.
bool FlushFile(const std::string& path);

// Files written without waiting for the disk, made durable together: Sync flushes every file's
// data, then every folder that names one of them or a folder made for them. Waiting once for many
// files costs little more than waiting for one.
class SyncSet {
 public:
  // CTools::MkDir of the folder; the folders it had to make, and the one that names the first of
  // them, are flushed by Sync too. MkDir's result.
  int MakeFolder(const std::string& folder);
  // A file just written. Sync flushes its folder, and its data too unless the writer has
  // (FlushFile); in that case the write-out starts at once, so that Sync finds little left to do.
  void AddFile(const std::string& path, bool dataFlushed = false);
  bool Empty() const { return m_files.empty() && m_folders.empty(); }
  // Waits until every file and folder added is on the disk; false when any of them could not be
  // flushed. The set is empty afterwards either way.
  bool Sync();

 private:
  std::vector<std::string> m_files;
  std::set<std::string> m_folders;
};

}  // namespace vantrel

#pragma once
// Files written whole or not at all, and on the disk when the write says so: the bytes go to a
// hidden temporary file in the target's folder, which is flushed, renamed onto the target, and the
// folder flushed in turn. Every program that writes a file the user or the store relies on writes
// it here, so a crash or a full disk never leaves a cut file or a damaged older one.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sys {

struct DurableOptions {
  // Wait for the disk before returning (file and folder). When false, the write is only started
  // towards the disk: the caller flushes the file and its folder later (FlushPath), many at once.
  bool sync = true;
  // Mode of a new file: 0666 less the process's umask, as any program's. When the target exists
  // already, its mode is kept unless this is false.
  bool keepExistingMode = true;
};

// Writes path from what fill writes into the open descriptor. fill returns 0 or an errno value.
// Returns 0 on success, else the errno of the step that failed; the target is then untouched and
// no temporary is left. The temporary name always fits the folder's name limit.
int WriteFileDurably(const std::string& path, const std::function<int(int fd)>& fill,
                     const DurableOptions& options = DurableOptions());
int WriteFileDurably(const std::string& path, std::string_view bytes,
                     const DurableOptions& options = DurableOptions());
// A copy of the regular file from onto to, by the same rules.
int CopyFileDurably(const std::string& from, const std::string& to,
                    const DurableOptions& options = DurableOptions());

// Waits until the file's data, or the folder's entries, are on the disk: 0 or an errno value.
int FlushPath(const std::string& path);
// The folder part of path ("." when it names none).
std::string ParentFolder(const std::string& path);

}  // namespace sys

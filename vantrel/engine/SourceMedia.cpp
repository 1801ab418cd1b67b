/*
 * Uses statvfs's mount flags to tell whether a path lies on a read-only file system.
 */
#include "vantrel/engine/SourceMedia.h"

#include <sys/statvfs.h>

namespace vantrel {

bool IsOnReadOnlyFileSystem(const std::string& path) {
  struct statvfs info;
  return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace vantrel

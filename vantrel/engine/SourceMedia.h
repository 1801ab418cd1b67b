#pragma once
// Where the files a scan lists lie.
#include <string>

namespace vantrel {

// True when path lies on a file system mounted read-only (a CD, a write-protected stick): its
// files cannot be deleted. False when it can be written, or when that cannot be told.
bool IsOnReadOnlyFileSystem(const std::string& path);

}  // namespace vantrel

#pragma once
// Files written whole or not at all: into a hidden temporary name beside the target, renamed
// into place when complete.
#include <string>
#include <string_view>

namespace dicom {

// Both throw DicomError(E_WRITE) on any failure and leave neither the target nor a temporary.
void WriteFileAtomically(const std::string& path, std::string_view bytes);
void CopyFileAtomically(const std::string& from, const std::string& to);

}  // namespace dicom

#pragma once
// The files a DICOMDIR names, read by a small parser of its own in one pass over the bytes
// (explicit or implicit little endian), which trusts no length or link the file claims.
#include <optional>
#include <string>
#include <vector>

namespace dicom {

// One Referenced File ID: its components as written ("DICOM", "PA0", "ST0", "SE0", "IM0").
using FileId = std::vector<std::string>;

// The file IDs of the DICOMDIR at path, in its own order: each patient's studies, each study's
// series, each series' instances. nullopt when the file cannot be read as a DICOMDIR (missing,
// not DICOM, not a DICOMDIR, or its record links broken). The file is only read.
std::optional<std::vector<FileId>> ReadDicomDirFileIds(const std::string& path);

}  // namespace dicom

#include "vantrel/components/DicomDir.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdicdir.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <sys/stat.h>

#include <cstring>

namespace dicom {

namespace {

// The components of a Referenced File ID, blanks around each taken off.
FileId SplitFileId(const OFString& value) {
  FileId components;
  std::string::size_type start = 0;
  const std::string text(value.c_str(), value.length());
  for (;;) {
    const std::string::size_type end = text.find('\\', start);
    std::string part = text.substr(start, end == std::string::npos ? end : end - start);
    const std::string::size_type first = part.find_first_not_of(' ');
    const std::string::size_type last = part.find_last_not_of(' ');
    components.push_back(first == std::string::npos ? std::string()
                                                    : part.substr(first, last - first + 1));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return components;
}

bool IsDicomDirFile(DcmDicomDir& dir) {
  OFString sopClass;
  DcmMetaInfo* meta = dir.getDirFileFormat().getMetaInfo();
  return meta && meta->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
         sopClass == UID_MediaStorageDirectoryStorage;
}

}  // namespace

namespace {

std::optional<std::vector<FileId>> ReadFileIds(const std::string& path) {
  // DcmDicomDir starts a new, empty directory when the file is missing, and writes a modified
  // one back when destroyed: only an existing file is handed to it, and nothing modifies it.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  DcmDicomDir dir(path.c_str());
  if (dir.error().bad() || !IsDicomDirFile(dir)) return std::nullopt;

  // Depth first through the record tree, children in their order: patients, studies, series,
  // instances. A record without a file ID (a patient, a study, a series) only leads further down.
  std::vector<FileId> ids;
  struct Level {
    DcmDirectoryRecord* record;
    unsigned long next;
  };
  std::vector<Level> stack{{&dir.getRootRecord(), 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.record->cardSub()) {
      stack.pop_back();
      continue;
    }
    DcmDirectoryRecord* child = level.record->getSub(level.next++);
    if (!child) continue;
    OFString fileId;
    if (child->findAndGetOFStringArray(DCM_ReferencedFileID, fileId).good() && !fileId.empty()) {
      ids.push_back(SplitFileId(fileId));
    }
    stack.push_back({child, 0});
  }
  return ids;
}

}  // namespace

std::optional<std::vector<FileId>> ReadDicomDirFileIds(const std::string& path) {
  try {
    return ReadFileIds(path);
  } catch (...) {  // DCMTK's own exceptions on damaged records: no DICOMDIR to follow
    return std::nullopt;
  }
}

}  // namespace dicom

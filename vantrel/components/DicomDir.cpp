#include "vantrel/components/DicomDir.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <sys/stat.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

bool IsDicomDirFile(DcmFileFormat& file) {
  OFString sopClass;
  DcmMetaInfo* meta = file.getMetaInfo();
  return meta && meta->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
         sopClass == UID_MediaStorageDirectoryStorage;
}

Uint32 Offset(DcmItem& item, const DcmTagKey& key) {
  Uint32 offset = 0;
  return item.findAndGetUint32(key, offset).good() ? offset : 0;
}

std::optional<std::vector<FileId>> ReadFileIds(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Read as a plain file, each record once, and the records found by their offsets in a table.
  // (DCMTK's own DICOMDIR class links them in time that grows with the square of their number,
  // and writes a directory it modified back.)
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad() || !IsDicomDirFile(file)) return std::nullopt;
  DcmDataset& dataset = *file.getDataset();
  DcmSequenceOfItems* records = nullptr;
  if (dataset.findAndGetSequence(DCM_DirectoryRecordSequence, records).bad() || !records)
    return std::nullopt;
  std::unordered_map<Uint32, DcmItem*> atOffset;
  atOffset.reserve(records->card());
  // Walked from one item to the next: fetching items by index seeks from the first each time.
  for (DcmObject* item = records->nextInContainer(nullptr); item;
       item = records->nextInContainer(item)) {
    auto* record = dynamic_cast<DcmDirectoryRecord*>(item);
    if (!record) return std::nullopt;
    atOffset.emplace(record->getFileOffset(), record);
  }

  // Depth first through the record tree, children in their order: patients, studies, series,
  // instances. A record without a file ID (a patient, a study, a series) only leads further down.
  // Each record is visited once: a link to no record, or back to a visited one, is broken.
  std::vector<FileId> ids;
  std::unordered_set<DcmItem*> visited;
  std::vector<DcmItem*> stack;  // records still to visit, the next one on top
  const auto push = [&](Uint32 offset) {
    if (offset == 0) return true;
    const auto at = atOffset.find(offset);
    if (at == atOffset.end()) return false;
    stack.push_back(at->second);
    return true;
  };
  if (!push(Offset(dataset, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity)))
    return std::nullopt;
  while (!stack.empty()) {
    DcmItem* record = stack.back();
    stack.pop_back();
    if (!visited.insert(record).second) return std::nullopt;
    OFString fileId;
    if (record->findAndGetOFStringArray(DCM_ReferencedFileID, fileId).good() && !fileId.empty())
      ids.push_back(SplitFileId(fileId));
    // The next sibling comes after everything below this record.
    if (!push(Offset(*record, DCM_OffsetOfTheNextDirectoryRecord)) ||
        !push(Offset(*record, DCM_OffsetOfReferencedLowerLevelDirectoryEntity)))
      return std::nullopt;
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

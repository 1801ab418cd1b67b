#pragma once
// One file as the list shows it: the texts of its columns (code page 932, the path in the file
// system's own bytes), made once from what the scan read. The dialog keeps these as its rows' data
// and the command line makes the same ones, so both hand the engine the same patients.
#include <string>
#include <vector>

#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/ImportEngine.h"

namespace vantrel {

struct ListedRow {
  std::string id, name, kana, birth, sex, date, studyUid, seriesUid, imageNo, path, storedName,
      modality;
};

// The row of a listed scan entry, its stored name split into the name and its kana reading.
ListedRow MakeListedRow(const ScanEntry& entry);

// A row's texts in one string, as a list of ten thousand rows keeps them: one allocation a row
// instead of a dozen strings.
std::string PackListedRow(const ListedRow& row);
ListedRow UnpackListedRow(const std::string& packed);
// The row as the import takes it.
ImportRow MakeImportRow(const ListedRow& row);

// Every file of a folder read as the dialog's scan reads it, without a window: the rows in list
// order, and the files that are not listed (not DICOM, or unreadable).
struct FolderRows {
  std::vector<ListedRow> rows;
  std::vector<std::string> unlisted;
};
FolderRows ReadFolderRows(const std::string& folder, bool subfolders);

}  // namespace vantrel

#include "vantrel/engine/ListedRow.h"

#include <condition_variable>
#include <mutex>

#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/JapaneseText.h"

namespace vantrel {

ListedRow MakeListedRow(const ScanEntry& entry) {
  ListedRow row;
  row.id = entry.id;
  row.storedName = entry.storedName;
  row.date = entry.studyDate;
  row.studyUid = entry.studyUid;
  row.seriesUid = entry.seriesUid;
  row.imageNo = entry.imageNo;
  row.path = entry.path;
  row.sex = entry.sex;
  row.birth = entry.birthDate;
  row.modality = entry.modality;
  if (!row.storedName.empty()) {
    const NameAndKana chosen = ChooseNameAndKana(SplitNameGroups(row.storedName));
    row.name = chosen.name;
    row.kana = chosen.kana;
  }
  return row;
}

ImportRow MakeImportRow(const ListedRow& row) {
  return ImportRow{row.path,
                   MakeRowPatient(row.id, row.name, row.kana, row.birth, row.sex, row.date)};
}

FolderRows ReadFolderRows(const std::string& folder, bool subfolders) {
  FolderRows result;
  std::mutex mutex;
  std::condition_variable wake;
  bool ready = false;
  FolderScan scan(ListFolderFiles(folder, subfolders), [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    wake.notify_one();
  });
  while (!scan.Finished()) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return ready || scan.Finished(); });
      ready = false;
    }
    for (const ScanEntry& entry : scan.TakeReady()) {
      if (entry.listed) {
        result.rows.push_back(MakeListedRow(entry));
      } else {
        result.unlisted.push_back(entry.path);
      }
    }
  }
  return result;
}

}  // namespace vantrel

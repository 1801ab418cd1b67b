/*
 * Turns scan entries into list rows, packs a row's twelve texts into one string and back, makes
 * the import's row, and reads a whole folder's rows without a window. MakeListedRow copies the
 * entry's fields and splits a non-empty stored name into name and kana. PackListedRow and
 * UnpackListedRow both walk the fields through ForEachText, so its order is the packed layout.
 * ReadFolderRows sleeps on a condition variable that the scan's callback signals, and drains the
 * ready entries until the scan reports it is finished.
 */
#include "vantrel/engine/ListedRow.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/sys/PackedTexts.h"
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
  // An empty stored name is not split, so name and kana stay empty.
  if (!row.storedName.empty()) {
    const NameAndKana chosen = ChooseNameAndKana(SplitNameGroups(row.storedName));
    row.name = chosen.name;
    row.kana = chosen.kana;
  }
  return row;
}

namespace {

// Each text after its length, seven bits a byte (the last byte below 128).
template <typename Row, typename Visit>
void ForEachText(Row& row, Visit visit) {
  // This order is the packed layout. Moving or adding a field shifts every later text when a
  // string packed under the old order is read back.
  for (auto* text : {&row.id, &row.name, &row.kana, &row.birth, &row.sex, &row.date, &row.studyUid,
                     &row.seriesUid, &row.imageNo, &row.path, &row.storedName, &row.modality})
    visit(*text);
}

}  // namespace

std::string PackListedRow(const ListedRow& row) {
  std::size_t size = 0;
  // The reservation assumes each text plus two length bytes, which covers lengths that fit in two
  // seven-bit bytes. A longer text only makes the string grow past the reservation.
  ForEachText(row, [&](const std::string& text) { size += text.size() + 2; });
  std::string packed;
  packed.reserve(size);
  ForEachText(row, [&](const std::string& text) { sys::AppendPackedText(packed, text); });
  return packed;
}

ListedRow UnpackListedRow(const std::string& packed) {
  ListedRow row;
  std::size_t at = 0;
  ForEachText(row, [&](std::string& text) {
    // A packed string that ends early, or an empty one, leaves the remaining texts empty instead
    // of reading past its end.
    if (at < packed.size()) text = sys::NextPackedText(packed, at);
  });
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
  // The callback sets ready under the mutex, so a signal sent between the wait's check and its
  // sleep is not lost.
  FolderScan scan(ListFolderFiles(folder, subfolders), [&] {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
    wake.notify_one();
  });
  while (!scan.Finished()) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Checking Finished lets the wait end once the scan is done even though ready is false.
      // Clearing ready under the lock before draining means entries that arrive during the drain
      // set it again and are taken on the next pass.
      wake.wait(lock, [&] { return ready || scan.Finished(); });
      ready = false;
    }
    // Entries are taken in the scan's order. Listed entries become rows; the rest are kept only by
    // their path.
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

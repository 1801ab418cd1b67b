// The scan's reading without a dialog: which files it reads, in which order, and a scan held
// half-way and stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/ListedRow.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::TempDir;

// Takes what a scan hands out, as the list does, whenever the scan says there is something.
class Taker {
 public:
  // Returns the callback the scan calls when it has entries ready; it sets the flag and wakes
  // TakeUntil under the mutex, so an announcement from another thread is not lost between a check
  // and a wait.
  std::function<void()> Announcer() {
    return [this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_announced = true;
      m_wake.notify_all();
    };
  }
  // Takes entries until pred holds of the scan; false when it does not within a generous time.
  bool TakeUntil(vantrel::FolderScan& scan, const std::function<bool()>& pred) {
    // The 60-second deadline is shared by all waits in one call; when it passes with no new
    // announcement, pred is tested one last time and its result returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Entries are drained before pred is tested, so a condition such as Taken() reaching a count
      // sees what was just handed out; taken keeps the order TakeReady gives.
      for (vantrel::ScanEntry& entry : scan.TakeReady()) taken.push_back(std::move(entry));
      if (pred()) return true;
      std::unique_lock<std::mutex> lock(m_mutex);
      if (!m_wake.wait_until(lock, deadline, [this] { return m_announced; })) return pred();
      // Clearing the flag only after a wake means an announcement made while entries were being
      // drained leaves the flag set, and the next wait returns at once instead of sleeping until
      // the deadline.
      m_announced = false;
    }
  }
  // Every entry taken so far, in the order taken.
  std::vector<vantrel::ScanEntry> taken;

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Set by any number of announcements and cleared once per wake, so several announcements merge
  // into one pass of draining.
  bool m_announced = false;
};

TEST(ListFolderFiles, RegularVisibleFilesSortedByTheirBytes) {
  TempDir dir;
  // The dot file and the folder must be left out; the rest are sorted bytewise: "B" (0x42) before
  // "_x" (0x5F) before lowercase, "a10" before "a9" since '1' < '9', and the two-byte UTF-8 name
  // last since 0xC3 is above every ASCII byte.
  for (const char* name : {"b", "B", "a10", "a9", "\xC3\xA4", "_x", ".hidden"}) {
    testing_support::WriteFile(dir / name, "x");
  }
  fs::create_directory(dir / "a-folder");
  const std::vector<std::string> expected = {dir.str() + "/B",   dir.str() + "/_x",
                                             dir.str() + "/a10", dir.str() + "/a9",
                                             dir.str() + "/b",   dir.str() + "/\xC3\xA4"};
  EXPECT_EQ(vantrel::ListFolderFiles(dir.str(), false), expected);
  // A trailing slash on the folder yields the same paths, and a missing folder yields an empty
  // list rather than an error.
  EXPECT_EQ(vantrel::ListFolderFiles(dir.str() + "/", false), expected);
  EXPECT_TRUE(vantrel::ListFolderFiles((dir / "missing").string(), false).empty());
}

TEST(FolderScan, HandsOutEveryFileOnceInListOrder) {
  dicom::InitLibrary();
  TempDir dir;
  for (int i = 0; i < 60; ++i) {
    DicomBuilder().PatientID("P" + std::to_string(i)).Write(dir / ("f" + std::to_string(100 + i)));
  }
  // "f130x" sorts between "f130" and "f131", so the non-DICOM file sits in the middle of the list
  // and is handed out there, with listed false.
  testing_support::WriteFile(dir / "f130x", "not DICOM");
  const std::vector<std::string> paths = vantrel::ListFolderFiles(dir.str(), false);
  ASSERT_EQ(paths.size(), 61u);

  Taker taker;
  vantrel::FolderScan scan(paths, taker.Announcer(), vantrel::ScanOptions{4});
  ASSERT_TRUE(taker.TakeUntil(scan, [&] { return scan.Finished(); }));
  EXPECT_FALSE(scan.Stopped());
  EXPECT_EQ(scan.Taken(), 61u);
  ASSERT_EQ(taker.taken.size(), 61u);
  // Counts only DICOM entries, so the expected id at each step is P0 up to P59 in list order,
  // skipping the non-DICOM file.
  int listed = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const vantrel::ScanEntry& entry = taker.taken[i];
    EXPECT_EQ(entry.path, paths[i]);
    const bool dicom = paths[i] != (dir / "f130x").string();
    EXPECT_EQ(entry.listed, dicom) << entry.path;
    EXPECT_EQ(entry.image, nullptr) << "the readers free what they parsed: " << entry.path;
    if (dicom) {
      EXPECT_EQ(entry.id, "P" + std::to_string(listed));
      ++listed;
    }
  }
  EXPECT_EQ(listed, 60);
  EXPECT_TRUE(scan.TakeReady().empty());
  // Only the last file read keeps its image, for the preview.
  EXPECT_TRUE(scan.AnyRead());
  ASSERT_NE(scan.LastImage(), nullptr);
  EXPECT_EQ(scan.LastImage()->PatientID(), "P59");
}

TEST(FolderScan, StoppedWhileHeldHandsOutExactlyTheFilesRead) {
  dicom::InitLibrary();
  TempDir dir;
  for (int i = 0; i < 30; ++i) {
    DicomBuilder().PatientID("S" + std::to_string(i)).Write(dir / ("s" + std::to_string(10 + i)));
  }
  const std::vector<std::string> paths = vantrel::ListFolderFiles(dir.str(), false);
  Taker taker;
  vantrel::ScanOptions options;
  options.threads = 3;
  // With holdAfter 12 the scan stops handing out after twelve files until Release or Stop.
  options.holdAfter = 12;
  vantrel::FolderScan scan(paths, taker.Announcer(), options);
  ASSERT_TRUE(taker.TakeUntil(scan, [&] { return scan.Taken() == 12; }));
  EXPECT_FALSE(scan.Finished()) << "held, not finished";

  // Stop finishes the scan at once; only the twelve files already read were handed out, and
  // Release afterwards starts nothing more.
  scan.Stop();
  EXPECT_TRUE(scan.Finished());
  EXPECT_TRUE(scan.Stopped());
  scan.Release();  // too late: nothing starts after Stop
  EXPECT_TRUE(scan.TakeReady().empty());
  ASSERT_EQ(taker.taken.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(taker.taken[i].path, paths[i]);
    EXPECT_EQ(taker.taken[i].id, "S" + std::to_string(i));
  }
}

TEST(FolderScan, ReleasedScanReadsToTheEnd) {
  dicom::InitLibrary();
  TempDir dir;
  for (int i = 0; i < 10; ++i) DicomBuilder().Write(dir / ("r" + std::to_string(i)));
  Taker taker;
  vantrel::ScanOptions options;
  options.holdAfter = 4;
  vantrel::FolderScan scan(vantrel::ListFolderFiles(dir.str(), false), taker.Announcer(), options);
  ASSERT_TRUE(taker.TakeUntil(scan, [&] { return scan.Taken() == 4; }));
  scan.Release();
  ASSERT_TRUE(taker.TakeUntil(scan, [&] { return scan.Finished(); }));
  EXPECT_EQ(taker.taken.size(), 10u);
  EXPECT_FALSE(scan.Stopped());
}

// An empty list is finished on construction and never calls the announcer.
TEST(FolderScan, NothingToRead) {
  bool announced = false;
  vantrel::FolderScan scan(std::vector<std::string>{}, [&] { announced = true; });
  EXPECT_TRUE(scan.Finished());
  EXPECT_TRUE(scan.TakeReady().empty());
  EXPECT_FALSE(announced);
}

// A packed row gives back every text as it was, of any length and any bytes.
TEST(ListedRow, PackedRowsKeepEveryTextWhole) {
  vantrel::ListedRow row;
  row.id = "P1";
  row.name = "\x8E\x52\x93\x63";  // code page 932
  row.birth = "";
  row.studyUid = std::string(127, '1');
  row.seriesUid = std::string(128, '2');
  // The path carries a 0xFF byte and 20006 bytes in all, far longer than the other texts.
  row.path = "/" + std::string(20000, 'p') + "/\xFFIM0";
  row.modality = "CR";
  const std::string packed = vantrel::PackListedRow(row);
  const vantrel::ListedRow back = vantrel::UnpackListedRow(packed);
  const auto texts = [](const vantrel::ListedRow& r) {
    return std::vector<std::string>{r.id,      r.name, r.kana,       r.birth,
                                    r.sex,     r.date, r.studyUid,   r.seriesUid,
                                    r.imageNo, r.path, r.storedName, r.modality};
  };
  EXPECT_EQ(texts(back), texts(row));
  // The texts total 20269 bytes (2 + 4 + 0 + 127 + 128 + 20006 + 2), so the bound leaves under 50
  // bytes of packing overhead for all twelve texts.
  EXPECT_LT(packed.size(), 20000u + 127u + 128u + 64u);
}

}  // namespace

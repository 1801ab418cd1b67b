// What an import may do to the practice's files and patients, through the engine without a
// window: which sources go, and when a second patient of a registered ID is made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/Log.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"
#include "vantrel/engine/StoreSharing.h"
#include "vantrel/engine/VantrelSettings.h"

namespace fs = std::filesystem;
using testing_support::DicomBuilder;

namespace {

class ImportRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dicom::InitLibrary(); }

  // The rows of every file in folder, as the list would show them.
  static std::vector<vantrel::ImportRow> RowsOf(const fs::path& folder) {
    std::vector<vantrel::ImportRow> rows;
    for (const vantrel::ListedRow& row : vantrel::ReadFolderRows(folder.string(), false).rows) {
      rows.push_back(vantrel::MakeImportRow(row));
    }
    return rows;
  }

  std::size_t StoreFiles() const {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(settings.dir().path() / "store")) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    return files;
  }

  testing_support::TestSettings settings;
  testing_support::TempDir sources;
};

// Every combination of taking images in and deleting sources: a source goes only when its image
// and DICOM copy are in the store, and one kept against the setting is counted with its reason.
TEST_F(ImportRulesTest, ASourceGoesOnlyOnceItsImageIsFiled) {
  struct Case {
    bool takeImages, deleteSources;
    bool sourcesGo;
    const char* keptLine;  // "" for none
  } const cases[] = {
      {false, false, false, ""},
      {false, true, false, "画像を取り込んでいないため、元のファイル2件を削除しませんでした。"},
      {true, false, false, ""},
      {true, true, true, ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    const fs::path folder = sources.path() / std::to_string(round++);
    fs::create_directories(folder);
    const std::string id = "R" + std::to_string(round);
    DicomBuilder()
        .PatientID(id)
        .InstanceUID("1.2.3." + std::to_string(round) + ".1")
        .Write(folder / "a.dcm");
    DicomBuilder()
        .PatientID(id)
        .InstanceUID("1.2.3." + std::to_string(round) + ".2")
        .Write(folder / "b.dcm");
    const std::size_t filesBefore = StoreFiles();

    vantrel::ImportSettings importSettings = vantrel::ReadImportSettings();
    importSettings.takeImages = c.takeImages;
    importSettings.deleteSources = c.deleteSources;
    vantrel::ImportEngine engine(importSettings);
    const std::vector<vantrel::ImportRow> rows = RowsOf(folder);
    ASSERT_EQ(rows.size(), 2u);
    const vantrel::ImportResult result = engine.Run(rows);

    const std::string what =
        "IMG_GET=" + std::to_string(c.takeImages) + " IMG_DEL=" + std::to_string(c.deleteSources);
    for (vantrel::RowOutcome outcome : result.outcomes)
      EXPECT_TRUE(vantrel::IsDone(outcome)) << what;
    EXPECT_EQ(result.counts.patients, 1) << what;
    // A picture and its DICOM copy per image, when images are taken in.
    EXPECT_EQ(StoreFiles() - filesBefore, c.takeImages ? 4u : 0u) << what;
    EXPECT_EQ(fs::exists(folder / "a.dcm"), !c.sourcesGo) << what;
    EXPECT_EQ(fs::exists(folder / "b.dcm"), !c.sourcesGo) << what;
    const std::string summary = vantrel::ImportSummaryText(result);
    if (*c.keptLine) {
      EXPECT_NE(summary.find(c.keptLine), std::string::npos) << what << "\n" << summary;
    } else {
      EXPECT_EQ(summary.find("削除しませんでした"), std::string::npos) << what << "\n" << summary;
    }
  }
}

// With the name among the criteria, a device that spells the name otherwise makes a second
// patient of the same ID: the summary says so. With the ID alone, the registered one is found.
TEST_F(ImportRulesTest, ASecondPatientOfARegisteredIdIsSaid) {
  const fs::path first = sources.path() / "first";
  const fs::path second = sources.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  DicomBuilder().PatientID("S1").PatientName("YAMADA^TARO").Write(first / "a.dcm");
  DicomBuilder().PatientID("S1").PatientName("YAMADA^T").Write(second / "b.dcm");

  struct Case {
    std::uint16_t mask;
    int patients, sameId;
  } const cases[] = {{MT_ID, 0, 0}, {MT_ID | MT_NAME, 1, 1}};
  vantrel::ImportSettings importSettings = vantrel::ReadImportSettings();
  importSettings.takeImages = false;
  ASSERT_EQ(vantrel::ImportEngine(importSettings).Run(RowsOf(first)).counts.patients, 1);
  for (const Case& c : cases) {
    importSettings.matchMask = c.mask;
    const vantrel::ImportResult result = vantrel::ImportEngine(importSettings).Run(RowsOf(second));
    EXPECT_EQ(result.counts.patients, c.patients) << c.mask;
    EXPECT_EQ(result.counts.sameIdPatients, c.sameId) << c.mask;
    const bool said =
        vantrel::ImportSummaryText(result).find(
            "登録済みの患者と同じ患者IDで、別の患者として1人を登録しました。") != std::string::npos;
    EXPECT_EQ(said, c.sameId == 1) << c.mask;
  }
}

}  // namespace

namespace {

// A store that cannot take a picture (a full disk) is named with the system's reason, and the
// image's files do not stay behind.
TEST_F(ImportRulesTest, AFullStoreIsNamedWithItsReason) {
  DicomBuilder().PatientID("F1").PatientName("YAMADA^TARO").Write(sources.path() / "a.dcm");
  std::vector<std::string> journal;
  sys::SetLogHook([&journal](int, const std::string& line) { journal.push_back(line); });
  quindle::SetStoreWriteFault([](const std::string&) { return ENOSPC; });
  const vantrel::ImportResult result =
      vantrel::ImportEngine(vantrel::ReadImportSettings()).Run(RowsOf(sources.path()));
  quindle::SetStoreWriteFault(nullptr);
  sys::SetLogHook(nullptr);
  ASSERT_EQ(result.outcomes.size(), 1u);
  EXPECT_EQ(result.outcomes[0], vantrel::RowOutcome::kNotStored);
  const std::string summary = vantrel::ImportSummaryText(result);
  const std::string folder = (settings.dir().path() / "store" / "0000000001").string();
  EXPECT_NE(summary.find("画像1枚を保存できませんでした。\n（" + folder), std::string::npos)
      << summary;
  EXPECT_NE(summary.find(std::strerror(ENOSPC)), std::string::npos) << summary;
  EXPECT_EQ(StoreFiles(), 0u);
  EXPECT_TRUE(fs::exists(sources.path() / "a.dcm"));
  // Support finds the run and the failure, with the folder and the reason, and no patient's name.
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_NE(journal[0].find("0 images filed"), std::string::npos) << journal[0];
  EXPECT_NE(journal[1].find(folder), std::string::npos) << journal[1];
  EXPECT_NE(journal[1].find(std::strerror(ENOSPC)), std::string::npos) << journal[1];
  for (const std::string& line : journal) {
    EXPECT_EQ(line.find("YAMADA"), std::string::npos) << line;
  }
}

}  // namespace

namespace {

// A store the practice shares is said when a second user could not file into it: the root not
// writable by the group, or a umask that takes the group's write from the patient folders.
TEST(StoreSharing, IsSaidOnlyForASharedStoreThatAGroupCannotWrite) {
  struct Case {
    mode_t mode, umask;
    bool said;
  } const cases[] = {
      {0755, 022, false},   // a store of the user's own
      {02775, 007, false},  // shared as the README says
      {02755, 007, true},   // shared, but the group cannot write
      {02775, 022, true},   // shared, but this user's folders would be closed to the group
  };
  for (const Case& c : cases) {
    testing_support::TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), c.mode), 0);
    const mode_t before = ::umask(c.umask);
    const std::string problem = vantrel::StoreSharingProblem(
        {{"IMAGE_STORE", root.str(), true}, {"IMAGE_STORE2", "", true}});
    ::umask(before);
    EXPECT_EQ(!problem.empty(), c.said) << std::oct << c.mode << " " << c.umask << ": " << problem;
    if (c.said) EXPECT_NE(problem.find(root.str()), std::string::npos) << problem;
  }
}

}  // namespace

namespace {

// "中止": no row is handed out after the stop; the rows under way finish and are filed whole, and
// every row not reached stays with its source and counts as stopped.
TEST_F(ImportRulesTest, NoRowIsHandedOutAfterAStop) {
  constexpr int kFiles = 30;
  constexpr std::size_t kHandedOut = 5;
  for (int i = 0; i < kFiles; ++i) {
    DicomBuilder()
        .PatientID("Z" + std::to_string(i))
        .Write(sources.path() / ("f" + std::to_string(100 + i) + ".dcm"));
  }
  vantrel::ImportSettings importSettings = vantrel::ReadImportSettings();
  importSettings.deleteSources = true;
  vantrel::ImportEngine engine(importSettings);
  engine.HoldAfter(kHandedOut);
  // The gate: once the rows handed out are done, the user stops the run.
  struct StopWhenHeld : vantrel::ImportObserver {
    vantrel::ImportEngine& engine;
    explicit StopWhenHeld(vantrel::ImportEngine& e) : engine(e) {}
    void RowsDone(std::size_t done, std::size_t) override {
      if (done == kHandedOut) engine.Stop();
    }
  } stopper(engine);
  const std::vector<vantrel::ImportRow> rows = RowsOf(sources.path());
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFiles));
  const vantrel::ImportResult result = engine.Run(rows, &stopper);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(result.outcomes[i],
              i < kHandedOut ? vantrel::RowOutcome::kFiled : vantrel::RowOutcome::kStopped)
        << i;
    EXPECT_EQ(fs::exists(rows[i].path), i >= kHandedOut) << rows[i].path;
  }
  EXPECT_EQ(result.counts.images, static_cast<int>(kHandedOut));
  EXPECT_EQ(result.counts.stopped, kFiles - static_cast<int>(kHandedOut));
  EXPECT_EQ(StoreFiles(), 2 * kHandedOut);
}

}  // namespace

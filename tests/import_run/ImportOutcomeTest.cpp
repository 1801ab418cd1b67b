// The engine's outcome for each kind of row, on the embedded database and on a PostgreSQL
// server: what it says of the row, what it leaves in the database and the store, and whether the
// source goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "ImportDb.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "platform/quindle/StoreFiles.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::TempDir;
using testing_support::TestSettings;
using vantrel::RowOutcome;

struct OutcomeCase {
  const char* what;
  DicomBuilder file;
  bool takeImages;
  // After the row is listed, before the import: the file changes under it.
  bool unreadableAtImport;
  RowOutcome outcome;
  std::size_t patients;  // patients registered under the row's ID
  std::size_t photos;
  bool sourceStays;
  std::string summary;
};

std::vector<OutcomeCase> Cases() {
  const std::string longId(21, '7');
  return {
      {"filed", DicomBuilder().PatientID("T1"), true, false, RowOutcome::kFiled, 1, 1, false,
       "患者登録1人：画像1枚取込み（選択件数1件）"},
      // Nothing of the source is in the store: it stays, whatever the setting says.
      {"patient only: images not taken", DicomBuilder().PatientID("T2"), false, false,
       RowOutcome::kPatientOnly, 1, 0, true,
       "患者登録1人（選択件数1件）\n"
       "画像を取り込んでいないため、元のファイル1件を削除しませんでした。"},
      {"patient only: no pixel data", DicomBuilder().PatientID("T3").NoPixelData(), true, false,
       RowOutcome::kPatientOnly, 1, 0, true,
       "患者登録1人：画像0枚取込み（選択件数1件）\n"
       "画像のないファイル1件は患者のみ取り込み、元のファイルを残しました。"},
      {"no ID", DicomBuilder().PatientID(""), true, false, RowOutcome::kNoId, 0, 0, true,
       "患者登録0人：画像0枚取込み（選択件数0件）\n患者IDがないため、1件を取り込みませんでした。"},
      {"ID too long", DicomBuilder().PatientID(longId), true, false, RowOutcome::kIdTooLong, 0, 0,
       true,
       "患者登録0人：画像0枚取込み（選択件数0件）\n"
       "患者IDが長すぎるため、1件を取り込みませんでした。"},
      // Nothing is counted for it: the row stays, with its reason, and the run has no summary.
      {"unreadable", DicomBuilder().PatientID("T6"), true, true, RowOutcome::kUnreadable, 0, 0,
       true, ""},
      {"not stored: pixel data too short", DicomBuilder().PatientID("T7").ShortPixelData(100), true,
       false, RowOutcome::kNotStored, 1, 0, true,
       "患者登録1人：画像0枚取込み（選択件数0件）\n画像1枚を保存できませんでした。"},
  };
}

// false: the embedded database; true: a private PostgreSQL server.
class ImportOutcomeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dicom::InitLibrary();
    std::string database = (settings.dir() / "practice.db").string();
    if (GetParam()) {
      testing_support::PostgresServer& server = testing_support::PostgresServer::Shared();
      if (!server.Installed()) GTEST_SKIP() << server.Why();
      ASSERT_TRUE(server.Available()) << server.Why();
      const std::string name = server.CreateDatabase();
      ASSERT_NE(name, "");
      database = server.Uri(name);
    }
    settings.Write("[MORVATH]\nDATABASE=" + database +
                   "\nIMAGE_STORE=" + (settings.dir() / "store").string() + "\n");
  }

  TestSettings settings;
  TempDir work;
};

TEST_P(ImportOutcomeTest, EachKindOfRowHasItsOutcome) {
  int n = 0;
  for (const OutcomeCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path folder = work / ("case" + std::to_string(++n));
    fs::create_directories(folder);
    DicomBuilder file = c.file;
    const fs::path source =
        file.InstanceUID("1.2.392.200036.9999.30." + std::to_string(n)).Write(folder / "IM0");
    const vantrel::FolderRows listed = vantrel::ReadFolderRows(folder.string(), false);
    ASSERT_EQ(listed.rows.size(), 1u);
    if (c.unreadableAtImport) testing_support::WriteFile(source, "no longer a DICOM file");
    const std::string id = listed.rows[0].id;
    const std::size_t photosBefore = import_test::AllPhotos().size();

    vantrel::ImportSettings taken = vantrel::ReadImportSettings();
    taken.takeImages = c.takeImages;
    taken.deleteSources = true;
    vantrel::ImportEngine engine(taken);
    const vantrel::ImportResult result = engine.Run({vantrel::MakeImportRow(listed.rows[0])});

    ASSERT_EQ(result.outcomes.size(), 1u);
    EXPECT_EQ(result.outcomes[0], c.outcome);
    EXPECT_FALSE(result.failedToStart);
    EXPECT_FALSE(result.registrationFailed);
    EXPECT_EQ(vantrel::ImportSummaryText(result), c.summary);
    EXPECT_EQ(vantrel::IsDone(c.outcome), vantrel::OutcomeText(c.outcome).empty());
    EXPECT_EQ(import_test::PatientsWithId(id).size(), c.patients);
    const std::vector<import_test::Photo> photos = import_test::AllPhotos();
    ASSERT_EQ(photos.size(), photosBefore + c.photos);
    if (c.photos > 0) {
      const std::string store = import_test::StorePath(photos.back());
      EXPECT_GT(fs::file_size(store), 0u);
      EXPECT_TRUE(fs::exists(quindle::DcmCopyPath(store)));
    }
    EXPECT_EQ(fs::exists(source), c.sourceStays);
  }
  // Only the filed row left files in the store: its picture and its DICOM copy.
  EXPECT_EQ(import_test::FilesUnder(settings.dir() / "store", "").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Storage, ImportOutcomeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Postgres" : "Sqlite";
                         });

}  // namespace

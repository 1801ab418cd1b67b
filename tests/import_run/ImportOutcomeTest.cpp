// The engine's outcome for each kind of row, on the embedded database and on a PostgreSQL
// server: what it says of the row, what it leaves in the database and the store, and whether the
// source goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// Every file of the store with its size, to see that a run left it as it was.
std::map<std::string, std::uintmax_t> StoreContents(const fs::path& store) {
  std::map<std::string, std::uintmax_t> contents;
  for (const fs::path& file : import_test::FilesUnder(store, "")) {
    contents[file.string()] = fs::file_size(file);
  }
  return contents;
}

// The same CD taken in again: an image already filed for its patient is not filed twice. Its row
// is done, the summary counts it, and its source goes (when asked) once the DICOM copy filed the
// first time is found whole. The same image of another patient is theirs to file.
TEST_P(ImportOutcomeTest, AnImageFiledBeforeIsNotFiledAgain) {
  const fs::path folder = work / "cd";
  fs::create_directories(folder);
  const auto write = [&folder](const char* name, const char* id, const char* uid) {
    return DicomBuilder().PatientID(id).InstanceUID(uid).Write(folder / name).string();
  };
  const std::string a1 = write("A1", "T1", "1.2.392.200036.9999.50.1");
  write("A2", "T1", "1.2.392.200036.9999.50.2");
  write("A3", "T1", "1.2.392.200036.9999.50.3");
  const std::string b1 = write("B1", "T2", "1.2.392.200036.9999.50.4");
  const auto run = [&folder](bool deleteSources) {
    const vantrel::FolderRows listed = vantrel::ReadFolderRows(folder.string(), false);
    std::vector<vantrel::ImportRow> rows;
    for (const vantrel::ListedRow& row : listed.rows) rows.push_back(vantrel::MakeImportRow(row));
    vantrel::ImportSettings taken = vantrel::ReadImportSettings();
    taken.takeImages = true;
    taken.deleteSources = deleteSources;
    vantrel::ImportEngine engine(taken);
    const vantrel::ImportResult result = engine.Run(rows);
    std::map<std::string, RowOutcome> outcomes;
    for (std::size_t i = 0; i < rows.size() && i < result.outcomes.size(); ++i) {
      outcomes[fs::path(rows[i].path).filename().string()] = result.outcomes[i];
      EXPECT_EQ(vantrel::IsDone(result.outcomes[i]), true) << rows[i].path;
    }
    return std::make_pair(outcomes, vantrel::ImportSummaryText(result));
  };
  const fs::path store = settings.dir() / "store";

  const auto first = run(false);
  EXPECT_EQ(first.second, "患者登録2人：画像4枚取込み（選択件数4件）");
  const std::vector<import_test::Photo> photos = import_test::AllPhotos();
  ASSERT_EQ(photos.size(), 4u);
  const auto filed = StoreContents(store);
  ASSERT_EQ(filed.size(), 8u);

  // Again, with an image of a third patient that bears the UID of one of the first patient's.
  const std::string c1 = write("C1", "T3", "1.2.392.200036.9999.50.1");
  const auto second = run(false);
  using Outcomes = std::map<std::string, RowOutcome>;
  EXPECT_EQ(second.first, (Outcomes{{"A1", RowOutcome::kAlreadyFiled},
                                    {"A2", RowOutcome::kAlreadyFiled},
                                    {"A3", RowOutcome::kAlreadyFiled},
                                    {"B1", RowOutcome::kAlreadyFiled},
                                    {"C1", RowOutcome::kFiled}}));
  EXPECT_EQ(second.second,
            "患者登録1人：画像1枚取込み（選択件数5件）\n"
            "取り込み済みの画像4件は重ねて保存しませんでした。");
  ASSERT_EQ(import_test::AllPhotos().size(), 5u);
  auto withThird = StoreContents(store);
  EXPECT_EQ(withThird.size(), 10u);
  for (const auto& [file, size] : filed) EXPECT_EQ(withThird[file], size) << file;
  for (const std::string& source : {a1, b1, c1}) EXPECT_TRUE(fs::exists(source)) << source;

  // Deleting the sources: each goes once the copy filed before is whole; the one whose earlier
  // copy is gone stays, counted.
  const std::string lostCopy = quindle::DcmCopyPath(import_test::StorePath(photos.back()));
  ASSERT_TRUE(fs::remove(lostCopy));
  withThird.erase(lostCopy);
  const auto third = run(true);
  EXPECT_EQ(third.first.size(), 5u);
  for (const auto& [name, outcome] : third.first) {
    EXPECT_EQ(outcome, RowOutcome::kAlreadyFiled) << name;
  }
  EXPECT_EQ(third.second,
            "患者登録0人：画像0枚取込み（選択件数5件）\n"
            "取り込み済みの画像5件は重ねて保存しませんでした。\n"
            "コピーを確認できなかったため、元のファイル1件を削除しませんでした。");
  EXPECT_EQ(import_test::AllPhotos().size(), 5u);
  EXPECT_EQ(StoreContents(store), withThird);
  std::vector<std::string> left;
  for (const fs::path& file : import_test::FilesUnder(folder, "")) {
    left.push_back(file.filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"B1"});
}

INSTANTIATE_TEST_SUITE_P(Storage, ImportOutcomeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Postgres" : "Sqlite";
                         });

}  // namespace

// "vantrel --import FOLDER" as a script on a machine without a display runs it: the real program,
// with no DISPLAY in its environment, its exit status, what it prints, and what it leaves in the
// database, the store and the folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "ImportDb.h"
#include "TestSupport.h"
#include "platform/quindle/StoreFiles.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestSettings;

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs vantrel with args (each quoted as given) without a display, with the test's settings file.
ProgramRun RunVantrel(const std::vector<std::string>& args, const TempDir& work) {
  std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY '" VANTREL_PROGRAM "'";
  for (const std::string& arg : args) line += " '" + arg + "'";
  line += " >'" + (work / "out.txt").string() + "' 2>'" + (work / "err.txt").string() + "'";
  const int status = std::system(line.c_str());
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(work / "out.txt");
  run.err = ReadFile(work / "err.txt");
  return run;
}

fs::path Write(DicomBuilder file, const fs::path& path) {
  static int serial = 0;
  return file.InstanceUID("1.2.392.200036.9999.50." + std::to_string(++serial)).Write(path);
}

class ImportCommandTest : public ::testing::Test {
 protected:
  fs::path Store() const { return settings.dir() / "store"; }

  TestSettings settings;
  TempDir work;
  TempDir folder;
};

// A folder as an X-ray device leaves it, with the files an import cannot take: each row left is
// named with its reason, the summary is the dialog's, and the status says rows were left.
TEST_F(ImportCommandTest, AMixedFolderIsFiledAndEveryRowLeftIsNamed) {
  const fs::path filed =
      Write(DicomBuilder().PatientID("C1").PatientName("CLI^ONE"), folder / "a-filed.dcm");
  const fs::path noId = Write(DicomBuilder().PatientID(""), folder / "b-noid.dcm");
  const fs::path longId =
      Write(DicomBuilder().PatientID(std::string(21, '7')), folder / "c-longid.dcm");
  const fs::path noPixels =
      Write(DicomBuilder().PatientID("C2").NoPixelData(), folder / "d-report.dcm");
  const fs::path notStored =
      Write(DicomBuilder().PatientID("C3").ShortPixelData(100), folder / "e-broken.dcm");
  testing_support::WriteFile(folder / "f-notes.txt", "not a DICOM file");
  const std::string filedBytes = ReadFile(filed);

  const ProgramRun run = RunVantrel({"--import", folder.str(), "--delete-sources"}, work);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out, noId.string() + ": 患者IDがありません\n" + longId.string() +
                         ": 患者IDが長すぎます\n" + notStored.string() +
                         ": 画像を保存できませんでした\n"
                         "患者登録3人：画像1枚取込み（選択件数2件）\n"
                         "画像1枚を保存できませんでした。\n"
                         "患者IDが長すぎるため、1件を取り込みませんでした。\n"
                         "患者IDがないため、1件を取り込みませんでした。\n"
                         "画像のないファイル1件は患者のみ取り込み、元のファイルを残しました。\n");
  EXPECT_EQ(run.err, "");

  // The database: the three patients with an ID that fits, one photo of the filed image.
  std::vector<std::string> ids;
  for (const import_test::Patient& p : import_test::AllPatients()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"C1", "C2", "C3"}));
  const std::vector<import_test::Photo> photos = import_test::AllPhotos();
  ASSERT_EQ(photos.size(), 1u);
  EXPECT_EQ(photos[0].regNo, import_test::PatientsWithId("C1").at(0).regNo);
  // The store: the filed image's picture and its DICOM copy, nothing else.
  const std::string store = import_test::StorePath(photos[0]);
  EXPECT_EQ(import_test::FilesUnder(Store(), ""),
            (std::vector<fs::path>{quindle::DcmCopyPath(store), store}));
  EXPECT_GT(fs::file_size(store), 0u);
  EXPECT_EQ(ReadFile(quindle::DcmCopyPath(store)), filedBytes);
  // The folder: only the filed source went.
  EXPECT_FALSE(fs::exists(filed));
  for (const fs::path& kept : {noId, longId, noPixels, notStored, folder / "f-notes.txt"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }

  // With --verbose the files that are no rows, and the rows taken, go to the error output.
  const ProgramRun again = RunVantrel({"--import", folder.str(), "--verbose"}, work);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find((folder / "f-notes.txt").string() +
                           ": DICOMファイルとして読めないため一覧にしません\n"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find(noPixels.string() + ": 取り込みました\n"), std::string::npos)
      << again.err;
}

TEST_F(ImportCommandTest, AFolderWhoseRowsAreAllTakenEndsWithZero) {
  Write(DicomBuilder().PatientID("Z1"), folder / "a.dcm");
  Write(DicomBuilder().PatientID("Z2").NoPixelData(), folder / "b.dcm");
  const ProgramRun run = RunVantrel({"--import", folder.str()}, work);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "患者登録2人：画像1枚取込み（選択件数2件）\n"
            "画像のないファイル1件は患者のみ取り込み、元のファイルを残しました。\n");
  EXPECT_EQ(import_test::AllPhotos().size(), 1u);
}

// The command line lists the folder as the dialog does: a link to a file outside the folder is
// never imported (nor, with --delete-sources, deleted); a link to a file inside is.
TEST_F(ImportCommandTest, LinksLeadingOutOfTheFolderAreNeverImported) {
  Write(DicomBuilder().PatientID("L1"), folder / "a.dcm");
  fs::create_directory(folder / "sub");
  Write(DicomBuilder().PatientID("L2"), folder / "sub" / "in.dcm");
  fs::create_symlink(folder / "sub" / "in.dcm", folder / "link-in");
  TempDir outside;
  const fs::path target = Write(DicomBuilder().PatientID("OUT"), outside / "out.dcm");
  fs::create_symlink(target, folder / "link-out");
  for (bool subfolders : {false, true}) {
    SCOPED_TRACE(subfolders ? "with subfolders" : "the folder alone");
    std::vector<std::string> args = {"--import", folder.str(), "--delete-sources"};
    if (subfolders) args.push_back("--subdir");
    const ProgramRun run = RunVantrel(args, work);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const import_test::Patient& p : import_test::AllPatients()) EXPECT_NE(p.id, "OUT");
    EXPECT_TRUE(fs::exists(target));
  }
  EXPECT_EQ(import_test::PatientsWithId("L1").size(), 1u);
  EXPECT_EQ(import_test::PatientsWithId("L2").size(), 1u);
}

// A run that cannot work, or a command line vantrel does not understand: status 2, nothing
// imported, and the reason on the error output.
TEST_F(ImportCommandTest, ARunThatCannotWorkEndsWithTwo) {
  Write(DicomBuilder().PatientID("Y1"), folder / "a.dcm");
  const std::string goodSettings = ReadFile(settings.iniPath());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string settingsFile;
    std::string errPart;
  } const cases[] = {
      {"unknown option", {"--import", folder.str(), "--bogus"}, goodSettings, "vantrel: "},
      {"no folder named", {"--import"}, goodSettings, "vantrel: "},
      {"missing folder",
       {"--import", (work / "missing").string()},
       goodSettings,
       "フォルダ " + (work / "missing").string() + " を読めません"},
      {"a file, not a folder",
       {"--import", (folder / "a.dcm").string()},
       goodSettings,
       "はフォルダではありません。"},
      {"database server that does not answer",
       {"--import", folder.str()},
       "[MORVATH]\nDATABASE=postgresql:///practice?host=/nonexistent/pg-socket\nIMAGE_STORE=" +
           Store().string() + "\n",
       "データベースサーバー /nonexistent/pg-socket/practice に接続できません。"},
      {"store under a file",
       {"--import", folder.str()},
       "[MORVATH]\nDATABASE=" + (settings.dir() / "other.db").string() +
           "\nIMAGE_STORE=" + (folder / "a.dcm" / "store").string() + "\n",
       "画像の保存先 IMAGE_STORE（" + (folder / "a.dcm" / "store").string() +
           "）が見つかりません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.Write(c.settingsFile);
    const ProgramRun run = RunVantrel(c.args, work);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE((run.err + run.out).find(c.errPart), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(fs::exists(folder / "a.dcm"));
  }
  settings.Write(goodSettings);
  EXPECT_TRUE(import_test::AllPhotos().empty());
  EXPECT_TRUE(import_test::FilesUnder(Store(), "").empty());
}

}  // namespace

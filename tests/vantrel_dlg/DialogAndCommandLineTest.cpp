// One folder filed twice, once through the dialog and once by "vantrel --import" with no display,
// each into a database and store of its own: the same patients and photos, the same store files
// byte for byte, the same sources left and the same summary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "DicomBuilder.h"
#include "GuiTest.h"
#include "ImportDb.h"
#include "TestSupport.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/VantrelDlg.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

// What an import left behind: the database's records, the store's files, the sources kept.
struct Filed {
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string,
                         std::string, std::string, int>>
      patients;
  std::vector<std::tuple<std::string, std::string, std::string, std::string, int>> photos;
  std::map<std::string, std::string> storeFiles;  // path under the store -> bytes
  std::vector<std::string> sourcesLeft;           // file names
};

Filed ReadFiled(const fs::path& store, const fs::path& folder) {
  Filed filed;
  for (const import_test::Patient& p : import_test::AllPatients()) {
    filed.patients.emplace_back(p.regNo, p.id, p.name, p.kana, p.birth, p.sex, p.date2, p.mark);
  }
  for (const import_test::Photo& p : import_test::AllPhotos()) {
    filed.photos.emplace_back(p.regNo, p.photoNo, p.date, p.photoNo2, p.flag);
  }
  for (const fs::path& file : import_test::FilesUnder(store, "")) {
    filed.storeFiles[fs::relative(file, store).string()] = ReadFile(file);
  }
  for (const fs::path& file : import_test::FilesUnder(folder, "")) {
    filed.sourcesLeft.push_back(file.filename().string());
  }
  return filed;
}

// Patients over rows of their own and of others, images with and without a study date, and rows
// no import takes.
void MakeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  int serial = 0;
  auto write = [&](DicomBuilder file, const std::string& name) {
    file.InstanceUID("1.2.392.200036.9999.60." + std::to_string(++serial)).Write(folder / name);
  };
  for (int i = 0; i < 12; ++i) {
    write(DicomBuilder()
              .PatientID("P" + std::to_string(i % 5))
              .PatientName("SAME^" + std::to_string(i % 5))
              .BirthDate("19800101")
              .Sex(i % 2 ? "M" : "F")
              .StudyDate("202401" + std::to_string(10 + i))
              .Size(20 + i, 16),
          "img" + std::to_string(10 + i) + ".dcm");
  }
  write(DicomBuilder().PatientID("P9").Remove(0x0008, 0x0020), "undated.dcm");
  write(DicomBuilder().PatientID(""), "noid.dcm");
  write(DicomBuilder().PatientID(std::string(21, '7')), "longid.dcm");
  write(DicomBuilder().PatientID("R1").NoPixelData(), "report.dcm");
  write(DicomBuilder().PatientID("B1").ShortPixelData(100), "broken.dcm");
  testing_support::WriteFile(folder / "notes.txt", "not a DICOM file");
}

TEST(DialogAndCommandLine, FileAFolderAlike) {
  dicom::InitLibrary();
  TestSettings settings;
  TempDir work;
  const fs::path dialogFolder = work / "dialog", lineFolder = work / "line";
  MakeFolder(dialogFolder);
  fs::copy(dialogFolder, lineFolder);
  auto useSettings = [&](const std::string& name, const fs::path& folder) {
    fs::create_directories(work / name / "store");
    settings.Write("[MORVATH]\nDATABASE=" + (work / name / "practice.db").string() +
                   "\nIMAGE_STORE=" + (work / name / "store").string() +
                   "\n[VANTREL]\nFOLDER=" + folder.string() + "\nMT_FLG=3\nIMG_DEL=1\n");
  };

  // The dialog as the user works it: opened on the folder, every row selected, "取込み".
  useSettings("a", dialogFolder);
  std::string dialogSummary;
  {
    testing_support::ScriptedMessageBoxes boxes;
    auto dlg = std::make_unique<CVantrelDlg>();
    dlg->Show();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_list->GetItemCount() == 17 && !dlg->IsScanning(); },
                        std::chrono::seconds(60)));
    for (int row = 0; row < dlg->m_list->GetItemCount(); ++row) {
      dlg->m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    dlg->OnBnClickedImport();
    ASSERT_EQ(boxes.Texts().size(), 2u);
    dialogSummary = boxes.Texts().back();
  }
  const Filed byDialog = ReadFiled(work / "a" / "store", dialogFolder);

  // The command line with the same settings, from a script on a machine with no display.
  useSettings("b", lineFolder);
  const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY '" VANTREL_PROGRAM "' --import '" +
                           lineFolder.string() + "' >'" + (work / "out.txt").string() + "'";
  const int status = std::system(line.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // rows were left
  const Filed byLine = ReadFiled(work / "b" / "store", lineFolder);

  // The summary closes the output, after one line for each row left.
  const std::string out = ReadFile(work / "out.txt");
  ASSERT_GE(out.size(), dialogSummary.size() + 1);
  EXPECT_EQ(out.substr(out.size() - dialogSummary.size() - 1), dialogSummary + "\n") << out;
  EXPECT_EQ(dialogSummary,
            "患者登録8人：画像13枚取込み（選択件数14件）\n画像1枚を保存できませんでした。\n"
            "患者IDが長すぎるため、1件を取り込みませんでした。\n"
            "患者IDがないため、1件を取り込みませんでした。\n"
            "画像のないファイル1件は患者のみ取り込み、元のファイルを残しました。");

  EXPECT_EQ(byLine.patients, byDialog.patients);
  EXPECT_EQ(byLine.photos, byDialog.photos);
  EXPECT_EQ(byDialog.photos.size(), 13u);
  EXPECT_EQ(byDialog.storeFiles.size(), 26u);  // a picture and a DICOM copy each
  EXPECT_TRUE(byLine.storeFiles == byDialog.storeFiles);
  for (const auto& [path, bytes] : byDialog.storeFiles) {
    const auto found = byLine.storeFiles.find(path);
    EXPECT_TRUE(found != byLine.storeFiles.end() && found->second == bytes) << path;
  }
  EXPECT_EQ(byLine.sourcesLeft, byDialog.sourcesLeft);
  EXPECT_EQ(byDialog.sourcesLeft, (std::vector<std::string>{"broken.dcm", "longid.dcm", "noid.dcm",
                                                            "notes.txt", "report.dcm"}));
}

}  // namespace

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "GuiTest.h"
#include "TestSupport.h"
#include "platform/sys/Cp932.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/AttrText.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/import/VantrelDlg.h"

namespace {

namespace fs = std::filesystem;
using sys::Cp932ToUtf8;
using testing_support::DicomBuilder;
using testing_support::Iso2022Jp;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

// An import dialog as it stands after opening, with a private settings file; the current
// directory, which a scan changes, is restored afterwards.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedCwd = fs::current_path();
    dlg = std::make_unique<CVantrelDlg>();
    dlg->InitDialog();
    testing_support::Flush();  // the opening scan of the (empty) stored folder
  }
  void TearDown() override {
    dlg.reset();
    fs::current_path(m_savedCwd);
  }

  CXListCtrl& list() { return *dlg->m_list; }
  int Rows() { return list().GetItemCount(); }
  // A code page 932 column as UTF-8.
  std::string Text(int row, int col) { return Cp932ToUtf8(list().GetItemText(row, col)); }
  // The row whose ID is id; -1 when none.
  int RowOf(const std::string& id) {
    for (int row = 0; row < Rows(); ++row) {
      if (list().GetItemText(row, COL_ID) == id) return row;
    }
    return -1;
  }

  TestSettings settings;
  TempDir dir;
  std::unique_ptr<CVantrelDlg> dlg;

 protected:
  // The working folder when the test began: a scan never changes it.
  fs::path m_savedCwd;
};

TEST_F(ScanFixture, ListsReadableFilesAndPassesOverTheRest) {
  DicomBuilder()
      .PatientID("P1")
      .PatientName("YAMADA^TARO")
      .BirthDate("19800102")
      .Sex("M")
      .StudyDate("20240315")
      .StudyUID("1.2.392.1")
      .SeriesUID("1.2.392.1.2")
      .InstanceNumber("7")
      .Modality("CR")
      .Write(dir / "b.dcm");
  DicomBuilder().PatientID("P2").Write(dir / "noext");
  DicomBuilder().PatientID("P4").Remove(0x0008, 0x0060).Remove(0x0010, 0x0030).Write(dir / "n.dcm");
  testing_support::WriteFile(dir / "x.dcm", "not a DICOM file\n");
  DicomBuilder().PatientID("HIDDEN").Write(dir / ".hidden.dcm");
  fs::create_directory(dir / "sub");
  DicomBuilder().PatientID("SUB").Write(dir / "sub" / "c.dcm");
  ASSERT_EQ(mkfifo((dir / "fifo.dcm").c_str(), 0600), 0);
  // A link to a file inside the folder lists as that file; one to a file outside is passed over
  // and counted in the title, like a link to a folder (no subfolders here) and a dangling one.
  DicomBuilder().PatientID("P3").Write(dir / "sub" / "p3.dcm");
  fs::create_symlink(dir / "sub" / "p3.dcm", dir / "link");
  TempDir elsewhere;
  DicomBuilder().PatientID("OUTSIDE").Write(elsewhere / "target.dcm");
  fs::create_symlink(elsewhere / "target.dcm", dir / "link-out");
  fs::create_symlink(dir / "sub", dir / "dirlink");
  fs::create_symlink(dir / "missing.dcm", dir / "dangling");

  const fs::path cwd = fs::current_path();
  dlg->ScanFolder(dir.str());

  ASSERT_EQ(Rows(), 4);
  EXPECT_EQ(dlg->GetTitle().utf8_string(),
            "Vantrel - フォルダの外を指すリンク1件は読みませんでした");
  std::set<std::string> ids;
  for (int row = 0; row < Rows(); ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", row + 1);
    EXPECT_EQ(list().GetItemText(row, COL_NO), number);
    EXPECT_EQ(list().GetItemData(row), row);
    ids.insert(list().GetItemText(row, COL_ID));
  }
  EXPECT_EQ(ids, (std::set<std::string>{"P1", "P2", "P3", "P4"}));

  int full = RowOf("P1");
  const std::pair<int, std::string> columns[] = {
      {COL_NAME, "YAMADA TARO"},
      {COL_KANA, ""},
      {COL_BIRTH, "1980/01/02"},
      {COL_SEX, "M"},
      {COL_DATE, "2024/03/15"},
      {COL_STUDY_UID, "1.2.392.1"},
      {COL_SERIES_UID, "1.2.392.1.2"},
      {COL_IMAGE_NO, "7"},
      {COL_FILE_PATH, dir.str() + "/b.dcm"},
      {COL_DICOM_NAME, "YAMADA^TARO"},
      {COL_MODALITY, "CR"},
  };
  for (const auto& [col, text] : columns) EXPECT_EQ(Text(full, col), text) << "column " << col;

  EXPECT_EQ(list().GetItemText(RowOf("P2"), COL_FILE_PATH), dir.str() + "/noext");
  EXPECT_EQ(list().GetItemText(RowOf("P3"), COL_FILE_PATH), dir.str() + "/link");
  EXPECT_EQ(Text(RowOf("P4"), COL_MODALITY), "");
  EXPECT_EQ(Text(RowOf("P4"), COL_BIRTH), "");

  // The current directory is left as it was (a CD read can be unmounted); the image kept is the
  // last one read, which is the last row's (the non-DICOM file's read fails and replaces nothing).
  EXPECT_EQ(fs::current_path(), cwd);
  ASSERT_NE(dlg->m_pImage, nullptr);
  EXPECT_EQ(dlg->m_pImage->PatientID(), list().GetItemText(Rows() - 1, COL_ID));
}

// A patient CD: a DICOMDIR at the root, each series in a folder of its own, files without
// extensions; the DICOMDIR lists patient B before patient A.
TEST_F(ScanFixture, WithSubfoldersAPatientCdListsEveryImageOfEverySeries) {
  const struct {
    const char* file;
    const char* id;
    const char* series;
    const char* number;
  } files[] = {
      {"DICOM/PA1/ST0/SE0/IM0", "B", "1.2.392.200036.9999.20.2.1", "1"},
      {"DICOM/PA0/ST0/SE0/IM0", "A", "1.2.392.200036.9999.20.1.1", "1"},
      {"DICOM/PA0/ST0/SE0/IM1", "A", "1.2.392.200036.9999.20.1.1", "2"},
      {"DICOM/PA0/ST0/SE1/IM0", "A", "1.2.392.200036.9999.20.1.2", "1"},
  };
  std::vector<std::string> named;
  for (const auto& f : files) {
    fs::create_directories((dir / f.file).parent_path());
    const std::string series = f.series;
    DicomBuilder()
        .PatientID(f.id)
        .StudyUID(series.substr(0, series.rfind('.')))
        .SeriesUID(series)
        .InstanceUID(series + "." + f.number)
        .InstanceNumber(f.number)
        .Write(dir / f.file);
    named.push_back(f.file);
  }
  testing_support::WriteDicomDir(dir.path(), named);

  // Without SUBDIR the folder's own files only: the DICOMDIR is no row of its own, and the
  // empty list says how the CD's images are read.
  dlg->ScanFolder(dir.str());
  EXPECT_EQ(Rows(), 0);
  EXPECT_NE(list().GetEmptyText().utf8_string().find("「サブフォルダも読み込む」"),
            std::string::npos)
      << list().GetEmptyText();

  dlg->m_subDir = 1;
  dlg->ScanFolder(dir.str());
  ASSERT_EQ(Rows(), 4);
  EXPECT_TRUE(list().GetEmptyText().empty());
  for (int row = 0; row < Rows(); ++row) {
    SCOPED_TRACE(row);
    char number[16];
    std::snprintf(number, sizeof number, "%02d", row + 1);
    EXPECT_EQ(list().GetItemText(row, COL_NO), number);
    EXPECT_EQ(list().GetItemData(row), row);
    EXPECT_EQ(list().GetItemText(row, COL_ID), files[row].id);
    EXPECT_EQ(list().GetItemText(row, COL_SERIES_UID), files[row].series);
    EXPECT_EQ(list().GetItemText(row, COL_IMAGE_NO), files[row].number);
    EXPECT_EQ(list().GetItemText(row, COL_FILE_PATH), dir.str() + "/" + files[row].file);
  }

  // Without the DICOMDIR, the walk finds the same files in path order; a link back up is not
  // followed round.
  fs::remove(dir / "DICOMDIR");
  fs::create_directory_symlink(dir.path(), dir / "DICOM/PA0/back");
  dlg->ScanFolder(dir.str());
  ASSERT_EQ(Rows(), 4);
  const int byPath[] = {1, 2, 3, 0};
  for (int row = 0; row < Rows(); ++row) {
    EXPECT_EQ(list().GetItemText(row, COL_FILE_PATH), dir.str() + "/" + files[byPath[row]].file);
  }
}

TEST_F(ScanFixture, NumbersCountListedFilesOnlyAndGrowToThreeDigits) {
  for (int i = 0; i < 101; ++i) {
    DicomBuilder().PatientID("ID" + std::to_string(i)).Write(dir / ("f" + std::to_string(i)));
    if (i % 25 == 0) testing_support::WriteFile(dir / ("t" + std::to_string(i)), "text");
  }
  dlg->ScanFolder(dir.str());
  ASSERT_EQ(Rows(), 101);
  EXPECT_EQ(list().GetItemText(0, COL_NO), "01");
  EXPECT_EQ(list().GetItemText(8, COL_NO), "09");
  EXPECT_EQ(list().GetItemText(98, COL_NO), "99");
  EXPECT_EQ(list().GetItemText(99, COL_NO), "100");
  EXPECT_EQ(list().GetItemText(100, COL_NO), "101");
  for (int row = 0; row < Rows(); ++row) EXPECT_EQ(list().GetItemData(row), row);
}

TEST_F(ScanFixture, ListsFilesInNameOrderWhateverTheDirectoryOrder) {
  // Created out of order, in a folder with enough entries that the directory's own order is
  // not the creation order.
  const std::vector<std::string> names = {"P00136", "P00003", "P00060", "a.dcm", "P00100",
                                          "B.dcm",  "P00004", "P00002", "b.dcm"};
  for (const std::string& name : names) DicomBuilder().PatientID(name).Write(dir / name);
  dlg->ScanFolder(dir.str());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(Rows(), static_cast<int>(sorted.size()));
  for (int row = 0; row < Rows(); ++row) {
    EXPECT_EQ(list().GetItemText(row, COL_ID), sorted[row]) << "row " << row;
    EXPECT_EQ(list().GetItemText(row, COL_FILE_PATH), dir.str() + "/" + sorted[row]);
  }
}

TEST_F(ScanFixture, FolderThatCannotBeReadEmptiesTheListAndSaysWhy) {
  DicomBuilder().PatientID("A").Write(dir / "a.dcm");
  DicomBuilder().PatientID("B").Write(dir / "b.dcm");
  fs::create_directory(dir / "closed");
  DicomBuilder().PatientID("C").Write(dir / "closed" / "c.dcm");
  fs::permissions(dir / "closed", fs::perms::none);
  const bool rootReads = ::access((dir / "closed").c_str(), R_OK) == 0;  // root reads it anyway
  const fs::path cwd = fs::current_path();

  const struct {
    std::string folder;
    std::string reason;
  } cases[] = {
      {(dir / "missing").string(), std::strerror(ENOENT)},
      {(dir / "a.dcm").string(), std::strerror(ENOTDIR)},
      {(dir / "closed").string(), rootReads ? std::string() : std::strerror(EACCES)},
  };
  for (const auto& c : cases) {
    if (c.reason.empty()) continue;
    SCOPED_TRACE(c.folder);
    dlg->ScanFolder(dir.str());
    ASSERT_EQ(Rows(), 2);
    ASSERT_NE(dlg->m_pImage, nullptr);

    EXPECT_FALSE(dlg->ScanFolder(c.folder));
    // No rows of the folder before stay to be taken for this one's; the list names the folder
    // and the system's reason.
    EXPECT_EQ(Rows(), 0);
    const std::string said = list().GetEmptyText().utf8_string();
    EXPECT_NE(said.find(c.folder), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(fs::current_path(), cwd);
  }
  fs::permissions(dir / "closed", fs::perms::owner_all);

  // A folder without readable DICOM files empties the list; no read gave an image, so the
  // current image stays.
  dlg->ScanFolder(dir.str());
  const std::shared_ptr<dicom::DicomImage> image = dlg->m_pImage;
  TempDir none;
  testing_support::WriteFile(none / "x.dcm", "text");
  fs::create_directory(none / "sub");
  DicomBuilder().Write(none / "sub" / "deeper.dcm");
  EXPECT_TRUE(dlg->ScanFolder(none.str()));
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(dlg->m_pImage, image);
}

TEST_F(ScanFixture, PathsNameTheFilesExactly) {
  // A name code page 932 cannot hold, in a folder given relative to the current directory.
  fs::create_directory(dir / "画像");
  DicomBuilder().PatientID("K").Write(dir / "画像" / "Ω한.dcm");
  fs::current_path(dir.path());
  dlg->ScanFolder("画像");
  ASSERT_EQ(Rows(), 1);
  const std::string path = list().GetItemText(0, COL_FILE_PATH);
  EXPECT_EQ(path, (dir / "画像").string() + "/Ω한.dcm");
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(static_cast<wxListCtrl&>(list()).GetItemText(0, COL_FILE_PATH).utf8_string(), path);
}

struct JapaneseCase {
  const char* id;
  const char* charset;
  std::string name;  // bytes as the file holds them
  const char* stored;
  const char* shownName;
  const char* shownKana;
};

TEST_F(ScanFixture, JapaneseNamesListWithNameAndKana) {
  const JapaneseCase cases[] = {
      {"J1", "\\ISO 2022 IR 87", Iso2022Jp("YAMADA^TARO=山田^太郎=やまだ^たろう"),
       "YAMADA^TARO=山田^太郎=やまだ^たろう", "山田 太郎", "やまだ たろう"},
      {"J2", "ISO 2022 IR 13\\ISO 2022 IR 87",
       "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J=\x1B$B$d$^$@\x1B(J^"
       "\x1B$B$?$m$&\x1B(J",
       "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎=やまだ^たろう", "山田 太郎", "ﾔﾏﾀﾞ ﾀﾛｳ"},
      {"J3", "\\ISO 2022 IR 87", Iso2022Jp("ヤマダ^タロー"), "ヤマダ^タロー", "ヤマダ タロー", ""},
      {"J4", "ISO 2022 IR 13", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3", "ﾔﾏﾀﾞ^ﾀﾛｳ", "ﾔﾏﾀﾞ ﾀﾛｳ", "ﾔﾏﾀﾞ ﾀﾛｳ"},
      {"J5", "ISO_IR 192", "山田^花子=やまだ^はなこ", "山田^花子=やまだ^はなこ", "山田 花子",
       "やまだ はなこ"},
  };
  for (const JapaneseCase& c : cases) {
    DicomBuilder().PatientID(c.id).CharacterSet(c.charset).PatientName(c.name).Write(
        dir / (std::string(c.id) + ".dcm"));
  }
  dlg->ScanFolder(dir.str());
  ASSERT_EQ(Rows(), static_cast<int>(std::size(cases)));
  for (const JapaneseCase& c : cases) {
    int row = RowOf(c.id);
    ASSERT_NE(row, -1) << c.id;
    EXPECT_EQ(Text(row, COL_DICOM_NAME), c.stored) << c.id;
    EXPECT_EQ(Text(row, COL_NAME), c.shownName) << c.id;
    EXPECT_EQ(Text(row, COL_KANA), c.shownKana) << c.id;
  }
}

TEST_F(ScanFixture, SplitNameWritesNothingForAnEmptyStoredName) {
  ASSERT_EQ(list().InsertItem(0, "01"), 0);
  list().SetItemText(0, COL_NAME, "keep");
  list().SetItemText(0, COL_KANA, "keep");
  dlg->SplitName(0);
  EXPECT_EQ(Text(0, COL_NAME), "keep");
  EXPECT_EQ(Text(0, COL_KANA), "keep");

  list().SetItemText(0, COL_DICOM_NAME, sys::Utf8ToCp932("YAMADA^TARO"));
  dlg->SplitName(0);
  EXPECT_EQ(Text(0, COL_NAME), "YAMADA TARO");
  EXPECT_EQ(Text(0, COL_KANA), "");
}

TEST(GetAttrText, NullImageIsAPointerError) {
  try {
    GetAttrText(nullptr, 0x0008, 0x0020);
    FAIL() << "no error";
  } catch (const dicom::DicomError& e) {
    EXPECT_EQ(e.Error(), dicom::E_POINTER);
  }
}

TEST_F(ScanFixture, EnterInTheFolderFieldStoresTheFolderAndScansIt) {
  DicomBuilder().PatientID("E").Write(dir / "e.dcm");
  dlg->Show();
  wxTextCtrl* field = dlg->FolderField();
  ASSERT_TRUE(WaitFor([&] { return field->IsShownOnScreen(); }));
  field->ChangeValue(wxString::FromUTF8(dir.str()));
  wxUIActionSimulator sim;
  sim.MouseMove(field->ClientToScreen(wxPoint(10, field->GetClientSize().y / 2)));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == field; }));
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }));
  EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), dir.str());

  // A folder that is not there is said so, naming it and the reason; the list empties and the
  // stored folder stays the one that could be read.
  std::vector<std::string> said;
  sys::SetMessageBoxResponder([&](const std::string& text, unsigned int) {
    said.push_back(text);
    return sys::IDOK;
  });
  const std::string none = (dir / "none").string();
  field->ChangeValue(wxString::FromUTF8(none));
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return !said.empty(); }));
  sys::SetMessageBoxResponder(nullptr);
  EXPECT_NE(said[0].find(none), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(std::strerror(ENOENT)), std::string::npos) << said[0];
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), dir.str());
  EXPECT_TRUE(dlg->IsShown()) << "Enter in the field presses no button";
}

// A CD whose DICOMDIR names many files is listed on the scan's own thread: the window answers
// while the listing is under way, and Escape then stops the scan before any row is listed.
TEST_F(ScanFixture, LargeDicomDirIsListedOffTheWindowsThreadAndEscapeStopsIt) {
  std::vector<std::string> named;
  for (int i = 0; i < 400; ++i) {
    const std::string series = "1.2.392.200036.9999.50." + std::to_string(i / 100);
    const std::string file = "DICOM/SE" + std::to_string(i / 100) + "/IM" + std::to_string(i);
    fs::create_directories((dir / file).parent_path());
    DicomBuilder()
        .PatientID("L")
        .StudyUID("1.2.392.200036.9999.50")
        .SeriesUID(series)
        .InstanceUID(series + "." + std::to_string(i))
        .InstanceNumber(std::to_string(i % 100 + 1))
        .Write(dir / file);
    named.push_back(file);
  }
  testing_support::WriteDicomDir(dir.path(), named);
  dlg->m_subDir = 1;
  dlg->m_scanOptions.holdListed = true;  // the listing stays under way until stopped
  dlg->Show();
  wxTextCtrl* field = dlg->FolderField();
  ASSERT_TRUE(WaitFor([&] { return field->IsShownOnScreen(); }));
  field->ChangeValue(wxString::FromUTF8(dir.str()));
  wxUIActionSimulator sim;
  sim.MouseMove(field->ClientToScreen(wxPoint(10, field->GetClientSize().y / 2)));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == field; }));

  // Looked at from a timer: the scan runs inside the key's handler, and a timer that fires
  // meanwhile is the window answering.
  struct Seen {
    bool listing = false;
    int rows = -1;
    std::string title;
  } seen;
  wxTimer watch;
  watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (seen.listing || !dlg->IsScanning()) return;
    seen.listing = true;
    seen.rows = Rows();
    seen.title = dlg->GetTitle().utf8_string();
    sim.Char(WXK_ESCAPE);
  });
  watch.Start(20);
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return seen.listing && !dlg->IsScanning(); }));
  watch.Stop();
  EXPECT_EQ(seen.rows, 0);
  EXPECT_NE(seen.title.find("読込み中"), std::string::npos) << seen.title;
  EXPECT_EQ(Rows(), 0) << "stopped before the files were read";
  EXPECT_EQ(dlg->GetTitle(), "Vantrel");
  vantrel::FolderScan::WaitForAbandonedListings();

  // Not held, the same CD lists every file.
  dlg->m_scanOptions.holdListed = false;
  dlg->ScanFolder(dir.str());
  EXPECT_EQ(Rows(), 400);
}

TEST(VantrelOpening, ScansTheStoredFolder) {
  TestSettings settings;
  TempDir dir;
  const fs::path savedCwd = fs::current_path();
  DicomBuilder().PatientID("S").Write(dir / "s.dcm");
  settings.Write("[VANTREL]\nFOLDER=" + dir.str() + "\n");
  {
    CVantrelDlg dlg;
    dlg.InitDialog();
    EXPECT_TRUE(WaitFor([&] { return dlg.m_list->GetItemCount() == 1; }));
    EXPECT_EQ(dlg.m_list->GetItemText(0, COL_ID), "S");
  }
  fs::current_path(savedCwd);
}

}  // namespace

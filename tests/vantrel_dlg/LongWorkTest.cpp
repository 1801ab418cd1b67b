// Long work in the import dialog, through real events: a scan of a few hundred files lists its
// rows and shows its count while it runs, and stops on Escape or the close box with a consistent
// list. Scans are held half-way (ScanOptions::holdAfter) so that "while it runs" needs no timing.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "GuiTest.h"
#include "ImportDb.h"
#include "TestSupport.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/import/ImportProgress.h"
#include "vantrel/import/VantrelDlg.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

// Looks at the dialog from inside a scan's own event loop, where the test's code does not run
// otherwise: calls check every few milliseconds until it returns true. Should the scan or the
// import never get there, they are let go after a generous time: the test fails, it never hangs.
class Watch : public wxTimer {
 public:
  Watch(CVantrelDlg& dlg, std::function<bool()> check) : m_dlg(dlg), m_check(std::move(check)) {
    Start(5);
  }
  void Notify() override {
    // The deadline holds after check too: what it did (a key, a click) may not stop the work.
    if (!m_checked) m_checked = m_check();
    if (m_checked && !m_dlg.IsScanning() && !m_dlg.IsImporting()) {
      Stop();
    } else if (std::chrono::steady_clock::now() > m_deadline) {
      Stop();
      m_dlg.StopScan();
      m_dlg.m_nImportHold = static_cast<std::size_t>(-1);  // a held import runs to its end
    }
  }

 private:
  CVantrelDlg& m_dlg;
  std::function<bool()> m_check;
  bool m_checked = false;
  const std::chrono::steady_clock::time_point m_deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(120);
};

class LongWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedCwd = fs::current_path();
    m_morvath = testing_support::ReadFile(settings.iniPath());
    dicom::InitLibrary();
  }
  void TearDown() override {
    dlg.reset();
    fs::current_path(m_savedCwd);
  }

  // count DICOM files named so that their order by name is not the order written, and one file
  // that is not DICOM among the first; returns the paths of the DICOM files in name order.
  std::vector<std::string> MakeSources(int count) {
    std::vector<std::string> paths;
    for (int i = count - 1; i >= 0; --i) {
      char name[32];
      std::snprintf(name, sizeof name, "img%04d.dcm", i);
      DicomBuilder()
          .PatientID("S" + std::to_string(i))
          .InstanceUID("1.2.392.200036.9999.18." + std::to_string(i))
          .Write(sources / name);
    }
    testing_support::WriteFile(sources / "img0000.txt", "not DICOM");
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "img%04d.dcm", i);
      paths.push_back((sources / name).string());
    }
    return paths;
  }

  // Opens the dialog on an empty folder and types folder into the field, focused by a click.
  void OpenAndType(const std::string& folder) {
    TempDir empty;
    settings.Write(m_morvath + "[VANTREL]\nFOLDER=" + empty.str() + "\n");
    dlg = std::make_unique<CVantrelDlg>();
    dlg->Show();
    ASSERT_TRUE(WaitFor([&] { return dlg->IsShownOnScreen() && !dlg->IsScanning(); }));
    testing_support::Flush();
    wxTextCtrl* field = dlg->FolderField();
    field->ChangeValue(wxString::FromUTF8(folder));
    sim.MouseMove(field->ClientToScreen(wxPoint(10, field->GetClientSize().y / 2)));
    sim.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == field; }));
  }

  int Rows() { return dlg->m_list->GetItemCount(); }
  std::string Title() { return dlg->GetTitle().utf8_string(); }

  // The list is the first `rows` DICOM files in name order, numbered and indexed afresh.
  void ExpectFirstRows(const std::vector<std::string>& paths, int rows) {
    ASSERT_EQ(Rows(), rows);
    for (int row = 0; row < rows; ++row) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", row + 1);
      EXPECT_EQ(dlg->m_list->GetItemText(row, COL_NO), number);
      EXPECT_EQ(dlg->m_list->GetItemData(row), row);
      EXPECT_EQ(dlg->m_list->GetItemText(row, COL_FILE_PATH), paths[row]);
      EXPECT_EQ(dlg->m_list->GetItemText(row, COL_ID), "S" + std::to_string(row));
    }
  }

  TestSettings settings;
  TempDir sources;
  wxUIActionSimulator sim;
  std::unique_ptr<CVantrelDlg> dlg;

 protected:
  std::string m_morvath;  // the settings file's MORVATH section (database, store)

 private:
  fs::path m_savedCwd;
};

TEST_F(LongWorkTest, ScanShowsRowsAndCountWhileRunningAndEscapeStopsIt) {
  const std::vector<std::string> paths = MakeSources(300);
  OpenAndType(sources.str());
  dlg->m_scanOptions.holdAfter = 41;  // the text file and 40 DICOM files

  struct Seen {
    bool running = false;
    int rows = -1;
    std::string title;
    bool busy = false, fieldEnabled = true, importEnabled = true;
  } seen;
  Watch watch(*dlg, [&] {
    if (!dlg->IsScanning() || Rows() < 40) return false;
    seen.running = true;
    seen.rows = Rows();
    seen.title = Title();
    seen.busy = wxIsBusy();
    seen.fieldEnabled = dlg->FolderField()->IsEnabled();
    seen.importEnabled = dlg->FindWindow(wxID_OK)->IsEnabled();
    sim.Char(WXK_ESCAPE);
    return true;
  });
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(
      WaitFor([&] { return seen.running && !dlg->IsScanning(); }, std::chrono::seconds(120)));

  EXPECT_EQ(seen.rows, 40);
  EXPECT_EQ(seen.title, "Vantrel - 読込み中 41 / 301");
  EXPECT_TRUE(seen.busy) << "wait cursor";
  EXPECT_FALSE(seen.fieldEnabled);
  EXPECT_FALSE(seen.importEnabled);

  // Stopped with the rows read so far; the dialog is as before the scan, the program goes on.
  ExpectFirstRows(paths, 40);
  EXPECT_TRUE(dlg->IsShown()) << "Escape stopped the scan, not the program";
  EXPECT_EQ(Title(), "Vantrel");
  EXPECT_FALSE(wxIsBusy());
  EXPECT_TRUE(dlg->FolderField()->IsEnabled());
  EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == dlg->FolderField(); }));
  ASSERT_NE(dlg->m_pImage, nullptr);
  EXPECT_EQ(dlg->m_pImage->PatientID(), "S39");

  // The next scan of the same folder, not held, lists every file in name order.
  dlg->m_scanOptions = vantrel::ScanOptions();
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(
      WaitFor([&] { return Rows() == 300 && !dlg->IsScanning(); }, std::chrono::seconds(120)));
  ExpectFirstRows(paths, 300);
  EXPECT_EQ(Title(), "Vantrel");
}

TEST_F(LongWorkTest, CloseBoxDuringAScanStopsItAndThenCloses) {
  const std::vector<std::string> paths = MakeSources(50);
  OpenAndType(sources.str());
  dlg->m_scanOptions.holdAfter = 11;
  bool closed = false;
  Watch watch(*dlg, [&] {
    if (!dlg->IsScanning() || Rows() < 10) return false;
    closed = true;
    dlg->Close();  // as the window's close box does
    return true;
  });
  sim.Char(WXK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return closed && !dlg->IsScanning() && !dlg->IsShown(); },
                      std::chrono::seconds(120)));
  ExpectFirstRows(paths, 10);
}

// The progress window of the import run, while one is shown.
CImportProgress* ProgressWindow() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* progress = dynamic_cast<CImportProgress*>(window)) return progress;
  }
  return nullptr;
}

TEST_F(LongWorkTest, ImportShowsItsProgressAndStopsBetweenRowsOnItsStopButton) {
  const std::vector<std::string> paths = MakeSources(30);
  settings.Write(m_morvath + "[VANTREL]\nFOLDER=" + sources.str() + "\nIMG_GET=1\nIMG_DEL=1\n");
  testing_support::ScriptedMessageBoxes boxes;
  dlg = std::make_unique<CVantrelDlg>();
  dlg->Show();
  ASSERT_TRUE(
      WaitFor([&] { return dlg->IsShownOnScreen() && Rows() == 30 && !dlg->IsScanning(); }));
  for (int row = 0; row < Rows(); ++row)
    dlg->m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  testing_support::Flush();
  dlg->m_nImportHold = 10;

  struct Seen {
    bool running = false;
    std::string text;
    bool dialogEnabled = true;
    int rows = -1;
  } seen;
  Watch watch(*dlg, [&] {
    CImportProgress* progress = ProgressWindow();
    if (!dlg->IsImporting() || !progress || !progress->IsShownOnScreen()) return false;
    if (progress->Text() != wxString::FromUTF8("取込み中 10 / 30")) return false;
    seen.running = true;
    seen.text = progress->Text().utf8_string();
    seen.dialogEnabled = dlg->IsEnabled();
    seen.rows = Rows();
    wxWindow* stop = progress->FindWindow(wxID_CANCEL);
    sim.MouseMove(
        stop->ClientToScreen(wxPoint(stop->GetClientSize().x / 2, stop->GetClientSize().y / 2)));
    sim.MouseClick();
    return true;
  });
  // "取込み" clicked with the mouse.
  wxWindow* import = dlg->FindWindow(wxID_OK);
  ASSERT_TRUE(import->IsEnabled());
  sim.MouseMove(import->ClientToScreen(
      wxPoint(import->GetClientSize().x / 2, import->GetClientSize().y / 2)));
  sim.MouseClick();
  ASSERT_TRUE(
      WaitFor([&] { return seen.running && !dlg->IsImporting() && boxes.Texts().size() == 2; },
              std::chrono::seconds(120)));

  EXPECT_EQ(seen.text, "取込み中 10 / 30");
  EXPECT_FALSE(seen.dialogEnabled) << "only the progress window takes input";
  EXPECT_EQ(seen.rows, 30) << "rows leave the list at the end";
  EXPECT_EQ(ProgressWindow(), nullptr);
  EXPECT_TRUE(dlg->IsEnabled());
  EXPECT_EQ(
      boxes.Texts()[1],
      "患者登録10人：画像10枚取込み（選択件数10件）\n中止したため、20件を取り込みませんでした。");

  // The database, the store, the list and the sources agree: ten rows filed whole, twenty left
  // as they were, selected, with their sources.
  const std::vector<import_test::Patient> patients = import_test::AllPatients();
  ASSERT_EQ(patients.size(), 10u);
  std::vector<std::string> ids;
  for (const import_test::Patient& p : patients) ids.push_back(p.id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expectedIds;
  for (int i = 0; i < 10; ++i) expectedIds.push_back("S" + std::to_string(i));
  std::sort(expectedIds.begin(), expectedIds.end());
  EXPECT_EQ(ids, expectedIds);
  const std::vector<import_test::Photo> photos = import_test::AllPhotos();
  ASSERT_EQ(photos.size(), 10u);
  for (const import_test::Photo& photo : photos) {
    EXPECT_TRUE(fs::is_regular_file(import_test::StorePath(photo))) << photo.photoNo;
  }
  const fs::path store = settings.dir() / "store";
  EXPECT_EQ(import_test::FilesUnder(store, ".dcm").size(), 10u);
  EXPECT_EQ(import_test::FilesUnder(store, "").size(), 20u) << "a picture and a copy each";

  ASSERT_EQ(Rows(), 20);
  for (int row = 0; row < Rows(); ++row) {
    EXPECT_EQ(dlg->m_list->GetItemText(row, COL_ID), "S" + std::to_string(row + 10));
    EXPECT_EQ(dlg->m_list->GetItemState(row, LVIS_SELECTED), LVIS_SELECTED) << row;
    EXPECT_NE(dlg->m_list->GetItemData(row), -1) << row;
  }
  for (int i = 0; i < 30; ++i) EXPECT_EQ(fs::exists(paths[i]), i >= 10) << paths[i];
}

// The other ways to stop a run: Escape in the progress window, and the import dialog's close box,
// which stops the run and closes the dialog once the rows under way are done. Sources not deleted.
TEST_F(LongWorkTest, ImportStopsOnEscapeAndOnTheDialogsCloseBox) {
  const std::vector<std::string> paths = MakeSources(12);
  settings.Write(m_morvath + "[VANTREL]\nFOLDER=" + sources.str() + "\nIMG_GET=1\n");
  testing_support::ScriptedMessageBoxes boxes;
  dlg = std::make_unique<CVantrelDlg>();
  dlg->Show();
  ASSERT_TRUE(
      WaitFor([&] { return dlg->IsShownOnScreen() && Rows() == 12 && !dlg->IsScanning(); }));

  // Each way stops the run after the rows under way; the close box then also closes the dialog.
  struct Way {
    const char* name;
    std::function<bool(CImportProgress&)> stop;  // false: not yet, asked again
    bool closes = false;
  } const ways[] = {
      {"Escape in the progress window",
       [&](CImportProgress& progress) {
         // Escape goes where the keyboard is: it waits until the progress window has it.
         wxWindow* focus = wxWindow::FindFocus();
         if (!focus || wxGetTopLevelParent(focus) != &progress) return false;
         sim.Char(WXK_ESCAPE);
         return true;
       }},
      {"the import dialog's close box",
       [&](CImportProgress&) {
         dlg->Close();
         return true;
       },
       true},
  };
  int filed = 0;
  for (const Way& way : ways) {
    for (int row = 0; row < Rows(); ++row) {
      dlg->m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    testing_support::Flush();
    dlg->m_nImportHold = 3;
    const std::size_t before = boxes.Texts().size();
    bool stopped = false;
    Watch watch(*dlg, [&] {
      CImportProgress* progress = ProgressWindow();
      if (!dlg->IsImporting() || !progress || !progress->IsShownOnScreen()) return false;
      if (progress->Text() !=
          wxString::Format("%s 3 / %d", wxString::FromUTF8("取込み中"), Rows())) {
        return false;
      }
      stopped = way.stop(*progress);
      return stopped;
    });
    const int left = Rows() - 3;
    ASSERT_TRUE(dlg->FindWindow(wxID_OK)->IsEnabled()) << way.name;
    wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
    click.SetEventObject(dlg->FindWindow(wxID_OK));
    dlg->CallAfter([&] { dlg->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(click); });
    ASSERT_TRUE(WaitFor(
        [&] { return stopped && !dlg->IsImporting() && boxes.Texts().size() == before + 2; },
        std::chrono::seconds(120)))
        << way.name;
    filed += 3;
    EXPECT_EQ(boxes.Texts().back(), "患者登録3人：画像3枚取込み（選択件数3件）\n中止したため、" +
                                        std::to_string(left) + "件を取り込みませんでした。")
        << way.name;
    if (way.closes) {
      EXPECT_TRUE(WaitFor([&] { return !dlg->IsShown(); })) << way.name;
    } else {
      EXPECT_TRUE(dlg->IsShown()) << way.name;
    }
    EXPECT_EQ(Rows(), left) << way.name;
    EXPECT_EQ(dlg->m_list->GetSelectedCount(), left) << way.name;
    EXPECT_EQ(import_test::AllPhotos().size(), static_cast<std::size_t>(filed)) << way.name;
  }
  for (const std::string& path : paths) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace

// What the dialog does around an import run: the question, the message boxes it chooses from the
// outcomes, and the rows that stay with their own data. The run itself is the engine's, tested
// without a window in tests/import_run.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "GuiTest.h"
#include "ImportDb.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportFields.h"
#include "vantrel/engine/ListedRow.h"
#include "vantrel/import/VantrelDlg.h"

namespace {

namespace fs = std::filesystem;
using import_test::AddPatient;
using import_test::AllPatients;
using import_test::AllPhotos;
using import_test::FilesUnder;
using testing_support::DicomBuilder;
using testing_support::ScriptedMessageBoxes;
using testing_support::TempDir;
using testing_support::TestSettings;

constexpr const char* kAskImport = "選択されている患者・画像を取り込みます。";
constexpr const char* kRegisterFailed = "Failed to register patient information.";

class ImportDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dicom::InitLibrary();
    dlg = std::make_unique<CVantrelDlg>();
    dlg->InitDialog();  // the settings and the list's columns, as when the dialog opens
    ASSERT_NE(dlg->m_list, nullptr);
    // The opening scan of the stored folder goes before the rows are added, not during the run.
    wxTheApp->ProcessPendingEvents();
  }
  void TearDown() override { dlg.reset(); }

  fs::path Store() const { return settings.dir() / "store"; }

  // A row of the list with a file of its own, selected or not.
  int AddFileRow(const std::string& id, bool selected = true) {
    static int serial = 0;
    vantrel::ListedRow row;
    row.id = id;
    row.path = DicomBuilder()
                   .PatientID(id)
                   .InstanceUID("1.2.392.200036.9999.40." + std::to_string(++serial))
                   .Write(sources / ("f" + std::to_string(dlg->m_list->GetItemCount()) + ".dcm"))
                   .string();
    const int n = dlg->AddRow(row);
    if (selected) dlg->m_list->SetItemState(n, LVIS_SELECTED, LVIS_SELECTED);
    return n;
  }
  void Import(int answer = sys::IDOK) {
    boxes.QueueAnswer(answer);
    dlg->OnBnClickedImport();
  }
  // The IDs of the rows, as their own data has them and as the list shows them.
  std::vector<std::string> RowIds() const {
    std::vector<std::string> ids;
    for (int row = 0; row < dlg->m_list->GetItemCount(); ++row) {
      EXPECT_EQ(dlg->m_list->GetItemText(row, COL_ID), dlg->RowData(row).id);
      EXPECT_EQ(dlg->m_list->GetItemText(row, COL_FILE_PATH), dlg->RowData(row).path);
      ids.push_back(dlg->RowData(row).id);
    }
    return ids;
  }

  TestSettings settings;
  TempDir sources;
  ScriptedMessageBoxes boxes;
  std::unique_ptr<CVantrelDlg> dlg;
};

TEST_F(ImportDlgTest, NoSelectedRowAsksNothing) {
  AddFileRow("D1", false);
  dlg->m_pImage = dicom::CreateEmptyImage();
  dlg->OnBnClickedImport();
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(dlg->m_pImage, nullptr);
  EXPECT_EQ(dlg->m_list->GetItemCount(), 1);
  EXPECT_TRUE(AllPatients().empty());
}

TEST_F(ImportDlgTest, CancelWritesNothing) {
  dlg->m_imgDel = 1;
  AddFileRow("E1");
  dlg->m_pImage = dicom::CreateEmptyImage();
  Import(sys::IDCANCEL);
  ASSERT_EQ(boxes.Texts(), std::vector<std::string>{kAskImport});
  EXPECT_EQ(boxes.Types()[0], sys::MB_OKCANCEL);
  EXPECT_EQ(dlg->m_pImage, nullptr);
  EXPECT_EQ(RowIds(), std::vector<std::string>{"E1"});
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
  EXPECT_TRUE(AllPatients().empty());
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
}

TEST_F(ImportDlgTest, MatchLeavesTheTableAsItFoundIt) {
  const std::string regNo = AddPatient({"", "B1", "", "", "", "", ""});
  const int row = AddFileRow("B1", false);
  CPatientDB patients;
  EXPECT_EQ(dlg->MatchPatient(row, patients), 1);
  EXPECT_EQ(patients.IsOpen(), 0);
  patients.Open(BtrNormal, 1);
  EXPECT_EQ(dlg->MatchPatient(row, patients), 1);
  EXPECT_NE(patients.IsOpen(), 0);
  EXPECT_EQ(vantrel::FieldText(patients.GetRecord(), CPatientDB::kRegNo, 21), regNo);
}

// The rows dealt with leave the list; the others stay selected, each with its own data, however
// many rows before it left.
TEST_F(ImportDlgTest, ARefusedRegistrationIsToldBeforeTheSummaryAndItsRowsStay) {
  AddPatient({"", "M0", "", "", "", "", ""});
  import_test::Sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON patient BEGIN SELECT RAISE(ABORT, 'no'); END");
  dlg->m_imgDel = 1;
  AddFileRow("X0", false);
  AddFileRow("M0");
  AddFileRow("M1");
  AddFileRow("M0");
  Import();
  ASSERT_EQ(boxes.Texts(),
            (std::vector<std::string>{
                kAskImport, kRegisterFailed,
                "患者登録0人：画像1枚取込み（選択件数1件）\n"
                "患者情報の登録に失敗したため、残りの1件を取り込みませんでした。\n"
                "データベース " +
                    (settings.dir() / "practice.db").string() + " に書き込めません（no）。"}));
  EXPECT_EQ(boxes.Types()[1], sys::MB_OK);
  EXPECT_EQ(boxes.Types()[2], sys::MB_OK);
  EXPECT_EQ(RowIds(), (std::vector<std::string>{"X0", "M1", "M0"}));
  EXPECT_EQ(dlg->m_list->GetSelectedCount(), 2);
  EXPECT_FALSE(fs::exists(sources / "f1.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f2.dcm"));
  EXPECT_EQ(dlg->RowData(2).path, (sources / "f3.dcm").string());
  EXPECT_EQ(AllPhotos().size(), 1u);
}

TEST_F(ImportDlgTest, ADatabaseServerThatDoesNotAnswerIsNamedAndNothingIsTakenIn) {
  dlg->m_imgDel = 1;
  settings.Write(
      "[MORVATH]\nDATABASE=postgresql:///practice?host=/nonexistent/pg-socket\n"
      "IMAGE_STORE=" +
      Store().string() + "\n");
  AddFileRow("S0");
  AddFileRow("S1");
  Import();
  ASSERT_EQ(boxes.Texts().size(), 2u);
  EXPECT_EQ(boxes.Texts()[0], kAskImport);
  EXPECT_NE(boxes.Texts()[1].find(
                "データベースサーバー /nonexistent/pg-socket/practice に接続できません。"),
            std::string::npos)
      << boxes.Texts()[1];
  EXPECT_EQ(RowIds(), (std::vector<std::string>{"S0", "S1"}));
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f1.dcm"));
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
}

// A registered patient is never shown as "未登録" because the server is away: stopped or hung,
// the fields say the server cannot be reached while the window goes on answering, and the patient
// shows again once the server is back.
TEST_F(ImportDlgTest, AServerAwayIsSaidInsteadOfNotRegistered) {
  testing_support::PostgresServer server;  // a server of its own: this test stops it
  if (!server.Installed()) GTEST_SKIP() << server.Why();
  ASSERT_TRUE(server.Available()) << server.Why();
  const std::string name = server.CreateDatabase();
  ASSERT_NE(name, "");
  settings.Write("[MORVATH]\nDATABASE=" + server.Uri(name) +
                 "&connect_timeout=2\nIMAGE_STORE=" + Store().string() + "\n");
  const std::string regNo = AddPatient({"", "W1", "", "", "", "", ""});
  AddFileRow("W1", false);
  const auto shown = [&] {
    dlg->m_list->SetItemState(0, 0, LVIS_SELECTED);
    dlg->m_list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    bool answered = false;  // the window's own events go on while the lookup waits
    dlg->CallAfter([&answered] { answered = true; });
    EXPECT_TRUE(testing_support::WaitFor([&] { return answered && !dlg->IsRowUpdatePending(); },
                                         std::chrono::seconds(60)));
    return static_cast<wxTextCtrl*>(dlg->FindWindow(IDC_REG_NO))->GetValue().utf8_string();
  };
  EXPECT_EQ(shown(), regNo);
  ASSERT_TRUE(server.Shutdown());
  EXPECT_EQ(shown(), "サーバーに接続できません");
  ASSERT_TRUE(server.StartAgain());
  EXPECT_EQ(shown(), regNo);
  ASSERT_TRUE(server.Freeze());
  EXPECT_EQ(shown(), "サーバーに接続できません");
  ASSERT_TRUE(server.Thaw());
  EXPECT_EQ(shown(), regNo);
}

}  // namespace

// The import dialog on the test display: its layout, keys, buttons, selection, preview and
// settings, driven through real events, with message boxes and modal dialogs answered by script.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "GuiTest.h"
#include "ImportDb.h"
#include "ScreenGrab.h"
#include "TestSupport.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/sys/Cp932.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/AboutDlg.h"
#include "vantrel/import/FolderBrowser.h"
#include "vantrel/import/PreviewSize.h"
#include "vantrel/import/Setting.h"
#include "vantrel/import/VantrelDlg.h"
#include "vantrel/import/VantrelDlgTemplate.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::ModalResponder;
using testing_support::ReadFile;
using testing_support::ScriptedMessageBoxes;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

constexpr const char* kAskDelete = "選択中の画像を全て削除します。";
constexpr const char* kAskImport = "選択されている患者・画像を取り込みます。";

// ---------------------------------------------------------------------------------------------
// Preview arithmetic

TEST(PreviewDrawSize, ScalesBySmallerRatioFromHimetric) {
  struct Case {
    long w, h;  // HIMETRIC
    int fw, fh;
    std::optional<vantrel::PreviewSize> expected;
  } cases[] = {
      // 26458 HIMETRIC is 1000 pixels (2540/96 would give 999); sy = 0.2 < sx = 0.3.
      {26458, 26458, 300, 200, vantrel::PreviewSize{200, 200}},
      // 3 x 1 pixels; sx = 66.67 < sy = 200; the height truncates to 66.
      {100, 50, 200, 200, vantrel::PreviewSize{200, 66}},
      // Equal ratios take sy.
      {26458, 52916, 100, 200, vantrel::PreviewSize{100, 200}},
      // A picture smaller than the frame is enlarged.
      {265, 530, 300, 300, vantrel::PreviewSize{150, 300}},
      // Under one pixel wide or high: nothing is drawn.
      {26, 26458, 300, 200, std::nullopt},
      {26458, 26, 300, 200, std::nullopt},
      {0, 0, 300, 200, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vantrel::PreviewDrawSize(c.w, c.h, c.fw, c.fh), c.expected)
        << c.w << " x " << c.h << " in " << c.fw << " x " << c.fh;
  }
  EXPECT_EQ(vantrel::PreviewPixels(26458), 1000);
  EXPECT_EQ(vantrel::PreviewPixels(26457), 999);
  EXPECT_EQ(vantrel::PREVIEW_HIMETRIC_PER_PIXEL, 26.457248687744140625);
}

// ---------------------------------------------------------------------------------------------
// The dialog

class VantrelDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_savedCwd = fs::current_path();
    m_morvath = ReadFile(settings.iniPath());
    dicom::InitLibrary();
  }
  void TearDown() override {
    dlg.reset();
    fs::current_path(m_savedCwd);
  }

  // Writes the VANTREL section (after the test's own MORVATH section), opens the dialog as
  // ShowModal would and waits for the opening scan.
  void Open(const std::string& vantrelSection) {
    settings.Write(m_morvath + "[VANTREL]\n" + vantrelSection);
    dlg = std::make_unique<CVantrelDlg>();
    dlg->Show();  // initialises the dialog, as ShowModal does
    ASSERT_TRUE(WaitFor([&] { return dlg->IsShownOnScreen(); }));
    // The opening scan stores the folder it scanned.
    ASSERT_TRUE(WaitFor([&] { return sys::GetProfileString("VANTREL", "FOLDER", "?") != "?"; }));
    testing_support::Flush();
  }
  void OpenOnSources(const std::string& more = "") {
    Open("FOLDER=" + sources.str() + "\n" + more);
  }

  CXListCtrl& list() { return *dlg->m_list; }
  int Rows() { return list().GetItemCount(); }
  wxString Field(int id) { return static_cast<wxTextCtrl*>(dlg->FindWindow(id))->GetValue(); }
  wxWindow* Window(int id) { return dlg->FindWindow(id); }
  int RowOf(const std::string& id) {
    for (int row = 0; row < Rows(); ++row) {
      if (list().GetItemText(row, COL_ID) == id) return row;
    }
    return -1;
  }
  fs::path Source(const std::string& id, DicomBuilder builder = DicomBuilder()) {
    static int serial = 0;
    builder.PatientID(id).InstanceUID("1.2.392.200036.9999.7." + std::to_string(++serial));
    return builder.Write(sources / (id + ".dcm"));
  }
  // Puts the keyboard focus on w: a click gives the dialog the display's focus first.
  void FocusOn(wxWindow* w) {
    wxTextCtrl* field = dlg->FolderField();
    sim.MouseMove(field->ClientToScreen(wxPoint(10, field->GetClientSize().y / 2)));
    sim.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == field; }));
    w->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == w; }));
  }
  void Select(int row, bool selected = true) {
    list().SetItemState(row, selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
  }
  // Waits until the selection's match and preview are shown.
  void Settle() {
    ASSERT_TRUE(WaitFor([&] { return !dlg->IsRowUpdatePending(); }));
  }
  void Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(Window(id));
    Window(id)->GetEventHandler()->ProcessEvent(click);
  }
  // Presses a key with the focus on w and waits until what the key does has happened.
  void Key(wxWindow* w, int key, const std::function<bool()>& done) {
    FocusOn(w);
    sim.Char(key);
    ASSERT_TRUE(WaitFor(done));
  }

  TestSettings settings;
  TempDir sources;
  ScriptedMessageBoxes boxes;
  wxUIActionSimulator sim;
  std::unique_ptr<CVantrelDlg> dlg;

 private:
  fs::path m_savedCwd;
  std::string m_morvath;  // the settings file's MORVATH section
};

TEST_F(VantrelDlgTest, TemplateLaysOutEveryControlInDialogUnits) {
  Open("");
  const sys::DialogTemplate& tpl = vantrel::ImportDialogTemplate();
  EXPECT_EQ(dlg->GetTitle(), "Vantrel");
  EXPECT_EQ(dlg->GetClientSize(), dlg->ConvertDialogToPixels(wxSize(547, 397)));
  EXPECT_EQ(dlg->GetFont().GetFaceName(), "IPAPGothic");
  EXPECT_FALSE(dlg->HasFlag(wxRESIZE_BORDER) || dlg->HasFlag(wxMINIMIZE_BOX) ||
               dlg->HasFlag(wxMAXIMIZE_BOX));

  struct Expected {
    int id;
    const char* label;
    wxClassInfo* kind;
    wxRect units;
  } expected[] = {
      {IDC_FOLDER, "", wxCLASSINFO(wxTextCtrl), {7, 7, 483, 14}},
      {IDC_BROWSE, "フォルダ指定", wxCLASSINFO(wxButton), {490, 7, 50, 14}},
      {IDC_LIST, "", wxCLASSINFO(wxListCtrl), {7, 23, 533, 232}},
      {IDC_REG_NO, "", wxCLASSINFO(wxTextCtrl), {48, 272, 115, 14}},
      {IDC_PAT_ID, "", wxCLASSINFO(wxTextCtrl), {48, 288, 115, 14}},
      {IDC_PAT_NAME, "", wxCLASSINFO(wxTextCtrl), {48, 304, 115, 14}},
      {IDC_PAT_KANA, "", wxCLASSINFO(wxTextCtrl), {48, 320, 115, 14}},
      {IDC_PAT_BIRTH, "", wxCLASSINFO(wxTextCtrl), {48, 336, 115, 14}},
      {IDC_PAT_SEX, "", wxCLASSINFO(wxTextCtrl), {48, 352, 115, 14}},
      {IDC_SETTINGS, "設定", wxCLASSINFO(wxButton), {7, 376, 50, 14}},
      {IDC_PREVIEW, "", wxCLASSINFO(wxStaticBox), {178, 259, 146, 131}},
      {IDC_SELECT_ALL, "全て選択", wxCLASSINFO(wxButton), {356, 285, 70, 30}},
      {wxID_OK, "取込み", wxCLASSINFO(wxButton), {441, 285, 70, 30}},
      {IDC_DELETE, "削除[Del]", wxCLASSINFO(wxButton), {327, 376, 50, 14}},
  };
  for (const Expected& e : expected) {
    wxWindow* w = Window(e.id);
    ASSERT_NE(w, nullptr) << e.id;
    EXPECT_TRUE(w->IsKindOf(e.kind)) << e.id;
    EXPECT_EQ(w->GetLabel().utf8_string(), e.label) << e.id;
    EXPECT_EQ(w->GetPosition(), dlg->ConvertDialogToPixels(e.units.GetPosition())) << e.id;
    EXPECT_EQ(w->GetSize(), dlg->ConvertDialogToPixels(e.units.GetSize())) << e.id;
  }
  for (int id : {IDC_REG_NO, IDC_PAT_ID, IDC_PAT_NAME, IDC_PAT_KANA, IDC_PAT_BIRTH, IDC_PAT_SEX}) {
    EXPECT_FALSE(static_cast<wxTextCtrl*>(Window(id))->IsEditable()) << id;
  }
  EXPECT_TRUE(dlg->FolderField()->IsEditable());
  EXPECT_EQ(static_cast<wxButton*>(Window(wxID_OK)), dlg->GetDefaultItem());
  EXPECT_FALSE(Window(IDC_DELETE)->IsShown()) << "hidden without DEL_BTN";

  // The labels of the result group, each left of its field.
  const char* labels[] = {"マッチング結果", "登録No.", "ID", "氏名", "カナ", "生年月日", "性別"};
  int found = 0;
  for (const sys::ControlTemplate& c : tpl.controls) {
    if (c.id != -1) continue;
    EXPECT_STREQ(c.text, labels[found]);
    ++found;
  }
  EXPECT_EQ(found, 7);
  for (wxWindow* child : dlg->GetChildren()) {
    if (auto* text = dynamic_cast<wxStaticText*>(child)) {
      // No label is cut off by its box.
      EXPECT_LE(text->GetTextExtent(text->GetLabel()).x, text->GetSize().x)
          << text->GetLabel().utf8_string();
    }
  }

  // Thirteen columns, left-aligned, with their widths; grid lines; several rows selectable.
  const char* titles[] = {"No.",      "ID",   "氏名",     "カナ",      "生年月日",
                          "性別",     "日付", "StudyUID", "SeriesUID", "ImageNo.",
                          "FilePath", "Name", "Modality"};
  const int widths[] = {30, 80, 150, 150, 80, 40, 80, 100, 100, 80, 200, 400, 100};
  ASSERT_EQ(list().GetColumnCount(), 13);
  for (int col = 0; col < 13; ++col) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH | wxLIST_MASK_FORMAT);
    ASSERT_TRUE(list().GetColumn(col, item));
    EXPECT_EQ(item.GetText().utf8_string(), titles[col]);
    EXPECT_EQ(item.GetWidth(), widths[col]) << col;
    EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_LEFT) << col;
  }
  EXPECT_TRUE(list().HasFlag(wxLC_REPORT));
  EXPECT_TRUE(list().HasFlag(wxLC_HRULES) && list().HasFlag(wxLC_VRULES));
  EXPECT_FALSE(list().HasFlag(wxLC_SINGLE_SEL));

  // The folder field is the first stop of the tab order.
  EXPECT_EQ(dlg->GetChildren().GetFirst()->GetData(), dlg->FolderField());
}

TEST_F(VantrelDlgTest, OpeningWithNoFolderScansTheEmptyText) {
  Open("");
  EXPECT_EQ(dlg->FolderField()->GetValue(), "");
  EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), "");
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(Window(wxID_OK)->IsEnabled()) << "nothing selected";
  EXPECT_TRUE(boxes.Texts().empty());
  // The empty list says how to begin, and which database the rows would go to.
  const std::string hint = list().GetEmptyText().utf8_string();
  EXPECT_NE(hint.find("「フォルダ指定」"), std::string::npos) << hint;
  EXPECT_NE(hint.find(CBaseFerrold::DatabaseSetting()), std::string::npos) << hint;
}

TEST_F(VantrelDlgTest, EnterOnAMissingFolderSaysSoEmptiesTheListAndKeepsTheStoredFolder) {
  Source("A");
  OpenOnSources();
  ASSERT_EQ(Rows(), 1);
  Select(0);
  Settle();
  ASSERT_TRUE(Window(wxID_OK)->IsEnabled());

  const std::string missing = (sources / "no such folder").string();
  dlg->FolderField()->ChangeValue(wxString::FromUTF8(missing));
  Key(dlg->FolderField(), WXK_RETURN, [&] { return !boxes.Texts().empty(); });
  testing_support::Flush();
  ASSERT_EQ(boxes.Texts().size(), 1u) << "one message, and Enter never presses 取込み";
  EXPECT_NE(boxes.Texts()[0].find(missing), std::string::npos) << boxes.Texts()[0];
  EXPECT_NE(boxes.Texts()[0].find(std::strerror(ENOENT)), std::string::npos) << boxes.Texts()[0];
  EXPECT_EQ(Rows(), 0) << "no row of the folder before is taken for this one's";
  EXPECT_FALSE(Window(wxID_OK)->IsEnabled());
  EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), sources.str());
  EXPECT_TRUE(dlg->IsShown());
}

TEST_F(VantrelDlgTest, EnterWithAModifierInTheFolderFieldScansAndNeverImports) {
  Source("A");
  OpenOnSources();
  ASSERT_EQ(Rows(), 1);
  Select(0);
  Settle();
  ASSERT_TRUE(Window(wxID_OK)->IsEnabled());
  TempDir other;
  DicomBuilder().PatientID("O1").Write(other / "o1.dcm");
  DicomBuilder().PatientID("O2").Write(other / "o2.dcm");
  for (int modifier : {wxMOD_SHIFT, wxMOD_CONTROL, wxMOD_ALT}) {
    SCOPED_TRACE(modifier);
    // Back to the sources with one row, then Enter with the modifier on the other folder.
    dlg->ScanFolder(sources.str());
    ASSERT_EQ(Rows(), 1);
    Select(0);
    Settle();
    dlg->FolderField()->ChangeValue(wxString::FromUTF8(other.str()));
    FocusOn(dlg->FolderField());
    sim.Char(WXK_RETURN, modifier);
    ASSERT_TRUE(WaitFor([&] { return Rows() == 2; })) << "the typed folder is scanned";
    EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), other.str());
    EXPECT_TRUE(boxes.Texts().empty()) << "no import was started";
  }
}

TEST_F(VantrelDlgTest, EscapeEndsTheProgramAfterAnImportThatEmptiedTheList) {
  Source("A");
  OpenOnSources("IMG_GET=0\n");
  Select(0);
  Settle();
  // Enter on "取込み" itself, which the import then greys out with the focus on it.
  Key(Window(wxID_OK), WXK_RETURN, [&] { return Rows() == 0; });
  ASSERT_GE(boxes.Texts().size(), 2u) << "the question and the summary";
  EXPECT_EQ(boxes.Texts().front(), kAskImport);
  ASSERT_TRUE(WaitFor([&] { return !Window(wxID_OK)->IsEnabled(); }));
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(WaitFor([&] { return !dlg->IsShown(); })) << "Escape still reaches the dialog";
}

// The same with a summary that is a window of its own, which takes the focus while "取込み"
// greys out: the dialog it hands the focus back to still takes keys.
TEST_F(VantrelDlgTest, EscapeEndsTheProgramAfterASummaryWindowTookTheFocus) {
  Source("A");
  OpenOnSources("IMG_GET=0\n");
  Select(0);
  Settle();
  bool summaryShown = false;
  sys::SetMessageBoxResponder([&](const std::string& text, unsigned int) {
    if (text == kAskImport) return sys::IDOK;
    wxDialog summary(dlg.get(), wxID_ANY, "Vantrel");
    auto* ok = new wxButton(&summary, wxID_OK, "OK");
    summary.Fit();
    summary.CallAfter([&] {
      ok->SetFocus();
      // Answered once "取込み" has greyed out behind it.
      if (WaitFor([&] { return !Window(wxID_OK)->IsEnabled(); })) summaryShown = true;
      summary.EndModal(wxID_OK);
    });
    summary.ShowModal();
    return sys::IDOK;
  });
  Key(Window(wxID_OK), WXK_RETURN, [&] { return Rows() == 0; });
  ASSERT_TRUE(summaryShown);
  sim.Char(WXK_ESCAPE);
  EXPECT_TRUE(WaitFor([&] { return !dlg->IsShown(); })) << "Escape still reaches the dialog";
}

// Wherever a message box leaves the focus, Escape ends the program: after an import that leaves
// rows in the list (a row without an ID), and after the Delete question was cancelled. Each
// message is a window of its own that takes the focus, as the desktop's are.
TEST_F(VantrelDlgTest, EscapeEndsTheProgramAfterAnyMessage) {
  struct Case {
    const char* name;
    const char* settings;
    int key;  // pressed on the list with the row selected
    int answer;
  } const cases[] = {
      {"an import that leaves its row", "", WXK_RETURN, sys::IDOK},
      {"a cancelled Delete question", "DEL_BTN=1\n", WXK_DELETE, sys::IDCANCEL},
  };
  DicomBuilder().PatientID("").Write(sources / "noid.dcm");  // no ID: the import leaves the row
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenOnSources(c.settings);
    ASSERT_EQ(Rows(), 1);
    Select(0);
    Settle();
    int shown = 0;
    sys::SetMessageBoxResponder([&](const std::string&, unsigned int) {
      wxDialog box(dlg.get(), wxID_ANY, "Vantrel");
      auto* ok = new wxButton(&box, wxID_OK, "OK");
      box.Fit();
      box.CallAfter([&] {
        ok->SetFocus();
        box.EndModal(wxID_OK);
      });
      box.ShowModal();
      ++shown;
      return c.answer;
    });
    Key(&list(), c.key, [&] { return shown >= 1 && !dlg->IsImporting(); });
    testing_support::Flush();
    EXPECT_EQ(Rows(), 1) << "the row stays";
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(WaitFor([&] { return !dlg->IsShown(); })) << "Escape still reaches the dialog";
    sys::SetMessageBoxResponder(nullptr);
    dlg.reset();
  }
}

TEST_F(VantrelDlgTest, EnterOnTheListPressesImportAndOnAButtonPressesThatButton) {
  Source("A");
  Source("B");
  OpenOnSources();
  Select(0);
  Settle();
  boxes.QueueAnswer(sys::IDCANCEL);
  Key(&list(), WXK_RETURN, [&] { return !boxes.Texts().empty(); });
  EXPECT_EQ(boxes.Texts().front(), kAskImport);
  EXPECT_EQ(Rows(), 2) << "the import was cancelled";

  // "全て選択" with the focus: Enter presses it, not the default button.
  Select(0, false);
  Key(Window(IDC_SELECT_ALL), WXK_RETURN, [&] { return list().GetSelectedCount() == 2; });
  EXPECT_EQ(boxes.Texts().size(), 1u);
}

TEST_F(VantrelDlgTest, DeleteKeyIsInertWithoutDelBtn) {
  const fs::path a = Source("A");
  OpenOnSources("DEL_BTN=0\n");
  Select(0);
  Settle();
  wxTextCtrl* field = dlg->FolderField();
  field->ChangeValue("xyz");
  FocusOn(field);
  field->SetInsertionPoint(0);
  sim.Char(WXK_DELETE);
  // The key reaches the field untouched by the dialog.
  ASSERT_TRUE(WaitFor([&] { return field->GetValue() == "yz"; }));
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_FALSE(Window(IDC_DELETE)->IsShown());
}

TEST_F(VantrelDlgTest, DeleteKeyAsksWhereverTheFocusIsAndStillReachesTheField) {
  const fs::path a = Source("A"), b = Source("B"), c = Source("C");
  OpenOnSources("DEL_BTN=1\n");
  ASSERT_EQ(Rows(), 3);
  EXPECT_TRUE(Window(IDC_DELETE)->IsShown());
  Select(RowOf("A"));
  Select(RowOf("C"));
  Settle();
  wxTextCtrl* field = dlg->FolderField();

  // Cancelled: nothing goes; the key still deletes in the field.
  field->ChangeValue("xyz");
  FocusOn(field);
  field->SetInsertionPoint(0);
  boxes.QueueAnswer(sys::IDCANCEL);
  sim.Char(WXK_DELETE);
  ASSERT_TRUE(WaitFor([&] { return field->GetValue() == "yz"; }));
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(boxes.Texts()[0], kAskDelete);
  EXPECT_EQ(boxes.Types()[0], sys::MB_OKCANCEL);
  EXPECT_EQ(Rows(), 3);

  // Confirmed: the selected rows and their files go, the others stay.
  boxes.QueueAnswer(sys::IDOK);
  sim.Char(WXK_DELETE);
  ASSERT_TRUE(WaitFor([&] { return field->GetValue() == "z"; }));
  EXPECT_EQ(boxes.Texts().size(), 2u);
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(list().GetItemText(0, COL_ID), "B");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(fs::exists(c));
  EXPECT_EQ(dlg->m_pImage, nullptr);
  EXPECT_FALSE(Window(wxID_OK)->IsEnabled());

  // Nothing selected: no question at all, from the key or the button.
  sim.Char(WXK_DELETE);
  ASSERT_TRUE(WaitFor([&] { return field->GetValue().empty(); }));
  Click(IDC_DELETE);
  EXPECT_EQ(boxes.Texts().size(), 2u);
  EXPECT_EQ(Rows(), 1);
}

TEST_F(VantrelDlgTest, DeleteButtonRemovesRowsWhoseFilesAreAlreadyGone) {
  const fs::path a = Source("A");
  Source("B");
  OpenOnSources("DEL_BTN=1\n");
  fs::remove(a);
  Select(RowOf("A"));
  Select(RowOf("B"));
  Click(IDC_DELETE);
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(Rows(), 0);
}

TEST_F(VantrelDlgTest, SelectAllTogglesAndMovesTheFocusOnlyWhenSelecting) {
  // Empty list: nothing happens, the focus stays.
  Open("");
  FocusOn(Window(IDC_SELECT_ALL));
  Click(IDC_SELECT_ALL);
  testing_support::Flush();
  EXPECT_EQ(wxWindow::FindFocus(), Window(IDC_SELECT_ALL));
  dlg.reset();

  Source("A");
  Source("B");
  Source("C");
  OpenOnSources();
  ASSERT_EQ(Rows(), 3);
  Select(1);
  Settle();
  FocusOn(Window(IDC_SELECT_ALL));
  Click(IDC_SELECT_ALL);
  EXPECT_EQ(list().GetSelectedCount(), 3);
  EXPECT_TRUE(Window(wxID_OK)->IsEnabled());
  EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == Window(wxID_OK); }));
  Settle();
  EXPECT_EQ(dlg->ShownRow(), 2) << "the last newly selected row is shown";

  // All selected: all are deselected and the focus stays where it was.
  FocusOn(Window(IDC_SELECT_ALL));
  Click(IDC_SELECT_ALL);
  testing_support::Flush();
  EXPECT_EQ(list().GetSelectedCount(), 0);
  EXPECT_FALSE(Window(wxID_OK)->IsEnabled());
  EXPECT_EQ(wxWindow::FindFocus(), Window(IDC_SELECT_ALL));
}

TEST_F(VantrelDlgTest, SelectionShowsTheMatchOrNotRegisteredAndClearsWhatWentBefore) {
  const std::string kana = sys::Utf8ToCp932("ﾔﾏﾀﾞ ﾀﾛｳ");
  const std::string male =
      import_test::AddPatient({"", "M1", "YAMADA TARO", kana, "19700102", "1", ""});
  const std::string female = import_test::AddPatient({"", "F1", "SATO", "", "20011231", "0", ""});
  const std::string unknown = import_test::AddPatient({"", "X1", "NOSEX", "", "", "", ""});
  Source("M1");
  Source("F1");
  Source("X1");
  Source("NEW");
  OpenOnSources();
  ASSERT_EQ(Rows(), 4);

  struct Case {
    const char* id;
    std::string regNo, patId, name, kana, birth, sex;
  } cases[] = {
      {"M1", male, "M1", "YAMADA TARO", "ﾔﾏﾀﾞ ﾀﾛｳ", "1970/01/02", "M"},
      // An empty sex code right after "M".
      {"X1", unknown, "X1", "NOSEX", "", "", ""},
      {"F1", female, "F1", "SATO", "", "2001/12/31", "F"},
      // Not registered: every other field is emptied.
      {"NEW", "未登録", "", "", "", "", ""},
      {"M1", male, "M1", "YAMADA TARO", "ﾔﾏﾀﾞ ﾀﾛｳ", "1970/01/02", "M"},
  };
  for (const Case& c : cases) {
    const int row = RowOf(c.id);
    list().SetItemState(-1, 0, LVIS_SELECTED);
    Select(row);
    Settle();
    EXPECT_EQ(dlg->ShownRow(), row) << c.id;
    EXPECT_EQ(Field(IDC_REG_NO).utf8_string(), c.regNo) << c.id;
    EXPECT_EQ(Field(IDC_PAT_ID).utf8_string(), c.patId) << c.id;
    EXPECT_EQ(Field(IDC_PAT_NAME).utf8_string(), c.name) << c.id;
    EXPECT_EQ(Field(IDC_PAT_KANA).utf8_string(), c.kana) << c.id;
    EXPECT_EQ(Field(IDC_PAT_BIRTH).utf8_string(), c.birth) << c.id;
    EXPECT_EQ(Field(IDC_PAT_SEX).utf8_string(), c.sex) << c.id;
    ASSERT_NE(dlg->m_pImage, nullptr) << c.id;
    EXPECT_NE(dlg->m_pImage->Picture(), nullptr) << c.id;
    EXPECT_TRUE(Window(wxID_OK)->IsEnabled()) << c.id;
  }
  list().SetItemState(-1, 0, LVIS_SELECTED);
  EXPECT_FALSE(Window(wxID_OK)->IsEnabled());
}

TEST_F(VantrelDlgTest, ClickingARowDrawsItsPictureInsideTheFramesVisibleLines) {
  // 64 x 32 pixels: in the frame the picture is drawn as wide as the frame, half as high.
  Source("P", DicomBuilder().Size(64, 32).Pattern(testing_support::DicomPattern::Checker));
  OpenOnSources();
  ASSERT_EQ(Rows(), 1);
  EXPECT_FALSE(Window(wxID_OK)->IsEnabled());
  wxRect row;
  ASSERT_TRUE(list().GetItemRect(0, row));
  sim.MouseMove(list().ClientToScreen(row.GetPosition() + wxPoint(40, row.height / 2)));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return dlg->ShownRow() == 0 && !dlg->IsRowUpdatePending(); }));
  EXPECT_TRUE(Window(wxID_OK)->IsEnabled());

  const wxRect frame = dlg->PreviewArea();
  EXPECT_EQ(frame, Window(IDC_PREVIEW)->GetRect().Deflate(1)) << "inside a one-pixel line";
  const std::shared_ptr<dicom::DicomPicture> picture = dlg->m_pImage->Picture();
  ASSERT_NE(picture, nullptr);
  const std::optional<vantrel::PreviewSize> size =
      vantrel::PreviewDrawSize(picture->Width(), picture->Height(), frame.width, frame.height);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->cx, frame.width);
  EXPECT_EQ(size->cy, frame.width / 2);

  // What the paint handler draws, on a magenta canvas of the dialog's size.
  const wxSize client = dlg->GetClientSize();
  wxBitmap canvas(client.x, client.y, 24);
  {
    wxMemoryDC dc(canvas);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    dlg->DrawPreview(dc);
  }
  const wxImage drawn = canvas.ConvertToImage();
  auto painted = [&](int x, int y) {
    return !(drawn.GetRed(x, y) == 255 && drawn.GetGreen(x, y) == 0 && drawn.GetBlue(x, y) == 255);
  };
  EXPECT_TRUE(painted(frame.x, frame.y));
  EXPECT_TRUE(painted(frame.x + size->cx - 1, frame.y + size->cy - 1));
  EXPECT_FALSE(painted(frame.x + size->cx - 1, frame.y + size->cy)) << "not centred";
  EXPECT_FALSE(painted(frame.x - 1, frame.y));
  EXPECT_FALSE(painted(frame.x, frame.y - 1));

  // On the screen, the frame's lines stand right outside the picture on every side, and the
  // picture's first row and column are right inside them.
  dlg->Raise();
  const wxRect box = Window(IDC_PREVIEW)->GetRect();
  const wxPoint origin = dlg->ClientToScreen(box.GetPosition());
  wxImage screen;
  auto picturePixel = [&](int x, int y) {  // dialog client coordinates
    return drawn.GetRed(x, y) == screen.GetRed(x - box.x, y - box.y) &&
           drawn.GetGreen(x, y) == screen.GetGreen(x - box.x, y - box.y) &&
           drawn.GetBlue(x, y) == screen.GetBlue(x - box.x, y - box.y);
  };
  auto pictureShown = [&] {
    screen = testing_support::GrabScreen(wxRect(origin, box.GetSize()));
    return screen.IsOk() && picturePixel(frame.x, frame.y) &&
           picturePixel(frame.x + size->cx - 1, frame.y + size->cy - 1);
  };
  ASSERT_TRUE(WaitFor(pictureShown)) << "the preview reaches the screen inside the frame";
  const wxColour line(screen.GetRed(0, box.height - 1), screen.GetGreen(0, box.height - 1),
                      screen.GetBlue(0, box.height - 1));
  auto isLine = [&](int x, int y) {
    return wxColour(screen.GetRed(x - box.x, y - box.y), screen.GetGreen(x - box.x, y - box.y),
                    screen.GetBlue(x - box.x, y - box.y)) == line;
  };
  for (int x : {frame.x, frame.x + size->cx / 2, frame.x + size->cx - 1}) {
    EXPECT_TRUE(isLine(x, frame.y - 1)) << "top line above the picture at x " << x;
    EXPECT_TRUE(picturePixel(x, frame.y)) << "picture's first row at x " << x;
  }
  for (int y : {frame.y, frame.y + size->cy / 2}) {
    EXPECT_TRUE(isLine(frame.x - 1, y)) << "left line beside the picture at y " << y;
    EXPECT_TRUE(picturePixel(frame.x, y)) << "picture's first column at y " << y;
  }

  // No image: nothing is drawn.
  dlg->m_pImage.reset();
  {
    wxMemoryDC dc(canvas);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
    dc.Clear();
    dlg->DrawPreview(dc);
  }
  const wxImage empty = canvas.ConvertToImage();
  EXPECT_EQ(empty.GetRed(frame.x, frame.y), 255);
  EXPECT_EQ(empty.GetGreen(frame.x, frame.y), 0);
}

}  // namespace

namespace {

// Answers the folder browser: records the folder it opened on and chooses `choice` ("" cancels).
class BrowserAnswer {
 public:
  explicit BrowserAnswer(std::string choice)
      : m_choice(std::move(choice)), m_responder([this](wxDialog* dialog) {
          auto* browser = dynamic_cast<CFolderBrowser*>(dialog);
          if (!browser) return int(wxID_NONE);
          ++shown;
          opened = browser->InitialPath().utf8_string();
          title = browser->GetMessage().utf8_string();
          if (m_choice.empty()) return int(wxID_CANCEL);
          browser->Choose(wxString::FromUTF8(m_choice));
          return int(wxID_OK);
        }) {}
  int shown = 0;
  std::string opened, title;

 private:
  std::string m_choice;
  ModalResponder m_responder;
};

TEST_F(VantrelDlgTest, BrowseOpensOnTheFieldsFolderAndScansTheChosenOne) {
  TempDir other;
  DicomBuilder().PatientID("O").Write(other / "o.dcm");
  Source("A");
  OpenOnSources();
  ASSERT_EQ(Rows(), 1);
  {
    BrowserAnswer answer(other.str());
    Click(IDC_BROWSE);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.opened, sources.str());
    EXPECT_EQ(answer.title, "Select a folder");
  }
  EXPECT_EQ(dlg->FolderField()->GetValue().utf8_string(), other.str());
  EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), other.str());
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(list().GetItemText(0, COL_ID), "O");
}

TEST_F(VantrelDlgTest, CancelledBrowseChangesNothingAndScansNothing) {
  Source("A");
  OpenOnSources();
  Select(0);
  Settle();
  // A file added since the scan would show up in a new scan.
  Source("LATE");
  {
    BrowserAnswer answer("");
    Click(IDC_BROWSE);
    EXPECT_EQ(answer.shown, 1);
  }
  testing_support::Flush();
  EXPECT_EQ(dlg->FolderField()->GetValue().utf8_string(), sources.str());
  EXPECT_EQ(sys::GetProfileString("VANTREL", "FOLDER", "?"), sources.str());
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(list().GetSelectedCount(), 1) << "the selection stays";
}

TEST_F(VantrelDlgTest, EscapeAndTheCloseBoxEndTheDialogWithoutImporting) {
  Source("A");
  OpenOnSources();
  Select(0);
  Settle();
  ASSERT_TRUE(Window(wxID_OK)->IsEnabled());
  Key(&list(), WXK_ESCAPE, [&] { return !dlg->IsShown(); });
  EXPECT_TRUE(boxes.Texts().empty()) << "\"取込み\" never stands in for a cancel button";

  dlg->Show();
  ASSERT_TRUE(WaitFor([&] { return dlg->IsShownOnScreen(); }));
  dlg->Close();
  EXPECT_FALSE(dlg->IsShown());
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(Rows(), 1);

  // Run modally, the close box ends the run with wxID_CANCEL.
  dlg->CallAfter([this] { dlg->Close(); });
  EXPECT_EQ(dlg->ShowModal(), wxID_CANCEL);
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(VantrelDlgTest, RangeClickShowsTheLastNewlySelectedRow) {
  Source("R1");
  Source("R2");
  Source("R3");
  OpenOnSources();
  ASSERT_EQ(Rows(), 3);
  // Only the last row's patient is registered: the match shown tells which row was read last.
  const std::string regNo =
      import_test::AddPatient({"", list().GetItemText(2, COL_ID), "LAST", "", "", "1", ""});
  auto clickRow = [&](int row, int modifiers) {
    wxRect rect;
    ASSERT_TRUE(list().GetItemRect(row, rect));
    sim.MouseMove(list().ClientToScreen(rect.GetPosition() + wxPoint(20, rect.height / 2)));
    if (modifiers) sim.KeyDown(WXK_SHIFT);
    sim.MouseClick();
    if (modifiers) sim.KeyUp(WXK_SHIFT);
  };
  const int first = 0, last = 2;
  clickRow(first, 0);
  ASSERT_TRUE(WaitFor([&] { return dlg->ShownRow() == first && !dlg->IsRowUpdatePending(); }));
  clickRow(last, wxMOD_SHIFT);
  ASSERT_TRUE(
      WaitFor([&] { return list().GetSelectedCount() == 3 && !dlg->IsRowUpdatePending(); }));
  EXPECT_EQ(dlg->ShownRow(), last);
  EXPECT_EQ(Field(IDC_REG_NO).utf8_string(), regNo);
  EXPECT_EQ(Field(IDC_PAT_NAME), "LAST");
  EXPECT_EQ(Field(IDC_PAT_SEX), "M");
}

// After any sequence of clicks, keys and "全て選択", the match and preview are those of the
// selected row that became selected last, and empty when no row is selected.
TEST_F(VantrelDlgTest, MatchAndPreviewFollowTheSelectionWhateverTheSequence) {
  for (int i = 0; i < 4; ++i) Source("S" + std::to_string(i));
  OpenOnSources();
  ASSERT_EQ(Rows(), 4);
  for (int row = 0; row < 4; ++row) {
    import_test::AddPatient(
        {"", list().GetItemText(row, COL_ID), "ROW" + std::to_string(row), "", "", "1", ""});
  }

  enum Kind { kClick, kCtrlClick, kShiftClick, kSelectAll, kKeyDown };
  struct Step {
    Kind kind;
    int row;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> selected;  // the rows selected at the end
    int shown;                  // -1: nothing shown
  } cases[] = {
      {"select all, then a plain click on a row", {{kSelectAll, 0}, {kClick, 1}}, {1}, 1},
      {"select all, then a plain click on the last row", {{kSelectAll, 0}, {kClick, 3}}, {3}, 3},
      {"range click", {{kClick, 0}, {kShiftClick, 2}}, {0, 1, 2}, 2},
      {"ctrl-click takes the row shown off again",
       {{kClick, 0}, {kCtrlClick, 2}, {kCtrlClick, 1}, {kCtrlClick, 2}},
       {0, 1},
       1},
      {"ctrl-click takes the only row off", {{kClick, 2}, {kCtrlClick, 2}}, {}, -1},
      {"select all twice clears", {{kSelectAll, 0}, {kSelectAll, 0}}, {}, -1},
      {"arrow key", {{kClick, 1}, {kKeyDown, 0}}, {2}, 2},
      {"select all, then the last row taken off", {{kSelectAll, 0}, {kCtrlClick, 3}}, {0, 1, 2}, 2},
      {"select all after a click", {{kClick, 3}, {kSelectAll, 0}}, {0, 1, 2, 3}, 2},
  };

  // Each click lands apart from the one before, so that no two make a double click.
  int clicks = 0;
  auto clickRow = [&](int row, int modifier) {
    wxRect rect;
    ASSERT_TRUE(list().GetItemRect(row, rect));
    const int x = 20 + 60 * (clicks++ % 3);
    sim.MouseMove(list().ClientToScreen(rect.GetPosition() + wxPoint(x, rect.height / 2)));
    if (modifier) sim.KeyDown(modifier);
    sim.MouseClick();
    if (modifier) sim.KeyUp(modifier);
  };
  auto selectedRows = [&] {
    std::vector<int> rows;
    for (int row = list().GetNextItem(-1, LVNI_SELECTED); row >= 0;
         row = list().GetNextItem(row, LVNI_SELECTED)) {
      rows.push_back(row);
    }
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list().SetItemState(-1, 0, LVIS_SELECTED);
    Settle();
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case kClick:
          clickRow(step.row, 0);
          break;
        case kCtrlClick:
          clickRow(step.row, WXK_CONTROL);
          break;
        case kShiftClick:
          clickRow(step.row, WXK_SHIFT);
          break;
        case kSelectAll: {
          wxWindow* button = Window(IDC_SELECT_ALL);
          sim.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, 5)));
          const int before = list().GetSelectedCount();
          sim.MouseClick();
          ASSERT_TRUE(WaitFor([&] { return list().GetSelectedCount() != before; }));
          break;
        }
        case kKeyDown:
          ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() != nullptr; }));
          sim.Char(WXK_DOWN);
          break;
      }
      testing_support::Flush();
    }
    ASSERT_TRUE(WaitFor([&] { return selectedRows() == c.selected && !dlg->IsRowUpdatePending(); }))
        << "selected: " << ::testing::PrintToString(selectedRows());
    EXPECT_EQ(dlg->ShownRow(), c.shown);
    if (c.shown < 0) {
      for (int id :
           {IDC_REG_NO, IDC_PAT_ID, IDC_PAT_NAME, IDC_PAT_KANA, IDC_PAT_BIRTH, IDC_PAT_SEX}) {
        EXPECT_EQ(Field(id), "") << "field " << id;
      }
      EXPECT_EQ(dlg->m_pImage, nullptr) << "no preview";
    } else {
      EXPECT_EQ(Field(IDC_PAT_NAME), "ROW" + std::to_string(c.shown));
      EXPECT_EQ(Field(IDC_PAT_ID).utf8_string(), list().GetItemText(c.shown, COL_ID));
      ASSERT_NE(dlg->m_pImage, nullptr);
      EXPECT_EQ(dlg->m_pImage->PatientID(), list().GetItemText(c.shown, COL_ID));
    }
  }
}

TEST_F(VantrelDlgTest, CutCellsShowTheirWholeTextAsATip) {
  const std::string uid = "1.2.392.200036.9999.123456789.123456789.1";
  Source("T", DicomBuilder().StudyUID(uid));
  OpenOnSources();
  ASSERT_EQ(Rows(), 1);
  // The rows' window: the list's child below the header.
  wxWindow* rows = nullptr;
  for (wxWindow* child : list().GetChildren()) {
    if (!rows || child->GetPosition().y > rows->GetPosition().y) rows = child;
  }
  ASSERT_NE(rows, nullptr);
  wxRect cell;
  ASSERT_TRUE(list().GetSubItemRect(0, COL_STUDY_UID, cell));
  sim.MouseMove(list().ClientToScreen(cell.GetPosition() + wxPoint(10, cell.height / 2)));
  EXPECT_TRUE(WaitFor([&] { return rows->GetToolTipText().utf8_string() == uid; }));
  // "No." fits its column: no tip.
  ASSERT_TRUE(list().GetSubItemRect(0, COL_NO, cell));
  sim.MouseMove(list().ClientToScreen(cell.GetPosition() + wxPoint(4, cell.height / 2)));
  EXPECT_TRUE(WaitFor([&] { return rows->GetToolTipText().empty(); }));
}

// ---------------------------------------------------------------------------------------------
// Settings and version dialogs

// Runs the settings dialog for real: checks the given boxes as a user's clicks would, then ends
// it with the given button. Records what the dialog was opened with.
class SettingsAnswer {
 public:
  SettingsAnswer(std::vector<int> check, int button)
      : m_responder([this, check, button](wxDialog* dialog) {
          auto* settings = dynamic_cast<CSetting*>(dialog);
          if (!settings) return int(wxID_NONE);
          ++shown;
          opened = {settings->m_mtFlg, settings->m_imgGet, settings->m_imgDel, settings->m_delBtn,
                    settings->m_subDir};
          settings->CallAfter([settings, check, button] {
            for (int id : check) {
              auto* box = static_cast<wxCheckBox*>(settings->FindWindow(id));
              box->SetValue(!box->GetValue());
              wxCommandEvent click(wxEVT_CHECKBOX, id);
              click.SetEventObject(box);
              click.SetInt(box->GetValue());
              box->GetEventHandler()->ProcessEvent(click);
            }
            wxWindow* end = settings->FindWindow(button);
            wxCommandEvent click(wxEVT_BUTTON, button);
            click.SetEventObject(end);
            end->GetEventHandler()->ProcessEvent(click);
          });
          return int(wxID_NONE);  // shown, and ended by the button
        }) {}
  int shown = 0;
  std::vector<unsigned> opened;

 private:
  ModalResponder m_responder;
};

TEST_F(VantrelDlgTest, CancelledSettingsWriteNothing) {
  OpenOnSources("MT_FLG=3\nIMG_GET=1\nIMG_DEL=0\nDEL_BTN=1\n");
  const std::string before = ReadFile(settings.iniPath());
  {
    SettingsAnswer answer({1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011}, wxID_CANCEL);
    Click(IDC_SETTINGS);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.opened, (std::vector<unsigned>{3, 1, 0, 1, 0}));
  }
  EXPECT_EQ(ReadFile(settings.iniPath()), before);
  EXPECT_EQ(dlg->m_mtFlg, 3);
  EXPECT_EQ(dlg->m_delBtn, 1);
  EXPECT_TRUE(Window(IDC_DELETE)->IsShown()) << "the delete button keeps its visibility";
}

TEST_F(VantrelDlgTest, SettingsOkWritesTheFourKeysAndShowsTheDeleteButton) {
  OpenOnSources();
  ASSERT_FALSE(Window(IDC_DELETE)->IsShown());
  {
    // Name, kana, birth date, sex, and the delete button.
    SettingsAnswer answer({1004, 1005, 1006, 1007, 1010}, wxID_OK);
    Click(IDC_SETTINGS);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.opened, (std::vector<unsigned>{1, 1, 0, 0, 0}));
  }
  EXPECT_EQ(dlg->m_mtFlg, 31);
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "MT_FLG", 0), 31u);
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "IMG_GET", 9), 1u);
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "IMG_DEL", 9), 0u);
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "DEL_BTN", 9), 1u);
  EXPECT_TRUE(Window(IDC_DELETE)->IsShown());
  // Written in this order.
  const std::string ini = ReadFile(settings.iniPath());
  const auto at = [&](const char* key) { return ini.find(key); };
  EXPECT_LT(at("MT_FLG="), at("IMG_GET="));
  EXPECT_LT(at("IMG_GET="), at("IMG_DEL="));
  EXPECT_LT(at("IMG_DEL="), at("DEL_BTN="));
  EXPECT_LT(at("DEL_BTN="), at("SUBDIR="));
  EXPECT_NE(at("SUBDIR=0\n"), std::string::npos);

  // And back off again: the button hides.
  {
    SettingsAnswer answer({1010}, wxID_OK);
    Click(IDC_SETTINGS);
  }
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "DEL_BTN", 9), 0u);
  EXPECT_FALSE(Window(IDC_DELETE)->IsShown());
}

// A patient CD's root holds only its DICOMDIR: without SUBDIR no row, and the empty list says
// where the images are; ticking the setting lists them at once, and unticking lists the root again.
TEST_F(VantrelDlgTest, ChangedSubfolderSettingScansAgainAndADicomDirIsNeverARow) {
  fs::create_directories(sources / "DICOM" / "ST0");
  DicomBuilder()
      .PatientID("CD1")
      .StudyUID("1.2.392.200036.9999.40")
      .SeriesUID("1.2.392.200036.9999.40.1")
      .InstanceUID("1.2.392.200036.9999.40.1.1")
      .InstanceNumber("1")
      .Write(sources / "DICOM" / "ST0" / "IM0");
  testing_support::WriteDicomDir(sources.path(), {"DICOM/ST0/IM0"});
  const auto hinted = [&] {
    return list().GetEmptyText().utf8_string().find("「サブフォルダも読み込む」") !=
           std::string::npos;
  };
  OpenOnSources();
  EXPECT_EQ(Rows(), 0) << "the DICOMDIR is no row";
  EXPECT_TRUE(hinted()) << list().GetEmptyText();

  {
    SettingsAnswer answer({1011}, wxID_OK);
    Click(IDC_SETTINGS);
  }
  ASSERT_TRUE(WaitFor([&] { return Rows() == 1; }));
  EXPECT_EQ(list().GetItemText(0, COL_ID), "CD1");
  EXPECT_FALSE(hinted());

  // OK with SUBDIR as it was scans nothing again.
  Source("FLAT");
  {
    SettingsAnswer answer({1004}, wxID_OK);
    Click(IDC_SETTINGS);
  }
  testing_support::Flush();
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(list().GetItemText(0, COL_ID), "CD1");

  {
    SettingsAnswer answer({1011}, wxID_OK);
    Click(IDC_SETTINGS);
  }
  ASSERT_TRUE(WaitFor([&] { return Rows() == 1 && list().GetItemText(0, COL_ID) == "FLAT"; }));
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "SUBDIR", 9), 0u);
}

TEST_F(VantrelDlgTest, SubfolderSettingGoesThroughTheDialogIntoTheFileAndBack) {
  OpenOnSources("SUBDIR=1\n");
  EXPECT_EQ(dlg->m_subDir, 1);
  {
    SettingsAnswer answer({1011}, wxID_OK);
    Click(IDC_SETTINGS);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.opened, (std::vector<unsigned>{1, 1, 0, 0, 1}));
  }
  EXPECT_EQ(dlg->m_subDir, 0);
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "SUBDIR", 9), 0u);
  {
    // Cancel leaves the file as it was.
    SettingsAnswer answer({1011}, wxID_CANCEL);
    Click(IDC_SETTINGS);
    EXPECT_EQ(answer.opened, (std::vector<unsigned>{1, 1, 0, 0, 0}));
  }
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "SUBDIR", 9), 0u);
  {
    SettingsAnswer answer({1011}, wxID_OK);
    Click(IDC_SETTINGS);
  }
  EXPECT_EQ(dlg->m_subDir, 1);
  EXPECT_NE(ReadFile(settings.iniPath()).find("\nSUBDIR=1\n"), std::string::npos);

  // A dialog opened afterwards reads it back and shows it checked.
  dlg.reset();
  dlg = std::make_unique<CVantrelDlg>();
  dlg->InitDialog();
  testing_support::Flush();  // the opening scan, before any button can be pressed
  EXPECT_EQ(dlg->m_subDir, 1);
  SettingsAnswer answer({}, wxID_CANCEL);
  Click(IDC_SETTINGS);
  EXPECT_EQ(answer.opened, (std::vector<unsigned>{1, 1, 0, 0, 1}));
}

TEST_F(VantrelDlgTest, ContextMenuOffersTheVersionDialog) {
  Open("");
  wxString entry;
  int shown = 0;
  {
    ModalResponder responder([&](wxDialog* dialog) {
      if (dynamic_cast<CAboutDlg*>(dialog)) ++shown;
      return int(wxID_OK);
    });
    // Choosing the entry of the dialog's menu runs the version dialog.
    wxCommandEvent choose(wxEVT_MENU, IDM_ABOUTBOX);
    dlg->GetEventHandler()->ProcessEvent(choose);
    entry = wxString::FromUTF8(IDS_ABOUTBOX);
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(entry.utf8_string(), "バージョン情報 Vantrel(&A)...");
  // Another command number does nothing.
  {
    ModalResponder responder([&](wxDialog*) {
      ++shown;
      return int(wxID_OK);
    });
    dlg->OnSysCommand(0x0020);
  }
  EXPECT_EQ(shown, 1);
  ASSERT_FALSE(dlg->GetIcons().IsEmpty()) << "the program icon";
}

}  // namespace

#include "vantrel/import/VantrelDlg.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/menu.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/sys/Cp932.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/Log.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportFields.h"
#include "vantrel/engine/PatientMatch.h"
#include "vantrel/engine/StoreSharing.h"
#include "vantrel/engine/VantrelSettings.h"
#include "vantrel/engine/WorkerPool.h"
#include "vantrel/import/AboutDlg.h"
#include "vantrel/import/FolderBrowser.h"
#include "vantrel/import/ListInfoTips.h"
#include "vantrel/import/PreviewSize.h"
#include "vantrel/import/Setting.h"
#include "vantrel/import/VantrelDlgTemplate.h"
#include "vantrel/res/Icons.h"

const char* const IDS_ABOUTBOX = "バージョン情報 Vantrel(&A)...";

namespace {

constexpr const char* kAskDelete = "選択中の画像を全て削除します。";
constexpr const char* kNotRegistered = "未登録";
constexpr const char* kNoServer = "サーバーに接続できません";
constexpr const char* kBrowseTitle = "Select a folder";
constexpr int kPreviewFrameLine = 1;  // pixels

struct ListColumn {
  const char* title;
  int width;  // pixels
};

const ListColumn kListColumns[COL_COUNT] = {
    {"No.", 30},       {"ID", 80},    {"氏名", 150},     {"カナ", 150},      {"生年月日", 80},
    {"性別", 40},      {"日付", 80},  {"StudyUID", 100}, {"SeriesUID", 100}, {"ImageNo.", 80},
    {"FilePath", 200}, {"Name", 400}, {"Modality", 100},
};

// The result fields in the order they are filled.
const int kResultIds[6] = {IDC_REG_NO,   IDC_PAT_ID,    IDC_PAT_NAME,
                           IDC_PAT_KANA, IDC_PAT_BIRTH, IDC_PAT_SEX};

wxString FromCp932(const std::string& text) { return wxString::FromUTF8(sys::Cp932ToUtf8(text)); }

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CVantrelDlg, wxDialog)
  EVT_INIT_DIALOG(CVantrelDlg::OnInitDialogEvent)
  EVT_CHAR_HOOK(CVantrelDlg::OnCharHook)
  EVT_CLOSE(CVantrelDlg::OnClose)
  EVT_PAINT(CVantrelDlg::OnPaint)
  EVT_BUTTON(wxID_ANY, CVantrelDlg::OnButton)
  EVT_LIST_ITEM_SELECTED(IDC_LIST, CVantrelDlg::OnItemChangedList)
  EVT_LIST_ITEM_DESELECTED(IDC_LIST, CVantrelDlg::OnItemChangedList)
  EVT_LIST_DELETE_ITEM(IDC_LIST, CVantrelDlg::OnListRowsDeleted)
  EVT_LIST_DELETE_ALL_ITEMS(IDC_LIST, CVantrelDlg::OnListRowsDeleted)
  EVT_UPDATE_UI(wxID_OK, CVantrelDlg::OnUpdateImport)
  EVT_CONTEXT_MENU(CVantrelDlg::OnContextMenu)
  EVT_MENU(IDM_ABOUTBOX, CVantrelDlg::OnMenu)
wxEND_EVENT_TABLE()
    // clang-format on

    CVantrelDlg::CVantrelDlg(wxWindow* parent)
    : wxDialog(parent, IDD_IMPORT_DIALOG, "Vantrel", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // The list is of the tool library's own class; every other control is the template's.
  auto makeList = [this](const sys::ControlTemplate& c, const wxPoint& pos,
                         const wxSize& size) -> wxWindow* {
    if (c.id != IDC_LIST) return nullptr;
    m_list = new CXListCtrl(this, IDC_LIST, pos, size, wxBORDER_SUNKEN | c.extraStyle);
    return m_list;
  };
  sys::ApplyTemplate(this, vantrel::ImportDialogTemplate(), makeList);
  m_folder = static_cast<wxTextCtrl*>(FindWindow(IDC_FOLDER));
  m_preview = FindWindow(IDC_PREVIEW);
  m_import = static_cast<wxButton*>(FindWindow(wxID_OK));
  m_delete = FindWindow(IDC_DELETE);
  for (int i = 0; i < 6; ++i) m_result[i] = static_cast<wxTextCtrl*>(FindWindow(kResultIds[i]));
  vantrel::EnableListInfoTips(m_list);
  // Escape and the close box end the dialog with wxID_CANCEL; there is no cancel button, and
  // "取込み" must never stand in for one.
  SetEscapeId(wxID_NONE);
  m_hIcon = LoadVantrelIcons();
  m_plainTitle = GetTitle();
  m_folder->SetFocus();
}

CVantrelDlg::~CVantrelDlg() = default;

void CVantrelDlg::OnInitDialogEvent(wxInitDialogEvent& event) {
  // Every showing initialises a dialog here; the settings are read and the columns made once.
  if (!m_initialised) {
    m_initialised = true;
    OnInitDialog();
  }
  event.Skip();
}

bool CVantrelDlg::OnInitDialog() {
  // The version entry lives in the dialog's context menu (OnContextMenu): there is no system
  // menu to append it to.
  if (!m_hIcon.IsEmpty()) SetIcons(m_hIcon);

  m_folder->ChangeValue(
      wxString::FromUTF8(sys::GetProfileString(vantrel::kSection, vantrel::kKeyFolder, "")));
  // Values are narrowed to the member's width without further check.
  m_mtFlg = static_cast<std::uint16_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyMtFlg, vantrel::kDefaultMtFlg));
  m_imgGet = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyImgGet, vantrel::kDefaultImgGet));
  m_imgDel = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyImgDel, vantrel::kDefaultImgDel));
  m_delBtn = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyDelBtn, vantrel::kDefaultDelBtn));
  m_subDir = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeySubDir, vantrel::kDefaultSubDir));
  ShowDeleteButton();

  for (int col = 0; col < COL_COUNT; ++col) {
    m_list->InsertColumn(col, kListColumns[col].title, wxLIST_FORMAT_LEFT, kListColumns[col].width);
  }
  // Paths stay in the file system's own bytes (see CXListCtrl).
  m_list->SetColumnEncoding(COL_FILE_PATH, CXListCtrl::TextEncoding::System);
  // Grid lines; every row is selected whole; cut texts show in full as tips (ListInfoTips).
  m_list->SetWindowStyleFlag((m_list->GetWindowStyleFlag() & ~wxLC_MASK_TYPE) | wxLC_REPORT |
                             wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES);

  m_pImage = dicom::CreateEmptyImage();

  // As if Enter were pressed in the folder field, which has the focus: the stored folder is
  // scanned as soon as the dialog runs. One that cannot be read (a CD taken out) is said so in
  // the list, without a message at every start.
  CallAfter([this] { ScanFolderField(false); });
  CheckServerAtStart();
  CallAfter([] {
    // Once per program: a store the practice shares that a second user could not write into.
    static bool said = false;
    const std::string problem = vantrel::StoreSharingProblem(CQuindle::GetStoreRoots());
    if (said || problem.empty()) return;
    said = true;
    sys::LogFailure("vantrel: image store shared by the practice", "", problem);
    sys::MessageBox(problem, sys::MB_OK | sys::MB_ICONEXCLAMATION);
  });
  return true;
}

void CVantrelDlg::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  const bool plain = !event.HasAnyModifiers();
  wxWindow* focus = FindFocus();

  if (m_scan) {
    // While a scan runs, Escape stops it; the list still scrolls; nothing else starts.
    if (plain && key == WXK_ESCAPE) {
      StopScan();
    } else if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER && key != WXK_DELETE) {
      event.Skip();
    }
    return;
  }

  const bool enter = key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
  // Never the default button, whatever modifier is held: Enter here scans the typed folder.
  if (enter && focus == m_folder) {
    ScanFolderField();
    return;
  }
  if (plain && enter) {
    // The focused push button, else the default button "取込み".
    auto* button = dynamic_cast<wxButton*>(focus);
    if (!button || button->GetParent() != this) button = m_import;
    if (button->IsShown() && button->IsEnabled()) {
      wxCommandEvent click(wxEVT_BUTTON, button->GetId());
      click.SetEventObject(button);
      button->GetEventHandler()->ProcessEvent(click);
    }
    return;
  }
  if (plain && key == WXK_DELETE && m_delBtn) {
    OnBnClickedDelete();
    event.Skip();  // the focused control still gets the key
    return;
  }
  if (plain && key == WXK_ESCAPE) {
    Close();
    return;
  }
  if (key == WXK_SPACE && event.GetModifiers() == wxMOD_ALT) {
    ShowDialogMenu(wxDefaultPosition);
    return;
  }
  event.Skip();
}

void CVantrelDlg::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case IDC_BROWSE:
      OnBnClickedBrowse();
      break;
    case IDC_SETTINGS:
      OnBnClickedSettings();
      break;
    case IDC_SELECT_ALL:
      OnBnClickedSelectAll();
      break;
    case wxID_OK:
      OnBnClickedImport();
      break;
    case IDC_DELETE:
      OnBnClickedDelete();
      break;
    default:
      event.Skip();  // the close box's wxID_CANCEL ends the dialog as usual
  }
}

void CVantrelDlg::ScanFolderField(bool tell) {
  const std::string folder = m_folder->GetValue().utf8_string();
  // A folder that cannot be read leaves the stored one as it was; an empty field chooses none.
  if (ScanFolder(folder, tell) || folder.empty()) {
    sys::WriteProfileString(vantrel::kSection, vantrel::kKeyFolder, folder);
  }
}

void CVantrelDlg::ShowListHint(const wxString& hint) { m_list->SetEmptyText(hint); }

wxString CVantrelDlg::StartHint() const {
  // The database as a person knows it: a server by name and database, never with a password.
  const std::string database = CBaseFerrold::DatabaseSetting();
  const std::string named =
      ferrold::IsServerDatabase(database) ? ferrold::ServerName(database) : database;
  return wxString::FromUTF8(
      "「フォルダ指定」で DICOM 画像のあるフォルダを選ぶか、上の欄にフォルダを入力して "
      "Enter キーを押してください。画像が一覧に読み込まれます。\n\n取り込み先のデータベース: " +
      named);
}

void CVantrelDlg::OnBnClickedBrowse() {
  CFolderBrowser browser(this, kBrowseTitle, m_folder->GetValue());
  // A cancelled browser chooses nothing: the field, "FOLDER" and the list stay as they are.
  if (browser.ShowModal() != wxID_OK) return;
  const wxString chosen = browser.GetPath();
  if (chosen.empty()) return;
  m_folder->ChangeValue(chosen);
  if (ScanFolder(chosen.utf8_string(), true)) {
    sys::WriteProfileString(vantrel::kSection, vantrel::kKeyFolder, chosen.utf8_string());
  }
}

void CVantrelDlg::OnItemChangedList(wxListEvent& event) {
  const long row = event.GetIndex();
  if (row >= 0 && row < m_list->GetItemCount()) {
    if (m_selectedWhen.size() < static_cast<std::size_t>(m_list->GetItemCount())) {
      m_selectedWhen.resize(m_list->GetItemCount(), 0);
    }
    const bool selected = event.GetEventType() == wxEVT_LIST_ITEM_SELECTED;
    m_selectedWhen[row] = selected ? ++m_selections : 0;
  }
  // Several rows changed in one go (select all, a range click, a click that deselects the
  // others) report one by one: the match and preview follow once the selection has settled,
  // deselections included, so that they never show a row that is no longer the one selected.
  if (!m_selectionChanging) {
    m_selectionChanging = true;
    CallAfter(&CVantrelDlg::UpdateShownRow);
  }
  EnableImport();
}

void CVantrelDlg::EnableImport() {
  const bool enable = !m_scan && m_list->GetSelectedCount() > 0;
  // A focused button that goes grey leaves the dialog with no focus at all, and then no key,
  // Escape included, reaches it: the focus moves on to the list.
  if (!enable && FindFocus() == m_import) m_list->SetFocus();
  m_import->Enable(enable);
}

void CVantrelDlg::OnListRowsDeleted(wxListEvent& event) {
  // Row numbers shift: what was known of the rows' selection order no longer names them.
  if (event.GetEventType() == wxEVT_LIST_DELETE_ALL_ITEMS) {
    m_selectedWhen.clear();
  } else if (event.GetIndex() >= 0 &&
             static_cast<std::size_t>(event.GetIndex()) < m_selectedWhen.size()) {
    m_selectedWhen.erase(m_selectedWhen.begin() + event.GetIndex());
  }
  m_shownRow = -1;
  event.Skip();
}

std::uint64_t CVantrelDlg::SelectedWhen(int row) const {
  return static_cast<std::size_t>(row) < m_selectedWhen.size() ? m_selectedWhen[row] : 0;
}

int CVantrelDlg::LastSelectedRow() const {
  int chosen = -1;
  std::uint64_t chosenWhen = 0;
  for (int row = m_list->GetNextItem(-1, LVNI_SELECTED); row >= 0;
       row = m_list->GetNextItem(row, LVNI_SELECTED)) {
    const std::uint64_t when = SelectedWhen(row);
    // Rows selected without a report of it (none are expected) count as older than any
    // reported one, the later row first.
    if (chosen < 0 || when >= chosenWhen) {
      chosen = row;
      chosenWhen = when;
    }
  }
  return chosen;
}

void CVantrelDlg::UpdateShownRow() {
  m_selectionChanging = false;
  const int row = LastSelectedRow();
  if (row < 0) {
    ClearRowMatch();
    return;
  }
  // A selection that grew or shrank around the row already shown leaves it as it is; a row
  // selected anew is read and matched again.
  const std::uint64_t when = SelectedWhen(row);
  if (row == m_shownRow && when == m_shownWhen) return;
  m_shownWhen = when;
  ShowRowMatch(row);
}

void CVantrelDlg::ClearRowMatch() {
  m_shownRow = -1;
  ++m_lookupTicket;  // a lookup under way is for a row no longer shown
  m_lookupPending = false;
  m_pImage.reset();
  for (wxTextCtrl* field : m_result) field->ChangeValue(wxString());
  RefreshRect(m_preview->GetRect(), true);
}

// What a lookup found: the patient's record, or none, or a server that could not be reached.
struct CVantrelDlg::RowLookup {
  std::uint64_t ticket = 0;
  bool matched = false;
  bool unreachable = false;
  std::vector<char> record;
};

void CVantrelDlg::ShowRowMatch(int row) {
  m_shownRow = row;
  m_pImage = LoadRowImage(row);
  for (wxTextCtrl* field : m_result) field->ChangeValue(wxString());
  RefreshRect(m_preview->GetRect(), true);
  const vantrel::RowPatient patient = vantrel::MakeImportRow(RowData(row)).patient;
  RowLookup nobody;
  nobody.ticket = ++m_lookupTicket;
  if (vantrel::CheckPatientId(patient.id) != vantrel::IdProblem::kNone) {
    ShowLookup(nobody);
    return;
  }
  if (!m_lookupThread) m_lookupThread = std::make_unique<vantrel::WorkerPool>(1);
  m_lookupPending = true;
  m_lookupThread->Submit([this, patient, mask = m_mtFlg, lookup = nobody]() mutable {
    CPatientDB patients;
    if (patients.Open(BtrNormal, 1) != 0) {
      lookup.unreachable = patients.IsUnreachable();
    } else {
      lookup.matched = vantrel::MatchRowPatient(patient, mask, patients);
      lookup.unreachable = !lookup.matched && patients.IsUnreachable();
      if (lookup.matched) {
        lookup.record.assign(patients.GetRecord(), patients.GetRecord() + patients.RecordSize());
      }
      patients.Close();
    }
    CallAfter([this, lookup] { ShowLookup(lookup); });
  });
}

void CVantrelDlg::ShowLookup(const RowLookup& lookup) {
  if (lookup.ticket != m_lookupTicket) return;  // a row selected since has its own lookup
  m_lookupPending = false;
  if (lookup.matched) {
    const char* record = lookup.record.data();
    using P = CPatientDB;
    const std::string sex = vantrel::FieldText(record, P::kSex, P::kSexWidth);
    const std::string birth = vantrel::FieldText(record, P::kBirth, P::kBirthWidth);
    m_result[0]->ChangeValue(FromCp932(vantrel::FieldText(record, P::kRegNo, P::kRegNoWidth)));
    m_result[1]->ChangeValue(FromCp932(vantrel::FieldText(record, P::kId, P::kIdWidth)));
    m_result[2]->ChangeValue(FromCp932(vantrel::FieldText(record, P::kName, P::kNameWidth)));
    m_result[3]->ChangeValue(FromCp932(vantrel::FieldText(record, P::kKana, P::kKanaWidth)));
    m_result[4]->ChangeValue(wxString::FromUTF8(CTools::MakeDate(birth.c_str(), 0, nullptr)));
    m_result[5]->ChangeValue(sex == "1" ? "M" : sex == "0" ? "F" : "");
  } else {
    // A server that cannot be reached says nothing about the patient: never "未登録" then.
    m_result[0]->ChangeValue(wxString::FromUTF8(lookup.unreachable ? kNoServer : kNotRegistered));
    for (int i = 1; i < 6; ++i) m_result[i]->ChangeValue(wxString());
  }
}

void CVantrelDlg::CheckServerAtStart() {
  if (!CBaseFerrold::IsServer(CBaseFerrold::DatabaseSetting())) return;
  if (!m_lookupThread) m_lookupThread = std::make_unique<vantrel::WorkerPool>(1);
  m_lookupThread->Submit([this] {
    CPatientDB patients;
    if (patients.Open(BtrNormal, 1) == 0) return;
    if (!patients.IsUnreachable()) return;
    const std::string why = patients.OpenError();
    sys::LogFailure("vantrel: opening the database", "", why);
    CallAfter([this] {
      // Said where a row's match would show, until a row is shown.
      if (m_shownRow < 0 && m_result[0]->IsEmpty()) {
        m_result[0]->ChangeValue(wxString::FromUTF8(kNoServer));
      }
    });
  });
}

void CVantrelDlg::OnUpdateImport(wxUpdateUIEvent& event) {
  // Also after rows leave the list, which reports no deselection.
  if (m_list->GetSelectedCount() == 0 && FindFocus() == m_import) m_list->SetFocus();
  event.Enable(!m_scan && m_list->GetSelectedCount() > 0);
}

void CVantrelDlg::OnBnClickedSelectAll() {
  const bool select = m_list->GetSelectedCount() != m_list->GetItemCount();
  const unsigned int state = select ? LVIS_SELECTED : 0;
  for (int row = 0; row < m_list->GetItemCount(); ++row) {
    m_list->SetItemState(row, state, LVIS_SELECTED);
  }
  if (select) m_import->SetFocus();
}

void CVantrelDlg::KeepKeyboard() {
  wxWindow* focus = FindFocus();
  if (focus && wxGetTopLevelParent(focus) == this && focus->IsEnabled()) return;
  m_list->SetFocus();
}

void CVantrelDlg::OnBnClickedDelete() {
  if (m_list->GetNextItem(-1, LVNI_SELECTED) < 0) return;
  if (sys::MessageBox(kAskDelete, sys::MB_OKCANCEL) != sys::IDOK) {
    KeepKeyboard();
    return;
  }
  m_pImage.reset();
  std::vector<int> selected;
  for (int row = m_list->GetNextItem(-1, LVNI_SELECTED); row >= 0;
       row = m_list->GetNextItem(row, LVNI_SELECTED)) {
    selected.push_back(row);
  }
  for (auto row = selected.rbegin(); row != selected.rend(); ++row) {
    // The row goes whether or not its file could be removed.
    CTools::FileRemove(RowData(*row).path.c_str());
    m_list->DeleteItem(*row);
  }
  EnableImport();
  RefreshRect(m_preview->GetRect(), true);
}

void CVantrelDlg::OnBnClickedSettings() {
  CSetting dlg(this);
  dlg.m_mtFlg = m_mtFlg;
  dlg.m_imgGet = m_imgGet;
  dlg.m_imgDel = m_imgDel;
  dlg.m_delBtn = m_delBtn;
  dlg.m_subDir = m_subDir;
  if (dlg.ShowModal() != wxID_OK) return;
  m_mtFlg = dlg.m_mtFlg;
  sys::WriteProfileInt(vantrel::kSection, vantrel::kKeyMtFlg, m_mtFlg);
  m_imgGet = dlg.m_imgGet;
  sys::WriteProfileInt(vantrel::kSection, vantrel::kKeyImgGet, m_imgGet);
  m_imgDel = dlg.m_imgDel;
  sys::WriteProfileInt(vantrel::kSection, vantrel::kKeyImgDel, m_imgDel);
  m_delBtn = dlg.m_delBtn;
  sys::WriteProfileInt(vantrel::kSection, vantrel::kKeyDelBtn, m_delBtn);
  const bool subDirChanged = m_subDir != dlg.m_subDir;
  m_subDir = dlg.m_subDir;
  sys::WriteProfileInt(vantrel::kSection, vantrel::kKeySubDir, m_subDir);
  ShowDeleteButton();
  // Sub-folders read or left now: the folder's list is made again at once.
  if (subDirChanged) ScanFolderField(true);
}

void CVantrelDlg::ShowDeleteButton() { m_delete->Show(m_delBtn != 0); }

void CVantrelDlg::OnClose(wxCloseEvent& event) {
  // A scan runs its own loop inside this dialog's: it is stopped first, and the dialog closes
  // once it has ended.
  if (m_importRun && event.CanVeto()) {
    // As "中止": the rows under way are finished, then the dialog closes.
    m_closeAfterImport = true;
    StopImport();
    event.Veto();
    return;
  }
  if (m_scan && event.CanVeto()) {
    m_closeAfterScan = true;
    StopScan();
    event.Veto();
    return;
  }
  event.Skip();
}

void CVantrelDlg::OnContextMenu(wxContextMenuEvent& event) {
  if (m_scan) return;  // no other dialog while a scan runs
  // The edit fields keep their own menu (copy, paste).
  if (dynamic_cast<wxTextCtrl*>(event.GetEventObject())) {
    event.Skip();
    return;
  }
  const wxPoint at = event.GetPosition();
  ShowDialogMenu(at == wxDefaultPosition ? at : ScreenToClient(at));
}

void CVantrelDlg::ShowDialogMenu(const wxPoint& pos) {
  wxMenu menu;
  menu.Append(IDM_ABOUTBOX, wxString::FromUTF8(IDS_ABOUTBOX));
  PopupMenu(&menu, pos);
}

void CVantrelDlg::OnMenu(wxCommandEvent& event) { OnSysCommand(event.GetId()); }

void CVantrelDlg::OnSysCommand(int nID) {
  if ((nID & 0xFFF0) != IDM_ABOUTBOX) return;
  CAboutDlg about(nullptr);
  about.ShowModal();
}

wxRect CVantrelDlg::PreviewArea() const {
  // The frame draws its one-pixel line on the edge of its rectangle, over whatever the dialog
  // painted there: the picture starts inside it.
  return m_preview->GetRect().Deflate(kPreviewFrameLine);
}

void CVantrelDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  DrawPreview(dc);
}

void CVantrelDlg::DrawPreview(wxDC& dc) {
  if (!m_pImage) return;
  try {
    const std::shared_ptr<dicom::DicomPicture> picture = m_pImage->Picture();
    if (!picture) return;
    const long width = picture->Width();
    const long height = picture->Height();
    const wxRect frame = PreviewArea();
    const std::optional<vantrel::PreviewSize> size =
        vantrel::PreviewDrawSize(width, height, frame.width, frame.height);
    // Under one pixel the scale is undefined: nothing is drawn.
    if (!size) return;
    picture->Render(dc, frame.x, frame.y, size->cx, size->cy, 0, height, width, -height);
  } catch (const dicom::DicomError&) {
    // The preview stays as far as it was drawn.
  }
}

int CVantrelDlg::AddRow(const vantrel::ListedRow& data) {
  const int row = m_list->GetItemCount();
  AddRows({vantrel::PackListedRow(data)});
  return m_list->GetItemCount() > row ? row : -1;
}

void CVantrelDlg::AddRows(std::vector<std::string> packedRows) {
  // The list's own texts are made a few hundred rows at a time, so that a batch of thousands is
  // never held twice over.
  constexpr std::size_t kChunk = 256;
  int number = m_list->GetItemCount();
  for (std::size_t from = 0; from < packedRows.size(); from += kChunk) {
    const std::size_t to = std::min(packedRows.size(), from + kChunk);
    std::vector<CXListCtrl::NewItem> items(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const vantrel::ListedRow data = vantrel::UnpackListedRow(packedRows[i]);
      std::vector<std::string>& texts = items[i - from].texts;
      texts.resize(COL_COUNT);
      char no[16];
      std::snprintf(no, sizeof no, "%02d", ++number);
      texts[COL_NO] = no;
      texts[COL_ID] = data.id;
      texts[COL_NAME] = data.name;
      texts[COL_KANA] = data.kana;
      texts[COL_BIRTH] = data.birth;
      texts[COL_SEX] = data.sex;
      texts[COL_DATE] = data.date;
      texts[COL_STUDY_UID] = data.studyUid;
      texts[COL_SERIES_UID] = data.seriesUid;
      texts[COL_IMAGE_NO] = data.imageNo;
      texts[COL_FILE_PATH] = data.path;
      texts[COL_DICOM_NAME] = data.storedName;
      texts[COL_MODALITY] = data.modality;
      items[i - from].data = static_cast<long>(m_rows.size());
      m_rows.push_back(std::move(packedRows[i]));
    }
    m_list->AppendItems(std::move(items));
  }
}

vantrel::ListedRow CVantrelDlg::RowData(int row) const {
  const long index = m_list->GetItemData(row);
  return index >= 0 && static_cast<std::size_t>(index) < m_rows.size()
             ? vantrel::UnpackListedRow(m_rows[index])
             : vantrel::ListedRow();
}

std::shared_ptr<dicom::DicomImage> CVantrelDlg::LoadRowImage(int row) {
  return vantrel::LoadImageFile(RowData(row).path);
}

int CVantrelDlg::MatchPatient(int row, CPatientDB& patients) {
  const vantrel::RowPatient patient = vantrel::MakeImportRow(RowData(row)).patient;
  if (vantrel::CheckPatientId(patient.id) != vantrel::IdProblem::kNone) return 0;
  const bool openedHere = patients.IsOpen() == 0;
  if (openedHere) patients.Open(BtrNormal, 1);
  const bool matched = vantrel::MatchRowPatient(patient, m_mtFlg, patients);
  if (openedHere) patients.Close();
  return matched ? 1 : 0;
}

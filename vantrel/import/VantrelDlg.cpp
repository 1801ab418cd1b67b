#include "vantrel/import/VantrelDlg.h"

#include "platform/sys/DialogTemplate.h"
#include "platform/sys/IniFile.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/app/VantrelSettings.h"

namespace {
const sys::DialogTemplate& ImportDialogTemplate() {
  // clang-format off
  static const sys::DialogTemplate tpl{
      "Vantrel", 547, 397, "MS UI Gothic", 9,
      {
          {IDC_FOLDER, sys::ControlKind::Edit, "", 7, 7, 483, 14},
      }};
  // clang-format on
  return tpl;
}

struct ListColumn {
  const char* title;
  int width;  // pixels
};

const ListColumn kListColumns[COL_COUNT] = {
    {"No.", 30},       {"ID", 80},    {"氏名", 150},     {"カナ", 150},      {"生年月日", 80},
    {"性別", 40},      {"日付", 80},  {"StudyUID", 100}, {"SeriesUID", 100}, {"ImageNo.", 80},
    {"FilePath", 200}, {"Name", 400}, {"Modality", 100},
};
}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CVantrelDlg, wxDialog)
  EVT_INIT_DIALOG(CVantrelDlg::OnInitDialogEvent)
  EVT_TEXT_ENTER(IDC_FOLDER, CVantrelDlg::OnFolderEnter)
wxEND_EVENT_TABLE()
// clang-format on

CVantrelDlg::CVantrelDlg(wxWindow* parent)
    : wxDialog(parent, IDD_IMPORT_DIALOG, "Vantrel", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  auto windows = sys::ApplyTemplate(this, ImportDialogTemplate());
  m_folder = static_cast<wxTextCtrl*>(windows[0]);
  // Report view with grid lines, several rows selectable.
  m_list = new CXListCtrl(this, IDC_LIST, ConvertDialogToPixels(wxPoint(7, 23)),
                          ConvertDialogToPixels(wxSize(533, 232)),
                          wxBORDER_SUNKEN | wxLC_HRULES | wxLC_VRULES);
  m_folder->SetFocus();
}

CVantrelDlg::~CVantrelDlg() = default;

void CVantrelDlg::OnInitDialogEvent(wxInitDialogEvent& event) {
  OnInitDialog();
  event.Skip();
}

bool CVantrelDlg::OnInitDialog() {
  m_folder->ChangeValue(wxString::FromUTF8(sys::GetProfileString(vantrel::kSection,
                                                                 vantrel::kKeyFolder, "")));
  // Values are narrowed to the member's width without further check.
  m_mtFlg = static_cast<std::uint16_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyMtFlg, vantrel::kDefaultMtFlg));
  m_imgGet = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyImgGet, vantrel::kDefaultImgGet));
  m_imgDel = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyImgDel, vantrel::kDefaultImgDel));
  m_delBtn = static_cast<std::uint8_t>(
      sys::GetProfileInt(vantrel::kSection, vantrel::kKeyDelBtn, vantrel::kDefaultDelBtn));
  for (int col = 0; col < COL_COUNT; ++col) {
    m_list->InsertColumn(col, kListColumns[col].title, wxLIST_FORMAT_LEFT, kListColumns[col].width);
  }
  // Paths stay in the file system's own bytes (see CXListCtrl).
  m_list->SetColumnEncoding(COL_FILE_PATH, CXListCtrl::TextEncoding::System);
  // As if Enter were pressed in the folder field, which has the focus: the stored folder is
  // scanned as soon as the dialog runs.
  CallAfter(&CVantrelDlg::ScanFolderField);
  return true;
}

void CVantrelDlg::OnFolderEnter(wxCommandEvent&) { ScanFolderField(); }

void CVantrelDlg::ScanFolderField() {
  const std::string folder = m_folder->GetValue().utf8_string();
  // Stored whether or not such a folder exists.
  sys::WriteProfileString(vantrel::kSection, vantrel::kKeyFolder, folder);
  ScanFolder(folder);
}

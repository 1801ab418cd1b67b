#include "vantrel/import/VantrelDlg.h"

#include "platform/sys/DialogTemplate.h"
#include "platform/sys/IniFile.h"
#include "vantrel/app/VantrelSettings.h"

namespace {
const sys::DialogTemplate& ImportDialogTemplate() {
  static const sys::DialogTemplate tpl{
      "Vantrel", 547, 397, "MS UI Gothic", 9,
      {
          {IDC_FOLDER, sys::ControlKind::Edit, "", 7, 7, 483, 14},
      }};
  return tpl;
}
}  // namespace

wxBEGIN_EVENT_TABLE(CVantrelDlg, wxDialog)
  EVT_INIT_DIALOG(CVantrelDlg::OnInitDialogEvent)
wxEND_EVENT_TABLE()

CVantrelDlg::CVantrelDlg(wxWindow* parent)
    : wxDialog(parent, IDD_IMPORT_DIALOG, "Vantrel", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  auto windows = sys::ApplyTemplate(this, ImportDialogTemplate());
  m_folder = static_cast<wxTextCtrl*>(windows[0]);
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
  return true;
}

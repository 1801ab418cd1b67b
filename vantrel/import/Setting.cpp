/*
 * Edits the match criteria and the import options in a dialog built from a template. On init, the
 * fields m_mtFlg, m_imgGet, m_imgDel, m_delBtn and m_subDir set the checkboxes. They are written
 * back only when OK is pressed, just before the modal loop ends, so a cancel leaves them as they
 * were.
 */
#include "vantrel/import/Setting.h"

#include <wx/button.h>
#include <wx/checkbox.h>

#include "platform/sys/DialogTemplate.h"
#include "vantrel/engine/VantrelSettings.h"
#include "vantrel/res/Dialogs.h"
#include "vantrel/res/Resource.h"

namespace {

struct MatchBox {
  int id;
  std::uint16_t bit;
};

// Each entry pairs a checkbox with its bit in m_mtFlg, so loading and saving the mask share one
// mapping.
const MatchBox kMatchBoxes[] = {{IDC_MT_ID, MT_ID},
                                {IDC_MT_NAME, MT_NAME},
                                {IDC_MT_KANA, MT_KANA},
                                {IDC_MT_BIRTH, MT_BIRTH},
                                {IDC_MT_SEX, MT_SEX}};

}  // namespace

wxIMPLEMENT_CLASS(CSetting, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSetting, wxDialog)
  EVT_INIT_DIALOG(CSetting::OnInitDialogEvent)
  EVT_CHECKBOX(IDC_MT_ID, CSetting::OnBnClickedMatchCheck)
  EVT_CHECKBOX(IDC_MT_NAME, CSetting::OnBnClickedMatchCheck)
  EVT_CHECKBOX(IDC_MT_KANA, CSetting::OnBnClickedMatchCheck)
  EVT_CHECKBOX(IDC_MT_BIRTH, CSetting::OnBnClickedNoop)
  EVT_CHECKBOX(IDC_MT_SEX, CSetting::OnBnClickedNoop)
  EVT_BUTTON(wxID_OK, CSetting::OnBnClickedOk)
wxEND_EVENT_TABLE()
    // clang-format on

    CSetting::CSetting(wxWindow* parent)
    : wxDialog(parent, IDD_SETTING, wxString(), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // The template creates the controls that FindWindow later looks up by id.
  sys::ApplyTemplate(this, vantrel::SettingTemplate());
  CentreOnParent();
}

void CSetting::OnInitDialogEvent(wxInitDialogEvent& event) {
  // The base handler runs first, then the boxes are set from the fields.
  wxDialog::OnInitDialog(event);
  OnInitDialog();
}

bool CSetting::OnInitDialog() {
  // A box is checked when its bit is set in the mask.
  for (const MatchBox& box : kMatchBoxes) SetCheck(box.id, (m_mtFlg & box.bit) != 0);
  SetCheck(IDC_IMG_GET, m_imgGet != 0);
  SetCheck(IDC_IMG_DEL, m_imgDel != 0);
  SetCheck(IDC_DEL_BTN, m_delBtn != 0);
  SetCheck(IDC_SUB_DIR, m_subDir != 0);
  return true;
}

void CSetting::OnBnClickedMatchCheck(wxCommandEvent&) {
  // Birth date and sex alone would match far too many patients: one of ID, name and kana is
  // required.
  const bool any = IsChecked(IDC_MT_ID) || IsChecked(IDC_MT_NAME) || IsChecked(IDC_MT_KANA);
  // OK stays enabled only while at least one of ID, name and kana is checked.
  FindWindow(wxID_OK)->Enable(any);
}

// Birth date and sex cannot change whether ID, name or kana is checked, so their clicks leave OK
// as it is.
void CSetting::OnBnClickedNoop(wxCommandEvent&) {}

void CSetting::OnBnClickedOk(wxCommandEvent&) {
  // The mask is rebuilt from zero: the bit of an unchecked box is dropped, and so is any bit that
  // no box in the table maps.
  m_mtFlg = 0;
  for (const MatchBox& box : kMatchBoxes) {
    if (IsChecked(box.id)) m_mtFlg |= box.bit;
  }
  m_imgGet = IsChecked(IDC_IMG_GET) ? 1 : 0;
  m_imgDel = IsChecked(IDC_IMG_DEL) ? 1 : 0;
  m_delBtn = IsChecked(IDC_DEL_BTN) ? 1 : 0;
  m_subDir = IsChecked(IDC_SUB_DIR) ? 1 : 0;
  EndModal(wxID_OK);
}

bool CSetting::IsChecked(int id) const {
  return static_cast<wxCheckBox*>(FindWindow(id))->GetValue();
}

void CSetting::SetCheck(int id, bool checked) {
  static_cast<wxCheckBox*>(FindWindow(id))->SetValue(checked);
}

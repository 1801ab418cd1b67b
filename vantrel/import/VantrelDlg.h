#pragma once
// The import dialog: the whole user interface of the import tool.
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <memory>
#include <string>

namespace dicom {
class DicomImage;
}

// Control ids of dialog template 102.
enum : int {
  IDD_IMPORT_DIALOG = 102,
  IDC_FOLDER = 1000,
};

class CVantrelDlg : public wxDialog {
 public:
  explicit CVantrelDlg(wxWindow* parent = nullptr);
  ~CVantrelDlg() override;

  // Reads the settings into the members and fills the controls; run when the dialog opens.
  bool OnInitDialog();

  // Working copies of the settings keys "MT_FLG", "IMG_GET", "IMG_DEL", "DEL_BTN".
  std::uint16_t m_mtFlg = 1;
  std::uint8_t m_imgGet = 1;
  std::uint8_t m_imgDel = 0;
  std::uint8_t m_delBtn = 0;
  // The current DICOM image, source of the preview; null when there is none.
  std::shared_ptr<dicom::DicomImage> m_pImage;

  wxTextCtrl* FolderField() const { return m_folder; }

 private:
  void OnInitDialogEvent(wxInitDialogEvent& event);

  wxTextCtrl* m_folder = nullptr;

  wxDECLARE_EVENT_TABLE();
};

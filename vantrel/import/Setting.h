#pragma once
// The settings dialog (template 103): the patient matching criteria, the three import options and
// whether the scan enters subfolders. The caller fills the five members, runs it modally and takes
// them back after wxID_OK.
#include <wx/dialog.h>

#include <cstdint>

class CSetting : public wxDialog {
 public:
  // Sets no member: the caller fills all five before running the dialog.
  explicit CSetting(wxWindow* parent);

  std::uint16_t m_mtFlg;  // matching mask, MT_ID to MT_SEX
  std::uint8_t m_imgGet;  // also take in the images
  std::uint8_t m_imgDel;  // delete the source files once taken in
  std::uint8_t m_delBtn;  // delete button and Delete key enabled
  std::uint8_t m_subDir;  // the scan reads the folders below the chosen one too

  // Check boxes from the members; OK starts enabled whatever they show.
  bool OnInitDialog();

 protected:
  void OnBnClickedMatchCheck(wxCommandEvent& event);
  void OnBnClickedNoop(wxCommandEvent& event);
  void OnBnClickedOk(wxCommandEvent& event);

 private:
  void OnInitDialogEvent(wxInitDialogEvent& event);
  bool IsChecked(int id) const;
  void SetCheck(int id, bool checked);

  wxDECLARE_CLASS(CSetting);
  wxDECLARE_EVENT_TABLE();
};

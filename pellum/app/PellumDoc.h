#pragma once
// The document: the one picture of the program, opened, saved and handed to the database only
// through the image library and the dialog library.
#include <wx/docview.h>

#include <string>

#include "platform/marrowet/Marrowet.h"

class CPellumDoc : public wxDocument {
 public:
  CPellumDoc();

  bool OnNewDocument() override;
  bool OnOpenDocument(const wxString& path) override;
  bool OnSaveDocument(const wxString& path) override;
  // Saving writes again even when nothing changed; a path that names no existing writable file
  // (as "Shoot.bmp" after start-up) asks for a name instead.
  bool Save() override;
  bool SaveAs() override;

  void OnAddImageToDb(wxCommandEvent& event);
  void OnUpdateAddImageToDb(wxUpdateUIEvent& event);

  std::string m_strPatientFile;  // "PatientID.TMP" in the dialog library's temp folder
  Marrowet m_image;

 private:
  void OnUpdateFileSave(wxUpdateUIEvent& event);

  wxDECLARE_DYNAMIC_CLASS(CPellumDoc);
  wxDECLARE_EVENT_TABLE();
};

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
  // Before the picture is dropped (exit, new, open, another capture): a picture that exists
  // nowhere else (captured, pasted or trimmed, not saved since) is offered for saving, Yes / No /
  // Cancel. False when the user cancels or the save fails.
  bool OnSaveModified() override;
  // The picture changed by a capture or paste (replaced) or by trimming (edited).
  void PictureChanged(bool replaced);

  void OnAddImageToDb(wxCommandEvent& event);
  void OnUpdateAddImageToDb(wxUpdateUIEvent& event);

  std::string m_strPatientFile;  // "PatientID.TMP" in the dialog library's temp folder
  Marrowet m_image;

 private:
  void OnUpdateFileSave(wxUpdateUIEvent& event);
  void PictureMatchesFile();

  bool m_bOpenedFromFile = false;  // the path names the file the picture was opened from
  bool m_bReplaced = false;        // a capture or paste took the place of that file's picture

  wxDECLARE_DYNAMIC_CLASS(CPellumDoc);
  wxDECLARE_EVENT_TABLE();
};

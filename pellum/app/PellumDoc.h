#pragma once
// The document: the one picture of the program, opened, saved and handed to the database only
// through the image library and the dialog library.
#include <string>

#include "pellum/view/PictureDocument.h"

class CPellumDoc : public CPictureDocument {
 public:
  CPellumDoc();

  bool OnNewDocument() override;
  bool OnOpenDocument(const wxString& path) override;
  bool OnSaveDocument(const wxString& path) override;
  // Saving writes again even when nothing changed; a path that names no existing writable file
  // (as "Shoot.bmp" after start-up) asks for a name instead.
  bool Save() override;
  bool SaveAs() override;
  // A picture that exists nowhere else (captured, pasted, trimmed) is not dropped without a
  // question: save it, drop it, or keep it and stop what was about to replace it.
  bool OnSaveModified() override;

  void PictureChanged(bool foreign) override;

  void OnAddImageToDb(wxCommandEvent& event);
  void OnUpdateAddImageToDb(wxUpdateUIEvent& event);

  std::string m_strPatientFile;  // "PatientID.TMP" in the dialog library's temp folder

 private:
  void OnUpdateFileSave(wxUpdateUIEvent& event);
  // After "新規作成" there is nothing to save: says so and returns false.
  bool HasPictureToSave() const;
  // Writes the picture to path and says why when it cannot; false then, the old file whole.
  bool WritePicture(const wxString& path);
  // The file was opened or saved: the picture is that file's again.
  void PictureSavedAs(const wxString& path);

  // The document's file, while its picture came from it (opened or saved there); empty when the
  // picture came from elsewhere since.
  wxString m_strPictureSource;

  wxDECLARE_DYNAMIC_CLASS(CPellumDoc);
  wxDECLARE_EVENT_TABLE();
};

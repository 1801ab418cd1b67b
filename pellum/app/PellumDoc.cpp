#include "pellum/app/PellumDoc.h"

#include <unistd.h>
#include <wx/filedlg.h>
#include <wx/filename.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pellum/app/PellumDocManager.h"
#include "pellum/res/Resource.h"
#include "platform/quindle/Quindle.h"
#include "platform/sys/Log.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPellumDoc, CPictureDocument);

wxBEGIN_EVENT_TABLE(CPellumDoc, CPictureDocument)
    EVT_MENU(ID_ADD_IMAGE_TO_DB, CPellumDoc::OnAddImageToDb)
        EVT_UPDATE_UI(ID_ADD_IMAGE_TO_DB, CPellumDoc::OnUpdateAddImageToDb)
            EVT_UPDATE_UI(ID_FILE_SAVE, CPellumDoc::OnUpdateFileSave) wxEND_EVENT_TABLE()

                CPellumDoc::CPellumDoc()
    : m_strPatientFile(CQuindle::GetTempFolder() + "PatientID.TMP") {}

namespace {

constexpr const char* kAskSaveUnsaved = "表示中の画像は保存されていません。保存しますか？";
constexpr const char* kNothingToSave = "保存する画像がありません。";

std::string Quoted(const wxString& path) { return "「" + path.utf8_string() + "」"; }

// Why a file could not be written, as far as the system said.
std::string SaveFailureReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "書き込みの権限がありません。";
    case EROFS:
      return "読み取り専用の場所です。";
    case ENOSPC:
    case EDQUOT:
      return "ディスクの空き容量が足りません。";
    case ENOENT:
    case ENOTDIR:
      return "保存先のフォルダがありません。";
    case 0:
      return "原因不明のエラーです。";
    default:
      return std::string("原因不明のエラーです（") + std::strerror(error) + "）。";
  }
}

}  // namespace

bool CPellumDoc::OnNewDocument() {
  if (!wxDocument::OnNewDocument()) return false;
  // The picture data stay; with width 0 there is nothing to show, copy or trim.
  m_image.width = 0;
  m_image.height = 0;
  m_strPictureSource.clear();
  Modify(false);
  const wxFileName path(wxGetCwd(), "Shoot.bmp");
  SetTitle(path.GetFullName());
  SetFilename(path.GetFullPath(), true);
  return true;
}

bool CPellumDoc::OnOpenDocument(const wxString& path) {
  if (m_image.Open_Image(path.utf8_str(), 0, 0, 0) == 0) return false;
  PictureSavedAs(path);
  return true;
}

bool CPellumDoc::OnSaveDocument(const wxString& path) {
  if (!WritePicture(path)) return false;
  PictureSavedAs(path);
  return true;
}

bool CPellumDoc::WritePicture(const wxString& path) {
  errno = 0;
  if (m_image.Save_Image(path.utf8_str(), 0, 0, 95) != 0) return true;
  const int error = errno;
  sys::LogFailure("saving a picture", path.utf8_string(),
                  error ? std::strerror(error) : "unknown picture format");
  sys::MessageBox(Quoted(path) + "を保存できませんでした。\n" + SaveFailureReason(error),
                  sys::MB_OK | sys::MB_ICONEXCLAMATION);
  return false;
}

bool CPellumDoc::HasPictureToSave() const {
  if (m_image.width != 0 && m_image.image) return true;
  sys::MessageBox(kNothingToSave, sys::MB_OK | sys::MB_ICONEXCLAMATION);
  return false;
}

void CPellumDoc::PictureSavedAs(const wxString& path) {
  m_strPictureSource = path;
  Modify(false);
}

void CPellumDoc::PictureChanged(bool foreign) {
  if (foreign) m_strPictureSource.clear();
  Modify(true);
}

bool CPellumDoc::Save() {
  if (!HasPictureToSave()) return false;
  const wxString path = GetFilename();
  if (!wxFileName::FileExists(path) || ::access(path.utf8_str(), W_OK) != 0) return SaveAs();
  // A file this document opened or saved is not replaced by a captured or pasted picture
  // without a word.
  if (GetDocumentSaved() && m_strPictureSource != path &&
      sys::MessageBox(Quoted(path) + "を、このファイルのものではない画像で上書きします。\n"
                                     "よろしいですか？",
                      sys::MB_OKCANCEL | sys::MB_ICONQUESTION) != sys::IDOK) {
    return false;
  }
  return OnSaveDocument(path);
}

bool CPellumDoc::SaveAs() {
  if (!HasPictureToSave()) return false;
  const wxFileName current(GetFilename());
  // The overwrite question comes after the default extension is added, so that it asks about
  // the file that would really be replaced.
  wxFileDialog dialog(GetDocumentWindow(), wxString::FromUTF8("名前を付けて保存"),
                      current.GetPath(), current.GetFullName(),
                      CPellumDocManager::FileDialogWildcard(), wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK) return false;
  wxFileName chosen(dialog.GetPath());
  if (!chosen.HasExt()) chosen.SetExt(GetDocumentTemplate()->GetDefaultExtension());
  if (chosen.FileExists() &&
      sys::MessageBox(Quoted(chosen.GetFullPath()) + "は既に存在します。\n上書きしますか？",
                      sys::MB_OKCANCEL | sys::MB_ICONQUESTION) != sys::IDOK) {
    return false;
  }
  if (!OnSaveDocument(chosen.GetFullPath())) return false;
  SetTitle(chosen.GetFullName());
  SetFilename(chosen.GetFullPath(), true);
  SetDocumentSaved(true);
  return true;
}

bool CPellumDoc::OnSaveModified() {
  if (!IsModified() || m_image.width == 0 || !m_image.image) return true;
  switch (sys::MessageBox(kAskSaveUnsaved, sys::MB_YESNOCANCEL | sys::MB_ICONQUESTION)) {
    case sys::IDYES:
      return Save();
    case sys::IDNO:
      // Still marked: the command may yet be cancelled or fail, and the picture then stays
      // shown. Only replacing or saving it clears the mark.
      return true;
    default:
      return false;
  }
}

void CPellumDoc::OnAddImageToDb(wxCommandEvent& /*event*/) {
  CQuindle::ImgAdd(&m_image, nullptr, 0, nullptr, nullptr, 0.0);
}

void CPellumDoc::OnUpdateAddImageToDb(wxUpdateUIEvent& event) {
  // One stat call per update: the file's existence is all that counts.
  event.Enable(CTools::ExistFile(m_strPatientFile.c_str()) != 0);
}

void CPellumDoc::OnUpdateFileSave(wxUpdateUIEvent& event) { event.Enable(true); }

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
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPellumDoc, wxDocument);

namespace {

// Why a save failed, in the user's words, from the errno the image library kept.
std::string SaveFailureReason(int error) {
  switch (error) {
    case 0:
      return "画像をこの形式で書き出せませんでした。";
    case EACCES:
    case EPERM:
      return "書き込む権限がありません。";
    case EROFS:
      return "読み取り専用の場所には書き込めません。";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "ディスクの空き容量が足りません。";
    case ENOENT:
    case ENOTDIR:
      return "保存先のフォルダがありません。";
    default:
      return std::string("書き込みに失敗しました (") + std::strerror(error) + ")。";
  }
}

}  // namespace

wxBEGIN_EVENT_TABLE(CPellumDoc, wxDocument) EVT_MENU(ID_ADD_IMAGE_TO_DB, CPellumDoc::OnAddImageToDb)
    EVT_UPDATE_UI(ID_ADD_IMAGE_TO_DB, CPellumDoc::OnUpdateAddImageToDb)
        EVT_UPDATE_UI(ID_FILE_SAVE, CPellumDoc::OnUpdateFileSave) wxEND_EVENT_TABLE()

            CPellumDoc::CPellumDoc()
    : m_strPatientFile(CQuindle::GetTempFolder() + "PatientID.TMP") {}

bool CPellumDoc::OnNewDocument() {
  if (!wxDocument::OnNewDocument()) return false;
  // The picture data stay; with width 0 there is nothing to show, copy or trim.
  m_image.width = 0;
  m_image.height = 0;
  m_bOpenedFromFile = false;
  m_bReplaced = false;
  Modify(false);
  const wxFileName path(wxGetCwd(), "Shoot.bmp");
  SetTitle(path.GetFullName());
  SetFilename(path.GetFullPath(), true);
  return true;
}

bool CPellumDoc::OnOpenDocument(const wxString& path) {
  if (m_image.Open_Image(path.utf8_str(), 0, 0, 0) == 0) return false;
  PictureMatchesFile();
  return true;
}

void CPellumDoc::PictureMatchesFile() {
  m_bOpenedFromFile = true;
  m_bReplaced = false;
  Modify(false);
}

void CPellumDoc::PictureChanged(bool replaced) {
  if (replaced && m_bOpenedFromFile) m_bReplaced = true;
  Modify(true);
}

bool CPellumDoc::OnSaveModified() {
  if (!IsModified() || m_image.width <= 0) return true;
  switch (sys::MessageBox(
      "「" + GetUserReadableName().utf8_string() + "」の画像は保存されていません。\n保存しますか?",
      sys::MB_YESNOCANCEL | sys::MB_ICONQUESTION)) {
    case sys::IDYES:
      return Save();
    case sys::IDNO:
      Modify(false);
      return true;
    default:
      return false;
  }
}

bool CPellumDoc::OnSaveDocument(const wxString& path) {
  if (m_image.width <= 0 || !m_image.image) {
    sys::MessageBox("保存する画像がありません。", sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return false;
  }
  if (m_image.Save_Image(path.utf8_str(), 0, 0, 95) != 0) return true;
  sys::MessageBox("「" + path.utf8_string() + "」を保存できませんでした。\n" +
                      SaveFailureReason(m_image.SaveError()),
                  sys::MB_OK | sys::MB_ICONEXCLAMATION);
  return false;
}

bool CPellumDoc::Save() {
  const wxString path = GetFilename();
  if (!wxFileName::FileExists(path) || ::access(path.utf8_str(), W_OK) != 0) return SaveAs();
  // The file the document was opened from is not replaced by a captured or pasted picture
  // without asking.
  if (m_bReplaced && sys::MessageBox("「" + wxFileName(path).GetFullName().utf8_string() +
                                         "」を取り込んだ画像で置き換えますか?",
                                     sys::MB_OKCANCEL | sys::MB_ICONQUESTION) != sys::IDOK) {
    return false;
  }
  if (!OnSaveDocument(path)) return false;
  PictureMatchesFile();
  return true;
}

bool CPellumDoc::SaveAs() {
  const wxFileName current(GetFilename());
  // The overwrite question is ours, asked once the default extension is on the name.
  wxFileDialog dialog(GetDocumentWindow(), wxString::FromUTF8("名前を付けて保存"),
                      current.GetPath(), current.GetFullName(),
                      CPellumDocManager::FileDialogWildcard(), wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK) return false;
  wxFileName chosen(dialog.GetPath());
  if (!chosen.HasExt()) chosen.SetExt(GetDocumentTemplate()->GetDefaultExtension());
  if (chosen.Exists() && sys::MessageBox("「" + chosen.GetFullName().utf8_string() +
                                             "」は既に存在します。\n上書きしますか?",
                                         sys::MB_OKCANCEL | sys::MB_ICONQUESTION) != sys::IDOK) {
    return false;
  }
  if (!OnSaveDocument(chosen.GetFullPath())) return false;
  PictureMatchesFile();
  SetTitle(chosen.GetFullName());
  SetFilename(chosen.GetFullPath(), true);
  SetDocumentSaved(true);
  return true;
}

void CPellumDoc::OnAddImageToDb(wxCommandEvent& /*event*/) {
  CQuindle::ImgAdd(&m_image, nullptr, 0, nullptr, nullptr, 0.0);
}

void CPellumDoc::OnUpdateAddImageToDb(wxUpdateUIEvent& event) {
  // One stat call per update: the file's existence is all that counts.
  event.Enable(CTools::ExistFile(m_strPatientFile.c_str()) != 0);
}

void CPellumDoc::OnUpdateFileSave(wxUpdateUIEvent& event) { event.Enable(true); }

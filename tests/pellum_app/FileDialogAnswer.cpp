#include "FileDialogAnswer.h"

#include <dlfcn.h>
#include <wx/filedlg.h>

namespace {

// The GTK dialog's own response, as its buttons give it; wx reads the chosen path from the
// toolkit only when the dialog ends this way.
void Respond(wxFileDialog* dialog, bool accept) {
  using ResponseFn = void (*)(void*, int);
  static const auto response =
      reinterpret_cast<ResponseFn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
  constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT
  constexpr int kCancel = -6;  // GTK_RESPONSE_CANCEL
  response(dialog->GetHandle(), accept ? kAccept : kCancel);
}

}  // namespace

FileDialogAnswer::FileDialogAnswer(std::string answerPath) : m_strAnswer(std::move(answerPath)) {
  Register();
}

FileDialogAnswer::~FileDialogAnswer() {
  Stop();
  Unregister();
}

int FileDialogAnswer::Enter(wxDialog* dialog) {
  // A file dialog passes here twice on its way to the screen; the first time counts.
  if (IsRunning()) return wxID_NONE;
  auto* fileDialog = dynamic_cast<wxFileDialog*>(dialog);
  if (!fileDialog) return wxID_CANCEL;
  m_offers.push_back({fileDialog->GetWindowStyle(), fileDialog->GetMessage(),
                      fileDialog->GetDirectory(), fileDialog->GetFilename(),
                      fileDialog->GetWildcard()});
  m_pDialog = fileDialog;
  m_nTicks = 0;
  Start(20);
  return wxID_NONE;  // shown for real
}

void FileDialogAnswer::Notify() {
  if (!m_pDialog->IsShownOnScreen()) return;
  if (m_strAnswer.empty()) {
    Stop();
    Respond(m_pDialog, false);
    return;
  }
  // The chooser takes a path over asynchronously, and an open dialog selects only files it has
  // listed already: the path is given again until the chooser holds it.
  const wxString answer = wxString::FromUTF8(m_strAnswer);
  if (m_nTicks++ % 25 == 0) m_pDialog->SetPath(answer);
  if (m_pDialog->GetPath() != answer && m_nTicks < 500) return;
  Stop();
  Respond(m_pDialog, true);
}

#include "platform/sys/MessageBox.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

namespace sys {
namespace {
MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}
}  // namespace

int MessageBox(const std::string& text, unsigned int type) {
  if (Responder()) return Responder()(text, type);
  long style = (type & 0xF) == MB_OKCANCEL ? (wxOK | wxCANCEL) : wxOK;
  if ((type & 0xF0) == MB_ICONQUESTION) style |= wxICON_QUESTION;
  else if ((type & 0xF0) == MB_ICONEXCLAMATION) style |= wxICON_WARNING;
  else style |= wxICON_INFORMATION;
  wxString caption = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
  wxMessageDialog dlg(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxString::FromUTF8(text),
                      caption, style);
  return dlg.ShowModal() == wxID_OK ? IDOK : IDCANCEL;
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

}  // namespace sys

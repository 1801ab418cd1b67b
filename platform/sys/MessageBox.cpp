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
  const unsigned int buttons = type & 0xF;
  long style = buttons == MB_OKCANCEL      ? (wxOK | wxCANCEL)
               : buttons == MB_YESNOCANCEL ? (wxYES_NO | wxCANCEL)
                                           : wxOK;
  if ((type & 0xF0) == MB_ICONQUESTION)
    style |= wxICON_QUESTION;
  else if ((type & 0xF0) == MB_ICONEXCLAMATION)
    style |= wxICON_WARNING;
  else
    style |= wxICON_INFORMATION;
  wxString caption = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
  wxMessageDialog dlg(wxTheApp ? wxTheApp->GetTopWindow() : nullptr, wxString::FromUTF8(text),
                      caption, style);
  if (buttons == MB_YESNOCANCEL) {
    dlg.SetYesNoCancelLabels(wxString::FromUTF8("はい(&Y)"), wxString::FromUTF8("いいえ(&N)"),
                             wxString::FromUTF8("キャンセル"));
  }
  switch (dlg.ShowModal()) {
    case wxID_OK:
      return IDOK;
    case wxID_YES:
      return IDYES;
    case wxID_NO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

}  // namespace sys

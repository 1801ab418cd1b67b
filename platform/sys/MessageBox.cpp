#include "platform/sys/MessageBox.h"

#include <wx/app.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include <memory>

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
  // Every button in Japanese, whether or not the framework's catalogue could be loaded.
  if (buttons == MB_YESNOCANCEL) {
    dlg.SetYesNoCancelLabels(wxString::FromUTF8("はい(&Y)"), wxString::FromUTF8("いいえ(&N)"),
                             wxString::FromUTF8("キャンセル"));
  } else if (buttons == MB_OKCANCEL) {
    dlg.SetOKCancelLabels(wxString::FromUTF8("OK"), wxString::FromUTF8("キャンセル"));
  } else {
    dlg.SetOKLabel(wxString::FromUTF8("OK"));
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

bool UseJapaneseFrameworkTexts() {
  // wxLocale would also switch the C library's locale, and report a missing system locale in a
  // window of its own; the catalogue alone gives the texts.
  auto translations = std::make_unique<wxTranslations>();
  translations->SetLanguage(wxLANGUAGE_JAPANESE);
  bool loaded = false;
  {
    wxLogNull quiet;  // a missing catalogue is no news to the user
    loaded = translations->AddStdCatalog();
  }
  if (!loaded) return false;
  wxTranslations::Set(translations.release());
  return true;
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

}  // namespace sys

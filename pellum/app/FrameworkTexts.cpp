#include "pellum/app/FrameworkTexts.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <memory>

namespace pellum {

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

}  // namespace pellum

#include "vantrel/import/AboutDlg.h"

#include <wx/statbmp.h>

#include "platform/sys/DialogTemplate.h"
#include "vantrel/res/Dialogs.h"
#include "vantrel/res/Icons.h"
#include "vantrel/res/Resource.h"

// Builds the version dialog from its template, then gives its first control the program icon at
// that icon's own size, and centres the dialog on its parent.
CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, IDD_ABOUTBOX, wxString(), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  // The cast of controls[0] depends on the template's first control being the icon.
  const std::vector<wxWindow*> controls = sys::ApplyTemplate(this, vantrel::AboutBoxTemplate());
  // An icon control takes the size of its icon, whatever the template gives.
  auto* icon = static_cast<wxStaticBitmap*>(controls[0]);
  const wxIcon programIcon = LoadVantrelIcon();
  icon->SetIcon(programIcon);
  icon->SetSize(programIcon.GetWidth(), programIcon.GetHeight());
  CentreOnParent();
}

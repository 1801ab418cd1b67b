#pragma once
// The version dialog (template 100): the program icon, name, version and rights notice.
#include <wx/dialog.h>

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow* parent);
};

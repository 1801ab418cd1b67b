#pragma once
#include <wx/app.h>

// The import tool's application: prepares the process, points the profile at the shared settings
// file and runs the import dialog modally; the program ends when the dialog closes.
class CVantrelApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;

  // Start-up in its fixed order; returns false so that no message loop follows the dialog.
  bool InitInstance();
};

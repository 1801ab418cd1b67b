#pragma once
// The capture hides the program's main window while the user chooses and brings it back
// afterwards where it was, activated, as restoring a minimised window does.
#include <wx/gdicmn.h>

class wxTopLevelWindow;

namespace pellum {

// Hides main and returns its placement (outer rectangle) for RestoreMainWindow.
wxRect HideMainWindow(wxTopLevelWindow* main);
// Shows main again at placement, raised and activated.
void RestoreMainWindow(wxTopLevelWindow* main, const wxRect& placement);

}  // namespace pellum

#include "pellum/view/MainWindowPlacement.h"

#include <wx/toplevel.h>

#include "pellum/view/X11Screen.h"

namespace pellum {

wxRect HideMainWindow(wxTopLevelWindow* main) {
  if (!main) return wxRect();
  const wxRect placement = main->GetRect();
  main->Hide();
  // The windows beneath are to repaint during the pause that follows: the server must have the
  // request before the program stops to wait.
  SyncScreen();
  return placement;
}

void RestoreMainWindow(wxTopLevelWindow* main, const wxRect& placement) {
  if (!main) return;
  main->Show();
  // The toolkit keeps a hidden window's place; should the window manager have moved it on the
  // way back, it goes where it was.
  if (main->GetPosition() != placement.GetPosition()) main->Move(placement.GetPosition());
  main->Raise();
  SyncScreen();
}

}  // namespace pellum

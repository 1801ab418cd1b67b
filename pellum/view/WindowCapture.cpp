#include "pellum/view/WindowCapture.h"

#include <wx/utils.h>

#include "pellum/view/X11Screen.h"
#include "platform/marrowet/Marrowet.h"

namespace pellum {

bool TakeWindowAt(Marrowet& image, const wxPoint& pt, std::chrono::milliseconds pause) {
  const unsigned long window = WindowFromPoint(pt);
  if (!window) return false;
  RaiseWindow(TopLevelWindowOf(window));
  SyncScreen();
  // The user-interface thread waits on purpose: nothing is to be handled before the picture.
  if (pause.count() > 0) wxMilliSleep(static_cast<unsigned long>(pause.count()));
  image.MakeToWnd(window);
  return true;
}

}  // namespace pellum

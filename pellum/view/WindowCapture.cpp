#include "pellum/view/WindowCapture.h"

#include <wx/utils.h>

#include "pellum/view/X11Screen.h"
#include "platform/marrowet/Marrowet.h"

namespace pellum {

bool TakeWindowAt(Marrowet& image, const wxPoint& pt, std::chrono::milliseconds pause) {
  const unsigned long window = ClientOfFrame(WindowFromPoint(pt));
  if (!window) return false;
  const unsigned long top = TopLevelWindowOf(window);
  RaiseWindow(top);
  // Read only once the window manager has carried out the raise, else the windows covering it
  // would be in the picture; one that refuses is waited for a while only.
  WaitUntilOnTop(top, kRaiseTimeout);
  // The user-interface thread waits on purpose: nothing is to be handled before the picture.
  if (pause.count() > 0) wxMilliSleep(static_cast<unsigned long>(pause.count()));
  const std::uintptr_t before = image.image;
  image.MakeToWnd(window);
  return image.image != before;
}

}  // namespace pellum

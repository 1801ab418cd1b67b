// The window capture of the image library: the one place where it talks to the X server.
#include <X11/Xlib.h>
#include <wx/image.h>

#include <algorithm>
#include <memory>

#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/ScreenReader.h"
#include "platform/marrowet/X11Display.h"
#include "platform/marrowet/XErrorTrap.h"

using marrowet::XErrorTrap;

void Marrowet::MakeToWnd(unsigned long window) {
  // The picture held is replaced only by one that was read whole: a window that vanished or
  // cannot be read leaves it as it was.
  Display* dpy = marrowet::ProgramDisplay();
  marrowet::ScreenReader* reader = marrowet::ProgramScreenReader();
  if (!dpy || !reader || !window) return;

  XErrorTrap trap(dpy);
  // Geometry rather than attributes: one round trip each instead of two.
  Window root = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(dpy, window, &root, &x, &y, &width, &height, &border, &depth)) return;
  int rootX = 0, rootY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(dpy, window, root, 0, 0, &rootX, &rootY, &child)) return;

  // What the screen shows of the window: its rectangle in root coordinates (possibly beginning
  // left of or above the screen), cut to the screen.
  unsigned int screenW = 0, screenH = 0;
  if (!XGetGeometry(dpy, root, &root, &x, &y, &screenW, &screenH, &border, &depth)) return;
  const int left = std::max(rootX, 0);
  const int top = std::max(rootY, 0);
  const int right = std::min(rootX + static_cast<int>(width), static_cast<int>(screenW));
  const int bottom = std::min(rootY + static_cast<int>(height), static_cast<int>(screenH));
  if (right <= left || bottom <= top) return;

  // Read from the root window, not the window itself: its own contents would miss whatever a
  // compositor or child windows of other depths put on the screen.
  auto picture = std::make_unique<wxImage>(right - left, bottom - top, false);
  if (!reader->Read(left, top, right - left, bottom - top, picture->GetData())) return;
  Adopt(picture.release());
}

/*
 * Reads and drives the X server's state for tests: screen pixels, the pointer's position and left
 * button, pointer moves and the screen size. GrabScreen first syncs the program's own wx
 * connection so its pending drawing is carried out, then reads the root window through a second
 * connection that it opens and closes on each call. The other helpers use wx's connection
 * directly.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/utils.h>

namespace testing_support {

wxImage GrabScreen(const wxRect& rect) {
  // Whatever the program has drawn reaches the server before this connection reads.
  if (Display* own = reinterpret_cast<Display*>(wxGetX11Display())) XSync(own, False);
  Display* display = XOpenDisplay(nullptr);
  // Having no display to open gives the same invalid image as a failed read.
  if (!display) return wxImage();
  XImage* xi = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width,
                         rect.height, AllPlanes, ZPixmap);
  wxImage out;
  if (xi) {
    out.Create(rect.width, rect.height, false);
    for (int y = 0; y < rect.height; ++y) {
      for (int x = 0; x < rect.width; ++x) {
        const unsigned long pixel = XGetPixel(xi, x, y);
        // Each channel is masked out of the pixel value and shifted down a fixed 16, 8 or 0 bits
        // into its byte.
        out.SetRGB(x, y, (pixel & xi->red_mask) >> 16, (pixel & xi->green_mask) >> 8,
                   pixel & xi->blue_mask);
      }
    }
    XDestroyImage(xi);
  }
  XCloseDisplay(display);
  return out;
}

wxPoint PointerPosition(bool* leftDown) {
  Display* display = reinterpret_cast<Display*>(wxGetX11Display());
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
  if (leftDown) *leftDown = (mask & Button1Mask) != 0;
  return wxPoint(rootX, rootY);
}

void WarpPointer(const wxPoint& to) {
  Display* display = reinterpret_cast<Display*>(wxGetX11Display());
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, to.x, to.y);
  // Flushing sends the warp without waiting for the server, so the move may not be applied yet on
  // return.
  XFlush(display);
}

wxSize ScreenSize() {
  Display* display = reinterpret_cast<Display*>(wxGetX11Display());
  return wxSize(DisplayWidth(display, DefaultScreen(display)),
                DisplayHeight(display, DefaultScreen(display)));
}

}  // namespace testing_support

// The window capture of the image library: the one place where it talks to the X server.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/XErrorTrap.h"

namespace {

using marrowet::XErrorTrap;

struct XImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};

int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// One channel of a true-colour pixel scaled to 0..255.
unsigned char Channel(unsigned long pixel, unsigned long mask, int shift) {
  const unsigned long max = mask >> shift;
  if (!max) return 0;
  const unsigned long v = (pixel & mask) >> shift;
  return static_cast<unsigned char>(max == 255 ? v : (v * 255 + max / 2) / max);
}

// The server's pixels as 8-bit RGB rows. 32-bit little-endian xRGB, what nearly every screen
// delivers, is copied directly; any other true-colour layout goes through XGetPixel.
void ToRgb(XImage* xi, unsigned char* out) {
  const int w = xi->width;
  const int h = xi->height;
  if (xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && xi->red_mask == 0xff0000 &&
      xi->green_mask == 0xff00 && xi->blue_mask == 0xff) {
    for (int y = 0; y < h; ++y) {
      const unsigned char* src = reinterpret_cast<const unsigned char*>(xi->data) +
                                 static_cast<long>(y) * xi->bytes_per_line;
      unsigned char* dst = out + static_cast<long>(y) * w * 3;
      for (int x = 0; x < w; ++x, src += 4, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    }
    return;
  }
  const int rs = ShiftOf(xi->red_mask), gs = ShiftOf(xi->green_mask), bs = ShiftOf(xi->blue_mask);
  for (int y = 0; y < h; ++y) {
    unsigned char* dst = out + static_cast<long>(y) * w * 3;
    for (int x = 0; x < w; ++x, dst += 3) {
      const unsigned long p = XGetPixel(xi, x, y);
      dst[0] = Channel(p, xi->red_mask, rs);
      dst[1] = Channel(p, xi->green_mask, gs);
      dst[2] = Channel(p, xi->blue_mask, bs);
    }
  }
}

}  // namespace

void Marrowet::MakeToWnd(unsigned long window) {
  Release();
  Display* dpy = wxGetX11Display();
  if (!dpy || !window) return;

  XErrorTrap trap(dpy);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs) || trap.Failed()) return;
  int rootX = 0, rootY = 0;
  Window child = 0;
  if (!XTranslateCoordinates(dpy, window, attrs.root, 0, 0, &rootX, &rootY, &child)) return;

  // What the screen shows of the window: its rectangle in root coordinates (possibly beginning
  // left of or above the screen), cut to the screen.
  XWindowAttributes rootAttrs;
  if (!XGetWindowAttributes(dpy, attrs.root, &rootAttrs) || trap.Failed()) return;
  const int left = std::max(rootX, 0);
  const int top = std::max(rootY, 0);
  const int right = std::min(rootX + attrs.width, rootAttrs.width);
  const int bottom = std::min(rootY + attrs.height, rootAttrs.height);
  if (right <= left || bottom <= top) return;

  // Read from the root window, not the window itself: its own contents would miss whatever a
  // compositor or child windows of other depths put on the screen.
  std::unique_ptr<XImage, XImageDeleter> pixels(
      XGetImage(dpy, attrs.root, left, top, static_cast<unsigned>(right - left),
                static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap));
  if (!pixels || trap.Failed()) return;

  auto* picture = new wxImage(pixels->width, pixels->height, false);
  ToRgb(pixels.get(), picture->GetData());
  Adopt(picture);
}

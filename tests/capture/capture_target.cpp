// A plain X client for the capture tests: one top-level window showing a known pattern, optionally
// with a child window of one colour. Prints "READY <top-level id> <child id>" once mapped and runs
// until killed (or until its parent goes).
//   capture_target [--override] [--title T] X Y W H [CX CY CW CH]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TargetPattern.h"

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  bool overrideRedirect = false;
  std::string title = "capture_target";
  std::vector<int> numbers;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--override")) {
      overrideRedirect = true;
    } else if (!std::strcmp(argv[i], "--title") && i + 1 < argc) {
      title = argv[++i];
    } else {
      numbers.push_back(std::atoi(argv[i]));
    }
  }
  if (numbers.size() != 4 && numbers.size() != 8) {
    std::fprintf(stderr, "usage: capture_target [--override] [--title T] X Y W H [CX CY CW CH]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  if (visual->c_class != TrueColor || depth < 24) return 3;
  const Window root = RootWindow(dpy, screen);
  const int x = numbers[0], y = numbers[1], w = numbers[2], h = numbers[3];

  // The pattern is the window's background: the server paints it on every exposure by itself.
  XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
  image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * h));
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) XPutPixel(image, px, py, capture_target::PatternRgb(px, py));
  }
  Pixmap background = XCreatePixmap(dpy, root, w, h, depth);
  GC gc = XCreateGC(dpy, background, 0, nullptr);
  XPutImage(dpy, background, gc, image, 0, 0, 0, 0, w, h);
  XDestroyImage(image);

  XSetWindowAttributes attrs{};
  attrs.background_pixmap = background;
  attrs.override_redirect = overrideRedirect;
  attrs.event_mask = StructureNotifyMask;
  const Window top = XCreateWindow(dpy, root, x, y, w, h, 0, depth, InputOutput, visual,
                                   CWBackPixmap | CWOverrideRedirect | CWEventMask, &attrs);
  XStoreName(dpy, top, title.c_str());
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize | PMinSize | PMaxSize;
  hints->x = x;
  hints->y = y;
  hints->min_width = hints->max_width = w;
  hints->min_height = hints->max_height = h;
  XSetWMNormalHints(dpy, top, hints);
  XFree(hints);

  Window child = None;
  if (numbers.size() == 8) {
    XSetWindowAttributes childAttrs{};
    childAttrs.background_pixel = capture_target::kChildRgb;
    child = XCreateWindow(dpy, top, numbers[4], numbers[5], numbers[6], numbers[7], 0, depth,
                          InputOutput, visual, CWBackPixel, &childAttrs);
    XMapWindow(dpy, child);
  }
  XMapWindow(dpy, top);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify && ev.xmap.window == top) break;
  }
  XSync(dpy, False);
  std::printf("READY %lu %lu\n", top, child);
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(dpy, &ev);
  }
}

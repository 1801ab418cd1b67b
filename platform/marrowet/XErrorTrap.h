#pragma once
// For the files that talk to the X server directly; nothing else includes Xlib.
#include <X11/Xlib.h>

namespace marrowet {

// While it lives, X errors are recorded instead of ending the program: a window may go away
// between the click and any request about it.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Whether any request sent since the trap was set failed.
  bool Failed();

 private:
  static int Record(Display*, XErrorEvent*);
  static bool s_failed;
  Display* m_dpy;
  int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

}  // namespace marrowet

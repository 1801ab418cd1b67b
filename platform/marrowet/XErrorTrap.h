#pragma once
// For the files that talk to the X server directly; nothing else includes Xlib.
#include <X11/Xlib.h>

namespace marrowet {

// While it lives, X errors of the requests made on its connection are recorded instead of ending
// the program: a window may go away between the click and any request about it. Errors of
// earlier requests still go to the handler that was there before. Traps may nest.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* dpy);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Whether any request sent since the trap was set failed.
  bool Failed();

 private:
  using Handler = int (*)(Display*, XErrorEvent*);
  void SyncIfPending();
  static int Record(Display*, XErrorEvent*);
  static bool s_failed;
  static Display* s_display;     // the connection of the innermost trap
  static unsigned long s_first;  // its first request
  static Handler s_previous;
  Display* m_dpy;
  Display* m_savedDisplay;
  unsigned long m_savedFirst;
  bool m_savedFailed;
  Handler m_savedPrevious;
  Handler m_previous = nullptr;
};

}  // namespace marrowet

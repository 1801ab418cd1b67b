#include "platform/marrowet/XErrorTrap.h"

namespace marrowet {

bool XErrorTrap::s_failed = false;
unsigned long XErrorTrap::s_first = 0;
Display* XErrorTrap::s_display = nullptr;
XErrorTrap::Handler XErrorTrap::s_previous = nullptr;

XErrorTrap::XErrorTrap(Display* dpy)
    : m_dpy(dpy),
      m_savedDisplay(s_display),
      m_savedFirst(s_first),
      m_savedFailed(s_failed),
      m_savedPrevious(s_previous) {
  s_failed = false;
  s_display = dpy;
  s_first = NextRequest(dpy);
  m_previous = XSetErrorHandler(&XErrorTrap::Record);
  s_previous = m_previous;
}

XErrorTrap::~XErrorTrap() {
  SyncIfPending();
  XSetErrorHandler(m_previous);
  s_display = m_savedDisplay;
  s_first = m_savedFirst;
  s_failed = m_savedFailed || s_failed;
  s_previous = m_savedPrevious;
}

bool XErrorTrap::Failed() {
  SyncIfPending();
  return s_failed;
}

void XErrorTrap::SyncIfPending() {
  // A request that waited for its reply has brought every error before it; only requests
  // without a reply since then need the round trip.
  if (LastKnownRequestProcessed(m_dpy) + 1 < NextRequest(m_dpy)) XSync(m_dpy, False);
}

int XErrorTrap::Record(Display* dpy, XErrorEvent* error) {
  // Errors of requests made before the trap, or on another connection, belong to whoever made
  // them.
  if ((dpy != s_display || error->serial < s_first) && s_previous) return s_previous(dpy, error);
  s_failed = true;
  return 0;
}

}  // namespace marrowet

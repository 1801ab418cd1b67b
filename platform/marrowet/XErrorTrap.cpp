#include "platform/marrowet/XErrorTrap.h"

namespace marrowet {

bool XErrorTrap::s_failed = false;

XErrorTrap::XErrorTrap(Display* dpy) : m_dpy(dpy) {
  XSync(m_dpy, False);
  s_failed = false;
  m_previous = XSetErrorHandler(&XErrorTrap::Record);
}

XErrorTrap::~XErrorTrap() {
  XSync(m_dpy, False);
  XSetErrorHandler(m_previous);
}

bool XErrorTrap::Failed() {
  XSync(m_dpy, False);
  return s_failed;
}

int XErrorTrap::Record(Display*, XErrorEvent*) {
  s_failed = true;
  return 0;
}

}  // namespace marrowet

// A window manager for the tests that refuses plain raises, as managers with focus stealing
// prevention do: a program's XRaiseWindow (a ConfigureRequest with a stacking change) is not
// carried out, while an EWMH _NET_ACTIVE_WINDOW request from a pager (source indication 2) raises
// the window. Windows are not framed. Prints "READY" once it manages the screen and "REFUSED <id>"
// for every refused raise; runs until killed (or until its parent goes).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

bool g_otherManager = false;

int OnError(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_otherManager = true;
  return 0;
}

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  const Window root = DefaultRootWindow(dpy);
  XSetErrorHandler(OnError);
  XSelectInput(dpy, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(dpy, False);
  if (g_otherManager) {
    std::fprintf(stderr, "strict_wm: another window manager runs\n");
    return 3;
  }
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  const Atom activeWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  const Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", False);
  XChangeProperty(dpy, root, supported, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&activeWindow), 1);
  XSync(dpy, False);
  std::printf("READY\n");
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  Window pending = None;  // the window to raise when due
  Clock::time_point due;
  for (;;) {
    if (pending != None && XPending(dpy) == 0) {
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      if (wait <= 0 || ::poll(&p, 1, static_cast<int>(wait)) == 0) {
        XRaiseWindow(dpy, pending);
        XSetInputFocus(dpy, pending, RevertToPointerRoot, CurrentTime);
        XSync(dpy, False);
        pending = None;
        continue;
      }
    }
    XEvent ev;
    XNextEvent(dpy, &ev);
    if (ev.type == MapRequest) {
      const long state[2] = {NormalState, None};
      XChangeProperty(dpy, ev.xmaprequest.window, wmState, wmState, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(state), 2);
      XMapRaised(dpy, ev.xmaprequest.window);
    } else if (ev.type == ConfigureRequest) {
      const XConfigureRequestEvent& req = ev.xconfigurerequest;
      XWindowChanges changes{};
      changes.x = req.x;
      changes.y = req.y;
      changes.width = req.width;
      changes.height = req.height;
      changes.border_width = req.border_width;
      XConfigureWindow(dpy, req.window,
                       req.value_mask & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth), &changes);
      if (req.value_mask & CWStackMode) {
        std::printf("REFUSED %lu\n", req.window);
        std::fflush(stdout);
      }
    } else if (ev.type == ClientMessage && ev.xclient.message_type == activeWindow &&
               ev.xclient.data.l[0] == 2) {
      pending = ev.xclient.window;
      due = Clock::now() + std::chrono::milliseconds(300);
    }
    XSync(dpy, False);
  }
}

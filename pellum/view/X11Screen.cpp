// The capture's one bridge to Xlib: window picking on the program's own display connection, and
// the overlay's grab on a connection of its own, whose events nobody else reads.
#include "pellum/view/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/marrowet/X11Display.h"
#include "platform/marrowet/XErrorTrap.h"

namespace pellum {
namespace {

using marrowet::ProgramDisplay;
using marrowet::XErrorTrap;

// The ancestors of window from itself up to the child of the root window, in that order; empty
// when window is the root or gone.
std::vector<Window> AncestorsBelowRoot(Display* dpy, Window window) {
  std::vector<Window> chain;
  Window current = window;
  for (int depth = 0; depth < 256 && current; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, current, &root, &parent, &children, &count)) return {};
    if (children) XFree(children);
    if (current == root) break;
    chain.push_back(current);
    if (parent == root) return chain;
    current = parent;
  }
  return {};
}

bool HasWmState(Display* dpy, Window window, Atom wmState) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(dpy, window, wmState, 0, 0, False, AnyPropertyType, &type,
                                        &format, &items, &after, &data);
  if (data) XFree(data);
  return status == Success && type != None;
}

// The first window carrying WM_STATE at or below window, searched level by level; None when
// there is none.
Window ClientBelow(Display* dpy, Window window, Atom wmState) {
  std::vector<Window> level = {window};
  for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      if (HasWmState(dpy, w, wmState)) return w;
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) continue;
      next.insert(next.end(), children, children + count);
      if (children) XFree(children);
    }
    level.swap(next);
  }
  return None;
}

// Whether a viewable window of the window manager's stacking (not an override-redirect one such
// as a menu or a tooltip) lies above outermost among the root's children and overlaps it.
bool CoveredByAnother(Display* dpy, Window outermost) {
  XWindowAttributes own;
  if (!XGetWindowAttributes(dpy, outermost, &own)) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return false;
  std::vector<Window> order(children, children + count);
  if (children) XFree(children);
  auto it = std::find(order.begin(), order.end(), outermost);
  if (it == order.end()) return false;
  for (++it; it != order.end(); ++it) {
    XWindowAttributes other;
    if (!XGetWindowAttributes(dpy, *it, &other) || other.map_state != IsViewable ||
        other.override_redirect) {
      continue;
    }
    const bool apart = other.x >= own.x + own.width + 2 * own.border_width ||
                       own.x >= other.x + other.width + 2 * other.border_width ||
                       other.y >= own.y + own.height + 2 * own.border_width ||
                       own.y >= other.y + other.height + 2 * other.border_width;
    if (!apart) return true;
  }
  return false;
}

// The child of the root window holding window; None, PointerRoot and the root stand for
// themselves.
Window OutermostOf(Display* dpy, Window window) {
  if (window == None || window == PointerRoot || window == DefaultRootWindow(dpy)) return window;
  const std::vector<Window> chain = AncestorsBelowRoot(dpy, window);
  return chain.empty() ? None : chain.back();
}

// The input focus on no program's window.
bool IsNowhere(Display* dpy, Window owner) {
  return owner == None || owner == PointerRoot || owner == DefaultRootWindow(dpy);
}

// A monochrome X cursor from a 32 x 32 picture: dark pixels black, light ones white,
// transparent ones not drawn.
Cursor MakeCursor(Display* dpy, Window root, const wxImage& image) {
  if (!image.IsOk()) return None;
  const int w = image.GetWidth(), h = image.GetHeight();
  const int stride = (w + 7) / 8;
  std::vector<char> source(static_cast<size_t>(stride) * h), mask(source.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool shown = !image.HasAlpha() || image.GetAlpha(x, y) >= 128;
      const bool dark = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 384;
      const size_t byte = static_cast<size_t>(y) * stride + x / 8;
      const char bit = static_cast<char>(1 << (x % 8));
      if (shown) mask[byte] |= bit;
      if (shown && dark) source[byte] |= bit;
    }
  }
  Pixmap src = XCreateBitmapFromData(dpy, root, source.data(), w, h);
  Pixmap msk = XCreateBitmapFromData(dpy, root, mask.data(), w, h);
  XColor black{}, white{};
  white.red = white.green = white.blue = 0xffff;
  const int hotX = image.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_X);
  const int hotY = image.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_Y);
  Cursor cursor = XCreatePixmapCursor(dpy, src, msk, &black, &white, hotX, hotY);
  XFreePixmap(dpy, src);
  XFreePixmap(dpy, msk);
  return cursor;
}

}  // namespace

unsigned long WindowFromPoint(const wxPoint& pt) {
  Display* dpy = ProgramDisplay();
  if (!dpy) return 0;
  XErrorTrap trap(dpy);
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes rootAttrs;
  if (!XGetWindowAttributes(dpy, root, &rootAttrs)) return 0;
  if (pt.x < 0 || pt.y < 0 || pt.x >= rootAttrs.width || pt.y >= rootAttrs.height) return 0;
  // Down through the child windows that contain the point, as the server sees them.
  Window current = root;
  for (int depth = 0; depth < 256; ++depth) {
    Window child = None;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(dpy, root, current, pt.x, pt.y, &x, &y, &child) || trap.Failed() ||
        child == None) {
      break;
    }
    current = child;
  }
  return current;
}

unsigned long TopLevelWindowOf(unsigned long window) {
  Display* dpy = ProgramDisplay();
  if (!dpy || !window) return 0;
  if (window == DefaultRootWindow(dpy)) return window;
  XErrorTrap trap(dpy);
  const std::vector<Window> chain = AncestorsBelowRoot(dpy, window);
  if (chain.empty() || trap.Failed()) return 0;
  // Under a window manager the child of the root is its frame; the program's own top-level
  // window is the outermost one carrying WM_STATE.
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (HasWmState(dpy, *it, wmState)) return *it;
  }
  return chain.back();
}

unsigned long ClientOfFrame(unsigned long window) {
  Display* dpy = ProgramDisplay();
  if (!dpy || !window || window == DefaultRootWindow(dpy)) return window;
  XErrorTrap trap(dpy);
  const std::vector<Window> chain = AncestorsBelowRoot(dpy, window);
  if (chain.empty() || trap.Failed()) return window;
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  for (Window w : chain) {
    if (HasWmState(dpy, w, wmState)) return window;  // inside a program's window
  }
  // A title bar or border: the frame holds the program's window further down.
  const Window client = ClientBelow(dpy, chain.back(), wmState);
  return client != None && !trap.Failed() ? client : window;
}

void RaiseWindow(unsigned long window) {
  Display* dpy = ProgramDisplay();
  if (!dpy || !window || window == DefaultRootWindow(dpy)) return;
  XErrorTrap trap(dpy);
  // Window managers may refuse a program's plain raise (focus stealing prevention) but carry out
  // what a pager asks: source indication 2.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = None;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XRaiseWindow(dpy, window);
  XSync(dpy, False);
}

bool WaitUntilOnTop(unsigned long window, std::chrono::milliseconds timeout) {
  Display* dpy = ProgramDisplay();
  if (!dpy || !window || window == DefaultRootWindow(dpy)) return true;
  XErrorTrap trap(dpy);
  const Window outermost = OutermostOf(dpy, window);
  if (outermost == None || trap.Failed()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!CoveredByAnother(dpy, outermost)) return true;
    if (trap.Failed() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SyncScreen() {
  if (Display* dpy = ProgramDisplay()) XSync(dpy, False);
}

struct CScreenHold::Impl {
  Display* dpy = nullptr;
  Window root = None;
  Cursor cursor = None;
  Window focusOwner = None;  // outermost window of the input focus when the hold began
  int xiOpcode = -1;         // the input extension's major opcode; -1 without XInput 2
  bool pointer = false;
  bool keyboard = false;
};

CScreenHold::CScreenHold() : m_pImpl(std::make_unique<Impl>()) {}

CScreenHold::~CScreenHold() { Close(); }

bool CScreenHold::Take(const wxImage& cursor) {
  Close();
  Display* program = ProgramDisplay();
  if (!program) return false;
  Impl& m = *m_pImpl;
  m.dpy = XOpenDisplay(DisplayString(program));
  if (!m.dpy) return false;
  m.root = DefaultRootWindow(m.dpy);
  m.cursor = MakeCursor(m.dpy, m.root, cursor);
  int event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(m.dpy, "XInputExtension", &m.xiOpcode, &event, &error) ||
      XIQueryVersion(m.dpy, &major, &minor) != Success) {
    m.xiOpcode = -1;
  }

  // A menu or another program may hold a grab for a moment yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (!m.pointer) {
      m.pointer = XGrabPointer(m.dpy, m.root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                               None, m.cursor, CurrentTime) == GrabSuccess;
    }
    if (!m.keyboard) {
      m.keyboard = XGrabKeyboard(m.dpy, m.root, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                   GrabSuccess;
    }
    if ((m.pointer && m.keyboard) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!m.pointer || !m.keyboard) {
    Close();
    return false;
  }

  // Focus events on the root and on the focused top-level window tell when the focus moves
  // elsewhere; the focus itself is asked again then.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(m.dpy, &focus, &revert);
  {
    XErrorTrap trap(m.dpy);
    m.focusOwner = OutermostOf(m.dpy, focus);
    XSelectInput(m.dpy, m.root, FocusChangeMask);
    if (!IsNowhere(m.dpy, m.focusOwner)) XSelectInput(m.dpy, m.focusOwner, FocusChangeMask);
  }
  XFlush(m.dpy);
  return true;
}

int CScreenHold::Descriptor() const { return m_pImpl->dpy ? ConnectionNumber(m_pImpl->dpy) : -1; }

CScreenHold::Input CScreenHold::Next() {
  Impl& m = *m_pImpl;
  Input input;
  if (!m.dpy) return input;
  while (XPending(m.dpy) > 0) {
    XEvent ev;
    XNextEvent(m.dpy, &ev);
    switch (ev.type) {
      case ButtonPress:
        if (ev.xbutton.button == Button1 || ev.xbutton.button == Button3) {
          input.kind = ev.xbutton.button == Button1 ? LeftDown : RightDown;
          input.point = wxPoint(ev.xbutton.x_root, ev.xbutton.y_root);
          return input;
        }
        break;
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&ev.xkey, 0);
        if (sym == XK_Escape) {
          input.kind = EscapeKey;
          return input;
        }
        if (sym == XK_Return || sym == XK_KP_Enter) {
          input.kind = EnterKey;
          return input;
        }
        break;
      }
      case GenericEvent:
        // After the pointer was let go: a click reaching another window takes the focus away
        // from the overlay, whichever window it is and whether a window manager runs or not.
        if (ev.xcookie.extension == m.xiOpcode && ev.xcookie.evtype == XI_RawButtonPress &&
            XGetEventData(m.dpy, &ev.xcookie)) {
          const int button = static_cast<const XIRawEvent*>(ev.xcookie.data)->detail;
          XFreeEventData(m.dpy, &ev.xcookie);
          if (button >= 1 && button <= 3) {
            input.kind = FocusLost;
            return input;
          }
        }
        break;
      case FocusIn:
      case FocusOut: {
        // The hold's own grab and release move the focus for a moment; those do not count.
        if (ev.xfocus.mode == NotifyGrab || ev.xfocus.mode == NotifyUngrab) break;
        Window focus = None;
        int revert = 0;
        XErrorTrap trap(m.dpy);
        XGetInputFocus(m.dpy, &focus, &revert);
        const Window owner = OutermostOf(m.dpy, focus);
        if (owner == m.focusOwner) break;
        // The program's own window went just before: the window manager may hand the focus on
        // only now. The first window to take it from nowhere is where it settles, not a loss.
        if (IsNowhere(m.dpy, m.focusOwner) && !IsNowhere(m.dpy, owner)) {
          m.focusOwner = owner;
          XSelectInput(m.dpy, owner, FocusChangeMask);
          break;
        }
        input.kind = FocusLost;
        return input;
      }
      default:
        break;
    }
  }
  return input;
}

void CScreenHold::ReleasePointer() {
  Impl& m = *m_pImpl;
  if (!m.dpy || !m.pointer) return;
  XUngrabPointer(m.dpy, CurrentTime);
  m.pointer = false;
  // The clicks go to other windows now; the hold only hears that one happened.
  if (m.xiOpcode >= 0) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(m.dpy, m.root, &mask, 1);
  }
  XFlush(m.dpy);
}

bool CScreenHold::HoldsPointer() const { return m_pImpl->pointer; }

bool CScreenHold::HoldsKeyboard() const { return m_pImpl->keyboard; }

void CScreenHold::Release() {
  Impl& m = *m_pImpl;
  if (!m.dpy) return;
  if (m.pointer) XUngrabPointer(m.dpy, CurrentTime);
  if (m.keyboard) XUngrabKeyboard(m.dpy, CurrentTime);
  m.pointer = m.keyboard = false;
  XSync(m.dpy, False);
}

void CScreenHold::Close() {
  Impl& m = *m_pImpl;
  if (!m.dpy) return;
  Release();
  if (m.cursor != None) XFreeCursor(m.dpy, m.cursor);
  XCloseDisplay(m.dpy);
  m = Impl();
}

}  // namespace pellum

#include "platform/marrowet/X11ClipboardOwner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/marrowet/ClipboardPicture.h"

namespace marrowet {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes per INCR chunk: fewer round trips with the reader the larger, but each is one request that
// holds the UI thread up while the X server takes it in (a few milliseconds for 4 MiB).
constexpr size_t kChunk = 4 << 20;
// A reader that takes no chunk for this long is given up on.
constexpr auto kStalled = std::chrono::seconds(15);
// How often a request that came before the encoding ended looks again.
constexpr guint kPollMs = 5;

// A paste that asked before the bytes were ready.
struct Waiting {
  Window requestor;
  Atom property;
  Atom target;
  Time time;
};

// A paste going out in chunks.
struct Transfer {
  std::shared_ptr<ClipboardOffer> offer;  // the bytes, even when a new copy replaces them
  Window requestor;
  Atom property;
  Atom target;
  size_t offset = 0;
  long savedMask = 0;  // this connection's events on the requestor before the transfer
  Clock::time_point lastMove;
};

struct Owner {
  Display* dpy = nullptr;
  GdkDisplay* display = nullptr;
  Window window = 0;
  size_t chunk = kChunk;  // within the server's largest request
  Time time = CurrentTime;
  Atom clipboard = 0, targets = 0, timestamp = 0, incr = 0, png = 0;
  std::shared_ptr<ClipboardOffer> offer;
  std::vector<Waiting> waiting;
  std::vector<Transfer> transfers;
  guint poll = 0;
  guint watchdog = 0;
};

Owner& TheOwner() {
  static Owner owner;
  return owner;
}

// Requests about another client's window: it may go at any time.
struct Trap {
  explicit Trap(GdkDisplay* d) : display(d) { gdk_x11_display_error_trap_push(display); }
  ~Trap() { gdk_x11_display_error_trap_pop_ignored(display); }
  GdkDisplay* display;
};

void Notify(const Owner& o, Window requestor, Atom target, Atom property, Time time) {
  XEvent ev{};
  ev.xselection.type = SelectionNotify;
  ev.xselection.display = o.dpy;
  ev.xselection.requestor = requestor;
  ev.xselection.selection = o.clipboard;
  ev.xselection.target = target;
  ev.xselection.property = property;
  ev.xselection.time = time;
  XSendEvent(o.dpy, requestor, False, NoEventMask, &ev);
}

void EndTransfer(Owner& o, std::vector<Transfer>::iterator t) {
  {
    Trap trap(o.display);
    XSelectInput(o.dpy, t->requestor, t->savedMask);
  }
  o.transfers.erase(t);
  XFlush(o.dpy);
}

gboolean Watchdog(gpointer) {
  Owner& o = TheOwner();
  const Clock::time_point now = Clock::now();
  for (auto t = o.transfers.begin(); t != o.transfers.end();) {
    if (now - t->lastMove > kStalled) {
      EndTransfer(o, t);
      t = o.transfers.begin();
    } else {
      ++t;
    }
  }
  if (!o.transfers.empty()) return G_SOURCE_CONTINUE;
  o.watchdog = 0;
  return G_SOURCE_REMOVE;
}

// The PNG for a paste whose bytes are ready: at once when small, else announced as INCR and sent
// a chunk at a time as the reader deletes the property.
void SendPng(Owner& o, const Waiting& w) {
  const std::string& png = o.offer->Png();
  Trap trap(o.display);
  if (png.empty()) {
    Notify(o, w.requestor, w.target, None, w.time);
  } else if (png.size() <= o.chunk) {
    XChangeProperty(o.dpy, w.requestor, w.property, w.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(png.data()),
                    static_cast<int>(png.size()));
    Notify(o, w.requestor, w.target, w.property, w.time);
  } else {
    Transfer t{o.offer, w.requestor, w.property, w.target, 0, 0, Clock::now()};
    XWindowAttributes attrs{};
    // The reader may be this program's own window: its events are kept, PropertyChange added.
    if (XGetWindowAttributes(o.dpy, w.requestor, &attrs)) t.savedMask = attrs.your_event_mask;
    XSelectInput(o.dpy, w.requestor, t.savedMask | PropertyChangeMask);
    const long size = static_cast<long>(png.size());
    XChangeProperty(o.dpy, w.requestor, w.property, o.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    Notify(o, w.requestor, w.target, w.property, w.time);
    t.lastMove = Clock::now();
    o.transfers.push_back(std::move(t));
    if (!o.watchdog) o.watchdog = g_timeout_add_seconds(1, Watchdog, nullptr);
  }
  XFlush(o.dpy);
}

gboolean AnswerWaiting(gpointer) {
  Owner& o = TheOwner();
  if (!o.offer || o.waiting.empty()) {
    o.waiting.clear();
    o.poll = 0;
    return G_SOURCE_REMOVE;
  }
  if (!o.offer->Encoded()) return G_SOURCE_CONTINUE;
  std::vector<Waiting> ready;
  ready.swap(o.waiting);
  for (const Waiting& w : ready) SendPng(o, w);
  o.poll = 0;
  return G_SOURCE_REMOVE;
}

void Refuse(const Owner& o, const XSelectionRequestEvent& req) {
  Notify(o, req.requestor, req.target, None, req.time);
}

void AnswerRequest(Owner& o, const XSelectionRequestEvent& req) {
  // Obsolete readers name no property: the target is used.
  const Atom property = req.property != None ? req.property : req.target;
  Trap trap(o.display);
  if (!o.offer || req.selection != o.clipboard) {
    Refuse(o, req);
  } else if (req.target == o.targets) {
    const Atom list[] = {o.targets, o.timestamp, o.png};
    XChangeProperty(o.dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list), 3);
    Notify(o, req.requestor, req.target, property, req.time);
  } else if (req.target == o.timestamp) {
    const long time = static_cast<long>(o.time);
    XChangeProperty(o.dpy, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    Notify(o, req.requestor, req.target, property, req.time);
  } else if (req.target == o.png) {
    const Waiting w{req.requestor, property, req.target, req.time};
    if (o.offer->Encoded()) {
      SendPng(o, w);
    } else {
      o.waiting.push_back(w);
      if (!o.poll) o.poll = g_timeout_add(kPollMs, AnswerWaiting, nullptr);
    }
  } else {
    Refuse(o, req);  // MULTIPLE and other types: ICCCM lets an owner refuse
  }
  XFlush(o.dpy);
}

void NextChunk(Owner& o, std::vector<Transfer>::iterator t) {
  const std::string& png = t->offer->Png();
  const size_t n = std::min(o.chunk, png.size() - t->offset);
  {
    Trap trap(o.display);
    XChangeProperty(o.dpy, t->requestor, t->property, t->target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(png.data() + t->offset),
                    static_cast<int>(n));
  }
  t->lastMove = Clock::now();
  // The empty chunk after the last ends the transfer.
  if (n == 0) {
    EndTransfer(o, t);
  } else {
    t->offset += n;
    XFlush(o.dpy);
  }
}

void Drop(Owner& o) {
  o.offer.reset();
  o.waiting.clear();
}

GdkFilterReturn Filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  Owner& o = TheOwner();
  XEvent* ev = static_cast<XEvent*>(xevent);
  if (!o.window || ev->xany.display != o.dpy) return GDK_FILTER_CONTINUE;
  switch (ev->type) {
    case SelectionRequest:
      if (ev->xselectionrequest.owner != o.window) return GDK_FILTER_CONTINUE;
      AnswerRequest(o, ev->xselectionrequest);
      return GDK_FILTER_REMOVE;
    case SelectionClear:
      if (ev->xselectionclear.window != o.window) return GDK_FILTER_CONTINUE;
      if (ev->xselectionclear.selection == o.clipboard) Drop(o);
      return GDK_FILTER_REMOVE;
    case PropertyNotify:
      // The toolkit sees these too: the reader may be one of this program's windows.
      if (ev->xproperty.state == PropertyDelete) {
        for (auto t = o.transfers.begin(); t != o.transfers.end(); ++t) {
          if (t->requestor == ev->xproperty.window && t->property == ev->xproperty.atom) {
            NextChunk(o, t);
            break;
          }
        }
      }
      return GDK_FILTER_CONTINUE;
    default:
      return GDK_FILTER_CONTINUE;
  }
}

Bool IsTimeProbe(Display*, XEvent* ev, XPointer arg) {
  const Owner* o = reinterpret_cast<const Owner*>(arg);
  return ev->type == PropertyNotify && ev->xproperty.window == o->window &&
         ev->xproperty.atom == o->timestamp;
}

// The server's present time, as ICCCM wants it for taking a selection (CurrentTime could undo a
// later owner's claim): an empty append to a property of the window comes back with it.
Time ServerTime(Owner& o) {
  XChangeProperty(o.dpy, o.window, o.timestamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XEvent ev;
  XIfEvent(o.dpy, &ev, IsTimeProbe, reinterpret_cast<XPointer>(&o));
  return ev.xproperty.time;
}

Bool IsOwnClear(Display*, XEvent* ev, XPointer arg) {
  const Owner* o = reinterpret_cast<const Owner*>(arg);
  return ev->type == SelectionClear && ev->xselectionclear.window == o->window &&
         ev->xselectionclear.selection == o->clipboard;
}

// The window that owns the clipboard: unmapped, input-only, made once on the toolkit's connection.
bool Ready(Owner& o) {
  if (o.window) return true;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  o.display = display;
  o.dpy = GDK_DISPLAY_XDISPLAY(display);
  o.clipboard = XInternAtom(o.dpy, "CLIPBOARD", False);
  o.targets = XInternAtom(o.dpy, "TARGETS", False);
  o.timestamp = XInternAtom(o.dpy, "TIMESTAMP", False);
  o.incr = XInternAtom(o.dpy, "INCR", False);
  o.png = XInternAtom(o.dpy, "image/png", False);
  long maxRequest = XExtendedMaxRequestSize(o.dpy);
  if (maxRequest == 0) maxRequest = XMaxRequestSize(o.dpy);
  o.chunk = std::min(kChunk, static_cast<size_t>(maxRequest) * 4 - 1024);
  XSetWindowAttributes attrs{};
  attrs.event_mask = PropertyChangeMask;  // for ServerTime
  o.window = XCreateWindow(o.dpy, DefaultRootWindow(o.dpy), -10, -10, 1, 1, 0, 0, InputOnly,
                           CopyFromParent, CWEventMask, &attrs);
  if (!o.window) return false;
  gdk_window_add_filter(nullptr, Filter, nullptr);
  return true;
}

}  // namespace

bool X11ClipboardAvailable() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

bool X11OfferOnClipboard(std::shared_ptr<ClipboardOffer> offer) {
  Owner& o = TheOwner();
  if (!offer || !Ready(o)) return false;
  o.time = ServerTime(o);
  Drop(o);
  XSetSelectionOwner(o.dpy, o.clipboard, o.window, o.time);
  if (XGetSelectionOwner(o.dpy, o.clipboard) != o.window) return false;
  o.offer = std::move(offer);
  return true;
}

std::shared_ptr<ClipboardOffer> X11CurrentOffer() { return TheOwner().offer; }

bool X11HoldsClipboard() {
  Owner& o = TheOwner();
  return o.window && o.offer && XGetSelectionOwner(o.dpy, o.clipboard) == o.window;
}

void X11WithdrawFromClipboard() {
  Owner& o = TheOwner();
  if (!o.window) return;
  if (XGetSelectionOwner(o.dpy, o.clipboard) == o.window) {
    XSetSelectionOwner(o.dpy, o.clipboard, None, o.time);
    // The server tells the owner it lost the clipboard even when the owner let go itself: that
    // news is taken off the queue now, or it would come after the next copy and drop it.
    XSync(o.dpy, False);
    XEvent ev;
    while (XCheckIfEvent(o.dpy, &ev, IsOwnClear, reinterpret_cast<XPointer>(&o))) {
    }
  }
  Drop(o);
}

}  // namespace marrowet

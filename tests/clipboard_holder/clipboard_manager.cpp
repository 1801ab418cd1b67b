// A clipboard manager for the tests, the manager's side of the freedesktop convention: it owns
// CLIPBOARD_MANAGER; a program that ends while it owns CLIPBOARD converts CLIPBOARD_MANAGER to
// SAVE_TARGETS (the property, when given, lists the targets to keep); the manager then reads
// those targets from the CLIPBOARD owner (INCR transfers too), takes CLIPBOARD itself, serves what
// it saved, and answers the request (the property, or None when nothing could be saved). A copy
// made by another program replaces what it saved. Prints its window id once it is the manager;
// runs until killed, until another manager takes over, or until its parent goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/prctl.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

Display* dpy;
Window win;
Atom clipboard, manager, saveTargets, targets, multiple, timestamp, incr, deleteAtom, transfer;

struct Saved {
  Atom target = None;
  Atom type = None;
  int format = 8;
  unsigned long items = 0;
  std::string bytes;  // as Xlib hands them: longs for format 32
};
std::vector<Saved> g_saved;

// The next event of this type for the manager's window, read from the connection as it comes.
bool NextEvent(int type, XEvent& event) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (XCheckTypedWindowEvent(dpy, win, type, &event)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 50);
  }
}

size_t UnitSize(int format) { return format == 32 ? sizeof(long) : format / 8; }

// Reads the property off window; false when it does not exist.
bool TakeProperty(Window window, Atom property, bool remove, Saved& out) {
  unsigned char* data = nullptr;
  unsigned long after = 0;
  if (XGetWindowProperty(dpy, window, property, 0, LONG_MAX / 4, remove ? True : False,
                         AnyPropertyType, &out.type, &out.format, &out.items, &after,
                         &data) != Success) {
    return false;
  }
  if (data) {
    out.bytes.assign(reinterpret_cast<char*>(data), out.items * UnitSize(out.format));
    XFree(data);
  }
  return out.type != None;
}

// One target of the CLIPBOARD owner, as a requestor reads it.
bool ReadTarget(Atom target, Time time, Saved& out) {
  XDeleteProperty(dpy, win, transfer);
  XConvertSelection(dpy, clipboard, target, transfer, win, time);
  XEvent event;
  if (!NextEvent(SelectionNotify, event) || event.xselection.property == None) return false;
  if (!TakeProperty(win, transfer, true, out)) return false;
  out.target = target;
  if (out.type != incr) return true;
  // INCR: the owner sends the data in parts, each once the last is deleted, and ends with an
  // empty one. A notice for a property already taken finds none and is passed over.
  std::string whole;
  for (;;) {
    if (!NextEvent(PropertyNotify, event)) return false;
    if (event.xproperty.atom != transfer || event.xproperty.state != PropertyNewValue) continue;
    Saved part;
    if (!TakeProperty(win, transfer, true, part)) continue;
    if (part.items == 0) {
      out.type = part.type;
      out.format = part.format;
      out.bytes = whole;
      out.items = whole.size() / UnitSize(part.format);
      return true;
    }
    whole += part.bytes;
  }
}

void Answer(const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
  XFlush(dpy);
}

void SetAtoms(const XSelectionRequestEvent& request, Atom property, std::vector<Atom> atoms) {
  std::vector<long> values(atoms.begin(), atoms.end());
  XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void SaveTargets(const XSelectionRequestEvent& request) {
  std::vector<Atom> wanted;
  Saved listed;
  const bool given =
      request.property != None && TakeProperty(request.requestor, request.property, false, listed);
  if (given || ReadTarget(targets, request.time, listed)) {
    const long* atoms = reinterpret_cast<const long*>(listed.bytes.data());
    for (unsigned long i = 0; listed.format == 32 && i < listed.items; ++i) {
      const Atom a = static_cast<Atom>(atoms[i]);
      if (a != targets && a != multiple && a != timestamp && a != saveTargets && a != deleteAtom)
        wanted.push_back(a);
    }
  }
  std::vector<Saved> saved;
  for (Atom target : wanted) {
    Saved one;
    if (ReadTarget(target, request.time, one)) saved.push_back(one);
  }
  if (!saved.empty()) {
    g_saved = saved;
    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
  }
  const bool owns = XGetSelectionOwner(dpy, clipboard) == win;
  Answer(request, owns && !saved.empty() ? request.property : None);
}

void Serve(const XSelectionRequestEvent& request) {
  const Atom property = request.property != None ? request.property : request.target;
  if (request.selection == manager) {
    if (request.target == targets) {
      SetAtoms(request, property, {targets, saveTargets});
      return Answer(request, property);
    }
    if (request.target == saveTargets) return SaveTargets(request);
    return Answer(request, None);
  }
  if (request.target == targets) {
    std::vector<Atom> atoms{targets};
    for (const Saved& s : g_saved) atoms.push_back(s.target);
    SetAtoms(request, property, atoms);
    return Answer(request, property);
  }
  for (const Saved& s : g_saved) {
    if (s.target != request.target) continue;
    XChangeProperty(dpy, request.requestor, property, s.type, s.format, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(s.bytes.data()),
                    static_cast<int>(s.items));
    return Answer(request, property);
  }
  Answer(request, None);
}

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  dpy = XOpenDisplay(nullptr);
  if (!dpy) return 1;
  clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  manager = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
  saveTargets = XInternAtom(dpy, "SAVE_TARGETS", False);
  targets = XInternAtom(dpy, "TARGETS", False);
  multiple = XInternAtom(dpy, "MULTIPLE", False);
  timestamp = XInternAtom(dpy, "TIMESTAMP", False);
  incr = XInternAtom(dpy, "INCR", False);
  deleteAtom = XInternAtom(dpy, "DELETE", False);
  transfer = XInternAtom(dpy, "_TEST_MANAGER_TRANSFER", False);
  win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, win, PropertyChangeMask);
  XSetSelectionOwner(dpy, manager, win, CurrentTime);
  if (XGetSelectionOwner(dpy, manager) != win) return 3;
  std::printf("%lu\n", win);
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type == SelectionRequest) {
      Serve(event.xselectionrequest);
    } else if (event.type == SelectionClear) {
      if (event.xselectionclear.selection == manager) return 0;
      g_saved.clear();  // another program's copy
    }
  }
}

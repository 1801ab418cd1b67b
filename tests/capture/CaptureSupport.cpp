/*
 * Starts and stops the helper processes (capture_target, Xvfb, openbox) with posix_spawnp and
 * learns from a pipe when each is ready. Questions about windows, stacking, focus and grabs go
 * through one display connection that is opened on first use and kept, while PointerGrab and
 * XConnection open connections of their own. Pictures from the server, from XFixes and from
 * ImageMagick's import become wxImages, and FirstDifference compares them by RGB only.
 */
#include "CaptureSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "TargetPattern.h"
#include "TestSupport.h"

// Handed to posix_spawnp, so every child sees the test's own environment, DISPLAY included.
extern char** environ;

namespace capture_test {
namespace {

// Opened on the first call and never closed; every query below shares it, and it is null when no
// server can be reached.
Display* TestDisplay() {
  static Display* dpy = XOpenDisplay(nullptr);
  return dpy;
}

// Returns the child's pid, or -1 when it cannot be started; with stdoutFd >= 0 that descriptor
// becomes the child's standard output. args points into argv's strings, which outlive the call.
int Spawn(const std::vector<std::string>& argv, int stdoutFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A pid of 0 or less means nothing was started; otherwise the child is sent SIGTERM and reaped,
// and waitpid blocks until it has exited.
void Stop(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// pred is tried before the deadline is checked, so it runs at least once; after that it is tried
// every 10 ms, about 50 times in 500 ms.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// If the pipe fails, m_pid stays -1 and ok() is false; if the line does not parse, m_top stays 0
// while the process runs on until the destructor stops it.
Target::Target(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::vector<std::string> argv = {testing_support::ProgramDir() + "/capture_target"};
  argv.insert(argv.end(), args.begin(), args.end());
  m_pid = Spawn(argv, fds[1]);
  ::close(fds[1]);
  std::string buffer;
  const std::string line = m_pid > 0 ? testing_support::ReadLine(fds[0], buffer, 10000) : "";
  ::close(fds[0]);
  unsigned long top = 0, child = 0;
  // Both numbers must be read; a line with only one of them leaves the target not ok().
  if (std::sscanf(line.c_str(), "READY %lu %lu", &top, &child) == 2) {
    m_top = top;
    m_child = child;
  }
}

Target::~Target() { Stop(m_pid); }

PrivateXServer::PrivateXServer(const std::vector<std::string>& extraArgs) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // The server writes its display number to the descriptor it is given once it accepts clients.
  std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                   "-screen",   "0",          "1024x768x24",
                                   "-nolisten", "tcp",        "-noreset"};
  // Extra arguments come after the defaults; -noreset keeps the server from resetting when its
  // last client goes.
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  m_pid = Spawn(argv, -1);
  ::close(fds[1]);
  std::string buffer;
  const std::string number = m_pid > 0 ? testing_support::ReadLine(fds[0], buffer, 30000) : "";
  ::close(fds[0]);
  // m_name stays empty, and ok() false, when no display number was read.
  if (!number.empty()) m_name = ":" + number;
}

PrivateXServer::~PrivateXServer() { Stop(m_pid); }

// A null name makes Xlib use DISPLAY.
XConnection::XConnection(const std::string& name)
    : m_pDisplay(XOpenDisplay(name.empty() ? nullptr : name.c_str())) {}

XConnection::~XConnection() {
  if (m_pDisplay) XCloseDisplay(m_pDisplay);
}

bool XConnection::HasExtension(const char* name) const {
  int opcode = 0, event = 0, error = 0;
  // False without a connection; the opcode and codes it reports are not used.
  return m_pDisplay && XQueryExtension(m_pDisplay, name, &opcode, &event, &error);
}

void RaiseWithoutManager(const XConnection& connection, unsigned long window) {
  XRaiseWindow(connection.get(), window);
  // XSync returns only once the server has handled the raise.
  XSync(connection.get(), False);
}

// A connection apart from the shared one, so that to PointerGrabbedElsewhere the grab is another
// client's; closing it in the destructor lets the grab go.
PointerGrab::PointerGrab() {
  Display* dpy = XOpenDisplay(nullptr);
  m_pDisplay = dpy;
  if (!dpy) return;
  m_bGrabbed = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync,
                            GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  // The grab is in force before the constructor returns.
  XSync(dpy, False);
}

PointerGrab::~PointerGrab() {
  if (auto* dpy = static_cast<Display*>(m_pDisplay)) XCloseDisplay(dpy);
}

namespace {

// Whether a window mapped now is taken over by a window manager (reparented into its frame).
bool NewWindowIsManaged(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  XSetWindowAttributes attrs{};
  attrs.event_mask = StructureNotifyMask;
  // StructureNotifyMask on the probe brings its ReparentNotify events to this connection.
  const Window probe = XCreateWindow(dpy, root, 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWEventMask, &attrs);
  XMapWindow(dpy, probe);
  XFlush(dpy);
  bool managed = false;
  // WaitUntil's result is not needed; managed says whether a ReparentNotify to a parent other than
  // the root came within 500 ms.
  WaitUntil(
      [&] {
        XEvent ev;
        while (XCheckWindowEvent(dpy, probe, StructureNotifyMask, &ev)) {
          if (ev.type == ReparentNotify && ev.xreparent.parent != root) managed = true;
        }
        return managed;
      },
      std::chrono::milliseconds(500));
  // The probe goes at once, so that no window is left on the screen.
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  return managed;
}

// Built only as the static in EnsureWindowManager, so once per program, and stopped at program
// exit; pid stays -1 when another manager already ran.
struct OpenboxProcess {
  int pid = -1;
  bool running = false;
  OpenboxProcess() {
    Display* dpy = TestDisplay();
    if (!dpy) return;
    if (NewWindowIsManaged(dpy)) {  // someone else's manager runs there
      running = true;
      return;
    }
    pid = Spawn({"openbox", "--sm-disable"}, -1);
    // It announces itself before it takes over new windows; a window it frames tells.
    running =
        pid > 0 && WaitUntil([&] { return NewWindowIsManaged(dpy); }, std::chrono::seconds(10));
  }
  ~OpenboxProcess() { Stop(pid); }
};

}  // namespace

bool EnsureWindowManager() {
  static OpenboxProcess openbox;
  return openbox.running;
}

// std::system runs the line through the shell; any non-zero status, failure to run included, gives
// false.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool Xdotool(const std::string& args) { return Run("xdotool " + args); }

// The origin is the window's (0, 0) translated to the root, the size its own without border; an
// empty rectangle when its attributes cannot be read.
wxRect RootRect(unsigned long window) {
  Display* dpy = TestDisplay();
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return wxRect();
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, window, attrs.root, 0, 0, &x, &y, &child);
  return wxRect(x, y, attrs.width, attrs.height);
}

// Climbs parents until the parent is the root: a program's window W in a frame F whose parent is
// the root gives F. The root gives itself, and a failed XQueryTree gives 0.
unsigned long OutermostOf(unsigned long window) {
  Display* dpy = TestDisplay();
  Window current = window;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, current, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (current == root || parent == root) return current;
    current = parent;
  }
}

// XQueryTree lists the root's children bottom first, so a later position is higher; the tests
// compare positions this way.
std::vector<unsigned long> StackingOrder() {
  Display* dpy = TestDisplay();
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  std::vector<unsigned long> order;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    order.assign(children, children + count);
    if (children) XFree(children);
  }
  return order;
}

unsigned long FocusOwner() {
  Display* dpy = TestDisplay();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // None and PointerRoot are passed on as they are; any other window is given as its child of the
  // root.
  if (focus == None || focus == PointerRoot) return focus;
  return OutermostOf(focus);
}

// A grab with no events, let go at once when it succeeds; only AlreadyGrabbed counts, so other
// refusals such as a frozen grab give false.
bool PointerGrabbedElsewhere() {
  Display* dpy = TestDisplay();
  const int r = XGrabPointer(dpy, DefaultRootWindow(dpy), False, 0, GrabModeAsync, GrabModeAsync,
                             None, None, CurrentTime);
  if (r == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
  XSync(dpy, False);
  return r == AlreadyGrabbed;
}

bool KeyboardGrabbedElsewhere() {
  Display* dpy = TestDisplay();
  const int r =
      XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  XSync(dpy, False);
  return r == AlreadyGrabbed;
}

// Each XFixes pixel holds alpha, red, green and blue in its low 32 bits, taken apart below; the
// hot spot goes into the cursor options.
wxImage CurrentCursor() {
  XFixesCursorImage* cursor = XFixesGetCursorImage(TestDisplay());
  if (!cursor) return wxImage();
  wxImage out(cursor->width, cursor->height);
  out.SetAlpha();
  for (int y = 0; y < cursor->height; ++y) {
    for (int x = 0; x < cursor->width; ++x) {
      const unsigned long p = cursor->pixels[y * cursor->width + x];
      out.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
      out.SetAlpha(x, y, (p >> 24) & 0xff);
    }
  }
  out.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, cursor->xhot);
  out.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, cursor->yhot);
  XFree(cursor);
  return out;
}

// Reads each pixel as 0xRRGGBB, the layout of a 24-bit TrueColor screen; an empty image when
// XGetImage gives nothing.
wxImage ScreenPixels(const wxRect& rect) {
  Display* dpy = TestDisplay();
  XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), rect.x, rect.y, rect.width, rect.height,
                         AllPlanes, ZPixmap);
  if (!xi) return wxImage();
  wxImage out(rect.width, rect.height);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned long p = XGetPixel(xi, x, y);
      out.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
  }
  XDestroyImage(xi);
  return out;
}

// The file mkstemp made is closed but kept for import to write to, and removed however import
// ends; an empty image when import fails.
wxImage ImportWindow(unsigned long window) {
  char name[] = "/tmp/capture-import-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return wxImage();
  ::close(fd);
  std::ostringstream cmd;
  cmd << "import -silent -window " << window << " -depth 8 ppm:" << name;
  wxImage picture;
  if (Run(cmd.str())) {
    // Image handlers are registered only on first need.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNM)) wxInitAllImageHandlers();
    picture.LoadFile(name, wxBITMAP_TYPE_PNM);
  }
  ::unlink(name);
  return picture;
}

// Offset by rect's origin: for wxRect(50, 30, 150, 120), pixel (0, 0) is the pattern's (50, 30).
wxImage Pattern(const wxRect& rect) {
  wxImage out(rect.width, rect.height);
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      const unsigned int p = capture_target::PatternRgb(rect.x + x, rect.y + y);
      out.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
    }
  }
  return out;
}

// 0x808000 gives red 0x80, green 0x80, blue 0.
wxImage Solid(int w, int h, unsigned int rgb) {
  wxImage out(w, h);
  out.SetRGB(wxRect(0, 0, w, h), (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
  return out;
}

bool SamePixels(const wxImage& a, const wxImage& b) { return FirstDifference(a, b).empty(); }

// Empty when both pictures are the same; alpha is ignored, a size mismatch is reported before any
// pixel, and pixels are scanned row by row, so the first is in reading order, as in "pixel (3, 0):
// 255,0,0 against 0,0,255".
std::string FirstDifference(const wxImage& a, const wxImage& b) {
  std::ostringstream out;
  if (!a.IsOk() || !b.IsOk()) return "a picture is missing";
  if (a.GetSize() != b.GetSize()) {
    out << "sizes " << a.GetWidth() << "x" << a.GetHeight() << " and " << b.GetWidth() << "x"
        << b.GetHeight();
    return out.str();
  }
  for (int y = 0; y < a.GetHeight(); ++y) {
    for (int x = 0; x < a.GetWidth(); ++x) {
      if (a.GetRed(x, y) != b.GetRed(x, y) || a.GetGreen(x, y) != b.GetGreen(x, y) ||
          a.GetBlue(x, y) != b.GetBlue(x, y)) {
        out << "pixel (" << x << ", " << y << "): " << int(a.GetRed(x, y)) << ","
            << int(a.GetGreen(x, y)) << "," << int(a.GetBlue(x, y)) << " against "
            << int(b.GetRed(x, y)) << "," << int(b.GetGreen(x, y)) << "," << int(b.GetBlue(x, y));
        return out.str();
      }
    }
  }
  return std::string();
}

}  // namespace capture_test

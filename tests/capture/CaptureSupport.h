#pragma once
// Real X clients and outside tools for the capture tests: target windows in processes of their
// own, a window manager, xdotool, ImageMagick's import, and questions put to the X server
// through a connection of the test's own.
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <string>
#include <vector>

struct _XDisplay;

namespace capture_test {

// A capture_target process; killed when the object goes.
class Target {
 public:
  // args as capture_target takes them; waits until its window is mapped.
  explicit Target(const std::vector<std::string>& args);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  bool ok() const { return m_top != 0; }
  unsigned long top() const { return m_top; }
  unsigned long child() const { return m_child; }

 private:
  int m_pid = -1;
  unsigned long m_top = 0;
  unsigned long m_child = 0;
};

// An Xvfb server of the test's own (1024 x 768, 24 bits) started with extra arguments, such as
// "-extension MIT-SHM" for a server without shared memory; stopped when the object goes.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::vector<std::string>& extraArgs);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  bool ok() const { return !m_name.empty(); }
  const std::string& name() const { return m_name; }  // ":N"

 private:
  int m_pid = -1;
  std::string m_name;
};

// A connection of the test's own to an X server (DISPLAY when name is empty); closed when the
// object goes.
class XConnection {
 public:
  explicit XConnection(const std::string& name = std::string());
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  _XDisplay* get() const { return m_pDisplay; }
  bool HasExtension(const char* name) const;

 private:
  _XDisplay* m_pDisplay = nullptr;
};

// XRaiseWindow through connection, as a program asks for its own window.
void RaiseWithoutManager(const XConnection& connection, unsigned long window);

// Holds the pointer grabbed through a connection of its own, as a program with an open menu does,
// until the object goes.
class PointerGrab {
 public:
  PointerGrab();
  ~PointerGrab();
  PointerGrab(const PointerGrab&) = delete;
  PointerGrab& operator=(const PointerGrab&) = delete;
  bool ok() const { return m_bGrabbed; }

 private:
  void* m_pDisplay = nullptr;
  bool m_bGrabbed = false;
};

// Starts openbox on the test display, once per test program, unless a window manager runs there
// already (focus and activation need one); true once it manages new windows. It stays until the
// program ends.
bool EnsureWindowManager();

// Runs a shell command line; true when it exits with 0.
bool Run(const std::string& command);
// xdotool with the given arguments.
bool Xdotool(const std::string& args);

// The window's rectangle in root coordinates.
wxRect RootRect(unsigned long window);
// The child of the root window holding window (the window manager's frame, if any).
unsigned long OutermostOf(unsigned long window);
// The children of the root window from bottom to top.
std::vector<unsigned long> StackingOrder();
// The window that has the input focus, as its child of the root.
unsigned long FocusOwner();
// Whether another client holds the pointer or the keyboard grabbed (probed with a grab of the
// test's own that is let go at once).
bool PointerGrabbedElsewhere();
bool KeyboardGrabbedElsewhere();

// The pointer's picture as the server shows it now (with alpha), its hot spot in the cursor
// options.
wxImage CurrentCursor();

// What the screen shows in rect, read directly.
wxImage ScreenPixels(const wxRect& rect);
// ImageMagick's picture of the window (import -window id).
wxImage ImportWindow(unsigned long window);
// The target's pattern, or its part inside rect (in the window's coordinates).
wxImage Pattern(const wxRect& rect);
wxImage Solid(int w, int h, unsigned int rgb);

bool SamePixels(const wxImage& a, const wxImage& b);
// A one-line description of the first difference, for failure messages.
std::string FirstDifference(const wxImage& a, const wxImage& b);

}  // namespace capture_test

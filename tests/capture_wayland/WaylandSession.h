#pragma once
// A private Wayland desktop for the tests: a headless weston compositor and a D-Bus session bus,
// both in folders of the test's own, started before the toolkit and stopped at the end. The
// environment points the program at them (WAYLAND_DISPLAY, GDK_BACKEND=wayland, no DISPLAY).
#include <string>
#include <vector>

namespace wayland_test {

class WaylandSession {
 public:
  WaylandSession();
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // Empty when everything runs, else what failed.
  const std::string& error() const { return m_error; }
  // The system's temporary folder as the program sees it (TMPDIR), inside the session's folder.
  std::string tempDir() const { return m_base + "/tmp"; }
  // A folder outside the temporary one, where a desktop keeps the screenshots it takes.
  std::string picturesDir() const { return m_base + "/pictures"; }

 private:
  std::string m_base;
  std::string m_error;
  int m_weston = -1;
  int m_bus = -1;
};

// A portal_stub process (see portal_stub.cpp) with the given arguments, owning the portal's name
// once ready(); killed when the object goes.
class PortalStub {
 public:
  explicit PortalStub(const std::vector<std::string>& args);
  ~PortalStub();
  PortalStub(const PortalStub&) = delete;
  PortalStub& operator=(const PortalStub&) = delete;
  bool ready() const { return m_bReady; }
  // Tells the stub to send its response (now, or as soon as the call comes).
  void Answer();
  // Waits until the stub has taken a call (and printed it); false after timeoutMs.
  bool WaitForCall(int timeoutMs);
  // Ends the stub without a response; waits until it is gone.
  void Quit();
  // The lines "CALL ..." the stub printed so far.
  std::vector<std::string> Calls();

 private:
  std::string ReadLine(int timeoutMs);
  int m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_bReady = false;
};

}  // namespace wayland_test

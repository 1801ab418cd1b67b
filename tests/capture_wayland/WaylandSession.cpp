/*
 * Provides a private Wayland desktop for the tests and a way to drive the portal_stub process.
 * WaylandSession's constructor makes a temporary base folder, starts a headless weston and waits
 * for its socket, then starts a private dbus-daemon, reads its address and points the environment
 * at both; any failure sets m_error and returns early. The destructor stops both processes and
 * removes the folder. PortalStub spawns portal_stub with its standard input and output on pipes,
 * waits for its READY line, sends it "answer" or "quit" and reads back its "CALL " lines.
 */
#include "WaylandSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"

namespace wayland_test {
namespace {

// Starts argv with its input and output on the given descriptors (-1: inherited). The process
// ends with the test program, however that ends.
int Spawn(const std::vector<std::string>& argv, int in, int out, int err = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork so the child can tell whether the parent died before the death signal
  // was armed.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // A failed fork returns -1, which callers take as "not started".
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(1);
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void Stop(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

bool WaitForFile(const std::string& path, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

WaylandSession::WaylandSession() {
  // mkdtemp fills in the Xs in place, so the template must be a writable array.
  char base[] = "/tmp/pellum-wayland-XXXXXX";
  if (!::mkdtemp(base)) {
    m_error = "no temporary folder";
    return;
  }
  m_base = base;
  const std::string runtime = m_base + "/runtime";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::filesystem::create_directories(tempDir());
  std::filesystem::create_directories(picturesDir());
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("TMPDIR", tempDir().c_str(), 1);

  const int log = ::open((m_base + "/weston.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  m_weston = Spawn({"weston", "--backend=headless-backend.so", "--socket=wayland-test",
                    "--idle-time=0", "--no-config", "--width=1280", "--height=800"},
                   -1, log, log);
  if (log >= 0) ::close(log);
  // Weston creates the socket named by --socket in the runtime folder, so its appearance means it
  // accepts clients.
  if (m_weston < 0 || !WaitForFile(runtime + "/wayland-test", std::chrono::seconds(30))) {
    m_error = "weston did not start (see " + m_base + "/weston.log)";
    return;
  }

  // A bus of its own that activates nothing: a portal is there only when a test starts one.
  const std::string config = m_base + "/bus.conf";
  // The bus listens in the base folder and has no service files, so nothing on it is activated on
  // demand.
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << m_base
                        << "</listen><policy context='default'><allow send_destination='*' "
                           "eavesdrop='true'/><allow eavesdrop='true'/><allow own='*'/>"
                           "</policy></busconfig>\n";
  int fds[2];
  if (::pipe(fds) != 0) {
    m_error = "no pipe";
    return;
  }
  const int busLog = ::open((m_base + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // --print-address=1 writes the bus address to descriptor 1, which is the pipe's write end here.
  m_bus = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"}, -1,
                fds[1], busLog);
  if (busLog >= 0) ::close(busLog);
  ::close(fds[1]);
  std::string buffer;
  // Empty after 30 seconds without a line, which counts as a failed start below.
  const std::string address = testing_support::ReadLine(fds[0], buffer, 30000);
  ::close(fds[0]);
  if (m_bus < 0 || address.empty()) {
    m_error = "dbus-daemon did not start";
    return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  ::setenv("GDK_BACKEND", "wayland", 1);
  ::unsetenv("DISPLAY");
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

WaylandSession::~WaylandSession() {
  Stop(m_bus);
  Stop(m_weston);
  // Empty when mkdtemp failed, leaving nothing to remove.
  if (!m_base.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_base, ec);
  }
}

PortalStub::PortalStub(const std::vector<std::string>& args) {
  int in[2], out[2];
  // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies onto 0 and 1 do not carry
  // the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {testing_support::ProgramDir() + "/portal_stub"};
  argv.insert(argv.end(), args.begin(), args.end());
  m_pid = Spawn(argv, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  m_in = in[1];
  m_out = out[0];
  m_bReady = m_pid > 0 && ReadLine(30000) == "READY";
}

PortalStub::~PortalStub() {
  if (m_in >= 0) ::close(m_in);
  if (m_out >= 0) ::close(m_out);
  Stop(m_pid);
}

void PortalStub::Answer() {
  if (m_in >= 0 && ::write(m_in, "answer\n", 7) != 7) return;
}

void PortalStub::Quit() {
  if (m_in >= 0 && ::write(m_in, "quit\n", 5) != 5) return;
  // Reaping here and clearing m_pid stops the destructor from signalling and waiting again.
  if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

bool PortalStub::WaitForCall(int timeoutMs) {
  // Lines before the first "CALL " are dropped, and the call line itself is consumed, so Calls
  // will not see it afterwards.
  for (std::string line = ReadLine(timeoutMs); !line.empty(); line = ReadLine(timeoutMs)) {
    if (line.rfind("CALL ", 0) == 0) return true;
  }
  return false;
}

std::vector<std::string> PortalStub::Calls() {
  std::vector<std::string> calls;
  // A zero timeout collects only lines already available and stops at the first empty read.
  for (std::string line = ReadLine(0); !line.empty(); line = ReadLine(0)) {
    if (line.rfind("CALL ", 0) == 0) calls.push_back(line);
  }
  return calls;
}

std::string PortalStub::ReadLine(int timeoutMs) {
  return testing_support::ReadLine(m_out, m_buffer, timeoutMs);
}

}  // namespace wayland_test

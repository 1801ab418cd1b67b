/*
 * Runs a private X (Xvfb) or Wayland (headless sway) server for the clipboard tests, with a
 * runtime folder and a log file in the test's temporary folder. The constructor starts one server
 * by kind and sets the process environment so that every later command-line tool and spawned
 * process reaches it; ok() turns true only once the server has come up. Copy helpers are spawned
 * as long-running children so they keep serving their text, and StopAll ends them before the
 * server. Output runs paste and list commands under a timeout.
 */
#include "ClipboardDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace clipboard_test {

// The predicate is tried before the deadline is checked, so it runs at least once even with a zero
// timeout. Between tries it sleeps 10 ms.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// argv borrows the strings in args, which outlive the call. posix_spawnp searches PATH. A stream
// given as -1 is inherited unchanged, and a failed spawn yields -1.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool Ended(pid_t pid) {
  int status;
  // True only for the call that reaps the child. Once reaped, waitpid fails and this returns
  // false, so callers must remember the result.
  return waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(pid_t pid) {
  if (pid <= 0 || Ended(pid)) return;
  kill(pid, SIGTERM);
  // SIGTERM, then up to 10 s of polling, then SIGKILL and a blocking wait so no zombie stays.
  if (!WaitUntil([&] { return Ended(pid); }, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

std::string Output(const std::string& command) {
  // timeout kills a command that is still running after 20 s, and stderr is dropped so only stdout
  // is compared.
  return testing_support::CommandOutput("timeout 20 " + command + " 2>/dev/null");
}

Desktop::Desktop(const std::string& kind) : m_kind(kind) {
  // The runtime folder is made private (0700) and set for the whole process, since the servers and
  // the clients below look for their sockets there.
  m_runtime = (m_dir.path() / "runtime").string();
  std::filesystem::create_directories(m_runtime);
  ::chmod(m_runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  // The server and all copy helpers write their stdout and stderr into this one log.
  m_log = ::open((m_dir.path() / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (kind == "x11")
    StartXvfb();
  else
    StartSway();
}

Desktop::~Desktop() {
  StopAll();
  if (m_log >= 0) ::close(m_log);
}

void Desktop::StopAll() {
  for (pid_t pid : m_copiers) Stop(pid);
  m_copiers.clear();
  StopServer();
}

void Desktop::StopServer() {
  Stop(m_server);
  // Reset so a later StopAll finds nothing to stop, because Stop returns at once for -1.
  m_server = -1;
}

std::string Desktop::PastePng() const {
  return Output(m_kind == "x11" ? "xclip -o -selection clipboard -t image/png"
                                : "wl-paste --no-newline -t image/png");
}

std::string Desktop::PasteText() const {
  return Output(m_kind == "x11" ? "xclip -o -selection clipboard" : "wl-paste --no-newline");
}

std::string Desktop::Offered() const {
  return Output(m_kind == "x11" ? "xclip -o -selection clipboard -t TARGETS" : "wl-paste -l");
}

void Desktop::CopyText(const std::string& text) {
  const std::string file = (m_dir.path() / "text.txt").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is opened for reading.
  std::ofstream(file) << text;
  const int in = ::open(file.c_str(), O_RDONLY);
  // -quiet and --foreground keep the copier in the foreground, so the recorded pid is the process
  // serving the text and Stop ends it.
  const pid_t pid = m_kind == "x11" ? Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                            in, m_log, m_log)
                                    : Spawn({"wl-copy", "--foreground"}, in, m_log, m_log);
  ::close(in);
  // A failed spawn is recorded as -1, which Stop skips.
  m_copiers.push_back(pid);
}

void Desktop::StartXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // With -displayfd, Xvfb picks a free display and writes its number into the pipe.
  m_server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen",
                    "0", "640x480x24"},
                   -1, m_log, m_log);
  ::close(fds[1]);
  std::string buffer;
  const std::string number = testing_support::ReadLine(fds[0], buffer, 30000);
  ::close(fds[0]);
  // On failure m_ok stays false, and any started server is still stopped by the destructor.
  if (m_server <= 0 || number.empty()) return;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  m_ok = WaitUntil([] {
    return testing_support::CommandOutput(
               "xclip -o -selection clipboard -t TARGETS 2>/dev/null; echo up")
               .find("up") != std::string::npos;
  });
}

// sway will not run as root: there it runs as nobody, in a runtime folder of nobody's (root
// reaches its sockets all the same).
void Desktop::StartSway() {
  const std::string config = (m_dir.path() / "sway.conf").string();
  std::ofstream(config) << "xwayland disable\n";
  std::vector<std::string> args;
  if (::getuid() == 0) {
    // If the runtime folder cannot be handed over, the server is not started and m_ok stays false.
    // The 0755 lets the unprivileged compositor reach the config in the test folder.
    if (::chown(m_runtime.c_str(), 65534, 65534) != 0) return;
    ::chmod(m_dir.path().c_str(), 0755);
    args = {"setpriv",        "--reuid=65534", "--regid=65534",
            "--clear-groups", "env",           "HOME=" + m_dir.path().string()};
  }
  // Appended after the setpriv prefix when running as root, or alone otherwise.
  for (const char* a : {"sway", "-c"}) args.push_back(a);
  args.push_back(config);
  ::setenv("WLR_BACKENDS", "headless", 1);
  ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
  ::setenv("WLR_RENDERER", "pixman", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("SWAYSOCK");
  m_server = Spawn(args, -1, m_log, m_log);
  std::string socket, ipc;
  // Scans the runtime folder until both sockets exist. A name containing '.' is skipped, so of
  // wayland-1 and wayland-1.lock only wayland-1 is taken.
  if (!WaitUntil([&] {
        for (const auto& e : std::filesystem::directory_iterator(m_runtime)) {
          const std::string leaf = e.path().filename().string();
          if (leaf.rfind("wayland-", 0) == 0 && leaf.find('.') == std::string::npos) {
            socket = leaf;
          } else if (leaf.rfind("sway-ipc.", 0) == 0) {
            ipc = e.path().string();
          }
        }
        return !socket.empty() && !ipc.empty();
      })) {
    // On timeout m_ok stays false; the spawned compositor is stopped later by the destructor.
    return;
  }
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  // swaymsg finds the compositor by this.
  ::setenv("SWAYSOCK", ipc.c_str(), 1);
  m_ok = true;
}

}  // namespace clipboard_test

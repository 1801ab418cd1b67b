// The clipboard holder (`pellum --keep-clipboard x11|wayland`), started as pellum starts it at its
// end with the PNG on its standard input, on an X display and on a Wayland compositor that the test
// runs privately: other programs paste the very bytes, the holder ends once another program copies
// or the session ends, and a new holder ends the one before, so that at most one runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

extern char** environ;

namespace {

using testing_support::TempDir;

bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

pid_t Spawn(const std::vector<std::string>& args, int in = -1, int out = -1, int err = -1) {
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
  return waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(pid_t pid) {
  if (pid <= 0 || Ended(pid)) return;
  kill(pid, SIGTERM);
  if (!WaitUntil([&] { return Ended(pid); }, std::chrono::seconds(10))) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// What a command prints; a command that hangs is ended (and fails the test) instead of blocking it.
std::string Output(const std::string& command) {
  return testing_support::CommandOutput("timeout 20 " + command + " 2>/dev/null");
}

std::string NoisePng(const TempDir& dir, const std::string& leaf, int seed) {
  const std::string path = (dir.path() / leaf).string();
  const std::string command = "convert -size 300x200 -seed " + std::to_string(seed) +
                              " plasma:fractal '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::string();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private desktop of one kind, its server stopped at the end; the environment names it (and a
// runtime folder of its own) while it lives.
class Desktop {
 public:
  explicit Desktop(const std::string& kind) : m_kind(kind) {
    m_runtime = (m_dir.path() / "runtime").string();
    std::filesystem::create_directories(m_runtime);
    ::chmod(m_runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    m_log = ::open((m_dir.path() / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (kind == "x11")
      StartXvfb();
    else
      StartSway();
  }
  ~Desktop() {
    for (pid_t pid : m_copiers) Stop(pid);
    StopServer();
    if (m_log >= 0) ::close(m_log);
  }
  bool ok() const { return m_ok; }
  const std::string& kind() const { return m_kind; }
  const TempDir& dir() const { return m_dir; }

  void StopServer() {
    Stop(m_server);
    m_server = -1;
  }

  std::string PastePng() const {
    return Output(m_kind == "x11" ? "xclip -o -selection clipboard -t image/png"
                                  : "wl-paste --no-newline -t image/png");
  }
  std::string PasteText() const {
    return Output(m_kind == "x11" ? "xclip -o -selection clipboard" : "wl-paste --no-newline");
  }
  // Another program copies text and keeps serving it until the session ends.
  void CopyText(const std::string& text) {
    const std::string file = (m_dir.path() / "text.txt").string();
    std::ofstream(file) << text;
    const int in = ::open(file.c_str(), O_RDONLY);
    const pid_t pid = m_kind == "x11" ? Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i"},
                                              in, m_log, m_log)
                                      : Spawn({"wl-copy", "--foreground"}, in, m_log, m_log);
    ::close(in);
    m_copiers.push_back(pid);
  }

 private:
  void StartXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    m_server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen",
                      "0", "640x480x24"},
                     -1, m_log, m_log);
    ::close(fds[1]);
    std::string buffer;
    const std::string number = testing_support::ReadLine(fds[0], buffer, 30000);
    ::close(fds[0]);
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
  // reaches its socket all the same).
  void StartSway() {
    const std::string config = (m_dir.path() / "sway.conf").string();
    std::ofstream(config) << "xwayland disable\n";
    std::vector<std::string> args;
    if (::getuid() == 0) {
      if (::chown(m_runtime.c_str(), 65534, 65534) != 0) return;
      ::chmod(m_dir.path().c_str(), 0755);
      args = {"setpriv",        "--reuid=65534", "--regid=65534",
              "--clear-groups", "env",           "HOME=" + m_dir.path().string()};
    }
    for (const char* a : {"sway", "-c"}) args.push_back(a);
    args.push_back(config);
    ::setenv("WLR_BACKENDS", "headless", 1);
    ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
    ::setenv("WLR_RENDERER", "pixman", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    m_server = Spawn(args, -1, m_log, m_log);
    std::string socket;
    if (!WaitUntil([&] {
          for (const auto& e : std::filesystem::directory_iterator(m_runtime)) {
            const std::string leaf = e.path().filename().string();
            if (leaf.rfind("wayland-", 0) == 0 && leaf.find('.') == std::string::npos) {
              socket = leaf;
              return true;
            }
          }
          return false;
        })) {
      return;
    }
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    m_ok = true;
  }

  std::string m_kind;
  TempDir m_dir;
  std::string m_runtime;
  int m_log = -1;
  pid_t m_server = -1;
  std::vector<pid_t> m_copiers;
  bool m_ok = false;
};

// A holder as pellum starts it: the PNG on its standard input, one byte on its standard output
// once it holds the clipboard.
class Holder {
 public:
  Holder(const std::string& desktop, const std::string& png) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    m_pid = Spawn({PELLUM_PROGRAM, "--keep-clipboard", desktop}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    size_t sent = 0;
    while (m_pid > 0 && sent < png.size()) {
      const ssize_t n = ::write(in[1], png.data() + sent, png.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(in[1]);
    pollfd p{out[0], POLLIN, 0};
    char byte = 0;
    m_bReady = ::poll(&p, 1, 30000) == 1 && ::read(out[0], &byte, 1) == 1;
    ::close(out[0]);
  }
  ~Holder() {
    if (Running()) Stop(m_pid);
  }
  bool ready() const { return m_bReady; }
  bool Running() {
    if (m_pid <= 0 || m_bEnded) return false;
    m_bEnded = Ended(m_pid);
    return !m_bEnded;
  }
  bool EndsSoon() {
    return WaitUntil([&] { return !Running(); });
  }

 private:
  pid_t m_pid = -1;
  bool m_bReady = false;
  bool m_bEnded = false;
};

class ClipboardHolder : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_desktop.ok()) << "the " << GetParam() << " desktop did not start (see "
                                << m_desktop.dir().path() << "/server.log)";
    m_first = NoisePng(m_desktop.dir(), "first.png", 1);
    m_second = NoisePng(m_desktop.dir(), "second.png", 2);
    ASSERT_FALSE(m_first.empty());
    ASSERT_NE(m_first, m_second);
  }
  Desktop m_desktop{GetParam()};
  std::string m_first, m_second;
};

TEST_P(ClipboardHolder, OtherProgramsPasteTheVeryBytesUntilAnotherCopyEndsTheHolder) {
  Holder holder(GetParam(), m_first);
  ASSERT_TRUE(holder.ready());
  EXPECT_EQ(m_desktop.PastePng(), m_first);
  EXPECT_EQ(m_desktop.PastePng(), m_first) << "read twice";
  EXPECT_TRUE(holder.Running());

  m_desktop.CopyText("another copy");
  EXPECT_TRUE(holder.EndsSoon());
  EXPECT_EQ(m_desktop.PasteText(), "another copy");
}

TEST_P(ClipboardHolder, ANewHolderEndsTheOneBeforeSoThatOneRuns) {
  Holder first(GetParam(), m_first);
  ASSERT_TRUE(first.ready());
  Holder second(GetParam(), m_second);
  ASSERT_TRUE(second.ready());
  EXPECT_TRUE(first.EndsSoon());
  EXPECT_TRUE(second.Running());
  EXPECT_EQ(m_desktop.PastePng(), m_second);
  // The third takes over from the second alike.
  Holder third(GetParam(), m_first);
  ASSERT_TRUE(third.ready());
  EXPECT_TRUE(second.EndsSoon());
  EXPECT_EQ(m_desktop.PastePng(), m_first);
}

TEST_P(ClipboardHolder, TheHolderEndsWithTheSession) {
  Holder holder(GetParam(), m_first);
  ASSERT_TRUE(holder.ready());
  ASSERT_EQ(m_desktop.PastePng(), m_first);
  m_desktop.StopServer();
  EXPECT_TRUE(holder.EndsSoon());
}

INSTANTIATE_TEST_SUITE_P(Desktops, ClipboardHolder, testing::Values("x11", "wayland"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "x11" ? "X11" : "Wayland";
                         });

}  // namespace

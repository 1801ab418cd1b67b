// The real program on desktops the test runs privately: a picture copied in pellum (Ctrl+C in its
// focused window) and pellum then closed is still pasted, as the very PNG bytes, by another
// program. With a clipboard manager on X11 the manager keeps it and no holder process stays; on
// Wayland (sway, which offers data-control) one holder keeps it, a second run's copy leaves one
// holder still, and another program's copy ends it. Everything started here is gone at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClipboardDesktop.h"
#include "TestSupport.h"
#include "X11Close.h"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>

namespace {

using clipboard_test::Desktop;
using clipboard_test::Ended;
using clipboard_test::Output;
using clipboard_test::Spawn;
using clipboard_test::Stop;
using clipboard_test::WaitUntil;
using namespace std::chrono_literals;

struct Case {
  const char* desktop;
  bool manager;  // a clipboard manager runs (X11's SAVE_TARGETS convention)
  const char* name;
};

// The live clipboard holders: pellum started with --keep-clipboard, come to the test (the
// subreaper) once the pellum that started them has ended.
std::vector<pid_t> Holders() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid() || state == 'Z') continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    if (args.find("--keep-clipboard") != std::string::npos) found.push_back(std::stoi(leaf));
  }
  return found;
}

unsigned long ClipboardOwner() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False));
  XCloseDisplay(display);
  return owner;
}

class PellumCopyAfterExit : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_desktop.ok()) << "the " << GetParam().desktop << " desktop did not start (see "
                                << m_desktop.dir().path() << "/server.log)";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    if (GetParam().manager) StartManager();
    if (Wayland()) StartKeyboard();
  }

  void TearDown() override {
    Stop(m_pellum);
    for (pid_t holder : Holders()) Stop(holder);
    Stop(m_manager);
    if (m_keyboardInput >= 0) ::close(m_keyboardInput);  // the keyboard ends with its input
    Stop(m_keyboard);
    m_desktop.StopAll();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // Nothing the test started is left behind.
    const std::string left = testing_support::CommandOutput(
        "exec pgrep -a -P " + std::to_string(getpid()) + " 2>/dev/null");
    EXPECT_EQ(left, "");
    std::istringstream pids(left);
    for (pid_t pid; pids >> pid;) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pids.ignore(1 << 16, '\n');
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  bool Wayland() const { return m_desktop.kind() == "wayland"; }

  // The test's own clipboard manager, its window's id read once it owns CLIPBOARD_MANAGER.
  void StartManager() {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    m_manager =
        Spawn({testing_support::ProgramDir() + "/clipboard_manager"}, -1, out[1], m_desktop.log());
    ::close(out[1]);
    std::string buffer;
    const std::string line = testing_support::ReadLine(out[0], buffer, 30000);
    ::close(out[0]);
    ASSERT_FALSE(line.empty()) << "the clipboard manager did not start";
    m_managerWindow = std::stoul(line);
  }

  // A headless compositor has no keyboard, and a program without one is given no serial to set
  // the clipboard with: a virtual keyboard stays for the whole test (wtype reading text it is
  // never sent), and pellum starts once the seat has it.
  void StartKeyboard() {
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    m_keyboard = Spawn({"wtype", "-"}, in[0], m_desktop.log(), m_desktop.log());
    ::close(in[0]);
    m_keyboardInput = in[1];
    ASSERT_TRUE(WaitUntil([] {
      return Output("swaymsg -t get_inputs").find("\"type\": \"keyboard\"") != std::string::npos;
    }));
  }

  std::string Picture(int seed) {
    const std::string path =
        (m_desktop.dir().path() / ("picture" + std::to_string(seed) + ".png")).string();
    // Noise that PNG cannot shrink: large enough that X11 hands it over in INCR parts.
    const std::string command = "convert -size 640x480 -seed " + std::to_string(seed) +
                                " xc:gray +noise Random -depth 8 'PNG24:" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }

  bool SamePixels(const std::string& png, const std::string& picture) {
    const std::string pasted = (m_desktop.dir().path() / "pasted.png").string();
    std::ofstream(pasted, std::ios::binary) << png;
    return std::system(("compare -metric AE '" + pasted + "' '" + picture + "' null: 2>/dev/null")
                           .c_str()) == 0;
  }

  // pellum's window, focused: on X11 its id, on Wayland its process id.
  void StartPellumFocused(const std::string& picture) {
    testing_support::ScopedEnv backend("GDK_BACKEND", m_desktop.kind());
    // No session bus: the toolkit would start one of its own (dbus-launch) that outlives pellum.
    testing_support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                                   "unix:path=" + (m_desktop.dir().path() / "no-bus").string());
    testing_support::ScopedEnv accessibility("NO_AT_BRIDGE", "1");
    m_pellum = Spawn({PELLUM_PROGRAM, picture}, -1, m_desktop.log(), m_desktop.log());
    ASSERT_GT(m_pellum, 0);
    if (Wayland()) {
      // The tree lists the process id of every window and whether it has the focus.
      const std::string focused = (m_desktop.dir().path() / "focused.py").string();
      std::ofstream(focused) << "import json, sys\n"
                                "def walk(n):\n"
                                "    if n.get('focused') and n.get('pid'): print(n['pid'])\n"
                                "    for c in n.get('nodes', []) + n.get('floating_nodes', []):\n"
                                "        walk(c)\n"
                                "walk(json.load(sys.stdin))\n";
      ASSERT_TRUE(WaitUntil(
          [&] {
            return Output("sh -c 'swaymsg -t get_tree | python3 " + focused + "'") ==
                   std::to_string(m_pellum) + "\n";
          },
          60s));
      return;
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::istringstream found(
              Output("xdotool search --onlyvisible --pid " + std::to_string(m_pellum)));
          return static_cast<bool>(found >> m_window);
        },
        60s));
    ASSERT_EQ(std::system(("xdotool windowfocus " + m_window).c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return Output("xdotool getwindowfocus").find(m_window) == 0; }));
  }

  // Ctrl+C in the focused window copies the whole picture once it is open; pressed again until
  // the clipboard offers it.
  void CopyInPellum() {
    const char* ctrlC = Wayland() ? "timeout 20 wtype -M ctrl -k c -m ctrl" : "xdotool key ctrl+c";
    EXPECT_TRUE(WaitUntil(
        [&] {
          return std::system(ctrlC) == 0 &&
                 WaitUntil(
                     [&] { return m_desktop.Offered().find("image/png") != std::string::npos; },
                     5s);
        },
        60s));
  }

  void ClosePellum() {
    if (Wayland()) {
      ASSERT_EQ(std::system(("swaymsg -q '[pid=" + std::to_string(m_pellum) + "] kill'").c_str()),
                0);
    } else {
      ASSERT_TRUE(testing_support::AskToCloseX11(std::stoul(m_window)));
    }
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return waitpid(m_pellum, &status, WNOHANG) == m_pellum; }, 60s));
    m_pellum = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // One run: pellum opens the picture, copies it and is closed; what it offered is pasted after.
  void CopyAndClose(const std::string& picture) {
    ASSERT_FALSE(picture.empty());
    ASSERT_NO_FATAL_FAILURE(StartPellumFocused(picture));
    ASSERT_NO_FATAL_FAILURE(CopyInPellum());
    const std::string offered = m_desktop.PastePng();
    ASSERT_TRUE(SamePixels(offered, picture));
    ASSERT_NO_FATAL_FAILURE(ClosePellum());
    EXPECT_EQ(m_desktop.PastePng(), offered) << "pasted after pellum ended";
    EXPECT_EQ(m_desktop.PastePng(), offered) << "read twice";
  }

  Desktop m_desktop{GetParam().desktop};
  testing_support::TestSettings m_settings;  // pellum's own, named in the environment
  pid_t m_manager = -1;
  unsigned long m_managerWindow = 0;
  pid_t m_keyboard = -1;
  int m_keyboardInput = -1;
  pid_t m_pellum = -1;
  std::string m_window;
};

TEST_P(PellumCopyAfterExit, TheCopyOutlivesPellumUntilAnotherProgramCopies) {
  const bool manager = GetParam().manager;
  const std::string first = Picture(1), second = Picture(2);

  ASSERT_NO_FATAL_FAILURE(CopyAndClose(first));
  if (manager) {
    // The holder handed the picture to the manager and went.
    EXPECT_TRUE(WaitUntil([] { return Holders().empty(); }));
    EXPECT_EQ(ClipboardOwner(), m_managerWindow);
  } else {
    ASSERT_EQ(Holders().size(), 1u);
  }
  const std::vector<pid_t> before = Holders();

  // A second run's copy replaces the first, and still no more than one holder runs.
  ASSERT_NO_FATAL_FAILURE(CopyAndClose(second));
  if (manager) {
    EXPECT_TRUE(WaitUntil([] { return Holders().empty(); }));
    EXPECT_EQ(ClipboardOwner(), m_managerWindow);
  } else {
    EXPECT_TRUE(WaitUntil([&] { return Holders().size() == 1 && Holders() != before; }));
  }

  // Another program's copy takes the clipboard: whoever kept the picture lets it go.
  m_desktop.CopyText("another copy");
  EXPECT_TRUE(WaitUntil([] { return Holders().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return m_desktop.PasteText() == "another copy"; }));
  if (manager) {
    EXPECT_NE(ClipboardOwner(), m_managerWindow);
  }
}

// X11 without a manager is the pellum_view test's case (ClipboardAfterExit). No Wayland manager
// in the distribution takes a selection over when its owner leaves: there the holder is alone.
INSTANTIATE_TEST_SUITE_P(Desktops, PellumCopyAfterExit,
                         testing::Values(Case{"x11", true, "X11WithClipboardManager"},
                                         Case{"wayland", false, "Wayland"}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

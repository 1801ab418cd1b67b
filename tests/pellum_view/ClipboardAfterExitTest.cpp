// The real program, run as a user runs it: a picture copied in it can be pasted into another
// program after it has ended, and the process that keeps it ends once another owner takes over.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <wx/clipbrd.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "TestSupport.h"
#include "X11Close.h"
#include "platform/marrowet/ClipboardPicture.h"

// Last: Xlib's macros (None, Bool) would break the headers above.

using testing_support::CommandOutput;
using testing_support::SamePixels;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

extern char** environ;

namespace {

wxImage Noise(int w, int h) {
  wxImage img(w, h);
  unsigned state = 12345;
  unsigned char* p = img.GetData();
  for (int i = 0; i < w * h * 3; ++i) {
    state = state * 1103515245u + 12345u;
    p[i] = static_cast<unsigned char>(state >> 24);
  }
  return img;
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Whether the process has ended (and is reaped); its exit status in *status.
bool Ended(pid_t pid, int* status = nullptr) {
  int s = 0;
  if (waitpid(pid, &s, WNOHANG) != pid) return false;
  if (status) *status = s;
  return true;
}

// The children of this process named name (orphans come here while this process is their
// subreaper).
std::vector<pid_t> ChildrenNamed(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1) == name) {
      found.push_back(std::stoi(leaf));
    }
  }
  return found;
}

bool ClipboardOffers(const std::string& type) {
  return CommandOutput("xclip -o -selection clipboard -t TARGETS 2>/dev/null").find(type) !=
         std::string::npos;
}

// Ends every process the test started, whatever happened.
struct Reaper {
  std::vector<pid_t> pids;
  ~Reaper() {
    for (pid_t pid : pids) {
      if (pid > 0 && !Ended(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
};

// The program started on a picture of its own, copied with Ctrl+C in its window; the test is the
// subreaper, so that a holder the program leaves becomes its child.
class ClipboardAfterExit : public testing::Test {
 protected:
  void SetUp() override {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    const std::string dir = m_settings.dir().path().string();
    ASSERT_TRUE(m_picture.SaveFile(wxString::FromUTF8(dir + "/copied.png"), wxBITMAP_TYPE_PNG));
    marrowet::WithdrawFromClipboard();  // nothing of this test program's own on offer
    ASSERT_TRUE(WaitFor([] { return !ClipboardOffers("image/png"); }));

    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    m_pellum = Spawn({PELLUM_PROGRAM, dir + "/copied.png"});
    ASSERT_GT(m_pellum, 0);
    m_reaper.pids.push_back(m_pellum);

    // The whole picture is selected after the open: Ctrl+C in the program's window copies it.
    ASSERT_TRUE(WaitFor(
        [&] {
          std::istringstream found(CommandOutput("xdotool search --onlyvisible --pid " +
                                                 std::to_string(m_pellum) + " 2>/dev/null"));
          return static_cast<bool>(found >> m_window);
        },
        std::chrono::seconds(60)));
    ASSERT_EQ(std::system(("xdotool windowfocus " + m_window).c_str()), 0);
    ASSERT_TRUE(WaitFor(
        [&] { return CommandOutput("xdotool getwindowfocus 2>/dev/null").find(m_window) == 0; }));
    ASSERT_EQ(std::system("xdotool key ctrl+c"), 0);
    ASSERT_TRUE(WaitFor([] { return ClipboardOffers("image/png"); }));
  }

  // Another program copies text, and keeps serving it.
  void CopyElsewhere(const TempDir& out) {
    std::ofstream(out.path() / "text.txt") << "another copy";
    const pid_t xclip = Spawn(
        {"xclip", "-quiet", "-selection", "clipboard", "-i", (out.path() / "text.txt").string()});
    ASSERT_GT(xclip, 0);
    m_reaper.pids.push_back(xclip);
  }

  // A normal end through the close box.
  void ClosePellum() {
    ASSERT_TRUE(testing_support::AskToCloseX11(std::stoul(m_window)));
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return Ended(m_pellum, &status); }, std::chrono::seconds(60)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  TestSettings m_settings;
  const wxImage m_picture = Noise(300, 200);
  Reaper m_reaper;
  pid_t m_pellum = -1;
  std::string m_window;
};

TEST_F(ClipboardAfterExit,
       APictureCopiedInPellumIsPastedAfterItHasEndedUntilAnotherCopyReplacesIt) {
  const wxImage& picture = m_picture;
  Reaper& reaper = m_reaper;
  ClosePellum();
  // Another program pastes the very picture after the program has gone.
  TempDir out;
  EXPECT_TRUE(SamePixels(testing_support::PasteWithXclip(out.path().string()), picture));
  const std::vector<pid_t> holders = ChildrenNamed("pellum");
  ASSERT_EQ(holders.size(), 1u);
  reaper.pids.push_back(holders.front());
  // It keeps no folder busy.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(holders.front()) + "/cwd"),
            "/");
  EXPECT_TRUE(SamePixels(testing_support::PasteWithXclip(out.path().string()), picture))
      << "read twice";

  // Another copy replaces it: the holder ends, and the new copy is what is pasted.
  {
    CopyElsewhere(out);
    EXPECT_TRUE(WaitFor([&] { return Ended(holders.front()); }, std::chrono::seconds(30)));
    EXPECT_EQ(CommandOutput("xclip -o -selection clipboard 2>/dev/null"), "another copy");
  }
}

// Another program copies after pellum, and pellum then ends: the other program's copy stays, and
// no holder is left.
TEST_F(ClipboardAfterExit, AnotherProgramsCopyMadeAfterPellumsSurvivesItsEnd) {
  TempDir out;
  CopyElsewhere(out);
  ASSERT_TRUE(WaitFor([] { return !ClipboardOffers("image/png"); }));
  ClosePellum();
  EXPECT_EQ(CommandOutput("xclip -o -selection clipboard 2>/dev/null"), "another copy");
  EXPECT_TRUE(ChildrenNamed("pellum").empty());
}

}  // namespace

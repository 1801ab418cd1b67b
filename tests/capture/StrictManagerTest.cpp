// Under a window manager that refuses plain raises, the window to capture is still brought to the
// front before its pixels are read: the capture asks as a pager does and waits until it is on top.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "CaptureSupport.h"
#include "TargetPattern.h"
#include "TestSupport.h"
#include "pellum/view/WindowCapture.h"
#include "pellum/view/X11Screen.h"
#include "platform/marrowet/Marrowet.h"

extern char** environ;

using namespace capture_test;

namespace {

// The strict_wm process, managing the test display until the object goes.
class StrictManager {
 public:
  StrictManager() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string program = testing_support::ProgramDir() + "/strict_wm";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
    m_bReady = m_pid > 0 && Line(10000) == "READY";
  }
  ~StrictManager() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  bool ready() const { return m_bReady; }
  std::string Line(int timeoutMs) { return testing_support::ReadLine(m_out, m_buffer, timeoutMs); }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
  bool m_bReady = false;
};

bool Above(unsigned long a, unsigned long b) {
  const std::vector<unsigned long> order = StackingOrder();
  const auto pa = std::find(order.begin(), order.end(), a);
  const auto pb = std::find(order.begin(), order.end(), b);
  return pa != order.end() && pb != order.end() && pa > pb;
}

}  // namespace

TEST(StrictWindowManager, CapturedWindowIsRaisedBeforeItsPixelsAreRead) {
  StrictManager manager;
  ASSERT_TRUE(manager.ready());
  Target below({"--title", "below", "200", "150", "400", "300"});
  ASSERT_TRUE(below.ok());
  Target above({"--title", "above", "400", "300", "400", "300"});
  ASSERT_TRUE(above.ok());
  ASSERT_TRUE(Above(above.top(), below.top()));

  // A plain raise is refused here.
  pellum::SyncScreen();
  XConnection own;
  ASSERT_TRUE(own.get());
  RaiseWithoutManager(own, below.top());
  EXPECT_EQ(manager.Line(10000), "REFUSED " + std::to_string(below.top()));
  EXPECT_TRUE(Above(above.top(), below.top()));

  // The capture, without any pause for repainting: only its wait stands between the raise and
  // the read.
  Marrowet image;
  ASSERT_TRUE(pellum::TakeWindowAt(image, wxPoint(250, 200), std::chrono::milliseconds(0)));
  EXPECT_TRUE(Above(below.top(), above.top()));
  EXPECT_EQ(FirstDifference(image.Picture() ? *image.Picture() : wxImage(),
                            Pattern(wxRect(0, 0, 400, 300))),
            "");
}

// The clipboard holder (`pellum --keep-clipboard x11|wayland`), started as pellum starts it at its
// end with the PNG on its standard input, on an X display and on a Wayland compositor that the test
// runs privately: other programs paste the very bytes, the holder ends once another program copies
// or the session ends, and a new holder ends the one before, so that at most one runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ClipboardDesktop.h"
#include "TestSupport.h"

namespace {

using clipboard_test::Desktop;
using clipboard_test::Ended;
using clipboard_test::Spawn;
using clipboard_test::Stop;
using clipboard_test::WaitUntil;
using testing_support::TempDir;

std::string NoisePng(const TempDir& dir, const std::string& leaf, int seed) {
  const std::string path = (dir.path() / leaf).string();
  const std::string command = "convert -size 300x200 -seed " + std::to_string(seed) +
                              " plasma:fractal '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::string();
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

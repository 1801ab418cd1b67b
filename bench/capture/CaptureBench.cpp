// Capturing a 1920 x 1080 window: the work of the capture command once the user has clicked
// (find the window, raise its top-level window, read its pixels into the picture; without the
// fixed repaint pause) against ImageMagick's import -window on the same window in the same run.
// Prints both times per capture and their ratio (target <= 0.5).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pellum/view/WindowCapture.h"
#include "platform/marrowet/Marrowet.h"

extern char** environ;

namespace {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The target window: a plain X client of its own, full screen, without a window manager.
struct Target {
  pid_t pid = -1;
  unsigned long window = 0;
  explicit Target(const std::string& program) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args = {program, "--override", "0", "0", "1920", "1080"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
      char buf[128];
      const ssize_t n = ::read(fds[0], buf, sizeof(buf));
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    unsigned long child = 0;
    if (std::sscanf(line.c_str(), "READY %lu %lu", &window, &child) != 2) window = 0;
  }
  ~Target() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capture_bench <capture_target> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();

  int result = 0;
  {
    Target target(argv[1]);
    if (!target.window) {
      std::fprintf(stderr, "the target window did not come up\n");
      result = 1;
    } else {
      const std::string import =
          "import -silent -window " + std::to_string(target.window) + " -depth 8 ppm:/dev/null";
      Marrowet image;
      const wxPoint centre(960, 540);
      // Once each before timing: the first round pays for caches and the program loading.
      pellum::TakeWindowAt(image, centre, std::chrono::milliseconds(0));
      if (std::system(import.c_str()) != 0) {
        std::fprintf(stderr, "import failed\n");
        result = 1;
      }
      Clock::duration ours{}, theirs{};
      for (int i = 0; result == 0 && i < rounds; ++i) {
        const auto t0 = Clock::now();
        pellum::TakeWindowAt(image, centre, std::chrono::milliseconds(0));
        const auto t1 = Clock::now();
        if (std::system(import.c_str()) != 0) result = 1;
        const auto t2 = Clock::now();
        ours += t1 - t0;
        theirs += t2 - t1;
      }
      if (image.width != 1920 || image.height != 1080) {
        std::fprintf(stderr, "captured %d x %d instead of 1920 x 1080\n", image.width,
                     image.height);
        result = 1;
      }
      if (result == 0) {
        const double a = Seconds(ours) / rounds * 1000, b = Seconds(theirs) / rounds * 1000;
        std::printf("window: 1920 x 1080, %d captures each\n", rounds);
        std::printf("capture (find, raise, read into the picture): %.1f ms per capture\n", a);
        std::printf("import -window: %.1f ms per capture\n", b);
        std::printf("ratio (capture / import, target <= 0.5): %.3f\n", a / b);
      }
    }
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

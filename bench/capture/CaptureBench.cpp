// Capturing a 1600 x 900 window, compared like with like in one run, rounds interleaved:
// (a) in the process: the image library's read of the window into the picture (MakeToWnd) against
//     a bare XShmGetImage of the same region into a segment made beforehand, the floor of any
//     read (which leaves the pixels in the server's 32-bit layout, where the picture gets them as
//     RGB), and apart from those against a bare XGetImage;
// (b) as processes: pellum's capture path (capture_once: start, find, raise, read, write a BMP)
//     against xwd -id and ImageMagick's import -window writing their files of the same window.
// Prints the median and the spread (lowest and highest) of each, and the ratios of the medians.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/ScreenReader.h"
#include "platform/marrowet/X11Display.h"

extern char** environ;

namespace {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

using Clock = std::chrono::steady_clock;

constexpr int kX = 100, kY = 80, kW = 1600, kH = 900;

// The target window: a plain X client of its own, without a window manager.
struct Target {
  pid_t pid = -1;
  unsigned long window = 0;
  explicit Target(const std::string& program) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> args = {
        program,           "--override", std::to_string(kX), std::to_string(kY), std::to_string(kW),
        std::to_string(kH)};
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

// A bare XShmGetImage of the region into a segment made once, as a program that knows nothing
// but the fastest read would do it.
class Floor {
 public:
  explicit Floor(Display* dpy) : m_dpy(dpy) {
    const int screen = DefaultScreen(dpy);
    m_image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                              nullptr, &m_info, kW, kH);
    if (!m_image) return;
    m_info.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(m_image->bytes_per_line) * kH, IPC_CREAT | 0600);
    m_info.shmaddr = m_image->data = static_cast<char*>(shmat(m_info.shmid, nullptr, 0));
    m_info.readOnly = False;
    m_ok = XShmAttach(dpy, &m_info);
    XSync(dpy, False);
    shmctl(m_info.shmid, IPC_RMID, nullptr);
  }
  ~Floor() {
    if (!m_image) return;
    if (m_ok) XShmDetach(m_dpy, &m_info);
    XSync(m_dpy, False);
    m_image->data = nullptr;
    XDestroyImage(m_image);
    shmdt(m_info.shmaddr);
  }
  bool ok() const { return m_ok; }
  bool Read() { return XShmGetImage(m_dpy, DefaultRootWindow(m_dpy), m_image, kX, kY, AllPlanes); }

 private:
  Display* m_dpy;
  XShmSegmentInfo m_info{};
  XImage* m_image = nullptr;
  bool m_ok = false;
};

struct Series {
  const char* name;
  std::function<bool()> run;
  std::vector<double> ms;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs every series once per round, in turn, and prints what each took. The order turns round
// every other round, so that no series always follows the same one (and whatever it leaves the
// server and the memory in).
bool Measure(std::vector<Series>& series, int rounds) {
  for (Series& s : series) {
    if (!s.run()) {  // once before timing: caches, program loading
      std::fprintf(stderr, "%s failed\n", s.name);
      return false;
    }
  }
  for (int i = 0; i < rounds; ++i) {
    for (size_t k = 0; k < series.size(); ++k) {
      Series& s = series[i % 2 ? series.size() - 1 - k : k];
      const auto t0 = Clock::now();
      if (!s.run()) {
        std::fprintf(stderr, "%s failed\n", s.name);
        return false;
      }
      s.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  for (const Series& s : series) {
    std::printf("  %-58s median %8.2f ms  (%.2f .. %.2f)\n", s.name, Median(s.ms),
                *std::min_element(s.ms.begin(), s.ms.end()),
                *std::max_element(s.ms.begin(), s.ms.end()));
  }
  return true;
}

bool Succeeds(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: capture_bench <capture_target> <capture_once> [rounds]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();

  int result = 1;
  {
    Target target(argv[1]);
    Display* dpy = marrowet::ProgramDisplay();
    Floor floor(dpy);
    if (!target.window) {
      std::fprintf(stderr, "the target window did not come up\n");
    } else if (!floor.ok()) {
      std::fprintf(stderr, "the X server offers no MIT-SHM to this program\n");
    } else {
      Marrowet image;
      std::vector<unsigned char> plainRgb;
      std::vector<Series> inProcess = {
          {"MakeToWnd: the window read into the picture",
           [&] {
             image.MakeToWnd(target.window);
             return image.width == kW && image.height == kH;
           },
           {}},
          {"ScreenReader::Read of the region into RGB rows",
           [&] {
             plainRgb.resize(static_cast<size_t>(kW) * kH * 3);
             return marrowet::ProgramScreenReader()->Read(kX, kY, kW, kH, plainRgb.data());
           },
           {}},
          {"bare XShmGetImage of the region (the floor)", [&] { return floor.Read(); }, {}},
      };
      // Measured apart: a read through the socket leaves the server and the memory busy for a
      // while, which would fall on whatever came next.
      std::vector<Series> plain = {
          {"bare XGetImage of the region",
           [&] {
             XImage* xi =
                 XGetImage(dpy, DefaultRootWindow(dpy), kX, kY, kW, kH, AllPlanes, ZPixmap);
             if (xi) XDestroyImage(xi);
             return xi != nullptr;
           },
           {}},
      };
      char dir[] = "/tmp/capture-bench-XXXXXX";
      const std::string folder = ::mkdtemp(dir) ? dir : "/tmp";
      const std::string id = std::to_string(target.window);
      const std::string point = std::to_string(kX + kW / 2) + " " + std::to_string(kY + kH / 2);
      std::vector<Series> processes = {
          {"pellum's capture path (capture_once, BMP file)",
           [&] {
             return Succeeds(std::string(argv[2]) + " " + point + " " + folder + "/once.bmp");
           },
           {}},
          {"xwd -id (XWD file)",
           [&] { return Succeeds("xwd -silent -id " + id + " -out " + folder + "/xwd.xwd"); },
           {}},
          {"import -window (PPM file)",
           [&] {
             return Succeeds("import -silent -window " + id + " -depth 8 ppm:" + folder +
                             "/import.ppm");
           },
           {}},
      };
      std::printf("window: %d x %d at (%d, %d), %d rounds, sides interleaved\n", kW, kH, kX, kY,
                  rounds);
      std::printf("(a) in the process\n");
      if (Measure(inProcess, rounds) && Measure(plain, rounds)) {
        std::printf("  the image library reads through shared memory: %s\n",
                    marrowet::ProgramScreenReader()->SharedMemory() ? "yes" : "no");
        std::printf("  ratio MakeToWnd / floor (target <= 1.5): %.2f\n",
                    Median(inProcess[0].ms) / Median(inProcess[2].ms));
        std::printf("  ratio ScreenReader::Read / floor: %.2f\n",
                    Median(inProcess[1].ms) / Median(inProcess[2].ms));
        std::printf("  ratio MakeToWnd / XGetImage: %.2f\n",
                    Median(inProcess[0].ms) / Median(plain[0].ms));
        std::printf("(b) whole processes, each writing its file\n");
        if (Measure(processes, rounds)) {
          std::printf("  ratio pellum / xwd: %.2f\n",
                      Median(processes[0].ms) / Median(processes[1].ms));
          std::printf("  ratio pellum / import: %.2f\n",
                      Median(processes[0].ms) / Median(processes[2].ms));
          result = 0;
        }
      }
      for (const char* leaf : {"/once.bmp", "/xwd.xwd", "/import.ppm"}) {
        ::unlink((folder + leaf).c_str());
      }
      ::rmdir(folder.c_str());
    }
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

// Copying an 8000 x 6000 noise picture to the clipboard, against ImageMagick writing the same
// picture as PNG (`convert` from a raw PPM) at the zlib level the clipboard encodes with
// (sys::kPngZlibLevel), in interleaved rounds. Ours deflates the rows in bands on up to 8 threads
// and stores rows of noise that do not shrink; ImageMagick's PNG writer has one thread. The output
// says both:
// - copy to available: from the copy until another program (xclip) finds a picture on offer;
//   the window is busy for the in-process part of it, shown apart;
// - copy to pasted: until another program has read the whole PNG (the encoding included);
// - while the paste runs, the longest time the program's window went without repainting, with
//   the X server asking for a repaint every 10 ms.
// Targets: copy to available at no more than 0.25 of ImageMagick's time, copy to pasted at no
// more than 0.5, and no repaint gap over 100 ms.
// Usage: bench_clipboard [rounds]
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/marrowet/ClipboardPicture.h"
#include "platform/marrowet/Marrowet.h"
#include "platform/sys/PngEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ImageMagick's PNG quality for the settings of sys::EncodePng: the zlib level in the tens, the
// row filter in the units. Asked for "up" alone (2), this ImageMagick writes no filter at all
// (0), which it is then given: the nearest to ours, and the cheaper of the two.
const int kMagickQuality = 10 * sys::kPngZlibLevel + 0;

struct Spread {
  double median, low, high;
};

Spread Summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

wxImage Noise(int w, int h) {
  wxImage picture(w, h, false);
  unsigned char* p = picture.GetData();
  unsigned state = 2463534242u;
  for (long i = 0; i < static_cast<long>(w) * h * 3; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    p[i] = static_cast<unsigned char>(state);
  }
  return picture;
}

// Runs command on another thread while this one serves the clipboard; its output, or empty.
std::string WhileServing(const std::string& command) {
  std::atomic<bool> done{false};
  std::string out;
  std::thread reader([&] {
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      pclose(pipe);
    }
    done = true;
  });
  while (!done) {
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  reader.join();
  return out;
}

// A window that notes when it repaints, and a thread that has the X server ask it to repaint every
// 10 ms (through a connection of its own, as another program's window moving over it would).
class RepaintProbe : public wxFrame {
 public:
  RepaintProbe() : wxFrame(nullptr, wxID_ANY, "probe", wxPoint(0, 0), wxSize(200, 150)) {
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      dc.DrawRectangle(0, 0, 20, 20);
      m_paints.push_back(Clock::now());
    });
    Show();
  }
  ~RepaintProbe() override { StopExposing(); }

  void StartExposing() {
    const unsigned long window = GDK_WINDOW_XID(gtk_widget_get_window(GetHandle()));
    m_bExposing = true;
    m_exposer = std::thread([this, window] {
      Display* display = XOpenDisplay(nullptr);
      if (!display) return;
      while (m_bExposing) {
        XClearArea(display, window, 0, 0, 20, 20, True);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      XCloseDisplay(display);
    });
  }
  void StopExposing() {
    m_bExposing = false;
    if (m_exposer.joinable()) m_exposer.join();
  }
  // The longest time between from and to without a repaint.
  double LongestGap(Clock::time_point from, Clock::time_point to) const {
    double longest = 0;
    Clock::time_point last = from;
    for (const Clock::time_point& paint : m_paints) {
      if (paint < from || paint > to) continue;
      longest = std::max(longest, Seconds(paint - last));
      last = paint;
    }
    return std::max(longest, Seconds(to - last));
  }

 private:
  std::vector<Clock::time_point> m_paints;
  std::atomic<bool> m_bExposing{false};
  std::thread m_exposer;
};

class BenchApp : public wxApp {
 public:
  int m_nRounds = 5;
  int m_nResult = 1;

  bool OnInit() override {
    if (argc > 1) m_nRounds = std::max(1, std::atoi(argv[1].mb_str()));
    CallAfter([this] {
      m_nResult = Run();
      ExitMainLoop();
    });
    return true;
  }
  int OnRun() override {
    wxApp::OnRun();
    return m_nResult;
  }

 private:
  int Run() {
    const int w = 8000, h = 6000;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_clipboard." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const wxImage noise = Noise(w, h);
    {
      std::ofstream ppm(dir / "noise.ppm", std::ios::binary);
      ppm << "P6\n" << w << " " << h << "\n255\n";
      ppm.write(reinterpret_cast<const char*>(noise.GetData()), static_cast<long>(w) * h * 3);
    }
    Marrowet image;
    image.SetPicture(noise);
    const MarrowetRect whole{0, 0, w, h};
    auto* probe = new RepaintProbe;
    for (int i = 0; i < 50; ++i) {
      while (Pending()) Dispatch();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    probe->StartExposing();

    std::vector<double> busy, available, pasted, magick, gaps;
    for (int round = 0; round < m_nRounds; ++round) {
      // Ours first in even rounds, ImageMagick first in odd ones.
      for (int side = 0; side < 2; ++side) {
        if ((side + round) % 2 == 0) {
          marrowet::WithdrawFromClipboard();
          Clock::time_point start = Clock::now();
          image.SetClipboard(nullptr, &whole);
          busy.push_back(Seconds(Clock::now() - start));
          const std::string targets =
              WhileServing("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
          available.push_back(Seconds(Clock::now() - start));
          if (targets.find("image/png") == std::string::npos) {
            std::fprintf(stderr, "bench_clipboard: no picture on offer\n");
            return 1;
          }
          const std::string out = (dir / "pasted.png").string();
          const Clock::time_point pasteStart = Clock::now();
          WhileServing("xclip -o -selection clipboard -t image/png > '" + out + "' 2>/dev/null");
          const Clock::time_point pasteEnd = Clock::now();
          pasted.push_back(Seconds(pasteEnd - start));
          gaps.push_back(probe->LongestGap(pasteStart, pasteEnd));
          if (std::filesystem::file_size(out) < 1000) {
            std::fprintf(stderr, "bench_clipboard: the paste read no picture\n");
            return 1;
          }
        } else {
          const std::string command = "convert '" + (dir / "noise.ppm").string() + "' -quality " +
                                      std::to_string(kMagickQuality) + " '" +
                                      (dir / "magick.png").string() + "'";
          const Clock::time_point start = Clock::now();
          if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "bench_clipboard: convert failed\n");
            return 1;
          }
          magick.push_back(Seconds(Clock::now() - start));
        }
      }
    }
    marrowet::WithdrawFromClipboard();
    probe->StopExposing();
    probe->Destroy();
    const auto pngSize = [&](const char* leaf) {
      return static_cast<double>(std::filesystem::file_size(dir / leaf)) / (1 << 20);
    };
    std::printf(
        "8000 x 6000 noise picture, %d interleaved rounds; PNG %.0f MiB ours, %.0f MiB "
        "ImageMagick's\n",
        m_nRounds, pngSize("pasted.png"), pngSize("magick.png"));
    std::printf(
        "peer: convert from a PPM file to PNG at -quality %d (zlib level %d as ours; no row "
        "filter, ours \"up\"), on its one encoding thread against our bands on up to %u threads "
        "(rows that do not shrink stored, as noise is); its time includes starting and reading "
        "the PPM\n",
        kMagickQuality, sys::kPngZlibLevel,
        std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    const Spread m = Summary(magick);
    const auto line = [&](const char* what, const std::vector<double>& values) {
      const Spread s = Summary(values);
      std::printf("%-26s median %8.3f s (%.3f-%.3f), ratio to ImageMagick %.3f\n", what, s.median,
                  s.low, s.high, s.median / m.median);
    };
    std::printf("%-26s median %8.3f s (%.3f-%.3f)\n", "ImageMagick writes PNG", m.median, m.low,
                m.high);
    line("copy, window busy", busy);
    line("copy to available", available);
    line("copy to pasted", pasted);
    const Spread gap = Summary(gaps);
    std::printf("%-26s median %8.3f s (%.3f-%.3f)\n", "longest repaint gap", gap.median, gap.low,
                gap.high);
    const double ratio = Summary(available).median / m.median;
    std::printf("copy to available: ratio %.3f, target <= 0.25: %s\n", ratio,
                ratio <= 0.25 ? "met" : "NOT MET");
    const double pasteRatio = Summary(pasted).median / m.median;
    std::printf("copy to pasted: ratio %.3f, target <= 0.5: %s\n", pasteRatio,
                pasteRatio <= 0.5 ? "met" : "NOT MET");
    std::printf("repaint gap while pasting: longest %.0f ms, target <= 100 ms: %s\n",
                gap.high * 1e3, gap.high <= 0.1 ? "met" : "NOT MET");
    std::filesystem::remove_all(dir);
    return 0;
  }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured, also into a pipe
  return wxEntry(argc, argv);
}

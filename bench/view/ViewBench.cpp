// The picture view's costs that must not grow with the picture, measured in one run for a
// 7680 x 4320 picture against a 1920 x 1080 one (both larger than the window):
// - repainting the whole visible area (invalidate, paint, drawing finished by the X server);
// - one step of a selection drag (old frame erased, rectangle changed, new frame drawn);
// and the peak memory of trimming the 8K picture, against the picture's pixel bytes.
// Usage: bench_view [repaints] [drag steps]
#include <X11/Xlib.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/view/UnattendedApp.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/view/PellumView.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return -1;
}

// From here on VmHWM is the peak since this call.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The machine is shared: the median of many single measurements stands against interruptions.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void SyncServer() { XSync(reinterpret_cast<Display*>(wxGetX11Display()), False); }

void Pump() {
  for (int i = 0; i < 100 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
}

wxImage MakePicture(int w, int h) {
  wxImage picture(w, h, false);
  unsigned char* p = picture.GetData();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      *p++ = static_cast<unsigned char>(x * 7 + y);
      *p++ = static_cast<unsigned char>(y * 3);
      *p++ = static_cast<unsigned char>(x ^ y);
    }
  }
  return picture;
}

class BenchApp : public UnattendedApp {
 private:
  struct Timing {
    double repaint = 0;   // median seconds of a repaint of the visible area
    double dragStep = 0;  // median seconds of a drag step
    double firstPaint = 0;
  };

  CPellumView* View() const {
    return wxDynamicCast(GetDocManager()->GetAnyUsableView(), CPellumView);
  }

  // Waits for the next paint of the canvas, the X server's part included.
  bool RepaintOnce(wxScrolledWindow* canvas) {
    const int before = m_nPaints;
    canvas->Refresh(false);
    canvas->Update();
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (m_nPaints == before) {
      if (Clock::now() > deadline) return false;
      Pump();
      wxYield();
    }
    SyncServer();
    return true;
  }

  bool Measure(int w, int h, int repaints, int steps, Timing* out) {
    CPellumView* view = View();
    wxScrolledWindow* canvas = view->GetCanvas();
    {
      const wxImage picture = MakePicture(w, h);
      view->GetDocument()->m_image.SetPicture(picture);
    }
    view->RefreshImage();
    Clock::time_point t0 = Clock::now();
    if (!RepaintOnce(canvas)) return false;  // the first paint also makes the screen form
    out->firstPaint = Seconds(Clock::now() - t0);
    if (!RepaintOnce(canvas)) return false;

    std::vector<double> times;
    for (int i = 0; i < repaints; ++i) {
      t0 = Clock::now();
      if (!RepaintOnce(canvas)) return false;
      times.push_back(Seconds(Clock::now() - t0));
    }
    out->repaint = Median(times);

    // A new selection being drawn from (100, 100): its bottom-right corner follows the pointer.
    const wxSize client = canvas->GetClientSize();
    view->m_rcSelect = {100, 100, 100, 100};
    view->m_nMouseMode = 252;
    times.clear();
    for (int i = 0; i < steps; ++i) {
      const wxPoint at(client.x - 20 - i % 40, client.y - 20 - i % 30);
      t0 = Clock::now();
      view->OnMouseMove(wxMOUSE_BTN_LEFT, at);
      SyncServer();
      times.push_back(Seconds(Clock::now() - t0));
    }
    out->dragStep = Median(times);
    view->OnLButtonUp(0, wxPoint(0, 0));
    Pump();
    return true;
  }

  int RunBench() override {
    const int repaints = m_nRepaints, steps = m_nSteps;
    GetTopWindow()->SetSize(1280, 900);
    wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_ALL);
    CPellumView* view = View();
    if (!view) return 1;
    wxScrolledWindow* canvas = view->GetCanvas();
    canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
      ++m_nPaints;
      event.Skip();
    });
    for (int i = 0; i < 50; ++i) {
      Pump();
      wxYield();
    }
    const long baseKb = StatusKb("VmRSS");

    // Full HD before and after the 8K picture, so that a drift over the run does not count.
    Timing hd, uhd, hd2;
    if (!Measure(1920, 1080, repaints, steps, &hd) || !Measure(7680, 4320, repaints, steps, &uhd) ||
        !Measure(1920, 1080, repaints, steps, &hd2)) {
      std::fprintf(stderr, "bench_view: the view did not repaint\n");
      return 1;
    }
    hd.repaint = (hd.repaint + hd2.repaint) / 2;
    hd.dragStep = (hd.dragStep + hd2.dragStep) / 2;
    if (!Measure(7680, 4320, 1, 1, &hd2)) return 1;  // the 8K picture again, for the trimming
    const wxSize client = canvas->GetClientSize();
    std::printf("visible area %d x %d, medians of %d repaints and %d drag steps each\n", client.x,
                client.y, repaints, steps);
    std::printf("first paint: 1920x1080 %.1f ms, 7680x4320 %.1f ms\n", hd.firstPaint * 1e3,
                uhd.firstPaint * 1e3);
    std::printf("repaint:   1920x1080 %.3f ms, 7680x4320 %.3f ms, ratio 8K/HD %.2f\n",
                hd.repaint * 1e3, uhd.repaint * 1e3, uhd.repaint / hd.repaint);
    std::printf("drag step: 1920x1080 %.3f ms, 7680x4320 %.3f ms, ratio 8K/HD %.2f\n",
                hd.dragStep * 1e3, uhd.dragStep * 1e3, uhd.dragStep / hd.dragStep);

    // Trimming the 8K picture (shown, so its screen form exists) to all but its border.
    Marrowet& image = view->GetDocument()->m_image;
    const double pixelBytes = static_cast<double>(image.width) * image.height * 3;
    view->m_rcSelect = {1, 1, image.width - 1, image.height - 1};
    const long beforeKb = StatusKb("VmRSS");
    ResetPeak();
    wxCommandEvent trim;
    view->OnTrimming(trim);
    const long trimPeakKb = StatusKb("VmHWM");
    if (!RepaintOnce(canvas)) return 1;
    const long repaintPeakKb = StatusKb("VmHWM");
    const double held = (beforeKb - baseKb) * 1024.0 / pixelBytes;
    const double trimPeak = (trimPeakKb - baseKb) * 1024.0 / pixelBytes;
    const double withRepaint = (repaintPeakKb - baseKb) * 1024.0 / pixelBytes;
    std::printf(
        "trimming 7680x4320 (%.0f MB of pixels): held before %.2fx, peak while trimming "
        "%.2fx (target < 3), peak until repainted %.2fx; result %dx%d\n",
        pixelBytes / 1048576.0, held, trimPeak, withRepaint, image.width, image.height);
    return 0;
  }

  int m_nPaints = 0;

 public:
  int m_nRepaints = 40;
  int m_nSteps = 400;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured, also into a pipe
  // The application object is the bench's own; the program's start-up is reused as is.
  auto* app = new BenchApp;
  if (argc > 1) app->m_nRepaints = std::max(1, std::atoi(argv[1]));
  if (argc > 2) app->m_nSteps = std::max(1, std::atoi(argv[2]));
  wxApp::SetInstance(app);
  int wxArgc = 1;  // the program's command line would take the counts for a file name
  return wxEntry(wxArgc, argv);
}

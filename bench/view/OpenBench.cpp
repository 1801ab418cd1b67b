// Opening a large picture until the window shows it, against ImageMagick reading the same file
// (`convert FILE null:`), in interleaved rounds: an 8000 x 6000 noise PNG and the same picture as
// a 16-bit TIFF. Ours is timed inside the running program, from the open command to the first
// paint finished by the X server; ImageMagick's includes its process start (about 20 ms).
// Target: no more than 1.0 of ImageMagick's time.
// Usage: bench_open [rounds]
#include <X11/Xlib.h>
#include <wx/scrolwin.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/view/UnattendedApp.h"
#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/view/PellumView.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void Pump() {
  for (int i = 0; i < 100 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
}

bool Run(const std::string& command) { return std::system((command + " 2>&1").c_str()) == 0; }

class BenchApp : public UnattendedApp {
 public:
  int m_nRounds = 3;

 private:
  CPellumView* View() const {
    return wxDynamicCast(GetDocManager()->GetAnyUsableView(), CPellumView);
  }

  // Opens path through the document manager, as File > Open does, and waits for the paint.
  bool OpenAndShow(const std::string& path, double* seconds) {
    CPellumView* view = View();
    wxScrolledWindow* canvas = view->GetCanvas();
    const int before = m_nPaints;
    const Clock::time_point start = Clock::now();
    if (!GetDocManager()->CreateDocument(wxString::FromUTF8(path))) return false;
    canvas->Update();
    const Clock::time_point deadline = start + std::chrono::seconds(120);
    while (m_nPaints == before) {
      if (Clock::now() > deadline) return false;
      Pump();
      wxYield();
    }
    XSync(static_cast<Display*>(wxGetX11Display()), False);
    *seconds = Seconds(Clock::now() - start);
    return true;
  }

  int RunBench() override {
    GetTopWindow()->SetSize(1280, 900);
    wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_ALL);
    CPellumView* view = View();
    if (!view) return 1;
    view->GetCanvas()->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
      ++m_nPaints;
      event.Skip();
    });
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench_open." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string png = (dir / "noise.png").string();
    const std::string tiff = (dir / "noise16.tif").string();
    if (!Run("convert -size 8000x6000 xc: +noise Random -depth 8 '" + png + "'") ||
        !Run("convert '" + png + "' -depth 16 '" + tiff + "'")) {
      std::fprintf(stderr, "bench_open: convert could not make the pictures\n");
      return 1;
    }
    std::printf("8000 x 6000 noise pictures, %d interleaved rounds\n", m_nRounds);
    for (const std::string& path : {png, tiff}) {
      std::vector<double> ours, magick;
      for (int round = 0; round < m_nRounds; ++round) {
        for (int side = 0; side < 2; ++side) {
          if ((side + round) % 2 == 0) {
            double seconds = 0;
            if (!OpenAndShow(path, &seconds)) {
              std::fprintf(stderr, "bench_open: %s was not shown\n", path.c_str());
              return 1;
            }
            ours.push_back(seconds);
          } else {
            const Clock::time_point start = Clock::now();
            if (!Run("convert '" + path + "' null:")) return 1;
            magick.push_back(Seconds(Clock::now() - start));
          }
        }
      }
      const double ratio = Median(ours) / Median(magick);
      std::printf(
          "%-14s open to window %.3f s, ImageMagick reads %.3f s, ratio %.2f, target <= "
          "1.0: %s\n",
          std::filesystem::path(path).filename().c_str(), Median(ours), Median(magick), ratio,
          ratio <= 1.0 ? "met" : "NOT MET");
    }
    std::filesystem::remove_all(dir);
    return 0;
  }

  int m_nPaints = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured, also into a pipe
  auto* app = new BenchApp;
  if (argc > 1) app->m_nRounds = std::max(1, std::atoi(argv[1]));
  wxApp::SetInstance(app);
  int wxArgc = 1;  // the program's command line would take the count for a file name
  return wxEntry(wxArgc, argv);
}

// Imports 500 selected rows (512 x 512, 16-bit, every row a new patient) with their images, and in
// the same run copies the same source files twice with cp, the floor for writing a store file and
// a DICOM copy of each. Prints both times and their ratio (target: at most 3).
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/VantrelDlg.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

namespace {

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

int Run(int count) {
  testing_support::TestSettings settings;  // database and image store in a temp folder
  const fs::path sources = settings.dir() / "sources";
  fs::create_directories(sources);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    testing_support::DicomBuilder()
        .PatientID("B" + n)
        .PatientName("BENCH^" + n)
        .InstanceUID("1.2.392.200036.9999.3." + n)
        .Size(512, 512)
        .Bits(16, 16)
        .Write(sources / ("img" + n + ".dcm"));
  }

  const fs::path cpA = settings.dir() / "cp-a", cpB = settings.dir() / "cp-b";
  fs::create_directories(cpA);
  fs::create_directories(cpB);
  const std::string cp = "cp " + (sources / "*.dcm").string() + " " + cpA.string() + " && cp " +
                         (sources / "*.dcm").string() + " " + cpB.string();
  const Clock::time_point cpStart = Clock::now();
  if (std::system(cp.c_str()) != 0) {
    std::fprintf(stderr, "cp failed\n");
    return 1;
  }
  const double cpSeconds = Seconds(cpStart);

  // The store pictures alone, as the DICOM library renders and encodes them: the part of every
  // filed image that no copy can stand in for.
  const fs::path pictures = settings.dir() / "pictures";
  fs::create_directories(pictures);
  const Clock::time_point picturesStart = Clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    dicom::DicomImages images;
    images.Read((sources / ("img" + n + ".dcm")).string())
        ->Write((pictures / (n + ".png")).string(), "");
  }
  const double picturesSeconds = Seconds(picturesStart);

  std::string summary;
  sys::SetMessageBoxResponder([&summary](const std::string& text, unsigned int) {
    summary = text;
    return sys::IDOK;
  });
  CVantrelDlg dlg;
  dlg.InitDialog();
  dlg.m_imgGet = 1;
  dlg.ScanFolder(sources.string());
  for (int row = 0; row < dlg.m_list->GetItemCount(); ++row) {
    dlg.m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  }
  const Clock::time_point importStart = Clock::now();
  dlg.OnBnClickedImport();
  const double importSeconds = Seconds(importStart);

  std::printf("rows: %d (512 x 512, 16-bit, new patients)\n", count);
  std::printf("result: %s\n", summary.c_str());
  std::printf("import with images: %.3f s\n", importSeconds);
  std::printf("cp of the sources twice: %.3f s\n", cpSeconds);
  std::printf("ratio import / cp: %.2f (target <= 3)\n", importSeconds / cpSeconds);
  std::printf("store pictures alone (read, render, encode, write): %.3f s, ratio to cp %.2f\n",
              picturesSeconds, picturesSeconds / cpSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 500;
  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  dicom::InitLibrary();
  const int result = Run(count);
  sys::SetMessageBoxResponder(nullptr);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

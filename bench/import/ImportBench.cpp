// The import of selected rows with their images (512 x 512, 16-bit) against the floor of filing
// the same bytes: each source copied twice, every copy written and flushed to the disk one file
// after another (write + fsync, as the store file and the DICOM copy of each image must be on the
// disk before its record counts). Both sides run in this process, interleaved over several
// rounds, each round on a fresh database and store; printed: the medians, their ratio (target at
// most 0.5 at 500 images), the spread of the rounds' ratios and the import's cost per image, at
// 100, 500 and 2,000 images, all of one patient and each of its own.
//
//   bench_import [rounds] [sizes...]     e.g. bench_import 5 100 500 2000
#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/FolderListing.h"
#include "vantrel/import/FolderScan.h"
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void MakeSources(const fs::path& folder, int count, bool onePatient) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    testing_support::DicomBuilder()
        .PatientID(onePatient ? std::string("B1") : "B" + n)
        .PatientName(onePatient ? std::string("BENCH^ONE") : "BENCH^" + n)
        .InstanceUID("1.2.392.200036.9999.3." + n)
        .Size(512, 512)
        .Bits(16, 16)
        .Write(folder / ("img" + n + ".dcm"));
  }
}

bool FlushedCopy(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  for (ssize_t got; ok && (got = ::read(in, buffer.data(), buffer.size())) != 0;) {
    ok = got > 0 && ::write(out, buffer.data(), got) == got;
  }
  ok = ok && ::fsync(out) == 0;
  if (out >= 0) ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

bool FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The floor: every source copied into two folders, each copy flushed, then the folders.
double TimeFloor(const std::vector<std::string>& sources, const fs::path& work) {
  const fs::path a = work / "floor-a", b = work / "floor-b";
  fs::create_directories(a);
  fs::create_directories(b);
  std::vector<char> buffer(1 << 20);
  const Clock::time_point start = Clock::now();
  for (const std::string& source : sources) {
    const std::string name = fs::path(source).filename().string();
    if (!FlushedCopy(source, (a / name).string(), buffer) ||
        !FlushedCopy(source, (b / name).string(), buffer)) {
      std::fprintf(stderr, "copy of %s failed\n", source.c_str());
      std::exit(1);
    }
  }
  if (!FlushFolder(a) || !FlushFolder(b) || !FlushFolder(work)) std::exit(1);
  return Seconds(start);
}

// The import of every row of the scanned sources, on a fresh database and store.
double TimeImport(const fs::path& sources, int count, std::string& summary) {
  testing_support::TestSettings settings;
  sys::SetMessageBoxResponder([&summary](const std::string& text, unsigned int) {
    summary = text;
    return sys::IDOK;
  });
  CVantrelDlg dlg;
  dlg.InitDialog();
  dlg.m_imgGet = 1;
  dlg.ScanFolder(sources.string());
  if (dlg.m_list->GetItemCount() != count) {
    std::fprintf(stderr, "scan listed %d of %d\n", dlg.m_list->GetItemCount(), count);
    std::exit(1);
  }
  for (int row = 0; row < count; ++row) dlg.m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  const Clock::time_point start = Clock::now();
  dlg.OnBnClickedImport();
  const double seconds = Seconds(start);
  sys::SetMessageBoxResponder(nullptr);
  if (dlg.m_list->GetItemCount() != 0) {
    std::fprintf(stderr, "import left %d rows: %s\n", dlg.m_list->GetItemCount(), summary.c_str());
    std::exit(1);
  }
  return seconds;
}

void Bench(int count, bool onePatient, int rounds) {
  testing_support::TempDir data;
  const fs::path sources = data / "sources";
  MakeSources(sources, count, onePatient);
  const std::vector<std::string> paths = vantrel::ListFolderFiles(sources.string(), false);

  std::vector<double> imports, floors, ratios;
  std::string summary;
  for (int round = 0; round < rounds; ++round) {
    // Alternating which side goes first, so that neither always finds the disk's queue empty.
    double import = 0, floor = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        import = TimeImport(sources, count, summary);
      } else {
        testing_support::TempDir work;
        floor = TimeFloor(paths, work.path());
      }
    }
    imports.push_back(import);
    floors.push_back(floor);
    ratios.push_back(import / floor);
  }
  const double importMedian = Median(imports), floorMedian = Median(floors);
  std::printf(
      "%5d images, %-13s import %7.3f s (%.2f ms/image), flushed copies %7.3f s, "
      "ratio %.2f (rounds %.2f..%.2f)\n",
      count, onePatient ? "one patient" : "many patients", importMedian,
      1000 * importMedian / count, floorMedian, importMedian / floorMedian,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()));
  std::printf("      last summary: %s\n", summary.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 500, 2000};

  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  dicom::InitLibrary();
  std::printf(
      "import against the flushed copies of the same files twice; %d rounds, medians "
      "(target: ratio <= 0.5 at 500 images, flat ms/image)\n",
      rounds);
  for (int count : sizes) {
    for (bool onePatient : {true, false}) Bench(count, onePatient, rounds);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

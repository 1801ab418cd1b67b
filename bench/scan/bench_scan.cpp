// The whole folder scan through the real import dialog, to the last row listed, against dcmdump
// (whole files) and dcmdump -M (long values such as pixel data skipped) reading the same files in
// the same run, interleaved over several rounds, median and spread. Three layouts at 2,000 and
// 10,000 files: flat (512 x 512 16-bit files in one folder, SUBDIR=0), nested (a patient CD's
// folders of 256 x 256 files walked, SUBDIR=1) and CD (the same through its DICOMDIR), each with
// the page cache warm and, where the machine allows dropping it, cold. Targets (warm): scan <=
// 0.3 x dcmdump and <= 0.6 x dcmdump -M; cost per file flat from 2,000 to 10,000 files. Then the
// scan's peak resident memory at 10,000 files beside the same program's on an empty folder
// (target: at most 30 MB above), each in a process of its own. Then "全て選択" on 2,000 listed
// rows against their scan ("bench_scan DIR cd" runs the CD layouts alone).
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/import/VantrelDlg.h"

namespace fs = std::filesystem;

namespace {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Folder of count files, made once and reused; a folder is complete only once renamed into place.
fs::path DataFolder(const fs::path& root, int count) {
  fs::path folder = root / ("files" + std::to_string(count));
  if (fs::exists(folder)) return folder;
  fs::path partial = root / ("partial" + std::to_string(count));
  fs::remove_all(partial);
  fs::create_directories(partial);
  std::printf("making %d files in %s\n", count, folder.c_str());
  std::fflush(stdout);
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    testing_support::DicomBuilder builder;
    builder.Size(512, 512)
        .Bits(16, 16)
        .PatientID("B" + n)
        .StudyUID("1.2.392.200036.9999.2." + n)
        .SeriesUID("1.2.392.200036.9999.2." + n + ".1")
        .InstanceUID("1.2.392.200036.9999.2." + n + ".1.1")
        .InstanceNumber(std::to_string(i % 50 + 1));
    // Every other name in the Japanese ISO 2022 form that the decoder takes apart.
    if (i % 2) {
      builder.CharacterSet("\\ISO 2022 IR 87")
          .PatientName(
              "YAMADA^TARO=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B("
              "B");
    } else {
      builder.PatientName("SUZUKI^HANAKO" + n);
    }
    builder.Write(partial / ("IMG" + n + ".dcm"));
  }
  fs::rename(partial, folder);
  return folder;
}

double Seconds(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "全て選択" from no selection, until the dialog has shown the last row's match and preview.
double SelectAllSeconds(CVantrelDlg& dlg) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    dlg.m_list->SetItemState(-1, 0, LVIS_SELECTED);
    while (dlg.IsRowUpdatePending()) wxTheApp->ProcessPendingEvents();
    best = std::min(best, Seconds([&] {
                      wxCommandEvent click(wxEVT_BUTTON, IDC_SELECT_ALL);
                      dlg.GetEventHandler()->ProcessEvent(click);
                      while (dlg.IsRowUpdatePending()) wxTheApp->ProcessPendingEvents();
                      dlg.m_list->Update();
                    }));
    const int rows = dlg.m_list->GetItemCount();
    if (dlg.m_list->GetSelectedCount() != rows || dlg.ShownRow() != rows - 1) {
      std::fprintf(stderr, "select all left %d of %d selected, row %d shown\n",
                   dlg.m_list->GetSelectedCount(), rows, dlg.ShownRow());
      std::exit(1);
    }
  }
  dlg.m_list->SetItemState(-1, 0, LVIS_SELECTED);
  return best;
}

// A patient CD's layout: DICOMDIR at the root and count files without extensions in nested
// folders (4 patients, 5 studies each, count / 1,000 series each, 50 images each), made once and
// reused.
fs::path NestedCd(const fs::path& root, int count) {
  const fs::path cd = root / ("cd" + std::to_string(count));
  if (fs::exists(cd)) return cd;
  const fs::path partial = root / "partial-cd";
  fs::remove_all(partial);
  std::printf("making a CD of %d files in %s\n", count, cd.c_str());
  std::fflush(stdout);
  std::vector<std::string> files;
  int serial = 0;
  for (int patient = 0; patient < 4; ++patient) {
    for (int study = 0; study < 5; ++study) {
      const std::string studyUid =
          "1.2.392.200036.9999.3." + std::to_string(patient) + "." + std::to_string(study);
      for (int series = 0; series < count / 1000; ++series) {
        const std::string seriesUid = studyUid + "." + std::to_string(series);
        const std::string folder = "DICOM/PA" + std::to_string(patient) + "/ST" +
                                   std::to_string(study) + "/SE" + std::to_string(series);
        fs::create_directories(partial / folder);
        for (int image = 0; image < 50; ++image) {
          const std::string file = folder + "/IM" + std::to_string(image);
          testing_support::DicomBuilder()
              .Size(256, 256)
              .Bits(16, 16)
              .PatientID("CD" + std::to_string(patient))
              .PatientName("SATO^HANAKO" + std::to_string(patient))
              .StudyUID(studyUid)
              .SeriesUID(seriesUid)
              .InstanceUID(seriesUid + "." + std::to_string(++serial))
              .InstanceNumber(std::to_string(image + 1))
              .Set(0x0008, 0x0030, "101500")  // study time, study ID and series number, which
              .Set(0x0020, 0x0010, "1")       // a CD's DICOMDIR requires
              .Set(0x0020, 0x0011, std::to_string(series + 1))
              .Write(partial / file);
          files.push_back(file);
        }
      }
    }
  }
  testing_support::WriteDicomDir(partial, files);
  fs::rename(partial, cd);
  return cd;
}

struct Spread {
  double median, low, high;
};

Spread SpreadOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), times.back()};
}

// The page cache can be emptied only by root; without it the cold rounds are left out.
bool CanDropCaches() { return ::access("/proc/sys/vm/drop_caches", W_OK) == 0; }

void DropCaches() {
  ::sync();
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

// One folder as the dialog scans it, and the same files for dcmdump.
struct Layout {
  std::string name;
  fs::path folder;    // what the dialog scans
  int subDir;         // SUBDIR
  fs::path dumpRoot;  // dcmdump reads every regular file below it, DICOMDIR left out
  int files;
};

// dcmdump in as few processes as xargs allows, printing only the tags the list shows; with
// loadShort, long values (the pixel data) are not loaded.
std::string DcmdumpCommand(const Layout& layout, bool loadShort) {
  return "cd '" + layout.dumpRoot.string() +
         "' && find . -type f ! -name DICOMDIR -print0 | sort -z | xargs -0 dcmdump -q" +
         (loadShort ? " -M" : "") +
         " +P 0010,0010 +P 0010,0020 +P 0010,0030 +P 0010,0040 +P 0008,0020 +P 0008,0060"
         " +P 0020,000d +P 0020,000e +P 0020,0013 > /dev/null";
}

double RunCommand(const std::string& command) {
  return Seconds([&] {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "failed: %s\n", command.c_str());
      std::exit(1);
    }
  });
}

// The whole scan, to the last row listed and the list painted.
double ScanSeconds(CVantrelDlg& dlg, const Layout& layout) {
  dlg.m_subDir = static_cast<std::uint8_t>(layout.subDir);
  const double seconds = Seconds([&] {
    dlg.ScanFolder(layout.folder.string());
    dlg.m_list->Update();
  });
  if (dlg.m_list->GetItemCount() != layout.files) {
    std::fprintf(stderr, "%s: listed %d of %d files\n", layout.name.c_str(),
                 dlg.m_list->GetItemCount(), layout.files);
    std::exit(1);
  }
  return seconds;
}

struct Result {
  Spread ours, dump, dumpShort;
};

// Rounds of the three, interleaved; cold: the page cache emptied before each.
Result Measure(CVantrelDlg& dlg, const Layout& layout, int rounds, bool cold) {
  const std::string dump = DcmdumpCommand(layout, false);
  const std::string dumpShort = DcmdumpCommand(layout, true);
  if (!cold) {
    // One untimed pass of each, so that all read from the page cache.
    ScanSeconds(dlg, layout);
    RunCommand(dump);
  }
  std::vector<double> ours, full, part;
  for (int round = 0; round < rounds; ++round) {
    if (cold) DropCaches();
    ours.push_back(ScanSeconds(dlg, layout));
    if (cold) DropCaches();
    full.push_back(RunCommand(dump));
    if (cold) DropCaches();
    part.push_back(RunCommand(dumpShort));
  }
  return {SpreadOf(ours), SpreadOf(full), SpreadOf(part)};
}

void Print(const Layout& layout, const char* cache, int rounds, const Result& r) {
  const double n = layout.files;
  std::printf(
      "%-6s %5d files, %s, %d rounds: scan %.3f ms/file (%.3f-%.3f), dcmdump %.3f (%.3f-%.3f), "
      "dcmdump -M %.3f (%.3f-%.3f); scan/dcmdump %.2f (target <= 0.3), scan/dcmdump -M %.2f "
      "(target <= 0.6)\n",
      layout.name.c_str(), layout.files, cache, rounds, 1e3 * r.ours.median / n,
      1e3 * r.ours.low / n, 1e3 * r.ours.high / n, 1e3 * r.dump.median / n, 1e3 * r.dump.low / n,
      1e3 * r.dump.high / n, 1e3 * r.dumpShort.median / n, 1e3 * r.dumpShort.low / n,
      1e3 * r.dumpShort.high / n, r.ours.median / r.dump.median,
      r.ours.median / r.dumpShort.median);
  std::fflush(stdout);
}

// Peak resident memory (VmHWM) of this process, in MB.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Opens the dialog, scans folder once and prints the process's peak resident memory.
int RssChild(const fs::path& settingsRoot, const std::string& folder, int subDir) {
  setenv("MORVATH_INI", (settingsRoot / "morvath-rss.ini").c_str(), 1);
  {
    CVantrelDlg dlg;
    dlg.InitDialog();
    dlg.Show();
    wxTheApp->ProcessPendingEvents();
    dlg.m_subDir = static_cast<std::uint8_t>(subDir);
    dlg.ScanFolder(folder);
    dlg.m_list->Update();
    std::printf("%d %.1f\n", dlg.m_list->GetItemCount(), PeakRssMb());
    dlg.Hide();
  }
  return 0;
}

// The peak of a process of its own that scans folder.
double ChildPeakMb(const char* self, const fs::path& root, const fs::path& folder, int subDir,
                   int* rows) {
  const std::string command = std::string("'") + self + "' --rss '" + root.string() + "' '" +
                              folder.string() + "' " + std::to_string(subDir);
  FILE* pipe = ::popen(command.c_str(), "r");
  double mb = 0;
  if (!pipe || std::fscanf(pipe, "%d %lf", rows, &mb) != 2) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  ::pclose(pipe);
  return mb;
}

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  if (argc == 5 && std::string(argv[1]) == "--rss") {
    const int status = RssChild(argv[2], argv[3], std::atoi(argv[4]));
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
  }
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/vantrel-bench-scan");
  const bool cdOnly = argc > 2 && std::string(argv[2]) == "cd";
  fs::create_directories(root);
  // Settings of its own, so that the opening scan and the stored folder touch nothing else.
  setenv("MORVATH_INI", (root / "morvath.ini").c_str(), 1);
  const bool cold = CanDropCaches();
  if (!cold) std::printf("cold cache: not available (cannot write /proc/sys/vm/drop_caches)\n");
  const int warmRounds = 5, coldRounds = 3;
  std::vector<Layout> tenThousand;
  {
    CVantrelDlg dlg;
    dlg.InitDialog();
    dlg.Show();
    wxTheApp->ProcessPendingEvents();
    double flatPerFile[2] = {0, 0};
    for (int count : {2000, 10000}) {
      std::vector<Layout> layouts;
      if (!cdOnly)
        layouts.push_back({"flat", DataFolder(root, count), 0, DataFolder(root, count), count});
      const fs::path cd = NestedCd(root, count);
      layouts.push_back({"nested", cd / "DICOM", 1, cd / "DICOM", count});
      layouts.push_back({"CD", cd, 1, cd / "DICOM", count});
      for (const Layout& layout : layouts) {
        const Result warm = Measure(dlg, layout, warmRounds, false);
        Print(layout, "warm", warmRounds, warm);
        if (layout.name == "flat") flatPerFile[count == 10000] = warm.ours.median / count;
        if (cold) Print(layout, "cold", coldRounds, Measure(dlg, layout, coldRounds, true));
      }
      if (count == 2000 && !cdOnly) {
        dlg.m_subDir = 0;
        const double scan = ScanSeconds(dlg, layouts.front());
        const double selectAll = SelectAllSeconds(dlg);
        std::printf("select all %5d rows: %.4f s, scan %.3f s, ratio %.4f (target < 1.0)\n", count,
                    selectAll, scan, selectAll / scan);
        std::fflush(stdout);
      }
      if (count == 10000) tenThousand = layouts;
    }
    if (!cdOnly) {
      std::printf("flat cost per file 10,000 / 2,000 files: %.2f (target about 1.0)\n",
                  flatPerFile[1] / flatPerFile[0]);
      std::fflush(stdout);
    }
    dlg.Hide();
  }
  // Peak memory, each scan in a process of its own.
  const fs::path empty = root / "empty";
  fs::create_directories(empty);
  int rows = 0;
  const double emptyMb = ChildPeakMb(argv[0], root, empty, 0, &rows);
  for (const Layout& layout : tenThousand) {
    const double mb = ChildPeakMb(argv[0], root, layout.folder, layout.subDir, &rows);
    std::printf(
        "peak RSS %-6s %5d rows: %.1f MB, empty folder %.1f MB, above empty %.1f MB "
        "(target <= 30)\n",
        layout.name.c_str(), rows, mb, emptyMb, mb - emptyMb);
    std::fflush(stdout);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

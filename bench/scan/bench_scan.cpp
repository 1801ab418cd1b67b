// Folder scan into the import dialog's list, against dcmdump reading the same tags of the same
// files in the same run. Prints both times, their ratio (target <= 1.0) and files per second for
// 2,000 and 10,000 files of 512 x 512 16-bit pixels, and for a patient CD of 10,000 files of
// 256 x 256 pixels in nested folders with a DICOMDIR, scanned with SUBDIR set
// ("bench_scan DIR cd" runs that part alone). Then "全て選択" on the 2,000 listed rows,
// until the shown match and preview are up to date, against the scan of those rows: selecting
// must cost less than the scan (ratio < 1.0), since only the last row is read and matched.
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// dcmdump in as few processes as xargs allows, printing only the tags the list shows and not
// loading pixel data.
double DcmdumpSeconds(const fs::path& folder) {
  const std::string command =
      "cd '" + folder.string() +
      "' && find . -maxdepth 1 -type f -print0 | xargs -0 dcmdump -q -M"
      " +P 0010,0010 +P 0010,0020 +P 0010,0030 +P 0010,0040 +P 0008,0020 +P 0008,0060"
      " +P 0020,000d +P 0020,000e +P 0020,0013 > /dev/null";
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    best = std::min(best, Seconds([&] {
                      if (std::system(command.c_str()) != 0) {
                        std::fprintf(stderr, "dcmdump failed\n");
                        std::exit(1);
                      }
                    }));
  }
  return best;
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

double ScanSeconds(CVantrelDlg& dlg, const fs::path& folder, int expected) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    best = std::min(best, Seconds([&] {
                      dlg.ScanFolder(folder.string());
                      dlg.m_list->Update();  // the first page painted
                    }));
    if (dlg.m_list->GetItemCount() != expected) {
      std::fprintf(stderr, "listed %d of %d files\n", dlg.m_list->GetItemCount(), expected);
      std::exit(1);
    }
  }
  return best;
}

// A patient CD's layout: DICOMDIR at the root and 10,000 files without extensions in nested
// folders (4 patients, 5 studies each, 10 series each, 50 images each), made once and reused.
fs::path NestedCd(const fs::path& root) {
  const fs::path cd = root / "cd10000";
  if (fs::exists(cd)) return cd;
  const fs::path partial = root / "partial-cd";
  fs::remove_all(partial);
  std::printf("making a CD of 10000 files in %s\n", cd.c_str());
  std::fflush(stdout);
  std::vector<std::string> files;
  int serial = 0;
  for (int patient = 0; patient < 4; ++patient) {
    for (int study = 0; study < 5; ++study) {
      const std::string studyUid =
          "1.2.392.200036.9999.3." + std::to_string(patient) + "." + std::to_string(study);
      for (int series = 0; series < 10; ++series) {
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

// The CD scanned with SUBDIR set, through its DICOMDIR and by walking its folders, against
// dcmdump reading the same files, the three interleaved over several rounds.
void BenchNestedCd(CVantrelDlg& dlg, const fs::path& root) {
  const fs::path cd = NestedCd(root);
  const int count = 10000;
  const std::string dump =
      "cd '" + cd.string() +
      "' && find DICOM -type f -print0 | xargs -0 dcmdump -q -M"
      " +P 0010,0010 +P 0010,0020 +P 0010,0030 +P 0010,0040 +P 0008,0020 +P 0008,0060"
      " +P 0020,000d +P 0020,000e +P 0020,0013 > /dev/null";
  dlg.m_subDir = 1;
  auto scan = [&](const fs::path& folder) {
    return Seconds([&] {
      dlg.ScanFolder(folder.string());
      dlg.m_list->Update();
      if (dlg.m_list->GetItemCount() != count) {
        std::fprintf(stderr, "listed %d of %d files\n", dlg.m_list->GetItemCount(), count);
        std::exit(1);
      }
    });
  };
  auto dcmdump = [&] {
    return Seconds([&] {
      if (std::system(dump.c_str()) != 0) {
        std::fprintf(stderr, "dcmdump failed\n");
        std::exit(1);
      }
    });
  };
  // One untimed pass of each, so that all read from the page cache.
  scan(cd);
  dcmdump();
  std::vector<double> viaDicomDir, viaWalk, peer;
  for (int round = 0; round < 5; ++round) {
    viaDicomDir.push_back(scan(cd));
    peer.push_back(dcmdump());
    viaWalk.push_back(scan(cd / "DICOM"));  // no DICOMDIR there: the folders are walked
  }
  dlg.m_subDir = 0;
  const Spread d = SpreadOf(viaDicomDir), w = SpreadOf(viaWalk), p = SpreadOf(peer);
  std::printf(
      "CD of %d files in nested folders, 5 interleaved rounds, median (min-max):\n"
      "  list via DICOMDIR %.3f s (%.3f-%.3f), by walking %.3f s (%.3f-%.3f), dcmdump %.3f s "
      "(%.3f-%.3f)\n"
      "  ratio DICOMDIR/dcmdump %.2f, walk/dcmdump %.2f (target <= 1.0)\n",
      count, d.median, d.low, d.high, w.median, w.low, w.high, p.median, p.low, p.high,
      d.median / p.median, w.median / p.median);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path("/tmp/vantrel-bench-scan");
  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  fs::create_directories(root);
  // Settings of its own, so that the opening scan and the stored folder touch nothing else.
  setenv("MORVATH_INI", (root / "morvath.ini").c_str(), 1);
  {
    CVantrelDlg dlg;
    dlg.InitDialog();
    dlg.Show();
    wxTheApp->ProcessPendingEvents();
    const bool cdOnly = argc > 2 && std::string(argv[2]) == "cd";
    for (int count : {2000, 10000}) {
      if (cdOnly) break;
      fs::path folder = DataFolder(root, count);
      // Both sides read from the page cache: one untimed pass each first.
      dlg.ScanFolder(folder.string());
      DcmdumpSeconds(folder);
      double peer = DcmdumpSeconds(folder);
      double ours = ScanSeconds(dlg, folder, count);
      std::printf(
          "scan %5d files: list %.3f s (%.0f files/s), dcmdump %.3f s (%.0f files/s), "
          "ratio %.2f (target <= 1.0)\n",
          count, ours, count / ours, peer, count / peer, ours / peer);
      std::fflush(stdout);
      if (count == 2000) {
        double selectAll = SelectAllSeconds(dlg);
        std::printf("select all %5d rows: %.4f s, scan %.3f s, ratio %.4f (target < 1.0)\n", count,
                    selectAll, ours, selectAll / ours);
        std::fflush(stdout);
      }
    }
    BenchNestedCd(dlg, root);
    dlg.Hide();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

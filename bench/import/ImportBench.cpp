// Imports 500 selected rows (512 x 512, 16-bit, every row a new patient) with their images, and in
// the same run copies the same source files twice with cp, the floor for writing a store file and
// a DICOM copy of each. Prints both times and their ratio (target: at most 3).
//
// Then the same 500 images as a practice files them into a PostgreSQL server (a private one on
// this machine, started here), each workstation an import process of its own, in rounds that take
// turns: SQLite with one process, the server with one process, the server with four processes
// importing a quarter each at the same moment. Prints the median and spread of the rounds and the
// ratios (targets: one workstation on the server at most 1.5 times SQLite's time; four together at
// least twice the throughput of one).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DicomBuilder.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "bench/BenchStats.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/VantrelDlg.h"

extern char** environ;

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

// One workstation: an import process on one folder that waits for the start file once its list
// is ready.
class Workstation {
 public:
  Workstation(const fs::path& folder, const fs::path& output, const fs::path& start)
      : m_output(output) {
    std::vector<std::string> args{IMPORT_RUN_CHILD, folder.string(), "0", "1", start.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&m_pid, IMPORT_RUN_CHILD, &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  bool Scanned() const { return Output().rfind("scanned\n", 0) == 0; }
  bool Wait() {
    int status = 0;
    return m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
  std::string Output() const { return testing_support::ReadFile(m_output); }

 private:
  pid_t m_pid = -1;
  fs::path m_output;
};

// Imports the folders at the same moment, one workstation each, into the database that database
// names and a fresh store; the seconds from the start until the last one ended, or -1.
double ImportAtOnce(const fs::path& work, const std::string& database,
                    const std::vector<fs::path>& folders, int expectedImages) {
  static int run = 0;
  const fs::path dir = work / ("run" + std::to_string(++run));
  fs::create_directories(dir / "store");
  const fs::path ini = dir / "morvath.ini";
  std::ofstream(ini) << "[MORVATH]\nDATABASE=" << database << "\nIMAGE_STORE=" << (dir / "store")
                     << "\n";
  ::setenv("MORVATH_INI", ini.c_str(), 1);
  const fs::path start = dir / "start";
  std::vector<std::unique_ptr<Workstation>> stations;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    stations.push_back(std::make_unique<Workstation>(
        folders[i], dir / ("out" + std::to_string(i) + ".txt"), start));
  }
  for (auto& station : stations) {
    while (!station->Scanned()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Clock::time_point begin = Clock::now();
  std::ofstream(start).close();
  bool ok = true;
  for (auto& station : stations) ok = station->Wait() && ok;
  const double seconds = Seconds(begin);
  int images = 0;
  for (auto& station : stations) {
    const std::string out = station->Output();
    const std::string::size_type at = out.find("患者登録");
    int patients = 0, n = 0;
    if (at != std::string::npos &&
        std::sscanf(out.c_str() + at, "患者登録%d人：画像%d枚", &patients, &n) == 2) {
      images += n;
    }
  }
  if (!ok || images != expectedImages) {
    std::fprintf(stderr, "workstations filed %d images of %d\n", images, expectedImages);
    for (auto& station : stations) std::fprintf(stderr, "%s\n", station->Output().c_str());
    return -1;
  }
  return seconds;
}

int RunWorkstations(int count, int rounds) {
  fs::current_path(
      fs::temp_directory_path());  // the first run's folder, where the scan went, is gone
  testing_support::PostgresServer server(true);
  if (!server.Available()) {
    std::printf("workstations on PostgreSQL: not measured: %s\n", server.Why().c_str());
    return 0;
  }
  testing_support::TempDir work;
  constexpr int kStations = 4;
  std::vector<fs::path> quarters;
  for (int q = 0; q < kStations; ++q) {
    quarters.push_back(work / ("quarter" + std::to_string(q)));
    fs::create_directories(quarters.back());
  }
  const fs::path all = work / "all";
  fs::create_directories(all);
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const fs::path file = all / ("img" + n + ".dcm");
    testing_support::DicomBuilder()
        .PatientID("W" + n)
        .PatientName("WORKSTATION^" + n)
        .InstanceUID("1.2.392.200036.9999.4." + n)
        .Size(512, 512)
        .Bits(16, 16)
        .Write(file);
    fs::copy_file(file, quarters[i % kStations] / file.filename());
  }
  std::vector<double> sqlite, one, four;
  for (int round = 0; round < rounds; ++round) {
    // Each side first in turn, so none always runs on the warmest caches.
    for (int k = 0; k < 3; ++k) {
      const int side = (round + k) % 3;
      double seconds = -1;
      if (side == 0) {
        seconds =
            ImportAtOnce(work.path(), (work / ("sqlite" + std::to_string(round) + ".db")).string(),
                         {all}, count);
        sqlite.push_back(seconds);
      } else {
        const std::string database = server.CreateDatabase();
        seconds = ImportAtOnce(work.path(), server.Uri(database),
                               side == 1 ? std::vector<fs::path>{all} : quarters, count);
        (side == 1 ? one : four).push_back(seconds);
      }
      if (seconds < 0) return 1;
    }
  }
  std::printf("workstations: %d images (512 x 512, 16-bit, new patients), %d rounds\n", count,
              rounds);
  std::printf("  SQLite, one workstation:     %s\n", bench::Spread(sqlite).c_str());
  std::printf("  PostgreSQL, one workstation: %s\n", bench::Spread(one).c_str());
  std::printf("  PostgreSQL, %d workstations:  %s\n", kStations, bench::Spread(four).c_str());
  std::printf("  ratio one on PostgreSQL / SQLite: %.2f (target <= 1.5)\n",
              bench::Median(one) / bench::Median(sqlite));
  std::printf("  throughput %d workstations / one: %.2f (target >= 2)\n", kStations,
              bench::Median(one) / bench::Median(four));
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
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  int result = Run(count);
  if (result == 0) result = RunWorkstations(count, rounds);
  sys::SetMessageBoxResponder(nullptr);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}

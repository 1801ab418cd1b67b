// The import of selected rows with their images (512 x 512, 16-bit) against the floor of filing
// the same bytes: each source copied twice, every copy written and flushed to the disk one file
// after another (write + fsync, as the store file and the DICOM copy of each image must be on the
// disk before its record counts). Both sides run in this process, interleaved over several
// rounds, each round on a fresh database and store; printed: the medians, their ratio (target at
// most 0.5 at 500 images), the spread of the rounds' ratios and the import's cost per image, at
// 100, 500 and 2,000 images, all of one patient and each of its own.
//
//   bench_import [rounds] [sizes...]     e.g. bench_import 5 100 500 2000 (0: none)
//
// Then 500 images as a practice files them into a PostgreSQL server (a private one on this
// machine, started here), each workstation an import process of its own, in rounds that take
// turns: SQLite with one process, the server with one process, the server with four processes
// importing a quarter each at the same moment, and four processes importing a quarter each into
// a SQLite file and store of their own, sharing nothing. Printed: the median and spread of the
// rounds and the ratios (targets: one workstation on the server at most 1.5 times SQLite's time;
// four together at least twice the throughput of one). The four that share nothing say how much
// of that the machine itself allows: its cores, its one disk and its kernel are shared by all.
//
// In a practice every workstation is a computer of its own and the server another. On a machine
// with enough cores the benchmark models that: the server runs on cores of its own and each
// workstation on cores of its own (the one workstation of the single runs on the first
// workstation's). It also runs them all on the machine's shared cores, where the four
// workstations compete for them with each other and with the server: that says as much about
// the machine as about the database. Both are printed, each saying which it is.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DicomBuilder.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "bench/BenchStats.h"
#include "platform/ferrold/Ferrold.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// The import of every row of the scanned sources, on a fresh database and store: the engine's run
// as "取込み" starts it, the scan before it not timed.
double TimeImport(const fs::path& sources, int count, std::string& summary) {
  testing_support::TestSettings settings;
  vantrel::ImportSettings taken = vantrel::ReadImportSettings();
  taken.takeImages = true;
  const vantrel::FolderRows listed = vantrel::ReadFolderRows(sources.string(), false);
  if (listed.rows.size() != static_cast<std::size_t>(count)) {
    std::fprintf(stderr, "scan listed %zu of %d\n", listed.rows.size(), count);
    std::exit(1);
  }
  std::vector<vantrel::ImportRow> rows;
  for (const vantrel::ListedRow& row : listed.rows) rows.push_back(vantrel::MakeImportRow(row));
  vantrel::ImportEngine engine(taken);
  const Clock::time_point start = Clock::now();
  const vantrel::ImportResult result = engine.Run(rows);
  const double seconds = Seconds(start);
  summary = vantrel::ImportSummaryText(result);
  const auto left =
      std::count_if(result.outcomes.begin(), result.outcomes.end(),
                    [](vantrel::RowOutcome outcome) { return !vantrel::IsDone(outcome); });
  if (left != 0) {
    std::fprintf(stderr, "import left %ld rows: %s\n", static_cast<long>(left), summary.c_str());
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

// Who runs where: the server's cores and each workstation's, all of them when the machine has too
// few to give each its own.
class MachineModel {
 public:
  static constexpr int kStations = 4;
  explicit MachineModel(bool separate) {
    CPU_ZERO(&m_all);
    sched_getaffinity(0, sizeof m_all, &m_all);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &m_all)) cores.push_back(c);
    }
    // Half the machine for the workstations, shared out evenly (at least one core each), the
    // rest for the server, which serves all four.
    const int stationCores = std::max(1, static_cast<int>(cores.size()) / (2 * kStations));
    const int serverCores = static_cast<int>(cores.size()) - kStations * stationCores;
    m_bSeparate = separate && serverCores >= 1 && stationCores >= 1;
    auto set = [&cores](int first, int count) {
      cpu_set_t part;
      CPU_ZERO(&part);
      for (int i = first; i < first + count; ++i)
        CPU_SET(cores[static_cast<std::size_t>(i)], &part);
      return part;
    };
    m_server = m_bSeparate ? set(0, serverCores) : m_all;
    for (int w = 0; w < kStations; ++w) {
      m_stations.push_back(m_bSeparate ? set(serverCores + w * stationCores, stationCores) : m_all);
    }
    m_strText = m_bSeparate ? "the server on " + std::to_string(serverCores) +
                                  " cores of its own, each workstation on " +
                                  std::to_string(stationCores) + " of its own"
                            : "server and workstations sharing the machine's " +
                                  std::to_string(cores.size()) + " cores";
  }
  const cpu_set_t& Server() const { return m_server; }
  const cpu_set_t& Station(int w) const { return m_stations[static_cast<std::size_t>(w)]; }
  const cpu_set_t& All() const { return m_all; }
  const std::string& Text() const { return m_strText; }

 private:
  cpu_set_t m_all;
  cpu_set_t m_server;
  std::vector<cpu_set_t> m_stations;
  bool m_bSeparate = false;
  std::string m_strText;

 public:
  bool Separate() const { return m_bSeparate; }
};

// Processes started meanwhile run on cores, as this thread does until the object goes.
class StartOn {
 public:
  explicit StartOn(const cpu_set_t& cores) {
    sched_getaffinity(0, sizeof m_previous, &m_previous);
    sched_setaffinity(0, sizeof cores, &cores);
  }
  ~StartOn() { sched_setaffinity(0, sizeof m_previous, &m_previous); }
  StartOn(const StartOn&) = delete;
  StartOn& operator=(const StartOn&) = delete;

 private:
  cpu_set_t m_previous;
};

// One workstation: an import process on one folder, on its cores, that waits for the start file
// once its list is ready.
class Workstation {
 public:
  Workstation(const fs::path& folder, const fs::path& output, const fs::path& start,
              const cpu_set_t& cores)
      : m_output(output) {
    const StartOn on(cores);
    std::vector<std::string> args{IMPORT_RUN_CHILD, folder.string(), "0", "1",
                                  start.string(),   "timed"};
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
  // When its import was over, on the steady clock; nullopt when it did not say.
  std::optional<Clock::time_point> Ended() const {
    const std::string out = Output();
    const std::string::size_type at = out.rfind("ended ");
    long long nanoseconds = 0;
    if (at == std::string::npos || std::sscanf(out.c_str() + at, "ended %lld", &nanoseconds) != 1)
      return std::nullopt;
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
  }

 private:
  pid_t m_pid = -1;
  fs::path m_output;
};

// Imports the folders at the same moment, one workstation each, workstation i into databases[i]:
// stations given the same database share it and one fresh store, a station with a database of
// its own has a store of its own too. The seconds from the start until the last import was over
// (a workstation goes on running after an import: the processes' exits are left out), or -1.
double ImportAtOnce(const fs::path& work, const std::vector<std::string>& databases,
                    const std::vector<fs::path>& folders, int expectedImages,
                    const MachineModel& machine) {
  static int run = 0;
  const fs::path dir = work / ("run" + std::to_string(++run));
  std::vector<fs::path> inis;  // each station's settings file: one per database
  for (std::size_t i = 0; i < databases.size(); ++i) {
    const auto first = std::find(databases.begin(), databases.end(), databases[i]);
    if (first != databases.begin() + static_cast<std::ptrdiff_t>(i)) {
      inis.push_back(inis[static_cast<std::size_t>(first - databases.begin())]);
      continue;
    }
    const fs::path store = dir / ("store" + std::to_string(i));
    inis.push_back(dir / ("morvath" + std::to_string(i) + ".ini"));
    fs::create_directories(store);
    std::ofstream(inis.back()) << "[MORVATH]\nDATABASE=" << databases[i]
                               << "\nIMAGE_STORE=" << store << "\n";
    ::setenv("MORVATH_INI", inis.back().c_str(), 1);
    // A practice's database exists before anyone imports: its tables are made before the clock
    // starts, so that the rounds time the import and not the first opening.
    CPatientDB made;
    if (made.Open(BtrNormal, 0) != 0) {
      std::fprintf(stderr, "cannot open %s: %s\n", databases[i].c_str(), made.OpenError().c_str());
      return -1;
    }
    made.Close();
  }
  const fs::path start = dir / "start";
  std::vector<std::unique_ptr<Workstation>> stations;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    ::setenv("MORVATH_INI", inis[i].c_str(), 1);  // the settings the spawned station reads
    stations.push_back(std::make_unique<Workstation>(folders[i],
                                                     dir / ("out" + std::to_string(i) + ".txt"),
                                                     start, machine.Station(static_cast<int>(i))));
  }
  for (auto& station : stations) {
    while (!station->Scanned()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Clock::time_point begin = Clock::now();
  std::ofstream(start).close();
  bool ok = true;
  for (auto& station : stations) ok = station->Wait() && ok;
  Clock::time_point end = begin;
  int images = 0;
  for (auto& station : stations) {
    const std::optional<Clock::time_point> ended = station->Ended();
    ok = ok && ended;
    if (ended) end = std::max(end, *ended);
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
  return std::chrono::duration<double>(end - begin).count();
}

int RunWorkstations(int count, int rounds, bool separate) {
  const MachineModel machine(separate);
  if (separate && !machine.Separate()) return 0;  // too few cores: the shared run says it all
  std::unique_ptr<testing_support::PostgresServer> started;
  {
    const StartOn on(machine.Server());
    started = std::make_unique<testing_support::PostgresServer>(true);
  }
  testing_support::PostgresServer& server = *started;
  if (!server.Available()) {
    std::printf("workstations on PostgreSQL: not measured: %s\n", server.Why().c_str());
    return 0;
  }
  testing_support::TempDir work;
  constexpr int kStations = MachineModel::kStations;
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
  // Four workstations that share nothing (each its own SQLite file and store) are the most
  // four can do on this machine: what its cores, disk and kernel allow, with no database shared.
  std::vector<double> sqlite, one, four, apart;
  for (int round = 0; round < rounds; ++round) {
    // Each side first in turn, so none always runs on the warmest caches.
    for (int k = 0; k < 4; ++k) {
      const int side = (round + k) % 4;
      const std::string name = "round" + std::to_string(round) + "-";
      double seconds = -1;
      if (side == 0) {
        seconds = ImportAtOnce(work.path(), {(work / (name + "sqlite.db")).string()}, {all}, count,
                               machine);
        sqlite.push_back(seconds);
      } else if (side == 3) {
        std::vector<std::string> own;
        for (int q = 0; q < kStations; ++q)
          own.push_back((work / (name + "apart" + std::to_string(q) + ".db")).string());
        seconds = ImportAtOnce(work.path(), own, quarters, count, machine);
        apart.push_back(seconds);
      } else {
        const std::string uri = server.Uri(server.CreateDatabase());
        seconds = side == 1 ? ImportAtOnce(work.path(), {uri}, {all}, count, machine)
                            : ImportAtOnce(work.path(), std::vector<std::string>(kStations, uri),
                                           quarters, count, machine);
        (side == 1 ? one : four).push_back(seconds);
      }
      if (seconds < 0) return 1;
    }
  }
  std::printf("workstations: %d images (512 x 512, 16-bit, new patients), %d rounds; %s\n", count,
              rounds, machine.Text().c_str());
  std::printf("  SQLite, one workstation:     %s\n", bench::Spread(sqlite).c_str());
  std::printf("  PostgreSQL, one workstation: %s\n", bench::Spread(one).c_str());
  std::printf("  PostgreSQL, %d workstations:  %s\n", kStations, bench::Spread(four).c_str());
  std::printf("  %d workstations sharing nothing (each its own SQLite file and store): %s\n",
              kStations, bench::Spread(apart).c_str());
  // The headline: how much of what this machine allows four workstations the four on one server
  // reach (throughput, the same images and the same concurrency on both sides).
  std::printf("  HEADLINE throughput %d on PostgreSQL / %d sharing nothing: %.2f (target >= 0.8)\n",
              kStations, kStations, bench::Median(apart) / bench::Median(four));
  std::printf("  HEADLINE time one on PostgreSQL / one on SQLite: %.2f (target <= 1.5)\n",
              bench::Median(one) / bench::Median(sqlite));
  std::printf(
      "  throughput %d workstations / one on PostgreSQL: %.2f; this machine allows %.2f "
      "(%d sharing nothing / one)\n",
      kStations, bench::Median(one) / bench::Median(four),
      bench::Median(one) / bench::Median(apart), kStations);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100, 500, 2000};

  dicom::InitLibrary();
  std::printf(
      "import against the flushed copies of the same files twice; %d rounds, medians "
      "(target: ratio <= 0.5 at 500 images, flat ms/image)\n",
      rounds);
  for (int count : sizes) {
    if (count <= 0) continue;  // "0": the workstations only
    for (bool onePatient : {true, false}) Bench(count, onePatient, rounds);
  }
  int result = 0;
  for (bool separate : {false, true})
    result = result ? result : RunWorkstations(500, rounds, separate);
  return result;
}

// The import of selected rows with their images (512 x 512, 16-bit) against the floor of filing
// the same files: what the import wrote into its store (one DICOM copy of each source and its
// PNG), each file written and flushed as sys::WriteFileDurably writes it (a temporary, fdatasync,
// rename, its folder flushed), in the same store folders, by as many threads as the engine keeps
// flushes in flight (WorkerPool::FlushThreads). Both sides run in this process, interleaved over
// several rounds, each round on a fresh database and store; printed: the medians, their ratio
// (target at most 0.5 at 500 images), the spread of the rounds' ratios and the import's cost per
// image, at 100, 500 and 2,000 images, all of one patient and each of its own.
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
// In a practice the server is a computer of its own. On a machine with enough cores the benchmark
// models that: the server runs on half the cores, the workstations on the other half. It also runs
// them all on the machine's shared cores, where the workstations compete for them with the
// server: that says as much about the machine as about the database. Both are printed, each
// saying which it is. In either, every round of workstations, one or four, runs on the same
// cores, none of them bound to a core of its own: the one workstation has all the cores the four
// share, so that the four's throughput against the one's compares like with like.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DicomBuilder.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "bench/BenchStats.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/sys/DurableFile.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"
#include "vantrel/engine/WorkerPool.h"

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

// A file the import wrote into its store: where under the store, and its size.
struct StoredFile {
  fs::path relative;
  std::uintmax_t size = 0;
};

// Every file the import left in its store, in path order.
std::vector<StoredFile> ListStore(const fs::path& store) {
  std::vector<StoredFile> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(store)) {
    if (entry.is_regular_file()) {
      files.push_back(StoredFile{fs::relative(entry.path(), store), entry.file_size()});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const StoredFile& a, const StoredFile& b) { return a.relative < b.relative; });
  return files;
}

// The floor's threads: one for each flush the engine keeps in flight (never more than images,
// as the engine's own pools).
unsigned FloorThreads(std::size_t images) {
  return static_cast<unsigned>(
      std::min<std::size_t>(vantrel::WorkerPool::FlushThreads(), std::max<std::size_t>(images, 1)));
}

// The floor: the files the import wrote, in a store of the same folders, each written and flushed
// with its folder as sys::WriteFileDurably does, by FloorThreads threads at once: every DICOM copy
// copied from its source, every other file (the PNG) written from memory at its size. The store's
// root exists before, as the import's does; the folders made in it are made on the clock, and
// the root, which names them, is flushed once at the end.
double TimeFloor(const std::vector<std::string>& sources, const std::vector<StoredFile>& stored,
                 const fs::path& work) {
  std::vector<std::string> sorted = sources;
  std::sort(sorted.begin(), sorted.end());
  std::vector<const StoredFile*> copies, pictures;
  std::uintmax_t copyBytes = 0, sourceBytes = 0, largest = 0;
  for (const StoredFile& file : stored) {
    (file.relative.extension() == ".dcm" ? copies : pictures).push_back(&file);
    if (file.relative.extension() == ".dcm") copyBytes += file.size;
    largest = std::max(largest, file.size);
  }
  for (const std::string& source : sorted) sourceBytes += fs::file_size(source);
  if (copies.size() != sorted.size() || pictures.size() != sorted.size() ||
      copyBytes != sourceBytes) {
    std::fprintf(stderr,
                 "the store holds %zu DICOM copies (%ju bytes) and %zu other files for %zu "
                 "sources (%ju bytes)\n",
                 copies.size(), static_cast<std::uintmax_t>(copyBytes), pictures.size(),
                 sorted.size(), static_cast<std::uintmax_t>(sourceBytes));
    std::exit(1);
  }
  // Bytes that do not compress, so that no layer below can make the writes smaller.
  std::string bytes(largest, '\0');
  unsigned state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  const fs::path store = work / "floor";
  fs::create_directories(store);

  const Clock::time_point start = Clock::now();
  for (const StoredFile& file : stored) fs::create_directories(store / file.relative.parent_path());
  std::vector<std::future<int>> written;
  {
    vantrel::WorkerPool pool(FloorThreads(sorted.size()));
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const std::string from = sorted[i], to = (store / copies[i]->relative).string();
      written.push_back(pool.Submit([from, to] { return sys::CopyFileDurably(from, to); }));
      const std::string picture = (store / pictures[i]->relative).string();
      const std::string_view data(bytes.data(), pictures[i]->size);
      written.push_back(
          pool.Submit([picture, data] { return sys::WriteFileDurably(picture, data); }));
    }
  }
  for (std::future<int>& result : written) {
    if (const int error = result.get()) {
      std::fprintf(stderr, "the floor's write failed: %s\n", std::strerror(error));
      std::exit(1);
    }
  }
  if (sys::FlushPath(store.string()) != 0) std::exit(1);
  return Seconds(start);
}

// The import of every row of the scanned sources, on a fresh database and store: the engine's run
// as "取込み" starts it, the scan before it not timed.
double TimeImport(const fs::path& sources, int count, std::string& summary,
                  std::vector<StoredFile>& stored) {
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
  stored = ListStore(settings.dir() / "store");
  return seconds;
}

void Bench(int count, bool onePatient, int rounds) {
  testing_support::TempDir data;
  const fs::path sources = data / "sources";
  MakeSources(sources, count, onePatient);
  const std::vector<std::string> paths = vantrel::ListFolderFiles(sources.string(), false);

  std::vector<double> imports, floors, ratios;
  std::string summary;
  std::vector<StoredFile> stored;  // what the last import wrote: the floor writes the same
  for (int round = 0; round < rounds; ++round) {
    // Alternating which side goes first, so that neither always finds the disk's queue empty;
    // the import goes first in the first round, so the floor knows what to write.
    double import = 0, floor = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        import = TimeImport(sources, count, summary, stored);
      } else {
        testing_support::TempDir work;
        floor = TimeFloor(paths, stored, work.path());
      }
    }
    imports.push_back(import);
    floors.push_back(floor);
    ratios.push_back(import / floor);
  }
  const double importMedian = Median(imports), floorMedian = Median(floors);
  std::printf(
      "%5d images, %-13s import %7.3f s (%.2f ms/image), floor %7.3f s, "
      "ratio %.2f (rounds %.2f..%.2f)\n",
      count, onePatient ? "one patient" : "many patients", importMedian,
      1000 * importMedian / count, floorMedian, importMedian / floorMedian,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()));
  std::printf("      last summary: %s\n", summary.c_str());
  std::fflush(stdout);
}

// Who runs where: the server's cores and the workstations', all of them the machine's when it has
// too few to give the server cores of its own.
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
    // Half the machine for the workstations (at least one core for each of the four), the rest
    // for the server, which serves all four.
    const int stationCores =
        kStations * std::max(1, static_cast<int>(cores.size()) / (2 * kStations));
    const int serverCores = static_cast<int>(cores.size()) - stationCores;
    m_bSeparate = separate && serverCores >= 1;
    auto set = [&cores](int first, int count) {
      cpu_set_t part;
      CPU_ZERO(&part);
      for (int i = first; i < first + count; ++i)
        CPU_SET(cores[static_cast<std::size_t>(i)], &part);
      return part;
    };
    m_server = m_bSeparate ? set(0, serverCores) : m_all;
    m_stations = m_bSeparate ? set(serverCores, stationCores) : m_all;
    m_strText = m_bSeparate ? "the server on " + std::to_string(serverCores) +
                                  " cores of its own, the workstations on the other " +
                                  std::to_string(stationCores) +
                                  ", one or four alike (none bound to a core of its own)"
                            : "server and workstations sharing the machine's " +
                                  std::to_string(cores.size()) +
                                  " cores, one workstation or four alike (none bound to a core)";
  }
  const cpu_set_t& Server() const { return m_server; }
  // The cores of every workstation in every round, the one of the single rounds included.
  const cpu_set_t& Stations() const { return m_stations; }
  const std::string& Text() const { return m_strText; }
  bool Separate() const { return m_bSeparate; }

 private:
  cpu_set_t m_all;
  cpu_set_t m_server;
  cpu_set_t m_stations;
  bool m_bSeparate = false;
  std::string m_strText;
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
    stations.push_back(std::make_unique<Workstation>(
        folders[i], dir / ("out" + std::to_string(i) + ".txt"), start, machine.Stations()));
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
  // Both on the same cores: the four's gain over one is what the server lets them share, and
  // the machine's own allowance is four that share nothing against one of the same kind.
  std::printf(
      "  throughput %d workstations / one on PostgreSQL, on the same cores: %.2f; this machine "
      "allows %.2f (%d sharing nothing / one on SQLite)\n",
      kStations, bench::Median(one) / bench::Median(four),
      bench::Median(sqlite) / bench::Median(apart), kStations);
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
      "import against the floor of filing the same files; %d rounds, medians "
      "(target: ratio <= 0.5 at 500 images, flat ms/image)\n"
      "floor: %u threads (the import's flushes in flight), each file written and flushed as "
      "sys::WriteFileDurably does (temporary, fdatasync, rename, its folder fsynced): for each "
      "image one copy of its DICOM file and one file of its PNG's size, in the import's store "
      "folders, the store's root fsynced at the end\n",
      rounds, vantrel::WorkerPool::FlushThreads());
  for (int count : sizes) {
    if (count <= 0) continue;  // "0": the workstations only
    for (bool onePatient : {true, false}) Bench(count, onePatient, rounds);
  }
  int result = 0;
  for (bool separate : {false, true})
    result = result ? result : RunWorkstations(500, rounds, separate);
  return result;
}

// One file taken exactly as a folder import takes it: the scan reads it into a row, and the
// engine matches or registers its patient and files its picture and DICOM copy into a private
// database and store, flushed, and deletes the source once its copy verifies. Built as a libFuzzer
// target with clang, and as a plain driver that runs the corpus in the test suite.
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/quindle/Quindle.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the input, the database and the store, one per process (libFuzzer's
// workers are processes), removed when the process ends normally. Each input starts from an empty
// database and store, so that a crash found replays alone.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "fuzz-import-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    m_dir = pattern;
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string Input() const { return (m_dir / "input").string(); }

  // The settings of an import into an empty database and store.
  vantrel::ImportSettings FreshImport() const {
    const fs::path practice = m_dir / "practice";
    std::error_code ec;
    fs::remove_all(practice, ec);
    fs::create_directories(practice / "store", ec);
    if (ec) {
      std::fprintf(stderr, "cannot make %s: %s\n", practice.c_str(), ec.message().c_str());
      std::abort();
    }
    vantrel::ImportSettings settings;
    settings.matchMask = 1;
    settings.takeImages = true;
    settings.deleteSources = true;
    settings.database = (practice / "practice.db").string();
    settings.storeRoots = {CQuindle::StoreRoot{"IMAGE_STORE", (practice / "store").string(), true},
                           CQuindle::StoreRoot{"IMAGE_STORE2", "", true}};
    return settings;
  }

 private:
  fs::path m_dir;
};

bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// The engine sizes its thread pools by the cores the process may run on, and starts them for each
// run: for one small file one core is plenty, and fuzzing runs several workers side by side.
void UseOneCore() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int core = sched_getcpu();
  CPU_SET(core < 0 ? 0 : core, &cores);
  sched_setaffinity(0, sizeof cores, &cores);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool initialised = (UseOneCore(), dicom::InitLibrary(), true);
  (void)initialised;
  static Workspace workspace;
  const std::string input = workspace.Input();
  if (!WriteInput(input, data, size)) std::abort();
  const vantrel::ScanEntry entry = vantrel::ReadScanEntry(input);
  if (!entry.listed) return 0;
  vantrel::ImportEngine engine(workspace.FreshImport());
  engine.Run({vantrel::MakeImportRow(vantrel::MakeListedRow(entry))});
  return 0;
}

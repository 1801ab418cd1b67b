// A patient CD listed exactly as a scan with subfolders lists it: the input is the CD's DICOMDIR,
// and the CD holds small DICOM files where the seeds' file IDs point, links that stay inside and
// links to a file and folders beside it. Nothing may escape the listing (EscapeCheck.cpp), and
// every file it lists must really lie inside the CD: the target aborts otherwise, so that
// libFuzzer keeps the input. Built as a libFuzzer target with clang, and as a plain driver that
// runs the corpus in the test suite.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

#include "CdTree.h"
#include "vantrel/engine/FolderListing.h"

namespace {

namespace fs = std::filesystem;

// The CD and what lies beside it, made once per process (libFuzzer's workers are processes) in a
// private folder removed when the process ends normally. The listing only reads, so every input
// meets the same tree.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "fuzz-dicomdir-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    m_dir = pattern;
    try {
      m_cd = fuzz_cd::MakeCdTree(m_dir);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "cannot make the CD in %s: %s\n", m_dir.c_str(), e.what());
      std::abort();
    }
    m_realCd = RealPath(m_cd);
    if (m_realCd.empty()) std::abort();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  const fs::path& Cd() const { return m_cd; }

  // Names what broke and aborts, so that libFuzzer keeps the input; the folder goes first, as
  // an abort runs no destructor and a long run can break many times.
  [[noreturn]] void Fail(const char* what, const std::string& path) const {
    std::fprintf(stderr, "%s: %s\n", what, path.c_str());
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    std::abort();
  }

  // Whether path is a regular file whose real path lies inside the CD.
  bool InsideCd(const std::string& path) const {
    const std::string real = RealPath(path);
    struct stat info;
    return real.size() > m_realCd.size() && real.compare(0, m_realCd.size(), m_realCd) == 0 &&
           real[m_realCd.size()] == '/' && ::stat(real.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
  }

 private:
  static std::string RealPath(const fs::path& path) {
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
  }

  fs::path m_dir, m_cd;
  std::string m_realCd;
};

bool WriteInput(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  if (!WriteInput(workspace.Cd() / "DICOMDIR", data, size)) std::abort();
  // As the dialog lists a CD: its absolute path, subfolders on.
  const vantrel::FolderFiles listed = vantrel::ListFolder(workspace.Cd().string(), true);
  std::unordered_set<std::string> seen;
  for (const std::string& path : listed.paths) {
    if (!workspace.InsideCd(path)) workspace.Fail("listed a file outside the CD", path);
    if (!seen.insert(path).second) workspace.Fail("listed twice", path);
  }
  return 0;
}

// Writes the seed corpus of the DICOMDIR fuzz target: DICOMDIRs of the CD that CdTree.cpp makes,
// in every encoding writers use, naming its files, its links and paths that lead out of it. Each
// is a few KB at most. Run as `fuzz_make_dicomdir_seeds FOLDER`; the corpus in the source tree was
// made this way.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "CdTree.h"
#include "DicomBuilder.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomDirEncoding;

int g_written = 0;

// Writes the DICOMDIR that write makes in a fresh copy of the CD as folder/name.
template <typename Write>
void Seed(const fs::path& folder, const std::string& name, Write write) {
  try {
    testing_support::TempDir dir;
    const fs::path cd = fuzz_cd::MakeCdTree(dir.path());
    write(cd);
    fs::copy_file(cd / "DICOMDIR", folder / name, fs::copy_options::overwrite_existing);
    ++g_written;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
  }
}

void Records(const fs::path& folder, const std::string& name, const std::vector<std::string>& ids,
             const DicomDirEncoding& encoding = {}) {
  Seed(folder, name,
       [&](const fs::path& cd) { testing_support::WriteDicomDirRecords(cd, ids, encoding); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder(argv[1]);
  fs::create_directories(folder);
  // As a CD writer makes it, from the files themselves.
  Seed(folder, "patient-cd", [](const fs::path& cd) {
    testing_support::WriteDicomDir(cd, {"DICOM/PA0/ST0/SE0/IM1", "DICOM/PA0/ST0/SE0/IM0",
                                        "DICOM/PA1/ST0/SE0/IM0", "DICOM/PA0/ST0/SE1/IM0"});
  });
  const std::vector<std::string> ids = {"B\\IM2", "A\\IM1", "B\\IM0"};
  Records(folder, "explicit-lengths", ids, {false, false, false});
  Records(folder, "explicit-undefined-icons", ids, {false, true, true});
  Records(folder, "implicit-lengths-icons", ids, {true, false, true});
  Records(folder, "implicit-undefined", ids, {true, true, false});
  // Paths out of the CD: up, from the root, through a link, to a folder beside with a like name.
  Records(folder, "dot-dot",
          {"..\\outside\\SECRET", "DICOM\\..\\..\\outside\\SECRET", "\\outside\\SECRET", "..",
           " .. \\cdx\\IM0", "IM0", "A\\.\\IM1", "/etc/passwd", "DICOM/PA0\\ST0"});
  Records(folder, "links",
          {"OUT\\SECRET", "OUT\\DEEP\\IM0", "IM9", "TWIN\\IM0", "IN\\ST0\\SE0\\IM0",
           "DICOM\\PA0\\UP\\A\\IM1", "DICOM\\PA0\\UP\\DICOM\\PA0\\UP\\OUT\\SECRET",
           "DICOM\\PA0\\ST0\\SE1\\IM1", "LOWER\\IM0", "lower\\IM0", "DICOMDIR"},
          {true, false, false});
  // Sequences inside records nested just within the reader's bound, and beyond it.
  Records(folder, "nested-12", {"IM0", "A\\IM1"}, {false, true, false, 12});
  Records(folder, "nested-20", {"IM0"}, {true, true, false, 20});
  std::printf("%d seeds written\n", g_written);
  return g_written > 0 ? 0 : 1;
}

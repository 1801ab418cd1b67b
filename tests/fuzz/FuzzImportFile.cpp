// One file taken the way the folder scan and the import take it: read, the row's texts, the name
// decoded and split, the picture rendered, the store picture and the DICOM copy written. Built as
// a libFuzzer target with clang, and as a plain driver that runs the corpus in the test suite.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/ImportFields.h"
#include "vantrel/engine/JapaneseText.h"

namespace {

// A private folder for the input and the written files, one per process (libFuzzer's workers
// are processes), removed when the process ends normally.
class Workspace {
 public:
  Workspace() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-import-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    m_dir = pattern;
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  std::string File(const char* leaf) const { return (m_dir / leaf).string(); }

 private:
  std::filesystem::path m_dir;
};

bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

// The row's patient as matching and registration take it, and the image's date.
void TakeRow(const vantrel::ScanEntry& entry) {
  const NameAndKana chosen = ChooseNameAndKana(SplitNameGroups(entry.storedName));
  vantrel::MakeRowPatient(entry.id, chosen.name, chosen.kana, entry.birthDate, entry.sex,
                          entry.studyDate);
  const std::shared_ptr<dicom::DicomAttribute> date =
      entry.image->Attributes()->Item(0x0008, 0x0020);
  vantrel::ImageDateText(date->Exists() ? date->Value() : dicom::AttributeValue(), "20240102");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  const std::string input = workspace.File("input");
  if (!WriteInput(input, data, size)) std::abort();
  const vantrel::ScanEntry entry = vantrel::ReadScanEntry(input);
  if (!entry.listed) return 0;
  try {
    TakeRow(entry);
    // The preview and the import read the file again and take its picture.
    const std::shared_ptr<dicom::DicomImage> image = dicom::DicomImages().Read(input);
    if (const std::shared_ptr<dicom::DicomPicture> picture = image->Picture()) {
      picture->Image();
      image->Write(workspace.File("store.png"), "");
    }
    image->Write(workspace.File("copy.dcm"), "");
  } catch (const dicom::DicomError&) {
    // Passed over, as the import passes over such a file.
  }
  return 0;
}

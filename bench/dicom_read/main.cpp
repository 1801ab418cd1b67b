// Header reading through the DICOM object library, measured against dcmdump by ./run.
//   dicom_read_bench make DIR COUNT   writes COUNT files of 512 x 512 16-bit pixels into DIR
//   dicom_read_bench read DIR         reads the nine listed tags of every file in DIR, prints
//                                     them one file a line, and reports to stderr
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "vantrel/components/DicomObjects.h"

namespace {

// The process's peak resident memory as getrusage reports it (KiB on Linux); it never drops, so
// each reading is a high-water mark up to that point.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One builder is reused and each chained setter changes a field before Write. Names are
// zero-padded to five digits, so sorting the file names keeps the order of i. For example, i = 57
// gives img00057.dcm, birth date 19570101 and instance number 58.
int Make(const std::filesystem::path& dir, int count) {
  std::filesystem::create_directories(dir);
  testing_support::DicomBuilder builder;
  builder.Size(512, 512).Bits(16, 12).CharacterSet("ISO_IR 192");
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%05d.dcm", i);
    const std::string n = std::to_string(i);
    builder.PatientName("YAMADA^TARO" + n)
        .PatientID("P" + n)
        .BirthDate("19" + std::to_string(50 + i % 50) + "0101")
        .Sex(i % 2 ? "F" : "M")
        .StudyDate("20240102")
        .Modality("IO")
        .StudyUID("1.2.392.200036.9999.2." + n)
        .SeriesUID("1.2.392.200036.9999.2." + n + ".1")
        .InstanceUID("1.2.392.200036.9999.2." + n + ".1.1")
        .InstanceNumber(std::to_string(i % 100 + 1))
        .Write(dir / name);
  }
  return 0;
}

// Entries that are not regular files are skipped. Sorting the names makes the printed lines come
// out in the same order on every run.
int ReadAll(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());

  // Set up before the clock starts, so its cost stays out of the measured time.
  dicom::InitLibrary();
  const auto start = std::chrono::steady_clock::now();
  long rssAtTenth = 0;
  std::size_t read = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      auto image = dicom::DicomImages().Read(files[i]);
      auto attributes = image->Attributes();
      auto text = [&](int group, int element) {
        return dicom::ValueToText(attributes->Item(group, element)->Value());
      };
      std::printf("%s|%s|%s|%s|%s|%s|%s|%s|%s\n", image->Name().c_str(), image->PatientID().c_str(),
                  text(0x0010, 0x0030).c_str(), image->Sex().c_str(), text(0x0008, 0x0020).c_str(),
                  text(0x0008, 0x0060).c_str(), image->StudyUID().c_str(),
                  image->SeriesUID().c_str(), text(0x0020, 0x0013).c_str());
      ++read;
    } catch (const dicom::DicomError& e) {
      std::fprintf(stderr, "%s: %s\n", files[i].c_str(), e.what());
    }
    // Sampled after file number size/10: with 1000 files, after i = 99. With fewer than 10 files
    // the index is 0, i + 1 never equals it, and the value stays 0.
    if (i + 1 == files.size() / 10) rssAtTenth = PeakRssKiB();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr,
               "library: %zu of %zu files in %.3f s (%.0f files/s); peak RSS %ld KiB after "
               "%zu files, %ld KiB after all\n",
               read, files.size(), seconds, read / seconds, rssAtTenth, files.size() / 10,
               PeakRssKiB());
  return read == files.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // A COUNT that atoi cannot read becomes 0, and then no files are written.
  if (mode == "make" && argc == 4) return Make(argv[2], std::atoi(argv[3]));
  if (mode == "read" && argc == 3) return ReadAll(argv[2]);
  std::fprintf(stderr, "usage: %s make DIR COUNT | read DIR\n", argv[0]);
  return 2;
}

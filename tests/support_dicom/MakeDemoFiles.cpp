// Writes the sample DICOM files of `make demo` into a folder: a few patients with Japanese names,
// in the character sets and compressions devices send, so a newcomer sees the import work.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "DicomBuilder.h"
#include "TestSupport.h"

using testing_support::DicomBuilder;
using testing_support::DicomPattern;
using testing_support::DicomSyntax;
using testing_support::Iso2022Jp;

namespace {

struct DemoPatient {
  const char* id;
  const char* alphabetic;  // the three groups of a Japanese person name
  const char* ideographic;
  const char* phonetic;
  const char* birthDate;
  const char* sex;
  bool utf8;  // ISO_IR 192 as newer devices write, else ISO 2022 IR 87 as most do
};

const DemoPatient kPatients[] = {
    {"D0001", "Yamada^Tarou", "山田^太郎", "やまだ^たろう", "19700102", "M", false},
    {"D0002", "Sato^Hanako", "佐藤^花子", "さとう^はなこ", "19851224", "F", false},
    {"D0003", "Suzuki^Ichirou", "鈴木^一郎", "すずき^いちろう", "19620315", "M", true},
    {"D0004", "Takahashi^Misaki", "高橋^美咲", "たかはし^みさき", "20010707", "F", true},
};

// Each component of a group in ISO 2022 form, the "^" between them in ASCII.
std::string Iso2022Group(const std::string& group) {
  const std::size_t caret = group.find('^');
  if (caret == std::string::npos) return Iso2022Jp(group);
  return Iso2022Jp(group.substr(0, caret)) + "^" + Iso2022Jp(group.substr(caret + 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  const DicomSyntax compressions[] = {DicomSyntax::JpegLossless, DicomSyntax::JpegLsLossless,
                                      DicomSyntax::Rle};
  try {
    std::filesystem::create_directories(folder);
    int file = 0;
    for (const DemoPatient& p : kPatients) {
      const std::string name =
          p.utf8 ? std::string(p.alphabetic) + "=" + p.ideographic + "=" + p.phonetic
                 : std::string(p.alphabetic) + "=" + Iso2022Group(p.ideographic) + "=" +
                       Iso2022Group(p.phonetic);
      // Two pictures each: one uncompressed, one compressed as devices often send them.
      for (int picture = 0; picture < 2; ++picture, ++file) {
        DicomBuilder()
            .CharacterSet(p.utf8 ? "ISO_IR 192" : "\\ISO 2022 IR 87")
            .PatientName(name)
            .PatientID(p.id)
            .InstanceUID("1.2.392.200036.9999.50." + std::to_string(file + 1))
            .BirthDate(p.birthDate)
            .Sex(p.sex)
            .StudyDate("20261201")
            .Modality(picture == 0 ? "IO" : "PX")
            .InstanceNumber(std::to_string(picture + 1))
            .Size(256, 192)
            .Pattern(picture == 0 ? DicomPattern::Gradient : DicomPattern::Checker)
            .Syntax(picture == 0 ? DicomSyntax::ExplicitLittle : compressions[file / 2 % 3])
            .Write(folder / (std::string(p.id) + "_" + std::to_string(picture + 1) + ".dcm"));
      }
    }
    std::printf("%d sample files in %s\n", file, folder.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

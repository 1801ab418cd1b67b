// Writes the seed corpus of the fuzz target: small files of every encoding the tools read, each
// a few hundred bytes to a few KB. Run as `fuzz_make_seeds FOLDER`; the corpus in the source tree
// was made this way.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "DicomBuilder.h"
#include "TestSupport.h"

using testing_support::DicomBuilder;
using testing_support::DicomPhotometric;
using testing_support::DicomSyntax;

namespace {

// Each syntax gives two seeds in main, a monochrome one and an RGB one, so this table fixes 24 of
// the seeds written.
const DicomSyntax kSyntaxes[] = {
    DicomSyntax::ImplicitLittle,     DicomSyntax::ExplicitLittle,
    DicomSyntax::ExplicitBig,        DicomSyntax::DeflatedLittle,
    DicomSyntax::JpegBaseline,       DicomSyntax::JpegExtended,
    DicomSyntax::JpegLossless,       DicomSyntax::JpegLsLossless,
    DicomSyntax::JpegLsNearLossless, DicomSyntax::Rle,
    DicomSyntax::Jpeg2000Lossless,   DicomSyntax::Jpeg2000,
};

// A base of a small picture; the scan needs nothing bigger to reach every path.
DicomBuilder Small() { return DicomBuilder().Size(8, 8); }

// Counts only the seeds whose write returned; main's exit code rests on it.
int g_written = 0;

// Writes builder's file as folder/name.dcm. A seed that throws is named on stderr and skipped, so
// one failing encoding does not stop the rest of the corpus.
void Write(const std::filesystem::path& folder, const std::string& name,
           const DicomBuilder& builder) {
  try {
    builder.Write(folder / (name + ".dcm"));
    ++g_written;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
  }
}

}  // namespace

// Exits 2 on a wrong argument count, 1 when not one seed could be written, and 0 otherwise, even
// if some seeds failed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  for (DicomSyntax syntax : kSyntaxes) {
    const std::string name = testing_support::SyntaxName(syntax);
    // Baseline JPEG carries 8-bit samples only, so its monochrome seed uses Bits(8, 8); every
    // other syntax gets Bits(16, 12), e.g. "-mono" of ExplicitLittle at 16/12.
    const bool eightBitOnly = syntax == DicomSyntax::JpegBaseline;
    Write(folder, name + "-mono",
          Small().Bits(eightBitOnly ? 8 : 16, eightBitOnly ? 8 : 12).Syntax(syntax));
    Write(folder, name + "-rgb",
          Small().Bits(8, 8).Photometric(DicomPhotometric::Rgb).Syntax(syntax));
  }
  // Past the syntax loop, the seeds vary the photometric interpretation, signedness and windowing
  // on the builder's default syntax, with one RLE case for YbrFull.
  Write(folder, "mono1-signed-window",
        Small().Photometric(DicomPhotometric::Monochrome1).Signed(true).Window(0, 400));
  Write(folder, "palette", Small().Bits(8, 8).Photometric(DicomPhotometric::Palette));
  Write(folder, "ybr-full", Small().Bits(8, 8).Photometric(DicomPhotometric::YbrFull));
  Write(folder, "ybr-full-rle",
        Small().Bits(8, 8).Photometric(DicomPhotometric::YbrFull).Syntax(DicomSyntax::Rle));
  // Without the meta header the reader has no stated transfer syntax and must work out the
  // encoding from the data set itself.
  Write(folder, "bare-implicit", Small().MetaHeader(false).Syntax(DicomSyntax::ImplicitLittle));
  Write(folder, "bare-big", Small().MetaHeader(false).Syntax(DicomSyntax::ExplicitBig));
  Write(folder, "sequences-undefined", Small().Sequences(true));
  Write(folder, "sequences-explicit", Small().Sequences(false).Syntax(DicomSyntax::ImplicitLittle));
  // Patient names under several character sets, so that the name decoding paths are reached.
  Write(folder, "name-ir87",
        Small()
            .CharacterSet("\\ISO 2022 IR 87")
            .PatientName("Yamada^Tarou=" + testing_support::Iso2022Jp("山田^太郎") + "=" +
                         testing_support::Iso2022Jp("やまだ^たろう")));
  Write(
      folder, "name-ir13-ir87",
      Small()
          .CharacterSet("ISO 2022 IR 13\\ISO 2022 IR 87")
          .PatientName("\xd4\xcf\xc0\xde^\xc0\xdb\xb3=" + testing_support::Iso2022Jp("山田^太郎")));
  Write(folder, "name-utf8",
        Small().CharacterSet("ISO_IR 192").PatientName("山田^太郎=やまだ^たろう"));
  Write(folder, "name-latin1", Small().CharacterSet("ISO_IR 100").PatientName("M\xfcller^J\xf6rg"));
  Write(folder, "odd-dates",
        Small().StudyDate("2024.02.29").BirthDate("19991399").InstanceNumber("12.5"));
  Write(folder, "no-pixels", Small().NoPixelData().Remove(0x0008, 0x0060));
  // These last seeds are damaged on purpose: too few pixel bytes, or a file cut short, including a
  // JPEG-LS one.
  Write(folder, "short-pixels", Small().ShortPixelData(40));
  Write(folder, "cut-file", Small().CutFile(30));
  Write(folder, "cut-jpegls", Small().Syntax(DicomSyntax::JpegLsLossless).CutFile(20));
  std::printf("%d seeds written\n", g_written);
  return g_written > 0 ? 0 : 1;
}

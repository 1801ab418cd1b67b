// Compressed pixel data damaged on its way from a CD or a device: the file is still listed, but
// it has no picture and writing the store picture fails, and nothing crashes on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomObjects.h"

using testing_support::DicomBuilder;
using testing_support::DicomPhotometric;
using testing_support::DicomSyntax;
using testing_support::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Word(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void SetWord(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The RLE header: the segment count, then fifteen segment offsets.
std::function<void(Bytes&)> SetRleHeaderWord(int index, std::uint32_t value) {
  return [=](Bytes& b) { SetWord(b, 4 * index, value); };
}

struct Damage {
  const char* name;
  DicomSyntax syntax;
  bool colour;
  std::function<void(Bytes&)> edit;
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

const Damage kDamages[] = {
    // One byte of the third segment's offset changed: it points far past the fragment.
    {"RleThirdOffsetPastTheFragment", DicomSyntax::Rle, true,
     [](Bytes& b) { b[4 * 3 + 2] = 0x7F; }},
    {"RleThirdOffsetJustPastTheFragment", DicomSyntax::Rle, true,
     [](Bytes& b) { SetWord(b, 12, static_cast<std::uint32_t>(b.size()) + 2); }},
    {"RleThirdOffsetAtTheFragmentEnd", DicomSyntax::Rle, true,
     [](Bytes& b) { SetWord(b, 12, static_cast<std::uint32_t>(b.size())); }},
    {"RleLastOffsetNearlyFourGigabytes", DicomSyntax::Rle, true, SetRleHeaderWord(3, 0xFFFFFFF0u)},
    {"RleOffsetsDescending", DicomSyntax::Rle, true,
     [](Bytes& b) { SetWord(b, 12, Word(b, 8) - 2); }},
    {"RleFirstOffsetInsideTheHeader", DicomSyntax::Rle, true, SetRleHeaderWord(1, 8)},
    {"RleSixteenSegments", DicomSyntax::Rle, true, SetRleHeaderWord(0, 16)},
    {"RleHugeSegmentCount", DicomSyntax::Rle, false, SetRleHeaderWord(0, 0xFFFFFFFFu)},
    {"RleNoSegments", DicomSyntax::Rle, false, SetRleHeaderWord(0, 0)},
    {"RleFewerSegmentsThanSamples", DicomSyntax::Rle, true, SetRleHeaderWord(0, 2)},
    {"RleFragmentShorterThanItsHeader", DicomSyntax::Rle, true, [](Bytes& b) { b.resize(16); }},
    {"RleEmptyFragment", DicomSyntax::Rle, false, [](Bytes& b) { b.clear(); }},
    {"JpegBaselineEmptyFragment", DicomSyntax::JpegBaseline, true, [](Bytes& b) { b.clear(); }},
    {"JpegLosslessEmptyFragment", DicomSyntax::JpegLossless, false, [](Bytes& b) { b.clear(); }},
    {"JpegLsEmptyFragment", DicomSyntax::JpegLsLossless, false, [](Bytes& b) { b.clear(); }},
    {"Jpeg2000EmptyFragment", DicomSyntax::Jpeg2000Lossless, false, [](Bytes& b) { b.clear(); }},
    {"JpegLsNoImageData", DicomSyntax::JpegLsLossless, false, [](Bytes& b) { b.resize(2); }},
    {"JpegLosslessNothingButMarkers", DicomSyntax::JpegLossless, false,
     [](Bytes& b) { b.assign(64 * 1024, 0xFF); }},
    {"JpegLsNothingButMarkers", DicomSyntax::JpegLsLossless, true,
     [](Bytes& b) { b.assign(64 * 1024, 0xFF); }},
    {"Jpeg2000NothingButMarkers", DicomSyntax::Jpeg2000Lossless, true,
     [](Bytes& b) { b.assign(64 * 1024, 0xFF); }},
};

class DamagedPixelData : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedPixelData, FileIsListedButHasNoPictureAndNoStorePicture) {
  const Damage& damage = GetParam();
  TempDir dir;
  DicomBuilder builder;
  builder.Size(64, 48).PatientID("D-1").Syntax(damage.syntax).EditFirstFragment(damage.edit);
  if (damage.colour)
    builder.Bits(8, 8).Photometric(DicomPhotometric::Rgb);
  else if (damage.syntax == DicomSyntax::JpegBaseline)
    builder.Bits(8, 8);
  const std::string path = builder.Write(dir / "damaged.dcm").string();

  std::shared_ptr<dicom::DicomImage> image = dicom::DicomImages().Read(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->PatientID(), "D-1");
  EXPECT_FALSE(image->Picture());
  EXPECT_THROW(image->Write((dir / "store.png").string(), ""), dicom::DicomError);
  EXPECT_FALSE(std::filesystem::exists(dir / "store.png"));
  // The DICOM copy does not need the pixels.
  image->Write((dir / "copy.dcm").string(), "");
  EXPECT_EQ(std::filesystem::file_size(dir / "copy.dcm"), std::filesystem::file_size(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedPixelData, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// The checks must not refuse sound files: each compressed syntax, monochrome and colour, with
// a picture the size of the image.
TEST(DamagedPixelData, SoundCompressedFilesStillHaveTheirPicture) {
  TempDir dir;
  for (DicomSyntax syntax : {DicomSyntax::Rle, DicomSyntax::JpegBaseline, DicomSyntax::JpegLossless,
                             DicomSyntax::JpegLsLossless, DicomSyntax::Jpeg2000Lossless}) {
    for (bool colour : {false, true}) {
      DicomBuilder builder;
      builder.Size(64, 48).Syntax(syntax);
      if (colour || syntax == DicomSyntax::JpegBaseline) builder.Bits(8, 8);
      if (colour) builder.Photometric(DicomPhotometric::Rgb);
      const std::string path = builder.Write(dir / "sound.dcm").string();
      std::shared_ptr<dicom::DicomPicture> picture = dicom::DicomImages().Read(path)->Picture();
      ASSERT_TRUE(picture) << testing_support::SyntaxName(syntax) << " colour " << colour;
      EXPECT_EQ(picture->PixelWidth(), 64);
      EXPECT_EQ(picture->PixelHeight(), 48);
    }
  }
}

}  // namespace

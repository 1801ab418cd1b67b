// Compressed pixel data damaged on its way from a CD or a device: the file is still listed, but
// it has no picture and writing the store picture fails, and nothing crashes on the way.
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/components/Jpeg2000.h"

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

// A JPEG 2000 code stream whose header (SIZ) claims another size than the data set, or a size
// that would take gigabytes: refused from the header, before anything is decoded, so that a file
// of a few kilobytes costs no more than one of its size.
void SetBigEndianWord(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Sets the image and tile sizes of the code stream's SIZ marker segment.
std::function<void(Bytes&)> SetCodeStreamSize(std::uint32_t width, std::uint32_t height,
                                              std::uint32_t tileWidth, std::uint32_t tileHeight) {
  return [=](Bytes& b) {
    const std::uint8_t siz[] = {0xFF, 0x51};
    const auto at = std::search(b.begin(), b.end(), std::begin(siz), std::end(siz)) - b.begin();
    ASSERT_LT(static_cast<std::size_t>(at) + 30, b.size());
    SetBigEndianWord(b, at + 6, width);
    SetBigEndianWord(b, at + 10, height);
    SetBigEndianWord(b, at + 22, tileWidth);
    SetBigEndianWord(b, at + 26, tileHeight);
  };
}

// The first fragment of the file's pixel data.
Bytes FirstFragment(const std::string& path) {
  DcmFileFormat file;
  EXPECT_TRUE(file.loadFile(path.c_str()).good());
  DcmElement* element = nullptr;
  file.getDataset()->findAndGetElement(DCM_PixelData, element);
  auto* pixelData = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  DcmPixelItem* fragment = nullptr;
  Uint8* bytes = nullptr;
  if (!pixelData ||
      pixelData->getEncapsulatedRepresentation(EXS_JPEG2000LosslessOnly, nullptr, sequence).bad() ||
      !sequence || sequence->getItem(fragment, 1).bad() || fragment->getUint8Array(bytes).bad())
    return {};
  return Bytes(bytes, bytes + fragment->getLength());
}

TEST(OversizedFrames, Jpeg2000ClaimingAnotherOrAHugeSizeIsRefusedFromItsHeader) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
    std::uint32_t claimedWidth, claimedHeight;  // what the code stream's header says
    int rows, columns;                          // what the data set says
  };
  const Case cases[] = {
      {"5,789,796 x 100 in a 100 x 100 data set", SetCodeStreamSize(5789796, 100, 100, 100),
       5789796, 100, 100, 100},
      {"16384 x 16384 in a 100 x 100 data set", SetCodeStreamSize(16384, 16384, 16384, 16384),
       16384, 16384, 100, 100},
      {"16384 x 16384 in a data set that says so too",
       SetCodeStreamSize(16384, 16384, 16384, 16384), 16384, 16384, 16384, 16384},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = DicomBuilder()
                                 .Size(100, 100)
                                 .PatientID("J-1")
                                 .Syntax(DicomSyntax::Jpeg2000Lossless)
                                 .EditFirstFragment(c.edit)
                                 .Write(dir / "claims.dcm")
                                 .string();
    if (c.rows != 100) {
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(path.c_str()).good());
      file.getDataset()->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(c.rows));
      file.getDataset()->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(c.columns));
      ASSERT_TRUE(file.saveFile(path.c_str(), EXS_JPEG2000LosslessOnly).good());
    }
    EXPECT_LT(std::filesystem::file_size(path), 8192u);
    // The header says what the case claims: the refusal is the size's, not a damaged stream's.
    const Bytes code = FirstFragment(path);
    const std::optional<dicom::FrameShape> shape =
        dicom::ReadJpeg2000Shape(code.data(), code.size());
    ASSERT_TRUE(shape);
    EXPECT_EQ(static_cast<std::uint32_t>(shape->width), c.claimedWidth);
    EXPECT_EQ(static_cast<std::uint32_t>(shape->height), c.claimedHeight);
    EXPECT_FALSE(
        dicom::DecodeJpeg2000(code.data(), code.size(), dicom::FrameShape{c.columns, c.rows, 1}));

    std::shared_ptr<dicom::DicomImage> image = dicom::DicomImages().Read(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->PatientID(), "J-1");
    EXPECT_FALSE(image->Picture());
    EXPECT_THROW(image->Write((dir / "store.png").string(), ""), dicom::DicomError);
  }
}

// Every decoder is held to the same bound: a sound, small file whose data set claims a frame
// beyond it has no picture, whatever its encoding.
TEST(OversizedFrames, AFrameBeyondTheBoundIsNotDecodedInAnyEncoding) {
  TempDir dir;
  for (DicomSyntax syntax : {DicomSyntax::ExplicitLittle, DicomSyntax::Rle,
                             DicomSyntax::JpegLossless, DicomSyntax::JpegLsLossless}) {
    SCOPED_TRACE(testing_support::SyntaxName(syntax));
    const std::string path =
        DicomBuilder().Size(64, 48).Syntax(syntax).Write(dir / "f.dcm").string();
    ASSERT_TRUE(dicom::DicomImages().Read(path)->Picture());
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    file.getDataset()->putAndInsertUint16(DCM_Rows, 16384);
    file.getDataset()->putAndInsertUint16(DCM_Columns, 16384);
    ASSERT_TRUE(file.saveFile(path.c_str(), xfer).good());
    EXPECT_FALSE(dicom::DicomImages().Read(path)->Picture());
  }
}

}  // namespace

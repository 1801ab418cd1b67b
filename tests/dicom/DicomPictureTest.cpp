// The picture: display rendering per transfer syntax and photometric interpretation, its HIMETRIC
// size, and writing the image out.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/components/DicomPictureImpl.h"

using testing_support::DicomBuilder;
using testing_support::DicomPattern;
using testing_support::DicomPhotometric;
using testing_support::DicomSyntax;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// When the file gives no picture this returns an empty wxImage instead of dereferencing a null
// picture, so callers find the failure through IsOk().
wxImage PictureOf(const std::filesystem::path& path) {
  auto picture = dicom::DicomImages().Read(path.string())->Picture();
  if (!picture) return wxImage();
  return picture->Image();
}

// The largest and the average absolute difference between two renderings, taken over every RGB
// byte.
struct Difference {
  int max = 0;
  double mean = 0;
};

// The byte count comes from a alone, so callers assert both sizes are equal first: 96 x 64 gives
// 18432 bytes to compare.
Difference Compare(const wxImage& a, const wxImage& b) {
  Difference d;
  const std::size_t n = static_cast<std::size_t>(a.GetWidth()) * a.GetHeight() * 3;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int diff = std::abs(int(a.GetData()[i]) - int(b.GetData()[i]));
    d.max = std::max(d.max, diff);
    sum += diff;
  }
  // Two empty images give a mean of zero, not a division by zero.
  d.mean = n ? sum / n : 0;
  return d;
}

// Grey renderings are read through the red channel alone.
int Gray(const wxImage& image, int x, int y) { return image.GetRed(x, y); }

// The first check is the number the loop must also hold to: 26458 / 26.4572... is 1000.03, which
// truncates to 1000, while 26457 gives 999.99, which truncates to 999.
TEST(DicomPicture, HimetricSizeGivesBackThePixelsAfterTruncatingDivision) {
  EXPECT_EQ(dicom::HimetricFromPixels(1000), 26458);  // 2540/96 would give 999 pixels
  for (int pixels = 1; pixels <= 20000; ++pixels) {
    const long himetric = dicom::HimetricFromPixels(pixels);
    // Together with the next assertion, this makes each result the smallest HIMETRIC value that
    // truncates back to its pixel count.
    ASSERT_EQ(static_cast<long>(himetric / 26.457248687744140625), pixels) << pixels;
    ASSERT_LT(static_cast<long>((himetric - 1) / 26.457248687744140625), pixels) << pixels;
  }
}

// Width and Height are in HIMETRIC, so dividing by the same factor and truncating must give back
// 640 and 480.
TEST(DicomPicture, SizeOfThePicture) {
  TempDir dir;
  auto picture = dicom::DicomImages()
                     .Read(DicomBuilder().Size(640, 480).Write(dir / "a.dcm").string())
                     ->Picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->PixelWidth(), 640);
  EXPECT_EQ(picture->PixelHeight(), 480);
  EXPECT_EQ(static_cast<long>(picture->Width() / 26.457248687744140625), 640);
  EXPECT_EQ(static_cast<long>(picture->Height() / 26.457248687744140625), 480);
}

// Every transfer syntax against the same image stored uncompressed.
TEST(DicomPicture, EveryTransferSyntaxMatchesTheUncompressedImage) {
  // Each syntax is tried in grey and in RGB, against the same builder written uncompressed.
  const DicomSyntax syntaxes[] = {
      DicomSyntax::ImplicitLittle,   DicomSyntax::ExplicitBig,        DicomSyntax::DeflatedLittle,
      DicomSyntax::JpegBaseline,     DicomSyntax::JpegExtended,       DicomSyntax::JpegLossless,
      DicomSyntax::JpegLsLossless,   DicomSyntax::JpegLsNearLossless, DicomSyntax::Rle,
      DicomSyntax::Jpeg2000Lossless, DicomSyntax::Jpeg2000,
  };
  TempDir dir;
  for (bool colour : {false, true}) {
    for (DicomSyntax syntax : syntaxes) {
      const std::string what =
          std::string(testing_support::SyntaxName(syntax)) + (colour ? " RGB" : " grey");
      DicomBuilder builder;
      builder.Size(96, 64).Pattern(DicomPattern::Gradient);
      // Colour and JPEG Baseline get 8-bit samples; the rest keep 12 bits in 16, with a window
      // that spans the whole 0..4095 range.
      if (colour)
        builder.Photometric(DicomPhotometric::Rgb);
      else if (syntax == DicomSyntax::JpegBaseline)
        builder.Bits(8, 8).Window(128, 256);
      else
        builder.Bits(16, 12).Window(2048, 4096);  // lossy min/max must not move the window
      // The uncompressed file is written before Syntax changes the shared builder, so expected and
      // actual differ only in their encoding.
      const wxImage expected = PictureOf(builder.Write(dir / "plain.dcm"));
      const wxImage actual = PictureOf(builder.Syntax(syntax).Write(dir / "coded.dcm"));
      ASSERT_TRUE(expected.IsOk()) << what;
      ASSERT_TRUE(actual.IsOk()) << what;
      ASSERT_EQ(actual.GetSize(), expected.GetSize()) << what;
      const Difference d = Compare(actual, expected);
      // Lossless syntaxes must match to the byte; lossy ones may differ by a mean below 3 and by
      // no byte as much as 48.
      if (testing_support::IsLossless(syntax)) {
        EXPECT_EQ(d.max, 0) << what;
      } else {
        EXPECT_LT(d.mean, 3.0) << what;
        EXPECT_LT(d.max, 48) << what;
      }
    }
  }
}

// The builder is reused, and only the photometric interpretation changes between the two files.
TEST(DicomPicture, MonochromeOneIsShownInverted) {
  TempDir dir;
  DicomBuilder builder;
  builder.Size(16, 16).Pattern(DicomPattern::Checker);  // 0 and 4095 in 4 x 4 squares
  const wxImage two =
      PictureOf(builder.Photometric(DicomPhotometric::Monochrome2).Write(dir / "m2.dcm"));
  const wxImage one =
      PictureOf(builder.Photometric(DicomPhotometric::Monochrome1).Write(dir / "m1.dcm"));
  ASSERT_TRUE(one.IsOk() && two.IsOk());
  EXPECT_EQ(Gray(two, 0, 0), 0);
  EXPECT_EQ(Gray(two, 4, 0), 255);
  EXPECT_EQ(Gray(one, 0, 0), 255);
  EXPECT_EQ(Gray(one, 4, 0), 0);
  // The inversion must hold for every pixel, not only at the two corners checked above.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(Gray(one, x, y), 255 - Gray(two, x, y));
}

// Column i holds the value i x 100, so the column number shows where a value falls in the window.
TEST(DicomPicture, VoiWindowFromTheFileElseTheValueRange) {
  TempDir dir;
  // One row of values 0, 100, ..., 4000.
  std::vector<std::int32_t> samples;
  for (int i = 0; i <= 40; ++i) samples.push_back(i * 100);
  DicomBuilder builder;
  builder.Size(41, 1).Samples(samples);
  const wxImage range = PictureOf(builder.Write(dir / "range.dcm"));
  const wxImage window = PictureOf(builder.Window(1000, 400).Write(dir / "window.dcm"));
  // Only the first window, centre 1000 and width 400, may be used; were the second one used,
  // column 30 (3000) would show near 128 instead of 255.
  const wxImage first = PictureOf(builder.Set(0x0028, 0x1050, "1000\\3000")
                                      .Set(0x0028, 0x1051, "400\\100")
                                      .Write(dir / "two-windows.dcm"));
  ASSERT_TRUE(range.IsOk() && window.IsOk() && first.IsOk());
  EXPECT_EQ(Gray(range, 0, 0), 0);
  EXPECT_EQ(Gray(range, 40, 0), 255);
  // With no window the range 0..4000 is stretched over 0..255, so the middle value 2000 lands near
  // 128.
  EXPECT_NEAR(Gray(range, 20, 0), 128, 2);
  for (const wxImage* image : {&window, &first}) {
    EXPECT_EQ(Gray(*image, 7, 0), 0);  // 700 lies below 800
    EXPECT_NEAR(Gray(*image, 10, 0), 128, 2);
    EXPECT_EQ(Gray(*image, 13, 0), 255);  // 1300 lies above 1200
    EXPECT_EQ(Gray(*image, 30, 0), 255);
  }
}

// The signed checker must still render black at (0,0) and white at (4,0), as the unsigned one
// does.
TEST(DicomPicture, SignedPixels) {
  TempDir dir;
  const wxImage image = PictureOf(DicomBuilder()
                                      .Size(16, 16)
                                      .Bits(16, 16)
                                      .Signed(true)
                                      .Pattern(DicomPattern::Checker)
                                      .Write(dir / "s.dcm"));
  ASSERT_TRUE(image.IsOk());
  EXPECT_EQ(Gray(image, 0, 0), 0);
  EXPECT_EQ(Gray(image, 4, 0), 255);
}

// PatternSamples gives the interleaved RGB bytes the builder writes, in the same order as wxImage
// data.
TEST(DicomPicture, ColourModels) {
  TempDir dir;
  DicomBuilder rgb;
  rgb.Size(32, 24).Photometric(DicomPhotometric::Rgb);
  const std::vector<std::int32_t> samples = rgb.PatternSamples();
  const wxImage rgbImage = PictureOf(rgb.Write(dir / "rgb.dcm"));
  const wxImage ybrImage = PictureOf(
      DicomBuilder().Size(32, 24).Photometric(DicomPhotometric::YbrFull).Write(dir / "ybr.dcm"));
  ASSERT_TRUE(rgbImage.IsOk() && ybrImage.IsOk());
  // RGB must come back exactly; YBR_FULL goes through 8-bit colour conversion and may be off by up
  // to 4.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(rgbImage.GetData()[i], samples[i]) << i;
    ASSERT_NEAR(ybrImage.GetData()[i], samples[i], 4) << i;  // 8-bit YCbCr rounding
  }

  DicomBuilder palette;
  palette.Size(16, 16).Photometric(DicomPhotometric::Palette).Pattern(DicomPattern::Noise);
  const std::vector<std::int32_t> indices = palette.PatternSamples();
  const std::vector<std::uint8_t> lut = DicomBuilder::PaletteRgb();
  const wxImage paletteImage = PictureOf(palette.Write(dir / "palette.dcm"));
  ASSERT_TRUE(paletteImage.IsOk());
  // Each pixel index selects three consecutive bytes of the palette table.
  for (std::size_t i = 0; i < indices.size(); ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(paletteImage.GetData()[i * 3 + c], lut[indices[i] * 3 + c]) << i;
}

// A second call must return the very same shared pointer, so the picture is kept and not decoded
// again.
TEST(DicomPicture, PictureIsKeptAcrossCalls) {
  TempDir dir;
  auto image = dicom::DicomImages().Read(DicomBuilder().Write(dir / "a.dcm").string());
  auto first = image->Picture();
  ASSERT_TRUE(first);
  EXPECT_EQ(image->Picture(), first);
}

// --- writing -------------------------------------------------------------------------------

wxImage Decode(const std::string& bytes, wxBitmapType type) {
  // Bytes that do not load as this type leave the image invalid, so IsOk() tests both the format
  // and the contents.
  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxImage image;
  image.LoadFile(in, type);
  return image;
}

// True only when the directory holds exactly these names: no temporary file and nothing else may
// be left over.
bool OnlyFiles(const TempDir& dir, std::set<std::string> names) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    found.insert(entry.path().filename().string());
  return found == names;
}

// The source has no extension, yet its DICOM copy must still equal it byte for byte.
TEST(DicomWrite, DicomCopyAndPictureFormats) {
  TempDir source, target;
  const auto path = DicomBuilder()
                        .Size(40, 30)
                        .Photometric(DicomPhotometric::Rgb)
                        .Syntax(DicomSyntax::JpegLsLossless)
                        .Write(source / "in");
  auto image = dicom::DicomImages().Read(path.string());
  const wxImage rendering = image->Picture()->Image();

  image->Write((target / "copy.dcm").string(), "");
  EXPECT_EQ(ReadFile(target / "copy.dcm"), ReadFile(path));

  struct Case {
    const char* name;
    wxBitmapType type;
    bool exact;
  };
  // The type comes from the extension, whatever its case (p.BMP); only JPEG may differ, with a
  // mean below 4.
  const Case cases[] = {{"p.png", wxBITMAP_TYPE_PNG, true},
                        {"p.BMP", wxBITMAP_TYPE_BMP, true},
                        {"p.tif", wxBITMAP_TYPE_TIF, true},
                        {"p.jpg", wxBITMAP_TYPE_JPEG, false}};
  for (const Case& c : cases) {
    image->Write((target / c.name).string(), "");
    const wxImage back = Decode(ReadFile(target / c.name), c.type);
    ASSERT_TRUE(back.IsOk()) << c.name;
    ASSERT_EQ(back.GetSize(), rendering.GetSize()) << c.name;
    const Difference d = Compare(back, rendering);
    if (c.exact)
      EXPECT_EQ(d.max, 0) << c.name;
    else
      EXPECT_LT(d.mean, 4.0) << c.name;
  }
  // Writing again replaces the file.
  image->Write((target / "p.png").string(), "");
  // The second PNG write must have replaced p.png without leaving any other file behind.
  EXPECT_TRUE(OnlyFiles(target, {"copy.dcm", "p.png", "p.BMP", "p.tif", "p.jpg"}));
}

// The store picture: exact for grey and colour pictures alike, and greyscale in the file when
// the picture is grey (a third of the bytes to compress).
TEST(DicomWrite, PngIsExactAndGreyForMonochromePictures) {
  TempDir source, target;
  struct Case {
    const char* name;
    DicomBuilder builder;
    int colourType;  // of the PNG header: 0 grey, 2 RGB
  };
  // Palette pictures are written as RGB, while every monochrome one, MONOCHROME1 included, is
  // written as grey.
  const Case cases[] = {
      {"gradient", DicomBuilder().Size(300, 200).Bits(16, 16), 0},
      {"noise", DicomBuilder().Size(64, 48).Pattern(DicomPattern::Noise), 0},
      {"monochrome1", DicomBuilder().Size(33, 17).Photometric(DicomPhotometric::Monochrome1), 0},
      {"rgb", DicomBuilder().Size(40, 30).Photometric(DicomPhotometric::Rgb), 2},
      {"palette", DicomBuilder().Size(20, 10).Photometric(DicomPhotometric::Palette), 2},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    auto image = dicom::DicomImages().Read(c.builder.Write(source / (name + ".dcm")).string());
    const wxImage rendering = image->Picture()->Image();
    image->Write((target / (name + ".png")).string(), "");
    const std::string bytes = ReadFile(target / (name + ".png"));
    ASSERT_GT(bytes.size(), 25u) << name;
    // Byte 25 is the PNG colour type: 8 signature bytes, then the IHDR length, type, width and
    // height of 4 bytes each, then 1 byte of bit depth.
    EXPECT_EQ(bytes[25], c.colourType) << name;
    const wxImage back = Decode(bytes, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(back.IsOk()) << name;
    ASSERT_EQ(back.GetSize(), rendering.GetSize()) << name;
    EXPECT_EQ(Compare(back, rendering).max, 0) << name;
  }
}

TEST(DicomWrite, FailuresLeaveNoFile) {
  TempDir source, target;
  auto good = dicom::DicomImages().Read(DicomBuilder().Write(source / "a.dcm").string());
  auto broken =
      dicom::DicomImages().Read(DicomBuilder().ShortPixelData(10).Write(source / "b.dcm").string());
  struct Case {
    std::shared_ptr<dicom::DicomImage> image;
    std::filesystem::path path;
    dicom::HRESULT expected;
  };
  // An unknown or missing extension is refused as E_INVALIDARG, a missing directory gives E_WRITE,
  // and pixel data that is too short gives E_FAIL.
  const Case cases[] = {
      {good, target / "x.xyz", dicom::E_INVALIDARG},
      {good, target / "noext", dicom::E_INVALIDARG},
      {good, target / "missing" / "x.png", dicom::E_WRITE},
      {good, target / "missing" / "x.dcm", dicom::E_WRITE},
      {broken, target / "y.png", dicom::E_FAIL},
  };
  for (const Case& c : cases) {
    try {
      c.image->Write(c.path.string(), "");
      ADD_FAILURE() << c.path << " was written";
    } catch (const dicom::DicomError& e) {
      EXPECT_EQ(e.Error(), c.expected) << c.path;
    }
  }
  // Every failure above must leave the target directory empty.
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));

  // The source gone after reading: the copy fails and leaves nothing behind.
  std::filesystem::remove(source / "a.dcm");
  // The copy reads the source file again, so its removal after reading makes the copy fail.
  EXPECT_THROW(good->Write((target / "z.dcm").string(), ""), dicom::DicomError);
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));

  // The DICOM copy of a file without a picture is still its bytes.
  broken->Write((target / "b.dcm").string(), "");
  // The DICOM copy of the broken file still equals the source byte for byte.
  EXPECT_EQ(ReadFile(target / "b.dcm"), ReadFile(source / "b.dcm"));
}

TEST(DicomWrite, FormatArgumentNamesTheType) {
  TempDir dir;
  auto image = dicom::DicomImages().Read(DicomBuilder().Write(dir / "a.dcm").string());
  // The format argument "png" decides the type, not the .bin extension.
  image->Write((dir / "out.bin").string(), "png");
  EXPECT_TRUE(Decode(ReadFile(dir / "out.bin"), wxBITMAP_TYPE_PNG).IsOk());
}

}  // namespace

// Drawing the picture into a device context, as the import dialog's preview does.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/imagpnm.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomObjects.h"

using testing_support::DicomBuilder;
using testing_support::DicomPattern;
using testing_support::DicomPhotometric;
using testing_support::DicomSyntax;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// 64 x 64 quadrants: top left 4095 (white), top right 2048, bottom left 0, bottom right 1024.
std::shared_ptr<dicom::DicomPicture> QuadrantPicture(const TempDir& dir) {
  std::vector<std::int32_t> samples;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      samples.push_back(y < 32 ? (x < 32 ? 4095 : 2048) : (x < 32 ? 0 : 1024));
  return dicom::DicomImages()
      .Read(DicomBuilder().Size(64, 64).Samples(samples).Write(dir / "q.dcm").string())
      ->Picture();
}

// Paints a 120 x 120 blue canvas, lets draw render into it and returns what the DC holds.
wxImage Paint(const std::function<void(wxDC&)>& draw) {
  wxBitmap bitmap(120, 120, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLUE_BRUSH);
    dc.Clear();
    draw(dc);
  }
  return bitmap.ConvertToImage();
}

TEST(DicomRender, WholePictureUprightScaledIntoTheDestination) {
  TempDir dir;
  auto picture = QuadrantPicture(dir);
  ASSERT_TRUE(picture);
  const long w = picture->Width(), h = picture->Height();
  const wxImage shown =
      Paint([&](wxDC& dc) { picture->Render(dc, 10, 10, 100, 100, 0, h, w, -h); });
  EXPECT_EQ(shown.GetBlue(5, 5), 255);  // outside the destination: untouched
  EXPECT_EQ(shown.GetRed(5, 5), 0);
  EXPECT_EQ(shown.GetRed(30, 30), 255);
  EXPECT_NEAR(shown.GetRed(90, 30), 128, 3);
  EXPECT_EQ(shown.GetRed(30, 90), 0);
  EXPECT_NEAR(shown.GetRed(90, 90), 64, 3);
  EXPECT_EQ(shown.GetBlue(115, 115), 255);
}

TEST(DicomRender, SourceRectangleAndDirection) {
  TempDir dir;
  auto picture = QuadrantPicture(dir);
  ASSERT_TRUE(picture);
  const long w = picture->Width(), h = picture->Height();
  // A positive source height starting at the bottom shows the picture upside down.
  const wxImage flipped = Paint([&](wxDC& dc) { picture->Render(dc, 0, 0, 100, 100, 0, 0, w, h); });
  EXPECT_EQ(flipped.GetRed(20, 80), 255);
  EXPECT_EQ(flipped.GetRed(20, 20), 0);
  // The right half only, upright.
  const wxImage half =
      Paint([&](wxDC& dc) { picture->Render(dc, 0, 0, 50, 100, w / 2, h, w - w / 2, -h); });
  EXPECT_NEAR(half.GetRed(25, 20), 128, 3);
  EXPECT_NEAR(half.GetRed(25, 80), 64, 3);
  EXPECT_EQ(half.GetBlue(75, 50), 255);
}

TEST(DicomRender, DownscalingAveragesInsteadOfPickingPixels) {
  TempDir dir;
  std::vector<std::int32_t> samples;  // a one-pixel checkerboard of 0 and 4095
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) samples.push_back((x + y) % 2 ? 4095 : 0);
  auto picture =
      dicom::DicomImages()
          .Read(DicomBuilder().Size(200, 200).Samples(samples).Write(dir / "c.dcm").string())
          ->Picture();
  ASSERT_TRUE(picture);
  const long w = picture->Width(), h = picture->Height();
  for (int size : {50, 37}) {
    const wxImage shown =
        Paint([&](wxDC& dc) { picture->Render(dc, 0, 0, size, size, 0, h, w, -h); });
    for (int y = 1; y < size - 1; ++y)
      for (int x = 1; x < size - 1; ++x)
        ASSERT_NEAR(shown.GetRed(x, y), 128, 30) << size << ": " << x << "," << y;
    // Painting again at the same size draws the same.
    const wxImage again =
        Paint([&](wxDC& dc) { picture->Render(dc, 0, 0, size, size, 0, h, w, -h); });
    EXPECT_EQ(0, memcmp(again.GetData(), shown.GetData(), 120 * 120 * 3));
  }
}

// What dcmj2pnm, DCMTK's own converter, renders of the file with the given options; an invalid
// image when it renders nothing. JPEG-LS files go to its sibling dcml2pnm, which reads them.
wxImage Dcmj2pnm(const fs::path& file, const std::string& options, bool jpegLs = false) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNM)) wxImage::AddHandler(new wxPNMHandler);
  const fs::path out = file.string() + ".pnm";
  const std::string command = std::string(jpegLs ? "dcml2pnm" : "dcmj2pnm") + " -q " + options +
                              " +op '" + file.string() + "' '" + out.string() + "'";
  wxImage image;
  wxLogNull quiet;
  if (std::system(command.c_str()) == 0) image.LoadFile(out.string(), wxBITMAP_TYPE_PNM);
  return image;
}

// The largest difference of one sample; 256 when the sizes differ or either is missing.
int MaxDifference(const wxImage& a, const wxImage& b) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return 256;
  int max = 0;
  const std::size_t n = static_cast<std::size_t>(a.GetWidth()) * a.GetHeight() * 3;
  for (std::size_t i = 0; i < n; ++i)
    max = std::max(max, std::abs(a.GetData()[i] - b.GetData()[i]));
  return max;
}

// One small file per photometric interpretation and encoding. Each gives a preview (the picture
// drawn at its own size, as the import dialog draws it) and a filed PNG, both what dcmj2pnm
// renders of the file; JPEG 2000, which dcmj2pnm cannot read, against the same image stored
// uncompressed.
TEST(DicomRender, EveryPhotometricAndEncodingGivesAPreviewAndAFiledPicture) {
  const auto grey = [] { return DicomBuilder().Size(24, 16).Window(2048, 4096); };
  const auto grey8 = [] { return DicomBuilder().Size(24, 16).Bits(8, 8).Window(128, 256); };
  const auto colour = [](DicomPhotometric photometric) {
    return DicomBuilder().Size(24, 16).Bits(8, 8).Photometric(photometric);
  };
  const auto rgb = [&] { return colour(DicomPhotometric::Rgb); };
  struct Fixture {
    const char* what;
    DicomBuilder file;
    const char* options;  // dcmj2pnm's; nullptr: compare against the file stored uncompressed
    int tolerance;
  };
  const Fixture fixtures[] = {
      {"MONOCHROME2 explicit little", grey(), "+Wi 1", 0},
      {"MONOCHROME2 implicit little", grey().Syntax(DicomSyntax::ImplicitLittle), "+Wi 1", 0},
      {"MONOCHROME2 explicit big", grey().Syntax(DicomSyntax::ExplicitBig), "+Wi 1", 0},
      {"MONOCHROME2 deflated", grey().Syntax(DicomSyntax::DeflatedLittle), "+Wi 1", 0},
      {"MONOCHROME2 8-bit explicit big", grey8().Syntax(DicomSyntax::ExplicitBig), "+Wi 1", 0},
      {"MONOCHROME2 JPEG baseline", grey8().Syntax(DicomSyntax::JpegBaseline), "+Wi 1", 0},
      {"MONOCHROME2 JPEG lossless", grey().Syntax(DicomSyntax::JpegLossless), "+Wi 1", 0},
      {"MONOCHROME2 JPEG-LS", grey().Syntax(DicomSyntax::JpegLsLossless), "+Wi 1", 0},
      {"MONOCHROME2 RLE", grey().Syntax(DicomSyntax::Rle), "+Wi 1", 0},
      {"MONOCHROME2 JPEG 2000", grey().Syntax(DicomSyntax::Jpeg2000Lossless), nullptr, 0},
      // Pixel Representation says signed, the code stream unsigned: the data set governs, so
      // the same picture as the signed file stored uncompressed (air dark, not white).
      {"MONOCHROME2 signed JPEG 2000, unsigned code stream",
       DicomBuilder()
           .Size(24, 16)
           .Signed(true)
           .Window(0, 4096)
           .Syntax(DicomSyntax::Jpeg2000Lossless)
           .CodestreamSigned(false),
       nullptr, 0},
      {"MONOCHROME2 unsigned JPEG 2000, signed code stream",
       grey().Syntax(DicomSyntax::Jpeg2000Lossless).CodestreamSigned(true), nullptr, 0},
      {"MONOCHROME1 explicit little", grey().Photometric(DicomPhotometric::Monochrome1), "+Wi 1",
       0},
      {"MONOCHROME1 RLE",
       grey().Photometric(DicomPhotometric::Monochrome1).Syntax(DicomSyntax::Rle), "+Wi 1", 0},
      {"PALETTE COLOR explicit little",
       DicomBuilder().Size(24, 16).Photometric(DicomPhotometric::Palette), "", 0},
      {"PALETTE COLOR explicit big",
       DicomBuilder()
           .Size(24, 16)
           .Photometric(DicomPhotometric::Palette)
           .Syntax(DicomSyntax::ExplicitBig),
       "", 0},
      {"PALETTE COLOR RLE",
       DicomBuilder().Size(24, 16).Photometric(DicomPhotometric::Palette).Syntax(DicomSyntax::Rle),
       "", 0},
      {"RGB explicit little", rgb(), "", 0},
      {"RGB implicit little", rgb().Syntax(DicomSyntax::ImplicitLittle), "", 0},
      {"RGB explicit big", rgb().Syntax(DicomSyntax::ExplicitBig), "", 0},
      {"RGB 16-bit explicit big",
       DicomBuilder()
           .Size(24, 16)
           .Photometric(DicomPhotometric::Rgb)
           .Syntax(DicomSyntax::ExplicitBig),
       "", 0},
      {"RGB explicit big, no meta header", rgb().Syntax(DicomSyntax::ExplicitBig).MetaHeader(false),
       "", 0},
      {"RGB explicit big, bytes in words",
       rgb().Syntax(DicomSyntax::ExplicitBig).BytesInWords(true), "", 0},
      {"RGB planar explicit little", rgb().Planar(true), "", 0},
      {"RGB planar explicit big", rgb().Planar(true).Syntax(DicomSyntax::ExplicitBig), "", 0},
      {"RGB RLE", rgb().Syntax(DicomSyntax::Rle), "", 0},
      {"RGB JPEG lossless", rgb().Syntax(DicomSyntax::JpegLossless), "", 0},
      {"RGB JPEG-LS", rgb().Syntax(DicomSyntax::JpegLsLossless), "", 0},
      {"YBR_FULL_422 JPEG baseline", rgb().Syntax(DicomSyntax::JpegBaseline), "", 0},
      {"YBR_RCT JPEG 2000", rgb().Syntax(DicomSyntax::Jpeg2000Lossless), nullptr, 0},
      // Lossy: compared loosely, as every lossy encoding is (see DicomPictureTest).
      {"YBR_ICT JPEG 2000",
       DicomBuilder().Size(96, 64).Photometric(DicomPhotometric::Rgb).Syntax(DicomSyntax::Jpeg2000),
       nullptr, 48},
      {"YBR_FULL explicit little", colour(DicomPhotometric::YbrFull), "", 0},
      {"YBR_FULL explicit big", colour(DicomPhotometric::YbrFull).Syntax(DicomSyntax::ExplicitBig),
       "", 0},
      {"YBR_FULL RLE", colour(DicomPhotometric::YbrFull).Syntax(DicomSyntax::Rle), "", 0},
      {"YBR_FULL_422 explicit little", colour(DicomPhotometric::YbrFull422), "", 0},
      {"YBR_FULL_422 implicit little",
       colour(DicomPhotometric::YbrFull422).Syntax(DicomSyntax::ImplicitLittle), "", 0},
      {"YBR_FULL_422 explicit big",
       colour(DicomPhotometric::YbrFull422).Syntax(DicomSyntax::ExplicitBig), "", 0},
      {"YBR_PARTIAL_422 explicit little", colour(DicomPhotometric::YbrPartial422), "", 0},
      {"YBR_PARTIAL_422 explicit big",
       colour(DicomPhotometric::YbrPartial422).Syntax(DicomSyntax::ExplicitBig), "", 0},
  };
  TempDir dir;
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.what);
    const fs::path file = f.file.Write(dir / "f.dcm");
    wxImage expected;
    if (f.options) {
      expected =
          Dcmj2pnm(file, f.options, std::string(f.what).find("JPEG-LS") != std::string::npos);
    } else {
      DicomBuilder plain = f.file;
      const fs::path twin = plain.Syntax(DicomSyntax::ExplicitLittle).Write(dir / "plain.dcm");
      expected = dicom::DicomImages().Read(twin.string())->Picture()->Image();
      // The twin itself is what dcmj2pnm makes of it.
      ASSERT_EQ(
          MaxDifference(expected, Dcmj2pnm(twin, plain.SamplesPerPixel() == 1 ? "+Wi 1" : "")), 0);
    }
    ASSERT_TRUE(expected.IsOk());

    const std::shared_ptr<dicom::DicomImage> image = dicom::DicomImages().Read(file.string());
    const std::shared_ptr<dicom::DicomPicture> picture = image->Picture();
    ASSERT_TRUE(picture);
    const long w = picture->Width(), h = picture->Height();
    const int pw = picture->PixelWidth(), ph = picture->PixelHeight();
    wxBitmap bitmap(pw, ph, 24);
    {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxBLUE_BRUSH);
      dc.Clear();
      picture->Render(dc, 0, 0, pw, ph, 0, h, w, -h);
    }
    EXPECT_LE(MaxDifference(bitmap.ConvertToImage(), expected), f.tolerance) << "preview";

    image->Write((dir / "f.png").string(), "");
    wxImage filed;
    ASSERT_TRUE(filed.LoadFile((dir / "f.png").string(), wxBITMAP_TYPE_PNG));
    EXPECT_LE(MaxDifference(filed, expected), f.tolerance) << "filed";
  }
}

}  // namespace

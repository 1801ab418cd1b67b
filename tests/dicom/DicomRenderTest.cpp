// Drawing the picture into a device context, as the import dialog's preview does.
#include <gtest/gtest.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomObjects.h"

using testing_support::DicomBuilder;
using testing_support::TempDir;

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

}  // namespace

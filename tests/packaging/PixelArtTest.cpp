/*
 * These tests check the two ways pixel art is turned into an icon: ScalePixelArt resizes a small
 * image to a given square size, and PixelArtSvg writes the same art as an SVG document. The
 * scaling tests build a tiny 2x2 image whose see-through pixel comes from a mask colour, and then
 * read back colour and alpha at chosen points. At whole multiples each art pixel must become a
 * solid block, and the program's own 32x32 icon is checked pixel for pixel against that rule. Only
 * where a target pixel straddles several art pixels may colours be averaged. The SVG test checks
 * how runs of equal pixels become rectangles.
 */
#include <gtest/gtest.h>

#include <string>

#include "packaging/PixelArt.h"
#include "pellum/res/Icons.h"

namespace {

// Red, green / blue, see-through (masked magenta).
wxImage FourPixels() {
  // The image has no alpha channel, so the masked magenta at (1,1) is the only see-through pixel;
  // any result with alpha must get it from the mask.
  wxImage art(2, 2);
  art.SetRGB(0, 0, 255, 0, 0);
  art.SetRGB(1, 0, 0, 255, 0);
  art.SetRGB(0, 1, 0, 0, 255);
  art.SetRGB(1, 1, 255, 0, 255);
  art.SetMaskColour(255, 0, 255);
  return art;
}

// The expected colour and alpha of one pixel of the result.
struct Pixel {
  int x, y;
  unsigned char r, g, b, a;
};

// Alpha is compared first; colour is checked only when the expected alpha is nonzero.
void ExpectPixels(const wxImage& image, std::initializer_list<Pixel> pixels) {
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
    EXPECT_EQ(image.GetAlpha(p.x, p.y), p.a);
    if (p.a == 0) continue;  // the colour of a see-through pixel is no one's concern
    EXPECT_EQ(image.GetRed(p.x, p.y), p.r);
    EXPECT_EQ(image.GetGreen(p.x, p.y), p.g);
    EXPECT_EQ(image.GetBlue(p.x, p.y), p.b);
  }
}

TEST(ScalePixelArt, EnlargesWholePixels) {
  const wxImage big = packaging::ScalePixelArt(FourPixels(), 4);
  ASSERT_EQ(big.GetSize(), wxSize(4, 4));
  // The mask of the input must come out as an alpha channel.
  ASSERT_TRUE(big.HasAlpha());
  ExpectPixels(big, {{0, 0, 255, 0, 0, 255},
                     {1, 1, 255, 0, 0, 255},
                     {2, 0, 0, 255, 0, 255},
                     {3, 1, 0, 255, 0, 255},
                     {0, 3, 0, 0, 255, 255},
                     {2, 2, 0, 0, 0, 0},
                     {3, 3, 0, 0, 0, 0}});
}

TEST(ScalePixelArt, AveragesOnlyWhereSizesSplitPixels) {
  // 2 -> 3: the corners still fall on one art pixel each; the middle covers all four.
  const wxImage odd = packaging::ScalePixelArt(FourPixels(), 3);
  // The middle pixel covers red, green, blue and the masked one: each channel is (255+0+0)/3 = 85
  // over the three opaque pixels, and alpha is 255 * 3/4 = 191.25, kept as 191.
  ExpectPixels(odd, {{0, 0, 255, 0, 0, 255},
                     {2, 0, 0, 255, 0, 255},
                     {0, 2, 0, 0, 255, 255},
                     {2, 2, 0, 0, 0, 0},
                     {1, 1, 85, 85, 85, 191}});
  // 2 -> 1: three opaque pixels of four; the masked magenta lends no colour.
  const wxImage one = packaging::ScalePixelArt(FourPixels(), 1);
  ExpectPixels(one, {{0, 0, 85, 85, 85, 191}});
}

// Factors 1, 2 and 8 give sizes 32, 64 and 256, and scaled pixel (x, y) must equal art pixel
// (x/factor, y/factor); at factor 8, x = 17 maps to art column 2.
TEST(ScalePixelArt, ProgramIconKeepsItsPixelsAtWholeMultiples) {
  const wxImage art(pellum::kProgramIconXpm);
  ASSERT_TRUE(art.IsOk());
  ASSERT_EQ(art.GetSize(), wxSize(32, 32));
  for (int factor : {1, 2, 8}) {
    SCOPED_TRACE(factor);
    const wxImage scaled = packaging::ScalePixelArt(art, 32 * factor);
    int mismatches = 0;
    for (int y = 0; y < scaled.GetHeight(); ++y) {
      for (int x = 0; x < scaled.GetWidth(); ++x) {
        const int ax = x / factor, ay = y / factor;
        // IsTransparent counts both a mask colour and alpha, whichever the XPM gives.
        const bool clear = art.IsTransparent(ax, ay);
        const bool same = clear ? scaled.GetAlpha(x, y) == 0
                                : scaled.GetAlpha(x, y) == 255 &&
                                      scaled.GetRed(x, y) == art.GetRed(ax, ay) &&
                                      scaled.GetGreen(x, y) == art.GetGreen(ax, ay) &&
                                      scaled.GetBlue(x, y) == art.GetBlue(ax, ay);
        if (!same) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(PixelArtSvg, OneRectanglePerRunOfEqualPixels) {
  wxImage art(3, 2);
  // InitAlpha with no mask makes every pixel fully opaque, so only the pixels given alpha below
  // differ.
  art.InitAlpha();
  for (int x = 0; x < 3; ++x) art.SetRGB(x, 0, 0x12, 0x34, 0x56);  // one run of three
  art.SetRGB(0, 1, 255, 255, 255);
  art.SetAlpha(0, 1, 0);  // see-through: left out
  art.SetRGB(1, 1, 0xAB, 0xCD, 0xEF);
  art.SetRGB(2, 1, 0xAB, 0xCD, 0xEF);
  // Alpha 51 is 51/255 = 0.2, written as "0.200"; the different alpha keeps it out of the run of
  // the same colour to its left.
  art.SetAlpha(2, 1, 51);  // half-seen: a run of its own, with its opacity
  const std::string svg = packaging::PixelArtSvg(art);
  EXPECT_NE(svg.find("viewBox=\"0 0 3 2\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"3\" height=\"1\" fill=\"#123456\"/>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\" fill=\"#abcdef\"/>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<rect x=\"2\" y=\"1\" width=\"1\" height=\"1\" fill=\"#abcdef\" "
                     "fill-opacity=\"0.200\"/>"),
            std::string::npos)
      << svg;
  // Exactly three rectangles: the top row, (1,1) and (2,1); the see-through pixel gives none.
  size_t rects = 0;
  for (size_t at = svg.find("<rect"); at != std::string::npos; at = svg.find("<rect", at + 1)) {
    ++rects;
  }
  EXPECT_EQ(rects, 3u) << svg;
  // The last seven characters are the closing tag and its newline.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

}  // namespace

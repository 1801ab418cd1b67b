/*
 * Rescales a small square pixel-art image to any square size and writes it as SVG. Both functions
 * read pixels through PixelOf, which folds the mask colour and the alpha channel into one RGBA
 * value, so a masked pixel and a zero-alpha pixel are treated alike.
 */
#include "packaging/PixelArt.h"

#include <cstdio>
#include <numeric>

namespace packaging {

namespace {

struct Rgba {
  unsigned char r, g, b, a;
  bool operator==(const Rgba& other) const {
    return r == other.r && g == other.g && b == other.b && a == other.a;
  }
};

// A pixel in the mask colour counts as alpha 0 even when the image also has an alpha channel.
Rgba PixelOf(const wxImage& art, int x, int y) {
  const unsigned char r = art.GetRed(x, y), g = art.GetGreen(x, y), b = art.GetBlue(x, y);
  unsigned char a = art.HasAlpha() ? art.GetAlpha(x, y) : 255;
  if (art.HasMask() && r == art.GetMaskRed() && g == art.GetMaskGreen() && b == art.GetMaskBlue()) {
    a = 0;
  }
  return {r, g, b, a};
}

}  // namespace

// Only the width is read, so the art must be square.
wxImage ScalePixelArt(const wxImage& art, int size) {
  const int artSize = art.GetWidth();
  // Think of the art enlarged `up` times with whole pixels, then averaged over blocks of `down`
  // x `down`: both are whole numbers, so no pixel is ever split unevenly.
  const int common = std::gcd(artSize, size);
  // Example: art 32, size 48 gives common 16, up 3, down 2; output x = 1 samples art columns 2/3 =
  // 0 and 3/3 = 1, an even mix of two art pixels.
  const int up = size / common, down = artSize / common;
  wxImage out(size, size);
  out.InitAlpha();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Colours weighted by their alpha, so see-through pixels lend the average no colour.
      unsigned long r = 0, g = 0, b = 0, a = 0;
      for (int j = 0; j < down; ++j) {
        for (int i = 0; i < down; ++i) {
          const Rgba p = PixelOf(art, (x * down + i) / up, (y * down + j) / up);
          r += p.r * p.a;
          g += p.g * p.a;
          b += p.b * p.a;
          a += p.a;
        }
      }
      const unsigned long n = static_cast<unsigned long>(down) * down;
      // With no coverage at all the colour is irrelevant and is written as black.
      if (a == 0) {
        out.SetRGB(x, y, 0, 0, 0);
      } else {
        // Adding half the divisor rounds to the nearest value instead of down.
        out.SetRGB(x, y, (r + a / 2) / a, (g + a / 2) / a, (b + a / 2) / a);
      }
      // Alpha is the mean coverage of the down x down samples, rounded the same way.
      out.SetAlpha(x, y, (a + n / 2) / n);
    }
  }
  return out;
}

std::string PixelArtSvg(const wxImage& art) {
  const int w = art.GetWidth(), h = art.GetHeight();
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                "viewBox=\"0 0 %d %d\" shape-rendering=\"crispEdges\">\n",
                w, h, w, h);
  std::string svg = buf;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w;) {
      const Rgba p = PixelOf(art, x, y);
      int end = x + 1;
      while (end < w && PixelOf(art, end, y) == p) ++end;
      // Fully transparent runs produce no rectangle.
      if (p.a != 0) {
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"1\" fill=\"#%02x%02x%02x\"", x,
                      y, end - x, p.r, p.g, p.b);
        svg += buf;
        // Opaque runs need no opacity attribute.
        if (p.a != 255) {
          std::snprintf(buf, sizeof buf, " fill-opacity=\"%.3f\"", p.a / 255.0);
          svg += buf;
        }
        svg += "/>\n";
      }
      x = end;
    }
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace packaging

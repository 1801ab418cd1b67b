#pragma once
// The size the preview draws a picture at inside its frame: the picture's HIMETRIC size turned
// into pixels, scaled by the smaller of the two frame-to-picture ratios, drawn from the frame's
// top-left corner.
#include <optional>

namespace vantrel {

// HIMETRIC units per pixel, as a single-precision constant (26.457248687744140625, not 2540/96).
inline constexpr float PREVIEW_HIMETRIC_PER_PIXEL = 26.457249f;

struct PreviewSize {
  int cx, cy;
  bool operator==(const PreviewSize& o) const { return cx == o.cx && cy == o.cy; }
};

// Pixels of a HIMETRIC length: the quotient in double precision, truncated.
int PreviewPixels(long himetric);

// The draw size for a picture of himetricW x himetricH in a frame of frameW x frameH pixels.
// Nothing (no value) when the picture is less than one pixel wide or high: its scale is undefined.
std::optional<PreviewSize> PreviewDrawSize(long himetricW, long himetricH, int frameW, int frameH);

}  // namespace vantrel

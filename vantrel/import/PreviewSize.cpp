/*
 * Turns a picture's HIMETRIC size into pixels and fits it inside a frame, keeping its aspect
 * ratio.
 */
#include "vantrel/import/PreviewSize.h"

namespace vantrel {

int PreviewPixels(long himetric) {
  return static_cast<int>(static_cast<double>(himetric) /
                          static_cast<double>(PREVIEW_HIMETRIC_PER_PIXEL));
}

std::optional<PreviewSize> PreviewDrawSize(long himetricW, long himetricH, int frameW, int frameH) {
  const int w = PreviewPixels(himetricW);
  const int h = PreviewPixels(himetricH);
  if (w < 1 || h < 1) return std::nullopt;
  const double sy = static_cast<double>(frameH) / h;
  const double sx = static_cast<double>(frameW) / w;
  // The smaller ratio fits both sides: 200x100 pixels in a 100x100 frame gives sy 1 and sx 0.5, so
  // s is 0.5 and the result is 100x50.
  const double s = sy <= sx ? sy : sx;
  return PreviewSize{static_cast<int>(w * s), static_cast<int>(h * s)};
}

}  // namespace vantrel

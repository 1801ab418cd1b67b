#pragma once
// Pictures as PNG, encoded for speed: one picture is written per imported image, and the capture
// tool's clipboard encodes whole screens while another program waits to paste.
#include <cstdint>
#include <string>

namespace sys {

// The zlib level EncodePng compresses at, with the "up" filter on every row: a fraction of the time
// of the default settings for pictures that compress about as well (radiographs and screens
// change little from one row to the next).
inline constexpr int kPngZlibLevel = 1;

// 8-bit samples, rows top to bottom, one per pixel (greyscale) or three (RGB), as PNG bytes; fast
// compression with the "up" filter. Empty on failure (out of memory).
std::string EncodePng(const std::uint8_t* samples, int width, int height, bool grey);

// The same, with the rows deflated in bands on up to threads threads at once (each band ends on a
// byte boundary, so the bands join into one zlib stream): for the clipboard's large pictures,
// which another program waits for. The bytes differ from EncodePng's; the pixels do not.
std::string EncodePngInBands(const std::uint8_t* samples, int width, int height, bool grey,
                             int threads);

}  // namespace sys

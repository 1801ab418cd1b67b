#pragma once
// The store picture as PNG, encoded for speed: one picture is written per imported image, so the
// encoder is on the import's critical path.
#include <cstdint>
#include <string>

namespace dicom {

// 8-bit samples, rows top to bottom, one per pixel (greyscale) or three (RGB), as PNG bytes; fast
// compression with the "up" filter. Empty on failure (out of memory).
std::string EncodePng(const std::uint8_t* samples, int width, int height, bool grey);

}  // namespace dicom

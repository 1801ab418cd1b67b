#pragma once
// The store picture as PNG, encoded for speed: one picture is written per imported image, so the
// encoder is on the import's critical path.
#include <string>

class wxImage;

namespace dicom {

// The image as PNG bytes: 8-bit greyscale when every pixel is grey (all monochrome renderings),
// 8-bit RGB otherwise; fast compression with the "up" filter. Empty on failure (out of memory).
std::string EncodePng(const wxImage& image);

}  // namespace dicom

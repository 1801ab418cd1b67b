#pragma once
// The display rendering of a file's first frame, 8 bits per sample.
#include <wx/image.h>

#include <cstdint>
#include <optional>
#include <vector>

class DcmFileFormat;

namespace dicom {

// Rows top to bottom; one sample per pixel for monochrome pictures, three (RGB) for colour ones.
struct Rendering {
  int width = 0;
  int height = 0;
  bool grey = true;
  std::vector<std::uint8_t> samples;
};

// Null when the pixels cannot be decoded: no pixel data, fewer bytes than rows and columns
// promise, a codec failure, an image too large to hold. Never throws.
std::optional<Rendering> RenderFirstFrame(DcmFileFormat& file);

// The rendering as an 8-bit RGB image.
wxImage ToWxImage(const Rendering& rendering);

}  // namespace dicom

#pragma once
// JPEG 2000 frames through OpenJPEG: DCMTK's free edition brings no codec for them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace dicom {

struct DecodedFrame {
  int width = 0;
  int height = 0;
  int components = 0;
  int precision = 0;  // bits per sample
  bool isSigned = false;
  std::vector<std::int32_t> samples;  // interleaved, components per pixel
};

// Decodes a J2K code stream or a JP2 file held in memory. Null when the data is not a whole,
// decodable image or its components differ in size.
std::optional<DecodedFrame> DecodeJpeg2000(const std::uint8_t* data, std::size_t size);

}  // namespace dicom

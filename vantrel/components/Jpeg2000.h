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

// The size the data set gives the frame.
struct FrameShape {
  int width = 0;
  int height = 0;
  int components = 0;
};

// Decodes a J2K code stream or a JP2 file held in memory. Null when the data is not a whole,
// decodable image, its components differ in size, or its header claims another shape than
// expected, more than kMaxFrameSamples or thousands of tiles: those are refused from the header's
// bytes, before the decoder sets anything up. Never throws.
std::optional<DecodedFrame> DecodeJpeg2000(const std::uint8_t* data, std::size_t size,
                                           const FrameShape& expected);

// The shape the header of the code stream claims (image size, component count), read from its
// SIZ marker segment alone; null when there is none. Nothing is set up or decoded.
std::optional<FrameShape> ReadJpeg2000Shape(const std::uint8_t* data, std::size_t size);

}  // namespace dicom

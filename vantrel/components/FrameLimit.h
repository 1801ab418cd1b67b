#pragma once
// The largest frame any decoder is asked for. Only the first frame of a file is ever decoded (the
// preview and the filed picture show it; the DICOM copy is the file's bytes), so this one bound,
// checked against the header before a decoder allocates anything, keeps a small file from
// claiming gigabytes.
#include <cstdint>

namespace dicom {

// Columns x rows x samples per pixel: 8192 x 8192 grey, or about 4700 x 4700 in colour. The
// largest dental pictures (cephalometric and panoramic sensors, CBCT slices, intraoral cameras)
// stay below 13 million samples; at this bound a 16-bit frame still decodes in a few hundred
// megabytes.
inline constexpr std::uint64_t kMaxFrameSamples = std::uint64_t{1} << 26;

}  // namespace dicom

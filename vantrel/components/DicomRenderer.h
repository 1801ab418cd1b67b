#pragma once
// The display rendering of a file's first frame, as 8-bit RGB.
#include <wx/image.h>

#include <optional>

class DcmFileFormat;

namespace dicom {

// Null when the pixels cannot be decoded: no pixel data, fewer bytes than rows and columns
// promise, a codec failure, an image too large to hold. Never throws.
std::optional<wxImage> RenderFirstFrame(DcmFileFormat& file);

}  // namespace dicom

#pragma once
// A look at the first bytes of a file, before any DICOM parser sees it: a file that cannot be
// DICOM is refused here in microseconds, whatever its size.
#include <cstdint>
#include <string>
#include <vector>

namespace dicom {

// How the data set of a file without a meta header is encoded.
enum class BareEncoding { ExplicitLittle, ImplicitLittle, ExplicitBig };

struct ProbeResult {
  bool hasMetaHeader = false;           // "DICM" after the preamble, or a bare meta group
  std::vector<BareEncoding> encodings;  // without a meta header: the plausible ones, best first
  bool IsDicom() const { return hasMetaHeader || !encodings.empty(); }
};

// Opens path without blocking (FIFOs, devices) and reads its first bytes. Throws DicomError:
// E_FAIL for a file that cannot be opened or is no regular file, E_NOTDICOM when the bytes
// cannot start a DICOM file.
ProbeResult ProbeFile(const std::string& path);

// The same decision on the first bytes of a file of fileSize bytes.
ProbeResult ProbeBytes(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize);

}  // namespace dicom

#pragma once
// A walk over a file's element headers, before any DICOM parser sees it: a file that cannot be
// DICOM is refused after a few reads, whatever its size, and so is one whose header runs into
// zeros or garbage, which a parser would otherwise plough through element by element, and so is
// one whose value claims more bytes than the file holds, for which a parser would ask memory.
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

// Opens path without blocking (FIFOs, devices) and walks the element headers up to the pixel data,
// seeking over values and holding each claimed length to the file's size from fstat; a deflated
// data set is inflated on the way instead, and walked to its end, pixel data included. Throws
// DicomError: E_FAIL for a file that cannot be opened or is no regular file, E_NOTDICOM when the
// walk finds no well-formed DICOM header.
ProbeResult ProbeFile(const std::string& path);

}  // namespace dicom

#pragma once
// The one place where the library meets DCMTK's file reading and element values. Included only
// by the library's own sources; the public header stays free of DCMTK.
#include <dcmtk/dcmdata/dcfilefo.h>

#include <string>

#include "vantrel/components/DicomObjects.h"
#include "vantrel/components/DicomProbe.h"

namespace dicom {

// How a file was read, so that a later whole read takes the same road.
struct ReadMode {
  bool withMetaHeader = true;
  BareEncoding encoding = BareEncoding::ExplicitLittle;  // without a meta header only
};

// Reads the file up to its pixel data; large values stay on disk. Files without a meta header
// are tried with each plausible encoding in turn. Throws DicomError (E_NOTDICOM when no road
// leads to a data set, E_FAIL when the file cannot be opened).
ReadMode LoadHeader(DcmFileFormat& file, const std::string& path);

// Reads the whole file the way LoadHeader found. False on any failure.
bool LoadWhole(DcmFileFormat& file, const std::string& path, const ReadMode& mode);

// The value of an attribute of the data set (or of the meta header for group 0002): null when
// absent or empty; texts converted to code page 932 under the data set's character set.
AttributeValue ElementValue(DcmFileFormat& file, int group, int element);
bool ElementExists(DcmFileFormat& file, int group, int element);

}  // namespace dicom

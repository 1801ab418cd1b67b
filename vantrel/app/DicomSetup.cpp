/*
 * Forwards the program's one-time DICOM set-up to dicom::InitLibrary.
 */
#include "vantrel/app/DicomSetup.h"

#include "vantrel/components/DicomObjects.h"

namespace vantrel {
void InitDicomLibrary() { dicom::InitLibrary(); }
}  // namespace vantrel

#pragma once

namespace vantrel {
// One-time set-up of the DICOM library for the process: codec registration and log level.
void InitDicomLibrary();
}  // namespace vantrel

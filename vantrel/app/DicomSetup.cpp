#include "vantrel/app/DicomSetup.h"

#include <dcmtk/oflog/oflog.h>

namespace vantrel {
void InitDicomLibrary() {
  // Until the DICOM object library registers its codecs here, quiet DCMTK's logger: the program
  // keeps no log and reports failures through its own messages.
  static bool done = false;
  if (done) return;
  done = true;
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
}
}  // namespace vantrel

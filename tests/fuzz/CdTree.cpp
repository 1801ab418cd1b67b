#include "CdTree.h"

#include <string>

#include "DicomBuilder.h"

namespace fuzz_cd {

namespace fs = std::filesystem;

namespace {

void SmallDicom(const fs::path& path, int instance) {
  fs::create_directories(path.parent_path());
  const std::string n = std::to_string(instance);
  testing_support::DicomBuilder()
      .Size(4, 4)
      .PatientID("PAT" + n)
      .InstanceUID("1.2.392.200036.9999.50." + n)
      .InstanceNumber(n)
      .Write(path);
}

}  // namespace

fs::path MakeCdTree(const fs::path& workspace) {
  const fs::path cd = workspace / "cd";
  int instance = 0;
  for (const char* name :
       {"DICOM/PA0/ST0/SE0/IM0", "DICOM/PA0/ST0/SE0/IM1", "DICOM/PA0/ST0/SE1/IM0",
        "DICOM/PA1/ST0/SE0/IM0", "A/IM1", "B/IM0", "B/IM2", "IM0", "lower/im0"}) {
    SmallDicom(cd / name, ++instance);
  }
  // Not images of the CD: what a listing that leaves it would find.
  SmallDicom(workspace / "outside/SECRET", ++instance);
  SmallDicom(workspace / "outside/DEEP/IM0", ++instance);
  SmallDicom(workspace / "cdx/IM0", ++instance);  // a name that starts like the CD's
  fs::create_directory_symlink("../outside", cd / "OUT");
  fs::create_symlink("../outside/SECRET", cd / "IM9");
  fs::create_directory_symlink("../cdx", cd / "TWIN");
  fs::create_directory_symlink("DICOM/PA1", cd / "IN");            // stays inside
  fs::create_directory_symlink("../..", cd / "DICOM/PA0/UP");      // back up to the CD
  fs::create_symlink("../SE0/IM1", cd / "DICOM/PA0/ST0/SE1/IM1");  // a file inside
  return cd;
}

}  // namespace fuzz_cd

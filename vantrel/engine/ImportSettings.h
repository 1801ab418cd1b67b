#pragma once
// The settings an import works by, read once by the program that starts it and handed in: the
// engine itself never reads the settings file.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/quindle/Quindle.h"

namespace vantrel {

struct ImportSettings {
  std::uint16_t matchMask = 1;  // "MT_FLG": the criteria besides the ID
  bool takeImages = true;       // "IMG_GET": file the images, not only the patients
  bool deleteSources = false;   // "IMG_DEL": delete each source once all of it is safely filed
  bool subfolders = false;      // "SUBDIR": the folder listing enters the folders below
  // "DATABASE" as CBaseFerrold::DatabaseSetting gives it.
  std::string database;
  // "IMAGE_STORE" and "IMAGE_STORE2" (folder "" for no second copy), as CQuindle gives them.
  std::vector<CQuindle::StoreRoot> storeRoots;
};

// Every value from the settings file the profile functions read (sys::SetProfileName), as the
// programs start with them.
ImportSettings ReadImportSettings();

}  // namespace vantrel

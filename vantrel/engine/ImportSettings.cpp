/*
 * Reads the import settings from the profile, using the given defaults for keys that are absent,
 * and takes the database setting and store roots from CBaseFerrold and CQuindle.
 */
#include "vantrel/engine/ImportSettings.h"

#include "platform/ferrold/Ferrold.h"
#include "platform/sys/IniFile.h"
#include "vantrel/engine/VantrelSettings.h"

namespace vantrel {

ImportSettings ReadImportSettings() {
  ImportSettings settings;
  // Values are narrowed to the width the dialog's members always had.
  settings.matchMask =
      static_cast<std::uint16_t>(sys::GetProfileInt(kSection, kKeyMtFlg, kDefaultMtFlg));
  // The value is narrowed to 8 bits before the nonzero test, so a stored 256 reads as false.
  settings.takeImages =
      static_cast<std::uint8_t>(sys::GetProfileInt(kSection, kKeyImgGet, kDefaultImgGet)) != 0;
  settings.deleteSources =
      static_cast<std::uint8_t>(sys::GetProfileInt(kSection, kKeyImgDel, kDefaultImgDel)) != 0;
  settings.subfolders =
      static_cast<std::uint8_t>(sys::GetProfileInt(kSection, kKeySubDir, kDefaultSubDir)) != 0;
  settings.database = CBaseFerrold::DatabaseSetting();
  settings.storeRoots = CQuindle::GetStoreRoots();
  return settings;
}

}  // namespace vantrel

#pragma once
// Templates of vantrel's version dialog (100) and settings dialog (103), in dialog units.
#include "platform/sys/DialogTemplate.h"

namespace vantrel {

// Control 0 is the program icon; the OK button comes last.
const sys::DialogTemplate& AboutBoxTemplate();
const sys::DialogTemplate& SettingTemplate();

}  // namespace vantrel

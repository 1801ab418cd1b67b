#pragma once
// Dialog template 102 of the import dialog, in dialog units.
#include "platform/sys/DialogTemplate.h"

namespace vantrel {

const sys::DialogTemplate& ImportDialogTemplate();

}  // namespace vantrel

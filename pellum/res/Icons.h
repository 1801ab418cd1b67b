#pragma once
// Pictures of pellum: the toolbar buttons (16 x 15) and the program icon 128 (32 x 32), XPM.
#include <wx/icon.h>

namespace pellum {

extern const char* const kNewXpm[];
extern const char* const kOpenXpm[];
extern const char* const kSaveXpm[];
extern const char* const kCaptureXpm[];
extern const char* const kCopyXpm[];
extern const char* const kPasteXpm[];
extern const char* const kClearXpm[];
extern const char* const kPrintXpm[];
extern const char* const kAboutXpm[];
extern const char* const kProgramIconXpm[];

wxIcon ProgramIcon();

}  // namespace pellum

#pragma once
// The program icon 128 of vantrel: a tooth on an X-ray film with an import arrow, drawn in code
// at every size the desktop asks for.
#include <wx/graphics.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

namespace vantrel {

// The sizes drawn, smallest first.
inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64};

// The icon drawn into gc over the square (0, 0)-(size, size); the same drawing serves the
// pixels and the scalable picture the desktop's menu shows.
void DrawProgramIcon(wxGraphicsContext& gc, double size);

// The icon drawn at size x size pixels, with alpha.
wxImage DrawProgramIcon(int size);

}  // namespace vantrel

// The 32 x 32 program icon (the size of a dialog's big icon).
wxIcon LoadVantrelIcon();
// The program icon at every size of kIconSizes, for a window's title bar and task bar.
wxIconBundle LoadVantrelIcons();

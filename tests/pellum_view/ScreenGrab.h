#pragma once
// Pixels as the X server shows them, read back through a connection of the test's own after the
// program's drawing requests have been carried out.
#include <wx/gdicmn.h>
#include <wx/image.h>

namespace testing_support {

// The screen area rect (root coordinates) as RGB; invalid when it cannot be read.
wxImage GrabScreen(const wxRect& rect);
// Where the pointer is in root coordinates, and whether its left button is down, as the X
// server has it (asked directly: wx would ask through a window, and there may be none).
wxPoint PointerPosition(bool* leftDown = nullptr);
// Moves the pointer to the root point, as a real move does, with no window needed.
void WarpPointer(const wxPoint& to);
// The size of the screen.
wxSize ScreenSize();

}  // namespace testing_support

#pragma once
// Pixels as the X server shows them, read back through a connection of the test's own after the
// program's drawing requests have been carried out.
#include <wx/gdicmn.h>
#include <wx/image.h>

namespace testing_support {

// The screen area rect (root coordinates) as RGB; invalid when it cannot be read.
wxImage GrabScreen(const wxRect& rect);

}  // namespace testing_support

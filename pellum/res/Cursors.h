#pragma once
// The three cursors of pellum, built from their 32 x 32 patterns with their hot spots.
#include <wx/cursor.h>
#include <wx/image.h>

namespace pellum {

// The cursor's picture with its hot spot in the image's cursor options; invalid for an unknown
// id.
wxImage CursorImage(int id);
// IDC_SHOOT, IDC_HAND_OPEN or IDC_HAND_GRAB.
wxCursor LoadPellumCursor(int id);

}  // namespace pellum

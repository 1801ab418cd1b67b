#pragma once
// The program's own connection to the X server, for the files that talk to it directly.
#include <X11/Xlib.h>

namespace marrowet {

// The toolkit's X11 display, or null when the toolkit runs on another kind of display (Wayland):
// no Xlib call may then be made, as the toolkit's handle is no X11 connection at all.
Display* ProgramDisplay();

}  // namespace marrowet

#pragma once
// The program's own connection to the X server, for the files that talk to it directly.
// Xlib's own declaration, so that including this does not bring in Xlib's macros.
typedef struct _XDisplay Display;

namespace marrowet {

// The toolkit's X11 display, or null when the toolkit runs on another kind of display (Wayland):
// no Xlib call may then be made, as the toolkit's handle is no X11 connection at all.
Display* ProgramDisplay();

}  // namespace marrowet

#pragma once
// A program's window asked to close as a window manager's close box asks it.

namespace testing_support {

// Sends WM_DELETE_WINDOW to the top-level window on the display of $DISPLAY; false when the
// display cannot be opened or the message not sent.
bool AskToCloseX11(unsigned long window);

}  // namespace testing_support

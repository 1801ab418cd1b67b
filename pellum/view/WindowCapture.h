#pragma once
// The work of capturing the window under a screen point, apart from the view that shows it.
#include <wx/gdicmn.h>

#include <chrono>

class Marrowet;

namespace pellum {

// The pause that lets a window repaint after it was raised.
constexpr std::chrono::milliseconds kRepaintPause{300};
// How long the window manager is given to carry out a raise.
constexpr std::chrono::milliseconds kRaiseTimeout{2000};

// Finds the innermost window at pt (screen coordinates; a window manager's title bar or border
// stands for the program's window it frames), raises its top-level window without moving it,
// waits until it is on top and then pause, and reads the window found (not its top-level window)
// into image.
// False, and image untouched, when there is no window at pt.
bool TakeWindowAt(Marrowet& image, const wxPoint& pt,
                  std::chrono::milliseconds pause = kRepaintPause);

}  // namespace pellum

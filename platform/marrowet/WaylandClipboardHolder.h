#pragma once
// The clipboard holder on Wayland. A Wayland client may set the clipboard only while one of its
// windows has the keyboard, which a holder never has; wlroots compositors (sway and others) offer
// the data-control protocol for just this, to clients without any window.
#include <functional>
#include <string>

namespace marrowet {

// The holder's exit status when the compositor offers no data-control (weston, GNOME, KDE):
// nothing can keep the picture.
constexpr int kNoDataControl = 3;

// Whether the compositor the environment names (WAYLAND_DISPLAY) offers data-control.
bool WaylandOffersDataControl();

// Sets the clipboard to png (image/png) through data-control, calls ready once the compositor has
// it, and serves it to every program that pastes until another program owns the clipboard or the
// compositor goes away; then waits for pastes still being written (up to a limit). The exit status:
// 0, kNoDataControl, or 1 when no compositor answers.
int HoldClipboardOnWayland(const std::string& png, const std::function<void()>& ready);

}  // namespace marrowet

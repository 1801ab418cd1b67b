#pragma once
// A copy lives only as long as the program that made it. When the program ends while its picture
// is still on the clipboard, a small holder process (the program itself, started with
// kKeepClipboardOption and the desktop's kind) takes the picture over. On X11 it hands it to the
// desktop's clipboard manager when one runs (the freedesktop SAVE_TARGETS convention), and
// otherwise serves it itself until another program takes the clipboard, as xclip does. On Wayland
// it sets the clipboard through the compositor's data-control protocol (wlroots compositors) and
// serves it until another program takes it; a compositor without it keeps nothing. A holder ends
// with its session (the display or compositor going), and at most one runs per display: a new one
// ends the one before.
#include <string>

namespace marrowet {

constexpr char kKeepClipboardOption[] = "--keep-clipboard";

// The program to start as the holder: the program itself, set by its main(); none is started
// until one is set (a test that links the program's libraries is not that program).
void SetClipboardHolder(const std::string& program);

// Whether this program's picture is what the clipboard holds now, as the display says.
bool OwnsClipboard();

// Called as the program ends: when the clipboard still holds this program's picture, starts the
// holder, hands it the PNG and waits until it has the clipboard. True when a holder took it over.
bool KeepClipboardAfterExit();

// The holder's side, run before any toolkit starts, with desktop "x11" or "wayland": reads the PNG
// from standard input until its end, ends an older holder of the same display, takes the
// clipboard, answers one byte on standard output once it holds it, and serves it until another
// owner takes it (or until the clipboard manager has stored it). The exit status.
int RunClipboardHolder(const std::string& desktop);

// The program running now (for starting itself as the holder).
std::string ThisProgram();

}  // namespace marrowet

#pragma once
// On X11 a copy lives only as long as the program that made it. When the program ends while its
// picture is still on the clipboard, a small holder process (the program itself, started with
// kKeepClipboardOption) takes the picture over: it hands it to the desktop's clipboard manager
// when one runs (the freedesktop SAVE_TARGETS convention), and otherwise serves it itself until
// another program takes the clipboard, as xclip does.
#include <string>

namespace marrowet {

constexpr char kKeepClipboardOption[] = "--keep-clipboard";

// The program to start as the holder: the program itself, set by its main(); none is started
// until one is set (a test that links the program's libraries is not that program).
void SetClipboardHolder(const std::string& program);

// Whether this program's picture is what the clipboard holds now, as the display says.
bool OwnsClipboard();

// Called as the program ends: when the clipboard still holds this program's picture on X11, starts
// the holder with kKeepClipboardOption, hands it the PNG and waits until it has the clipboard. True
// when a holder took it over.
bool KeepClipboardAfterExit();

// The holder's side, run before any toolkit starts, from the root folder: reads the PNG from
// standard input until its end, takes the clipboard, answers one byte on standard output once it
// holds it, and serves it until another owner takes it (or until the clipboard manager has stored
// it). The exit status.
int RunClipboardHolder();

// The program running now (for starting itself as the holder).
std::string ThisProgram();

}  // namespace marrowet

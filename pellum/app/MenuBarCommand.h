#pragma once
// An entry directly on the menu bar that runs a command instead of opening a menu.
#include <wx/frame.h>

// Turns the (empty) menu at position pos of frame's menu bar into such an entry: a click, or
// Enter after reaching it with the keyboard, posts command to the frame, and while the entry is
// highlighted the frame's status bar shows prompt. False when the toolkit offers no way to do
// it; the entry then stays an empty menu.
bool MakeMenuBarCommand(wxFrame* frame, size_t pos, int command, const wxString& prompt);

#pragma once
// Runs a dialog modally and drives it from inside its modal loop with real input.
#include <wx/dialog.h>
#include <wx/image.h>

#include <functional>

namespace testing_support {

// Shows dlg modally and calls drive once it is on the screen; drive ends the dialog (a click
// on OK or Cancel, a key). Returns ShowModal's result, or kNotEnded when drive left the dialog
// open (it is then ended so that the test goes on).
constexpr int kNotEnded = -12345;
int RunModal(wxDialog& dlg, const std::function<void()>& drive);

// A real left click in the middle of the left part of w (a check box's indicator, a button).
void ClickOn(wxWindow* w);
// A real key press sent to the focused window.
void PressKey(int keyCode);

// What the X server shows in rect (screen coordinates), read by ImageMagick's import; an
// invalid image when that fails.
wxImage CaptureScreen(const wxRect& rect);
// Pixels of area (in image coordinates) dark enough to be text, greyed text included.
int DarkPixels(const wxImage& image, const wxRect& area);

// Pixels of area clearly bluer than grey (a checked box's indicator).
int BluePixels(const wxImage& image, const wxRect& area);

}  // namespace testing_support

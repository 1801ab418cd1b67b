/*
 * Test helpers that run a wx dialog modally while a callback drives it with synthesized mouse and
 * key input, and then read back what the screen shows. RunModal registers a ModalResponder whose
 * callback, the first time this dialog is shown, queues the drive with CallAfter so that it runs
 * inside the modal loop. WaitUntilTakingInput holds the drive back until a pointer motion has
 * reached the dialog. CaptureScreen has ImageMagick's import write a PNG of a screen rectangle,
 * and DarkPixels and BluePixels count pixels of such a capture within a rectangle.
 */
#include "DialogDriver.h"

#include <wx/imagpng.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>

#include "GuiTest.h"
#include "TestSupport.h"

namespace testing_support {

namespace {

// Shown is not yet mapped on the server: wait until the pointer moving over the dialog's
// background reaches it, so that no click of the drive goes to the root window.
bool WaitUntilTakingInput(wxDialog& dlg) {
  // If the dialog never reports being on screen within WaitFor's time, no pointer move is tried
  // and the caller skips the drive.
  if (!WaitFor([&] { return dlg.IsShownOnScreen(); })) return false;
  bool moved = false;
  // Skip lets the dialog's own motion handling run as well; the handler only records that one
  // motion arrived.
  const auto onMotion = [&](wxMouseEvent& event) {
    moved = true;
    event.Skip();
  };
  dlg.Bind(wxEVT_MOTION, onMotion);
  wxUIActionSimulator sim;
  int step = 0;
  const bool ok = WaitFor([&] {
    // The x coordinate alternates between 2 and 3 on each poll (step 0 gives (2,2), step 1 gives
    // (3,2)), so each move is a real change of position near the client area's top-left corner.
    sim.MouseMove(dlg.ClientToScreen(wxPoint(2 + step % 2, 2)));
    ++step;
    return moved;
  });
  // The handler holds a reference to the local moved, so it must be unbound before this frame
  // ends.
  dlg.Unbind(wxEVT_MOTION, onMotion);
  return ok;
}

}  // namespace

int RunModal(wxDialog& dlg, const std::function<void()>& drive) {
  bool entered = false;
  // entered makes the drive run at most once, even if the responder sees this dialog again.
  ModalResponder responder([&](wxDialog* shown) {
    if (shown == &dlg && !entered) {
      entered = true;
      // CallAfter defers the drive until ShowModal's event loop is running, so the drive's waits
      // and clicks are served by that loop.
      dlg.CallAfter([&] {
        if (WaitUntilTakingInput(dlg)) drive();
        // The drive's last click ends the dialog once it arrives.
        if (!WaitFor([&] { return !dlg.IsModal(); }, std::chrono::seconds(5))) {
          // When the drive is skipped or leaves the dialog open for 5 s, ShowModal is made to
          // return kNotEnded instead of blocking the test.
          dlg.EndModal(kNotEnded);
        }
      });
    }
    return wxID_NONE;  // shown for real
  });
  return dlg.ShowModal();
}

void ClickOn(wxWindow* w) {
  wxUIActionSimulator sim;
  const wxSize size = w->GetSize();
  // The point is vertically centred and at most 10 px from the left edge: a 200 px wide check box
  // is hit at x = 10 (its indicator), an 8 px wide one at x = 4.
  sim.MouseMove(w->GetScreenPosition() + wxPoint(std::min(10, size.x / 2), size.y / 2));
  sim.MouseClick();
}

void PressKey(int keyCode) {
  wxUIActionSimulator sim;
  sim.Char(keyCode);
}

wxImage CaptureScreen(const wxRect& rect) {
  TempDir dir;
  const std::string file = (dir / "capture.png").string();
  // For a rect of 300x200 at (50,80) this gives "-crop 300x200+50+80 +repage"; +repage drops the
  // page offset, so image pixel (0,0) is the rect's top-left corner.
  const std::string command = "import -silent -window root -crop " + std::to_string(rect.width) +
                              "x" + std::to_string(rect.height) + "+" + std::to_string(rect.x) +
                              "+" + std::to_string(rect.y) + " +repage '" + file + "'";
  if (std::system(command.c_str()) != 0) return wxImage();
  // The PNG handler is added only the first time, so repeated captures do not register it again.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage image;
  if (!image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG)) return wxImage();
  return image;
}

int DarkPixels(const wxImage& image, const wxRect& area) {
  int dark = 0;
  // Clipping to the image means only the overlap is counted; an area wholly outside the image
  // gives 0.
  const wxRect inside = area.Intersect(wxRect(image.GetSize()));
  for (int y = inside.GetTop(); y <= inside.GetBottom(); ++y) {
    for (int x = inside.GetLeft(); x <= inside.GetRight(); ++x) {
      const int luminance =
          (image.GetRed(x, y) * 3 + image.GetGreen(x, y) * 6 + image.GetBlue(x, y)) / 10;
      if (luminance < 170) ++dark;  // greyed text too, not the light frame lines
    }
  }
  return dark;
}

int BluePixels(const wxImage& image, const wxRect& area) {
  int blue = 0;
  const wxRect inside = area.Intersect(wxRect(image.GetSize()));
  for (int y = inside.GetTop(); y <= inside.GetBottom(); ++y) {
    for (int x = inside.GetLeft(); x <= inside.GetRight(); ++x) {
      // Only blue and red are compared: (60,120,200) counts since 200 > 100, while any grey, where
      // blue equals red, never does.
      if (image.GetBlue(x, y) > image.GetRed(x, y) + 40) ++blue;
    }
  }
  return blue;
}

}  // namespace testing_support

#include "DialogDriver.h"

#include <wx/uiaction.h>

#include "GuiTest.h"

namespace testing_support {

namespace {

// Shown is not yet mapped on the server: wait until the pointer moving over the dialog's
// background reaches it, so that no click of the drive goes to the root window.
bool WaitUntilTakingInput(wxDialog& dlg) {
  if (!WaitFor([&] { return dlg.IsShownOnScreen(); })) return false;
  bool moved = false;
  const auto onMotion = [&](wxMouseEvent& event) {
    moved = true;
    event.Skip();
  };
  dlg.Bind(wxEVT_MOTION, onMotion);
  wxUIActionSimulator sim;
  int step = 0;
  const bool ok = WaitFor([&] {
    sim.MouseMove(dlg.ClientToScreen(wxPoint(2 + step % 2, 2)));
    ++step;
    return moved;
  });
  dlg.Unbind(wxEVT_MOTION, onMotion);
  return ok;
}

}  // namespace

int RunModal(wxDialog& dlg, const std::function<void()>& drive) {
  bool entered = false;
  ModalResponder responder([&](wxDialog* shown) {
    if (shown == &dlg && !entered) {
      entered = true;
      dlg.CallAfter([&] {
        if (WaitUntilTakingInput(dlg)) drive();
        // The drive's last click ends the dialog once it arrives.
        if (!WaitFor([&] { return !dlg.IsModal(); }, std::chrono::seconds(5))) {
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
  sim.MouseMove(w->GetScreenPosition() + wxPoint(std::min(10, size.x / 2), size.y / 2));
  sim.MouseClick();
}

void PressKey(int keyCode) {
  wxUIActionSimulator sim;
  sim.Char(keyCode);
}

}  // namespace testing_support

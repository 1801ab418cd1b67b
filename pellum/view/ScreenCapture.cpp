// The capture command of the view: the main window steps aside, the capture backend of the
// display lets the user choose a window, and its picture becomes the document's.
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "pellum/view/CaptureBackend.h"
#include "pellum/view/MainWindowPlacement.h"
#include "pellum/view/PellumView.h"
#include "pellum/view/PictureDocument.h"
#include "pellum/view/WindowCapture.h"
#include "platform/sys/MessageBox.h"

void CPellumView::OnScreenCapture(wxCommandEvent& /*event*/) {
  // A picture saved nowhere is not captured over without a question.
  if (!GetDocument()->OnSaveModified()) return;
  auto* main = dynamic_cast<wxTopLevelWindow*>(GetFrame());
  const std::unique_ptr<pellum::CCaptureBackend> backend = pellum::CreateCaptureBackend();
  backend->Prepare(main);

  // 1. and 2. The main window goes, and the windows it covered get time to repaint.
  const wxRect placement = pellum::HideMainWindow(main);
  wxMilliSleep(static_cast<unsigned long>(pellum::kRepaintPause.count()));

  // 3. and 4. The user chooses the window: one click through the overlay on X11, the desktop's
  // own picker on Wayland.
  const pellum::CaptureChoice choice = backend->Choose(m_pCanvas);
  if (choice.kind == pellum::CaptureChoice::WindowAt) {
    CaptureWindowAt(choice.point);
  } else if (choice.kind == pellum::CaptureChoice::Picture) {
    GetDocument()->m_image.SetPicture(choice.picture);
    GetDocument()->PictureChanged(true);
    RefreshImage();
  }

  // 5. Whatever happened, the main window comes back where it was, activated.
  pellum::RestoreMainWindow(main, placement);
  if (choice.kind == pellum::CaptureChoice::Failed) {
    sys::MessageBox(pellum::CaptureMessage(choice.failure), sys::MB_OK | sys::MB_ICONEXCLAMATION);
  }
}

void CPellumView::CaptureWindowAt(const wxPoint& pt) {
  if (!pellum::TakeWindowAt(GetDocument()->m_image, pt)) return;
  GetDocument()->PictureChanged(true);
  RefreshImage();
}

// The capture command of the view: the main window steps aside, the overlay takes one click, and
// the window under it becomes the document's picture.
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "pellum/app/PellumDoc.h"
#include "pellum/view/MainWindowPlacement.h"
#include "pellum/view/PellumView.h"
#include "pellum/view/ShootFrame.h"
#include "pellum/view/WindowCapture.h"
#include "platform/marrowet/Marrowet.h"

void CPellumView::OnScreenCapture(wxCommandEvent& /*event*/) {
  // A picture not saved yet is offered for saving before another capture takes its place.
  if (!GetDocument()->OnSaveModified()) return;
  auto* main = wxDynamicCast(GetFrame(), wxTopLevelWindow);

  // 1. and 2. The main window goes, and the windows it covered get time to repaint.
  const wxRect placement = pellum::HideMainWindow(main);
  wxMilliSleep(static_cast<unsigned long>(pellum::kRepaintPause.count()));

  // 3. and 4. One click through the overlay chooses the window.
  int result = wxID_CANCEL;
  wxPoint click;
  {
    CShootFrame dlg(m_pCanvas);
    result = dlg.DoModal();
    click = dlg.m_ptClick;
  }
  if (result == wxID_OK) CaptureWindowAt(click);

  // 5. Whatever happened, the main window comes back where it was, activated.
  pellum::RestoreMainWindow(main, placement);
}

void CPellumView::CaptureWindowAt(const wxPoint& pt) {
  // The capture goes into an image object of its own: the document's picture is replaced only
  // by a picture that exists, never lost to a window that went away.
  Marrowet captured;
  if (!pellum::TakeWindowAt(captured, pt) || !captured.image) return;
  GetDocument()->m_image.TakeFrom(captured);
  GetDocument()->PictureChanged(true);
  RefreshImage();
}

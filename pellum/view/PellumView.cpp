/*
 * Ties the picture document to a scrolled canvas in the main frame. The canvas forwards paint and
 * left-mouse events to the view, which draws a grey background, the picture at m_dScale and the
 * selection frame. The selection is kept in m_rcSelect in picture coordinates. m_nMouseMode
 * records whether the mouse rests away, inside, on a handle or drags, and SetMouseMode keeps mouse
 * capture and cursor in step with it. Because the frame inverts, each change to m_rcSelect during
 * interaction sits between two DrawFrame calls: one erases the old frame and one draws the new.
 * Printing reuses OnDraw with m_bPrinting set by OnPrint.
 */
#include "pellum/view/PellumView.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>

#include <algorithm>

#include "pellum/res/Resource.h"
#include "pellum/view/PellumPrintout.h"
#include "pellum/view/PictureDocument.h"
#include "platform/marrowet/ClipboardPicture.h"
#include "platform/tool/Tools.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPellumView, wxView);

namespace {

// Outside the picture the view is this grey.
constexpr unsigned long kBackColour = ToolsRgb(180, 180, 180);

CToolsRect ToTools(const pellum::SelectRect& rc) { return {rc.left, rc.top, rc.right, rc.bottom}; }

// The selection frame: pen width 1, no colour of its own, dotted, inverting what lies beneath.
void MakeFrame(wxDC& dc, const pellum::SelectRect& rc, double scale, const wxPoint& offset) {
  CTools::Rect_Make(dc, ToTools(rc), scale, offset, 1, 0, 2, 1);
}

// The client area of the frame: it paints through the view and hands the left button to it.
class CPellumCanvas : public wxScrolledWindow {
 public:
  // wxFULL_REPAINT_ON_RESIZE repaints the whole canvas on a resize, since the grey box OnDraw
  // paints depends on the client size.
  CPellumCanvas(CPellumView* view, wxWindow* parent)
      : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
        m_pView(view) {
    Bind(wxEVT_PAINT, &CPellumCanvas::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CPellumCanvas::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &CPellumCanvas::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &CPellumCanvas::OnMouse, this);
    Bind(wxEVT_MOTION, &CPellumCanvas::OnMouse, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CPellumCanvas::OnCaptureLost, this);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // DoPrepareDC shifts the origin by the scroll position, so OnDraw works in unscrolled
    // coordinates; DrawFrame uses an unprepared client DC and passes the scroll offset instead.
    DoPrepareDC(dc);
    m_pView->OnDraw(&dc);
  }

  void OnMouse(wxMouseEvent& event) {
    int flags = 0;
    // Only the left-button bit is ever set, and the view's handlers shown here do not read flags.
    if (event.LeftIsDown()) flags |= wxMOUSE_BTN_LEFT;
    const wxPoint point = event.GetPosition();
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN) {
      m_pView->OnLButtonDown(flags, point);
    } else if (type == wxEVT_LEFT_UP) {
      m_pView->OnLButtonUp(flags, point);
    } else if (type == wxEVT_LEFT_DCLICK) {
      m_pView->OnLButtonDblClk(flags, point);
    } else {
      // The only other event bound to this handler is wxEVT_MOTION.
      m_pView->OnMouseMove(flags, point);
    }
    event.Skip();  // the window's default processing
  }

  // Forwarded so the view can end a drag whose button-up will never arrive.
  void OnCaptureLost(wxMouseCaptureLostEvent&) { m_pView->OnCaptureLost(); }

  CPellumView* m_pView;
};

}  // namespace

CPellumView::CPellumView() = default;

// The cast assumes the view is only ever attached to a CPictureDocument.
CPictureDocument* CPellumView::GetDocument() const {
  return static_cast<CPictureDocument*>(wxView::GetDocument());
}

bool CPellumView::OnCreate(wxDocument* doc, long flags) {
  if (!wxView::OnCreate(doc, flags)) return false;
  // One frame for the whole run: the view lives in the main window.
  wxFrame* frame = dynamic_cast<wxFrame*>(wxTheApp->GetTopWindow());
  // Without a wxFrame as top window, creation fails and the framework gets false.
  if (!frame) return false;
  SetFrame(frame);
  // The canvas is a child of the frame until OnClose destroys it; SendSizeEvent then lays the
  // frame out so the new child fills its client area.
  m_pCanvas = new CPellumCanvas(this, frame);
  frame->SendSizeEvent();
  Activate(true);
  return true;
}

bool CPellumView::OnClose(bool deleteWindow) {
  if (!wxView::OnClose(deleteWindow)) return false;
  Activate(false);
  if (m_pCanvas) {
    // The capture is released first so the window is not destroyed while holding the mouse.
    if (m_pCanvas->HasCapture()) m_pCanvas->ReleaseMouse();
    m_pCanvas->Destroy();
    m_pCanvas = nullptr;
  }
  return true;
}

wxPoint CPellumView::GetScrollPosition() const {
  // The client origin in unscrolled coordinates is the scroll offset: scrolled 30 pixels right and
  // none down, it is (30, 0). Without a canvas it is (0, 0).
  return m_pCanvas ? m_pCanvas->CalcUnscrolledPosition(wxPoint(0, 0)) : wxPoint(0, 0);
}

void CPellumView::SetScrollSizes(int width, int height) {
  // Negative sizes become zero; the size is stored even without a canvas.
  m_sizeTotal = wxSize(std::max(width, 0), std::max(height, 0));
  if (!m_pCanvas) return;
  // Default line sizes: a hundredth of the size, at least a pixel.
  m_pCanvas->SetScrollRate(std::max(1, m_sizeTotal.x / 100), std::max(1, m_sizeTotal.y / 100));
  m_pCanvas->SetVirtualSize(m_sizeTotal);
}

pellum::PicturePoint CPellumView::ToPicture(const wxPoint& client, const wxPoint& scroll) const {
  // pellum::ToPicturePoint takes the client point, the scroll offset and m_dScale.
  return pellum::ToPicturePoint(client.x, client.y, scroll.x, scroll.y, m_dScale);
}

void CPellumView::DrawFrame(const wxPoint& scroll) {
  if (!m_pCanvas) return;
  wxClientDC dc(m_pCanvas);
  MakeFrame(dc, m_rcSelect, m_dScale, scroll);
}

void CPellumView::OnDraw(wxDC* dc) {
  Marrowet& image = GetDocument()->m_image;
  // A width of 0 means no picture: nothing is drawn, not even the grey box.
  if (image.width == 0) return;
  if (m_bPrinting) {
    // On paper only the picture is drawn, at the scale CTools::GetPrintMag derives from this dc
    // and the picture's size; no background or selection frame.
    const double scale = CTools::GetPrintMag(*dc, wxSize(image.width, image.height));
    image.DrawImage(*dc, 0, 0, scale, Marrowet::SRCCOPY);
    return;
  }
  // The grey box reaches the client area's right and bottom in scrolled coordinates; the paint
  // context clips all three drawings to the part that needs painting.
  wxRect client = m_pCanvas ? m_pCanvas->GetClientRect() : wxRect();
  // For an 800 by 600 client scrolled to (100, 50), the box runs from (0, 0) to (900, 650), since
  // GetRight is 899 and GetBottom 649.
  client.Offset(GetScrollPosition());
  CTools::Box_MakeH(*dc, 0, 0, client.GetRight() + 1, client.GetBottom() + 1, 1, kBackColour,
                    kBackColour);
  image.DrawImage(*dc, 0, 0, m_dScale, Marrowet::SRCCOPY);
  // Zero offset here, because the paint DC is already prepared for scrolling.
  MakeFrame(*dc, m_rcSelect, m_dScale, wxPoint(0, 0));
}

void CPellumView::OnPrint(wxDC* dc, wxObject* /*info*/) {
  // The flag is set only for the duration of this OnDraw call, so screen paints take the normal
  // branch.
  m_bPrinting = true;
  OnDraw(dc);
  m_bPrinting = false;
}

wxPrintout* CPellumView::OnCreatePrintout() { return new CPellumPrintout(this); }

void CPellumView::OnUpdate(wxView* /*sender*/, wxObject* /*hint*/) {
  // Any document update repaints the whole canvas; scroll sizes and selection change only through
  // RefreshImage.
  if (m_pCanvas) m_pCanvas->Refresh();
}

void CPellumView::OnChangeFilename() {
  if (wxWindow* frame = GetFrame()) {
    frame->SetLabel(GetDocumentManager()->MakeFrameTitle(GetDocument()));
  }
}

void CPellumView::OnInitialUpdate() {
  // A 100 by 100 scroll area stands until there is a picture, because RefreshImage returns early
  // without one.
  SetScrollSizes(100, 100);
  if (m_pCanvas) m_pCanvas->Scroll(0, 0);
  RefreshImage();
}

void CPellumView::RefreshImage() {
  const Marrowet& image = GetDocument()->m_image;
  // Without a picture the scroll sizes and selection stay as they were.
  if (!image.image) return;
  SetScrollSizes(image.width, image.height);
  // Every picture change replaces the selection with the whole picture.
  m_rcSelect = {0, 0, image.width, image.height};
  if (m_pCanvas) m_pCanvas->Refresh(true);
}

namespace {

// Both statics are made on first use as the system hand; they are returned by reference so
// SetHandCursors can overwrite them.
wxCursor& HandCursor(bool grab) {
  static wxCursor hand(wxCURSOR_HAND);
  static wxCursor grabbing(wxCURSOR_HAND);
  return grab ? grabbing : hand;
}

}  // namespace

void CPellumView::SetHandCursors(const wxCursor& hand, const wxCursor& grab) {
  HandCursor(false) = hand;
  HandCursor(true) = grab;
}

wxCursor CPellumView::CursorForMode(int code) {
  // System cursors are made once; the hands are the application's.
  static const wxCursor cross(wxCURSOR_CROSS);
  static const wxCursor sizeNwse(wxCURSOR_SIZENWSE);
  static const wxCursor sizeNesw(wxCURSOR_SIZENESW);
  static const wxCursor sizeNs(wxCURSOR_SIZENS);
  static const wxCursor sizeWe(wxCURSOR_SIZEWE);
  switch (code) {
    case pellum::kModeAway:
      return cross;
    case pellum::kModeInside:
      return HandCursor(false);
    case pellum::kModeMove:
      return HandCursor(true);
    default:
      break;
  }
  // Drag modes get an invalid cursor, so during a resize drag the cursor set while resting on that
  // handle stays.
  if (!pellum::IsRestingMode(code)) return wxCursor();
  switch (pellum::HandleOfMode(code)) {
    case pellum::Handle::topLeft:
    case pellum::Handle::bottomRight:
      return sizeNwse;
    case pellum::Handle::topRight:
    case pellum::Handle::bottomLeft:
      return sizeNesw;
    case pellum::Handle::top:
    case pellum::Handle::bottom:
      return sizeNs;
    case pellum::Handle::right:
    case pellum::Handle::left:
      return sizeWe;
    case pellum::Handle::none:
      break;
  }
  return wxCursor();
}

void CPellumView::SetMouseMode(int code) {
  // Re-entering the current mode does nothing, so each mouse move over the same spot leaves
  // capture and cursor alone.
  if (code == m_nMouseMode) return;
  m_nMouseMode = code;
  if (!m_pCanvas) return;
  // Capture is taken on entering a drag so moves and the button-up outside the canvas still
  // arrive.
  if (pellum::IsDragMode(code) && !m_pCanvas->HasCapture()) m_pCanvas->CaptureMouse();
  const wxCursor cursor = CursorForMode(code);
  if (cursor.IsOk()) m_pCanvas->SetCursor(cursor);  // the window's cursor, shown at once
  // Capture is released only when the mode becomes kModeAway.
  if (code == pellum::kModeAway && m_pCanvas->HasCapture()) m_pCanvas->ReleaseMouse();
}

void CPellumView::OnMouseMove(int /*flags*/, const wxPoint& point) {
  const wxPoint scroll = GetScrollPosition();
  const pellum::PicturePoint p = ToPicture(point, scroll);
  // While resting, moving only hit-tests the selection to pick the mode and its cursor; nothing is
  // drawn.
  if (pellum::IsRestingMode(m_nMouseMode)) {
    SetMouseMode(pellum::RestingTest(m_rcSelect, p));
    return;
  }
  if (!pellum::IsDragMode(m_nMouseMode)) return;
  // Erase, let DragStep update m_rcSelect from p with m_ptDrag as its reference, then draw again.
  DrawFrame(scroll);
  pellum::DragStep(m_rcSelect, m_nMouseMode, p, m_ptDrag);
  DrawFrame(scroll);
}

void CPellumView::OnLButtonDown(int /*flags*/, const wxPoint& point) {
  const wxPoint scroll = GetScrollPosition();
  const pellum::PicturePoint p = ToPicture(point, scroll);
  // A press inside the selection starts a move with p as reference; outside, it starts a new
  // selection of zero size at p.
  if (m_nMouseMode == pellum::kModeAway || m_nMouseMode == pellum::kModeInside) {
    if (pellum::Contains(m_rcSelect, p)) {
      m_ptDrag = p;
      SetMouseMode(pellum::kModeMove);
    } else {
      // The old frame is erased before m_rcSelect is replaced.
      DrawFrame(scroll);
      m_rcSelect = {p.x, p.y, p.x, p.y};
      // Stored directly: the new selection keeps the cursor it has.
      m_nMouseMode = pellum::RestingMode(pellum::Handle::bottomRight);
    }
  }
  // A press resting on a handle, including the bottom-right handle of a just-started selection,
  // becomes that handle's drag.
  const pellum::Handle handle = pellum::HandleOfMode(m_nMouseMode);
  if (handle != pellum::Handle::none && pellum::IsRestingMode(m_nMouseMode)) {
    SetMouseMode(pellum::DragMode(handle));
  }
}

void CPellumView::OnLButtonUp(int /*flags*/, const wxPoint& /*point*/) {
  // A button-up ends only a drag.
  if (!pellum::IsDragMode(m_nMouseMode)) return;
  const wxPoint scroll = GetScrollPosition();
  DrawFrame(scroll);
  // The frame is erased, m_rcSelect replaced by its normalized form, then drawn again, so what
  // shows matches what is stored.
  m_rcSelect = pellum::Normalized(m_rcSelect);
  DrawFrame(scroll);
  // kModeAway releases the capture and sets the cross cursor.
  SetMouseMode(pellum::kModeAway);
}

void CPellumView::OnCaptureLost() {
  // Another window took the mouse in the middle of a drag: the drag ends as a button up would
  // end it, so the selection is never left inverted.
  if (!pellum::IsDragMode(m_nMouseMode)) return;
  const wxPoint scroll = GetScrollPosition();
  DrawFrame(scroll);
  m_rcSelect = pellum::Normalized(m_rcSelect);
  DrawFrame(scroll);
  // Mode and cursor are set directly, giving the end state of SetMouseMode(kModeAway).
  m_nMouseMode = pellum::kModeAway;
  if (m_pCanvas) m_pCanvas->SetCursor(CursorForMode(pellum::kModeAway));
}

void CPellumView::OnLButtonDblClk(int /*flags*/, const wxPoint& /*point*/) {
  const wxPoint scroll = GetScrollPosition();
  // A double click reselects the whole picture; with no picture the frame is erased and redrawn
  // unchanged.
  DrawFrame(scroll);
  const Marrowet& image = GetDocument()->m_image;
  if (image.image) {
    SetScrollSizes(image.width, image.height);
    m_rcSelect = {0, 0, image.width, image.height};
  }
  // The scroll position is read again, as SetScrollSizes may move it when the virtual size
  // changes.
  DrawFrame(GetScrollPosition());
}

void CPellumView::OnEditCopy(wxCommandEvent& /*event*/) {
  Marrowet& image = GetDocument()->m_image;
  // The clamped rectangle is what goes to the clipboard; CanCopy judges the unclamped selection.
  const pellum::SelectRect clamped =
      pellum::ClampedToPicture(m_rcSelect, image.width, image.height);
  if (!pellum::CanCopy(m_rcSelect, image.width, image.height, image.image != 0)) return;
  image.SetClipboard(m_pCanvas, &clamped);
}

void CPellumView::OnUpdateEditCopy(wxUpdateUIEvent& event) {
  const Marrowet& image = GetDocument()->m_image;
  // The same test enables Trimming through the event table.
  event.Enable(pellum::CanCopy(m_rcSelect, image.width, image.height, image.image != 0));
}

void CPellumView::OnEditPaste(wxCommandEvent& /*event*/) {
  // PNG, TIFF, BMP and JPEG as other programs offer them, or a picture file copied in a file
  // manager; anything else on the clipboard leaves the picture as it is.
  if (!marrowet::ClipboardOffersPicture()) return;
  // A picture saved nowhere is not pasted over without a question.
  if (!GetDocument()->OnSaveModified()) return;
  // If the paste fails the picture is left as it was, even when OnSaveModified has just saved it.
  if (!marrowet::PasteFromClipboard(GetDocument()->m_image)) return;
  // true marks the picture foreign; RefreshImage then fits the scroll sizes and selects it whole.
  GetDocument()->PictureChanged(true);
  RefreshImage();
}

void CPellumView::OnUpdateEditPaste(wxUpdateUIEvent& event) {
  event.Enable(marrowet::ClipboardOffersPicture());
}

void CPellumView::OnEditClear(wxCommandEvent& /*event*/) {
  // The frame is erased and the selection emptied, so no new frame is drawn.
  DrawFrame(GetScrollPosition());
  m_rcSelect = {0, 0, 0, 0};
}

void CPellumView::OnTrimming(wxCommandEvent& /*event*/) {
  Marrowet& image = GetDocument()->m_image;
  if (!image.image) return;
  // false marks the picture changed but not foreign; RefreshImage then selects the whole trimmed
  // picture.
  image.Trimming(m_rcSelect);
  GetDocument()->PictureChanged(false);
  RefreshImage();
}

// clang-format off
wxBEGIN_EVENT_TABLE(CPellumView, wxView)
  EVT_MENU(ID_EDIT_COPY, CPellumView::OnEditCopy)
  EVT_MENU(ID_EDIT_PASTE, CPellumView::OnEditPaste)
  EVT_MENU(ID_EDIT_CLEAR, CPellumView::OnEditClear)
  EVT_MENU(ID_TRIMMING, CPellumView::OnTrimming)
  EVT_MENU(ID_SCREEN_CAPTURE, CPellumView::OnScreenCapture)
  EVT_UPDATE_UI(ID_EDIT_COPY, CPellumView::OnUpdateEditCopy)
  EVT_UPDATE_UI(ID_TRIMMING, CPellumView::OnUpdateEditCopy)
  EVT_UPDATE_UI(ID_EDIT_PASTE, CPellumView::OnUpdateEditPaste)
wxEND_EVENT_TABLE()

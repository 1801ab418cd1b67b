#include "pellum/view/PellumView.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>

#include <algorithm>

#include "pellum/app/PellumDoc.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPellumView, wxView);

namespace {

// The client area of the frame; it paints through the view.
class CPellumCanvas : public wxScrolledWindow {
 public:
  CPellumCanvas(CPellumView* view, wxWindow* parent)
      : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                         wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
        m_pView(view) {
    Bind(wxEVT_PAINT, &CPellumCanvas::OnPaint, this);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    m_pView->OnDraw(&dc);
  }

  CPellumView* m_pView;
};

}  // namespace

CPellumDoc* CPellumView::GetDocument() const {
  return static_cast<CPellumDoc*>(wxView::GetDocument());
}

bool CPellumView::OnCreate(wxDocument* doc, long flags) {
  if (!wxView::OnCreate(doc, flags)) return false;
  // One frame for the whole run: the view lives in the main window.
  wxFrame* frame = wxDynamicCast(wxTheApp->GetTopWindow(), wxFrame);
  if (!frame) return false;
  SetFrame(frame);
  m_pCanvas = new CPellumCanvas(this, frame);
  frame->SendSizeEvent();
  Activate(true);
  return true;
}

bool CPellumView::OnClose(bool deleteWindow) {
  if (!wxView::OnClose(deleteWindow)) return false;
  Activate(false);
  if (m_pCanvas) {
    m_pCanvas->Destroy();
    m_pCanvas = nullptr;
  }
  return true;
}

void CPellumView::OnDraw(wxDC* dc) {
  Marrowet& image = GetDocument()->m_image;
  if (image.width > 0 && image.image) image.DrawImage(*dc, 0, 0, 1.0, Marrowet::SRCCOPY);
}

void CPellumView::OnUpdate(wxView* /*sender*/, wxObject* /*hint*/) {
  if (m_pCanvas) m_pCanvas->Refresh();
}

void CPellumView::OnChangeFilename() {
  if (wxWindow* frame = GetFrame()) {
    frame->SetLabel(GetDocumentManager()->MakeFrameTitle(GetDocument()));
  }
}

void CPellumView::OnInitialUpdate() {
  if (!m_pCanvas) return;
  const Marrowet& image = GetDocument()->m_image;
  m_pCanvas->SetScrollRate(1, 1);
  m_pCanvas->SetVirtualSize(std::max(image.width, 0), std::max(image.height, 0));
  m_pCanvas->Scroll(0, 0);
  m_pCanvas->Refresh();
}

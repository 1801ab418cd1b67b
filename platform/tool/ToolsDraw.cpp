#include <wx/dc.h>
#include <wx/graphics.h>

#include <algorithm>
#include <cmath>

#include "platform/tool/Tools.h"

namespace {

wxColour FromColourWord(unsigned long word) {
  return wxColour(static_cast<unsigned char>(word & 0xFF),
                  static_cast<unsigned char>((word >> 8) & 0xFF),
                  static_cast<unsigned char>((word >> 16) & 0xFF));
}

// Keeps the pen, brush and logical function of a wxDC across a drawing call.
class DcStateKeeper {
 public:
  explicit DcStateKeeper(wxDC& dc)
      : m_dc(dc), m_pen(dc.GetPen()), m_brush(dc.GetBrush()), m_function(dc.GetLogicalFunction()) {}
  ~DcStateKeeper() {
    m_dc.SetPen(m_pen);
    m_dc.SetBrush(m_brush);
    m_dc.SetLogicalFunction(m_function);
  }

 private:
  wxDC& m_dc;
  wxPen m_pen;
  wxBrush m_brush;
  wxRasterOperationMode m_function;
};

const wxDash kDashed[] = {4, 2};
const wxDash kDotted[] = {2, 2};

}  // namespace

void CTools::Rect_Make(wxDC& dc, CToolsRect rect, double scale, const wxPoint& offset, int width,
                       unsigned long colour, int style, int mode) {
  // The frame runs on the outermost pixels of the rectangle, whichever way round its sides are.
  const double left = std::min(rect.left, rect.right) * scale - offset.x;
  const double top = std::min(rect.top, rect.bottom) * scale - offset.y;
  const double right = std::max(rect.left, rect.right) * scale - offset.x;
  const double bottom = std::max(rect.top, rect.bottom) * scale - offset.y;
  if (!(right > left) || !(bottom > top)) return;  // nothing to frame: both draws leave nothing
  const int pen = std::max(width, 1);

  wxGraphicsContext* gc = dc.GetGraphicsContext();
  if (gc) {
    // GTK's cairo drawing has no raster XOR: wxINVERT draws nothing there. The difference from
    // white is the inversion, 255 - value per channel, and undoes itself the second time.
    const wxCompositionMode oldComposition = gc->GetCompositionMode();
    const wxAntialiasMode oldAntialias = gc->GetAntialiasMode();
    gc->SetAntialiasMode(wxANTIALIAS_NONE);
    wxGraphicsPenInfo info(mode == 1 ? *wxWHITE : FromColourWord(colour), pen);
    if (style == 1) info.Dashes(WXSIZEOF(kDashed), kDashed).Style(wxPENSTYLE_USER_DASH);
    if (style == 2) info.Dashes(WXSIZEOF(kDotted), kDotted).Style(wxPENSTYLE_USER_DASH);
    info.Cap(wxCAP_BUTT).Join(wxJOIN_MITER);
    if (mode == 1 && !gc->SetCompositionMode(wxCOMPOSITION_DIFF)) return;
    gc->SetPen(gc->CreatePen(info));
    const double half = pen / 2.0;
    wxGraphicsPath path = gc->CreatePath();
    path.AddRectangle(left + half, top + half, right - left - pen, bottom - top - pen);
    gc->StrokePath(path);
    gc->SetCompositionMode(oldComposition);
    gc->SetAntialiasMode(oldAntialias);
    return;
  }

  DcStateKeeper keep(dc);
  wxPen framePen(FromColourWord(colour), pen,
                 style == 1   ? wxPENSTYLE_SHORT_DASH
                 : style == 2 ? wxPENSTYLE_DOT
                              : wxPENSTYLE_SOLID);
  if (mode == 1) {
    framePen.SetColour(*wxBLACK);
    dc.SetLogicalFunction(wxINVERT);
  }
  dc.SetPen(framePen);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(static_cast<wxCoord>(std::lround(left)), static_cast<wxCoord>(std::lround(top)),
                   static_cast<wxCoord>(std::lround(right - left)),
                   static_cast<wxCoord>(std::lround(bottom - top)));
}

void CTools::Box_MakeH(wxDC& dc, int left, int top, int right, int bottom, int style,
                       unsigned long line, unsigned long fill) {
  if (right <= left || bottom <= top) return;
  DcStateKeeper keep(dc);
  dc.SetLogicalFunction(wxCOPY);
  // Filled areas without a pen cover whole pixels exactly; a stroked outline would be blended
  // into the pixels beside it by antialiased drawing.
  dc.SetPen(*wxTRANSPARENT_PEN);
  const int w = right - left, h = bottom - top;
  if (style == 1) {
    dc.SetBrush(wxBrush(FromColourWord(fill)));
    dc.DrawRectangle(left, top, w, h);
  }
  dc.SetBrush(wxBrush(FromColourWord(line)));
  dc.DrawRectangle(left, top, w, 1);
  dc.DrawRectangle(left, bottom - 1, w, 1);
  dc.DrawRectangle(left, top, 1, h);
  dc.DrawRectangle(right - 1, top, 1, h);
}

double CTools::GetPrintMag(wxDC& dc, const wxSize& picture) {
  if (picture.x <= 0 || picture.y <= 0) return 1.0;
  // The page in the dc's logical units. The print view maps one logical unit to the paper size
  // of one screen pixel, so scale 1 prints the picture as large as the screen shows it.
  // The page reaches from the drawing origin to the far edges of the device and of the clipping
  // box, which marks the printable part where the device is the whole paper.
  const wxSize device = dc.GetSize();
  const wxPoint origin = dc.GetDeviceOrigin();
  double pageW = dc.DeviceToLogicalXRel(device.x - origin.x);
  double pageH = dc.DeviceToLogicalYRel(device.y - origin.y);
  wxRect printable;
  if (dc.GetClippingBox(printable)) {
    pageW = std::min<double>(pageW, printable.GetRight() + 1);
    pageH = std::min<double>(pageH, printable.GetBottom() + 1);
  }
  if (pageW <= 0 || pageH <= 0) return 1.0;
  // Rule: the largest scale at which the whole picture fits the page, but never above 1, so a
  // small capture keeps its on-screen size on paper instead of being blown up into coarse blocks.
  return std::min({1.0, pageW / picture.x, pageH / picture.y});
}

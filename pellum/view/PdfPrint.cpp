#include "pellum/view/PdfPrint.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <wx/graphics.h>
// dcgraph.h tests wxUSE_GRAPHICS_CONTEXT before it includes anything: graphics.h goes first.
#include <wx/dcgraph.h>
#include <wx/prntbase.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace pellum {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMmPerInch = 25.4;
constexpr int kScreenPpi = 96;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// A drawing context on one PDF page of known size: a context made from a bare cairo context knows
// no size of its own, and the printout measures the page through it.
class PdfPageDcImpl : public wxGCDCImpl {
 public:
  PdfPageDcImpl(wxDC* owner, wxGraphicsContext* gc, wxSize pixels, wxSize mm)
      : wxGCDCImpl(owner, gc), m_pixels(pixels), m_mm(mm) {}
  wxSize GetPPI() const override {
    return wxSize(static_cast<int>(kPointsPerInch), static_cast<int>(kPointsPerInch));
  }

 protected:
  void DoGetSize(int* w, int* h) const override {
    if (w) *w = m_pixels.x;
    if (h) *h = m_pixels.y;
  }
  void DoGetSizeMM(int* w, int* h) const override {
    if (w) *w = m_mm.x;
    if (h) *h = m_mm.y;
  }

 private:
  wxSize m_pixels, m_mm;
};

class PdfPageDc : public wxDC {
 public:
  PdfPageDc(wxGraphicsContext* gc, wxSize pixels, wxSize mm)
      : wxDC(new PdfPageDcImpl(this, gc, pixels, mm)) {}
};

double MmToPoints(double mm) { return mm / kMmPerInch * kPointsPerInch; }

int Rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

bool PrintToPdf(wxPrintout& printout, const std::string& path, double paperWidthMm,
                double paperHeightMm, const PageMargins& unprintable) {
  const double widthPt = MmToPoints(paperWidthMm);
  const double heightPt = MmToPoints(paperHeightMm);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
      cairo_pdf_surface_create(path.c_str(), widthPt, heightPt));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;

  wxGraphicsRenderer* renderer = wxGraphicsRenderer::GetCairoRenderer();
  if (!renderer) return false;
  // Margins too large for the paper leave a printable area of nothing rather than a negative one.
  const double leftMm = std::clamp(unprintable.left, 0.0, paperWidthMm);
  const double topMm = std::clamp(unprintable.top, 0.0, paperHeightMm);
  const double printableWMm =
      std::max(0.0, paperWidthMm - leftMm - std::max(0.0, unprintable.right));
  const double printableHMm =
      std::max(0.0, paperHeightMm - topMm - std::max(0.0, unprintable.bottom));
  // The drawing origin is moved to the printable area's corner.
  cairo_translate(cr.get(), MmToPoints(leftMm), MmToPoints(topMm));
  bool ok = true;
  {
    // The page is measured in points: a printer of 72 dots per inch.
    const int pageW = std::max(1, Rounded(MmToPoints(printableWMm)));
    const int pageH = std::max(1, Rounded(MmToPoints(printableHMm)));
    const wxSize mm(Rounded(printableWMm), Rounded(printableHMm));
    PdfPageDc dc(renderer->CreateContextFromNativeContext(cr.get()), wxSize(pageW, pageH), mm);
    printout.SetDC(&dc);
    printout.SetPPIScreen(kScreenPpi, kScreenPpi);
    printout.SetPPIPrinter(static_cast<int>(kPointsPerInch), static_cast<int>(kPointsPerInch));
    printout.SetPageSizePixels(pageW, pageH);
    printout.SetPageSizeMM(mm.x, mm.y);
    // The whole paper, seen from the printable area's corner.
    printout.SetPaperRectPixels(wxRect(-Rounded(MmToPoints(leftMm)), -Rounded(MmToPoints(topMm)),
                                       Rounded(widthPt), Rounded(heightPt)));
    printout.OnPreparePrinting();
    int minPage = 0, maxPage = 0, fromPage = 0, toPage = 0;
    printout.GetPageInfo(&minPage, &maxPage, &fromPage, &toPage);
    printout.OnBeginPrinting();
    if (!printout.OnBeginDocument(fromPage, toPage)) {
      ok = false;
    } else {
      for (int page = fromPage; page <= toPage && printout.HasPage(page); ++page) {
        cairo_save(cr.get());
        dc.SetUserScale(1.0, 1.0);
        dc.SetDeviceOrigin(0, 0);
        const bool printed = printout.OnPrintPage(page);
        cairo_restore(cr.get());
        cairo_show_page(cr.get());
        if (!printed) break;
      }
      printout.OnEndDocument();
    }
    printout.OnEndPrinting();
    printout.SetDC(nullptr);
  }
  cr.reset();
  cairo_surface_finish(surface.get());
  return ok && cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace pellum

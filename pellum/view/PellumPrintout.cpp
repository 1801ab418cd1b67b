#include "pellum/view/PellumPrintout.h"

#include <wx/dc.h>

#include <algorithm>

#include "pellum/view/PrintSetup.h"

namespace {

constexpr double kMmPerInch = 25.4;

}  // namespace

CPellumPrintout::CPellumPrintout(wxView* view) : wxDocPrintout(view, "Pellum") {}

void CPellumPrintout::OnPreparePrinting() {
  if (!IsPreview() || !m_printoutView) return;
  if (wxDocManager* manager = m_printoutView->GetDocumentManager()) {
    m_previewMargins =
        pellum::SetupPrinterMargins(manager->GetPageSetupDialogData().GetPrintData());
  }
}

bool CPellumPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  if (!dc || !m_printoutView || page != 1) return false;
  // One logical unit is the paper size of one screen pixel, so the print scale is the picture's
  // size relative to the page, whatever the printer's resolution or the preview's zoom.
  MapScreenSizeToPage();
  // A printer's origin is already its printable area's corner; the preview's is the paper's.
  if (IsPreview()) MoveIntoPrintableArea(*dc);
  m_printoutView->OnPrint(dc, nullptr);
  dc->DestroyClippingRegion();
  return true;
}

void CPellumPrintout::MoveIntoPrintableArea(wxDC& dc) {
  int ppiX = 0, ppiY = 0;
  GetPPIScreen(&ppiX, &ppiY);
  const wxSize device = dc.GetSize();
  const double pageW = dc.DeviceToLogicalXRel(device.x);
  const double pageH = dc.DeviceToLogicalYRel(device.y);
  const pellum::PageMargins& m = m_previewMargins;
  const auto logicalX = [&](double mm) { return static_cast<int>(mm / kMmPerInch * ppiX + 0.5); };
  const auto logicalY = [&](double mm) { return static_cast<int>(mm / kMmPerInch * ppiY + 0.5); };
  dc.SetDeviceOrigin(dc.LogicalToDeviceXRel(logicalX(m.left)),
                     dc.LogicalToDeviceYRel(logicalY(m.top)));
  // The print scale fits the picture into the clipping box, the printable area.
  dc.SetClippingRegion(0, 0, std::max(1, static_cast<int>(pageW) - logicalX(m.left + m.right)),
                       std::max(1, static_cast<int>(pageH) - logicalY(m.top + m.bottom)));
}

bool CPellumPrintout::HasPage(int page) { return page == 1; }

void CPellumPrintout::GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) {
  *minPage = 1;
  *maxPage = 1;
  *selPageFrom = 1;
  *selPageTo = 1;
}

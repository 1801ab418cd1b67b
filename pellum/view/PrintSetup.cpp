/*
 * Derives paper size and printer margins from wxPrintData. PaperOf works out the paper in
 * millimetres. MakePrintService picks a print service from a replaceable factory, or the CUPS one
 * by default. SetupPrinterMargins asks that service for the named printer's margins.
 */
#include "pellum/view/PrintSetup.h"

#include <wx/cmndata.h>
#include <wx/paper.h>
#include <wx/utils.h>

#include <utility>

namespace pellum {
namespace {

PrintServiceFactory& PrintServiceFactoryHook() {
  // Empty until SetPrintServiceFactory fills it; while empty, MakePrintService falls back to CUPS.
  static PrintServiceFactory factory;
  return factory;
}

}  // namespace

PrintJob PaperOf(const wxPrintData& data) {
  PrintJob paper;
  wxSize mm = data.GetPaperSize();  // millimetres
  if (data.GetPaperId() != wxPAPER_NONE && wxThePrintPaperDatabase) {
    // The database gives tenths of a millimetre: 2100 by 2970 becomes 210 by 297.
    const wxSize tenths = wxThePrintPaperDatabase->GetSize(data.GetPaperId());
    if (tenths.x > 0 && tenths.y > 0) mm = wxSize(tenths.x / 10, tenths.y / 10);
  }
  // Non-positive sizes leave PrintJob's defaults in place.
  if (mm.x > 0 && mm.y > 0) {
    paper.paperWidthMm = mm.x;
    paper.paperHeightMm = mm.y;
  }
  // Landscape swaps the sides, so 210 by 297 becomes 297 by 210.
  if (data.GetOrientation() == wxLANDSCAPE) std::swap(paper.paperWidthMm, paper.paperHeightMm);
  return paper;
}

void SetPrintServiceFactory(PrintServiceFactory factory) {
  PrintServiceFactoryHook() = std::move(factory);
}

std::unique_ptr<PrintService> MakePrintService() {
  const PrintServiceFactory& factory = PrintServiceFactoryHook();
  return factory ? factory() : MakeCupsPrintService();
}

PageMargins SetupPrinterMargins(const wxPrintData& data) {
  const PrintJob paper = PaperOf(data);
  // The busy cursor shows while the service is made and queried.
  wxBusyCursor busy;
  const std::unique_ptr<PrintService> service = MakePrintService();
  return PrinterMargins(*service, data.GetPrinterName().utf8_string(), paper.paperWidthMm,
                        paper.paperHeightMm);
}

}  // namespace pellum

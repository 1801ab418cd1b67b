#pragma once
// The printout of the view: exactly one page, the picture alone, drawn by the view's OnDraw at
// the print scale, in print and in print preview alike.
#include <wx/docview.h>

#include "pellum/view/PdfPrint.h"

class CPellumPrintout : public wxDocPrintout {
 public:
  explicit CPellumPrintout(wxView* view);

  void OnPreparePrinting() override;
  bool OnPrintPage(int page) override;
  bool HasPage(int page) override;
  // Page 1 only, in the print dialog and in the preview.
  void GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) override;

  // The unprintable edges of the printer the preview stands for: the preview shows the whole
  // paper, so it places the picture where the printer's printable area begins.
  const pellum::PageMargins& PreviewMargins() const { return m_previewMargins; }

 private:
  void MoveIntoPrintableArea(wxDC& dc);

  pellum::PageMargins m_previewMargins;
};

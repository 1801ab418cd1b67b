#pragma once
// The printout of the view: exactly one page, the picture alone, drawn by the view's OnDraw at
// the print scale, in print and in print preview alike.
#include <wx/docview.h>

class CPellumPrintout : public wxDocPrintout {
 public:
  explicit CPellumPrintout(wxView* view);

  bool OnPrintPage(int page) override;
  bool HasPage(int page) override;
  // Page 1 only, in the print dialog and in the preview.
  void GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) override;
};

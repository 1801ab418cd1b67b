#include "pellum/view/PellumPrintout.h"

#include <wx/dc.h>

CPellumPrintout::CPellumPrintout(wxView* view) : wxDocPrintout(view, "Pellum") {}

bool CPellumPrintout::OnPrintPage(int page) {
  wxDC* dc = GetDC();
  if (!dc || !m_printoutView || page != 1) return false;
  // One logical unit is the paper size of one screen pixel, so the print scale is the picture's
  // size relative to the page, whatever the printer's resolution or the preview's zoom.
  MapScreenSizeToPage();
  m_printoutView->OnPrint(dc, nullptr);
  return true;
}

bool CPellumPrintout::HasPage(int page) { return page == 1; }

void CPellumPrintout::GetPageInfo(int* minPage, int* maxPage, int* selPageFrom, int* selPageTo) {
  *minPage = 1;
  *maxPage = 1;
  *selPageFrom = 1;
  *selPageTo = 1;
}

#pragma once
// Prints a printout into a PDF file, with no printer and no print service: the pages are drawn on
// a cairo PDF surface of the given paper size through the same wxPrintout calls a printer makes.
#include <string>

class wxPrintout;

namespace pellum {

// The edges of the paper a printer cannot print on, in millimetres.
struct PageMargins {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Paper in millimetres; A4 unless told. The printout sees a printer whose drawing origin is the
// corner of the printable area (the paper less the unprintable margins) and whose page is that
// area, as printers present themselves on the desktop the tool comes from. False when the file
// cannot be written or the printout refuses to start.
bool PrintToPdf(wxPrintout& printout, const std::string& path, double paperWidthMm = 210.0,
                double paperHeightMm = 297.0, const PageMargins& unprintable = PageMargins());

}  // namespace pellum

#pragma once
// Prints a printout into a PDF file, with no printer and no print service: the pages are drawn on
// a cairo PDF surface of the given paper size through the same wxPrintout calls a printer makes.
#include <string>

class wxPrintout;

namespace pellum {

// Paper in millimetres; A4 unless told. False when the file cannot be written or the printout
// refuses to start.
bool PrintToPdf(wxPrintout& printout, const std::string& path, double paperWidthMm = 210.0,
                double paperHeightMm = 297.0);

}  // namespace pellum

#pragma once
// The printer setup as the print code reads it: the paper chosen, the print service that takes
// the jobs, and the chosen printer's unprintable edges. The document manager prints through it,
// and the print preview lays the page out with it.
#include <functional>
#include <memory>

#include "pellum/view/DirectPrint.h"

class wxPrintData;

namespace pellum {

// The paper chosen in the printer setup, turned as chosen; A4 when none is known.
PrintJob PaperOf(const wxPrintData& data);

// Where direct printing sends its jobs; an empty factory restores the system's print service.
using PrintServiceFactory = std::function<std::unique_ptr<PrintService>()>;
void SetPrintServiceFactory(PrintServiceFactory factory);
std::unique_ptr<PrintService> MakePrintService();

// The unprintable edges of the setup's printer (the default one when none is chosen) on its
// paper: what the print service tells, else the assumed ones.
PageMargins SetupPrinterMargins(const wxPrintData& data);

}  // namespace pellum

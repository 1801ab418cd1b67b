#pragma once
// Printing without the print dialog: the printout is drawn into a PDF file and handed to the
// system's print service. The destination is looked up before anything is drawn, so a machine
// without a printer or without a print service gets a plain answer instead of a wait.
#include <memory>
#include <string>

#include "pellum/view/PdfPrint.h"

class wxPrintout;

namespace pellum {

struct PrintLookup {
  enum Status { Found, NoService, NoDefault, NotFound };
  Status status = NoService;
  std::string destination;  // the destination's own name when found
};

struct PrintJob {
  std::string pdfPath;
  std::string title;
  double paperWidthMm = 210.0;
  double paperHeightMm = 297.0;
  PageMargins margins;  // the destination's unprintable edges the page was laid out for
};

// The unprintable edges assumed where the destination tells none: a quarter inch all round, the
// desktop's own default, wider than what laser and ink-jet printers cut off (3 to 5 mm).
constexpr double kAssumedMarginMm = 6.35;
PageMargins AssumedPrinterMargins();

// Where print jobs go. Each call returns within a bounded time.
class PrintService {
 public:
  virtual ~PrintService() = default;
  // The named destination ("name" or "name/instance"); the default one when the name is empty.
  virtual PrintLookup Find(const std::string& name) = 0;
  // Queues the job on a destination Find returned; false with the service's reason when refused.
  virtual bool Submit(const std::string& destination, const PrintJob& job, std::string* error) = 0;
  // The unprintable edges of a destination Find returned for the paper (as turned); false when
  // the destination does not tell, and margins are then left as they were.
  virtual bool MediaMargins(const std::string& /*destination*/, double /*paperWidthMm*/,
                            double /*paperHeightMm*/, PageMargins* /*margins*/) {
    return false;
  }
};

// The unprintable edges of the named destination (the default one when empty) for the paper:
// what the service tells, else the assumed ones.
PageMargins PrinterMargins(PrintService& service, const std::string& printerName,
                           double paperWidthMm, double paperHeightMm);

// The system's CUPS service, reached with explicit connect and reply timeouts: long enough for a
// busy print server, short enough that nobody takes the program for hung. A server that does not
// answer in time counts as no service.
std::unique_ptr<PrintService> MakeCupsPrintService(int connectTimeoutMs = 5000,
                                                   double replyTimeoutSeconds = 10.0);

enum class DirectPrintResult {
  Printed,
  NoService,
  NoDefaultPrinter,
  NoSuchPrinter,
  RenderFailed,
  SubmitFailed
};

// Finds the destination, draws the printout into a temporary PDF of the paper's size with the
// picture inside the destination's printable area, and submits it. detail receives the service's
// reason when the submission is refused.
DirectPrintResult PrintDirectTo(PrintService& service, wxPrintout& printout,
                                const std::string& printerName, const PrintJob& paper,
                                std::string* detail = nullptr);

// The message shown for a result other than Printed (UTF-8).
std::string DirectPrintMessage(DirectPrintResult result, const std::string& printerName,
                               const std::string& detail);

}  // namespace pellum

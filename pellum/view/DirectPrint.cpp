/*
 * Direct printing runs in three steps through a PrintService. Find resolves a destination name,
 * MediaMargins gives that destination's unprintable edges for the paper, and Submit queues a PDF
 * that PrintToPdf draws into a temporary file. The CUPS service keeps one connection and the last
 * destination found, so Submit and MediaMargins accept only the name the latest Find returned.
 * Each lookup outcome maps to its own DirectPrintResult, and DirectPrintMessage turns a result
 * into text.
 */
#include "pellum/view/DirectPrint.h"

#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace pellum {

namespace {

class CupsPrintService : public PrintService {
 public:
  CupsPrintService(int connectTimeoutMs, double replyTimeoutSeconds)
      : m_nConnectTimeoutMs(connectTimeoutMs), m_dReplyTimeout(replyTimeoutSeconds) {
    cupsSetServer(nullptr);  // the server is looked up afresh: the settings may have changed
  }
  ~CupsPrintService() override {
    if (m_dest) cupsFreeDests(1, m_dest);
    if (m_http) httpClose(m_http);
  }

  PrintLookup Find(const std::string& name) override {
    PrintLookup lookup;
    // A failed connection, or a server that does not answer in time, leaves status at its default,
    // NoService.
    if (!Connect() || !Answers()) return lookup;  // NoService
    // Each Find replaces the previous destination, so only the latest one stays valid.
    if (m_dest) cupsFreeDests(1, m_dest);
    // "office/duplex" splits into queue "office" and instance "duplex". "office" has no slash, so
    // its instance is empty and is passed as nullptr.
    const std::string::size_type slash = name.find('/');
    const std::string queue = name.substr(0, slash);
    const std::string instance =
        slash == std::string::npos ? std::string() : name.substr(slash + 1);
    // An empty name passes a null queue, which asks CUPS for the default destination.
    m_dest = cupsGetNamedDest(m_http, name.empty() ? nullptr : queue.c_str(),
                              instance.empty() ? nullptr : instance.c_str());
    if (!m_dest) {
      // A timed-out reply or an unavailable service counts as no service, not as a missing
      // printer.
      if (m_bTimedOut || cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) return lookup;
      lookup.status = name.empty() ? PrintLookup::NoDefault : PrintLookup::NotFound;
      return lookup;
    }
    lookup.status = PrintLookup::Found;
    lookup.destination = m_dest->name;
    return lookup;
  }

  bool Submit(const std::string& destination, const PrintJob& job, std::string* error) override {
    if (!m_http || !m_dest || destination != m_dest->name) {
      if (error) *error = "no destination";
      return false;
    }
    // The destination's own options (those of its instance) and the paper the page was drawn on.
    cups_option_t* options = nullptr;
    int count = 0;
    // The instance's saved options go in first. The media option added next then replaces any
    // media they held, because cupsAddOption overwrites an option of the same name.
    for (int i = 0; i < m_dest->num_options; ++i) {
      count = cupsAddOption(m_dest->options[i].name, m_dest->options[i].value, count, &options);
    }
    if (const pwg_media_t* media = MediaOf(job.paperWidthMm, job.paperHeightMm)) {
      count = cupsAddOption("media", media->pwg, count, &options);
    }
    const int jobId = cupsPrintFile2(m_http, m_dest->name, job.pdfPath.c_str(), job.title.c_str(),
                                     count, options);
    cupsFreeOptions(count, options);
    // cupsPrintFile2 returns job id 0 on failure, and the last CUPS error text becomes the reason.
    if (jobId == 0 && error) *error = cupsLastErrorString() ? cupsLastErrorString() : "";
    return jobId != 0;
  }

  bool MediaMargins(const std::string& destination, double paperWidthMm, double paperHeightMm,
                    PageMargins* margins) override {
    if (!m_http || !m_dest || destination != m_dest->name) return false;
    const pwg_media_t* media = MediaOf(paperWidthMm, paperHeightMm);
    if (!media) return false;
    cups_dinfo_t* info = cupsCopyDestInfo(m_http, m_dest);
    if (!info) return false;
    cups_size_t size{};
    // The margins are known only when the destination lists this standard size.
    const bool known = cupsGetDestMediaByName(m_http, m_dest, info, media->pwg,
                                              CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    cupsFreeDestInfo(info);
    if (!known) return false;
    // The printer's margins are those of the paper standing upright, in hundredths of a mm.
    PageMargins upright{size.left / 100.0, size.top / 100.0, size.right / 100.0,
                        size.bottom / 100.0};
    // For example, upright margins of 3, 4, 3 and 12 mm become 12 mm on each edge of a 297 x 210
    // mm page.
    if (paperWidthMm > paperHeightMm) {
      // Which way the service turns a landscape page onto the paper is its own choice: every
      // edge keeps the widest margin.
      const double widest = std::max({upright.left, upright.top, upright.right, upright.bottom});
      upright = PageMargins{widest, widest, widest, widest};
    }
    *margins = upright;
    return true;
  }

 private:
  static const pwg_media_t* MediaOf(double paperWidthMm, double paperHeightMm) {
    // pwgMediaForSize takes hundredths of a millimetre, short side first. A4 as 210 x 297 or as
    // 297 x 210 becomes 21000 by 29700 either way, so both find the same media.
    const int shortSide =
        static_cast<int>(std::lround(std::min(paperWidthMm, paperHeightMm) * 100));
    const int longSide = static_cast<int>(std::lround(std::max(paperWidthMm, paperHeightMm) * 100));
    return pwgMediaForSize(shortSide, longSide);
  }

  bool Connect() {
    if (m_http) return true;
    // The default connection would wait up to half a minute per attempt and knows no reply
    // timeout; this one gives up in bounded time.
    m_http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                          m_nConnectTimeoutMs, nullptr);
    // GiveUp runs when a reply takes longer than m_dReplyTimeout seconds; returning 0 stops the
    // wait.
    if (m_http) httpSetTimeout(m_http, m_dReplyTimeout, GiveUp, this);
    return m_http != nullptr;
  }

  // Whether the server answers a plain request in time. Past a timeout the destination lookup
  // would fall back on connections of its own that wait minutes, so it is not tried.
  bool Answers() {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    ipp_t* response = cupsDoRequest(m_http, request, "/");  // frees the request
    // A missing response and a timeout flagged by GiveUp both count as no answer.
    const bool answered = response != nullptr && !m_bTimedOut;
    ippDelete(response);
    return answered;
  }

  static int GiveUp(http_t* /*http*/, void* data) {
    static_cast<CupsPrintService*>(data)->m_bTimedOut = true;
    return 0;
  }

  const int m_nConnectTimeoutMs;
  const double m_dReplyTimeout;
  // Set only by GiveUp and never cleared, so after one timeout every later Find on this object
  // reports NoService.
  bool m_bTimedOut = false;
  http_t* m_http = nullptr;
  cups_dest_t* m_dest = nullptr;
};

// A file of its own in the temp folder, removed when done with.
class TempPdf {
 public:
  TempPdf() {
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    if (error) return;  // no temp folder: the path stays empty
    std::string pattern = (dir / "pellum-XXXXXX.pdf").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps replaces the six X's and keeps the last 4 characters, ".pdf", as the suffix. It
    // creates the file, so the name is reserved before cairo opens it by path.
    const int fd = mkstemps(name.data(), 4);
    if (fd >= 0) {
      ::close(fd);
      m_path = name.data();
    }
  }
  ~TempPdf() {
    if (!m_path.empty()) std::remove(m_path.c_str());
  }
  TempPdf(const TempPdf&) = delete;
  TempPdf& operator=(const TempPdf&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

std::unique_ptr<PrintService> MakeCupsPrintService(int connectTimeoutMs,
                                                   double replyTimeoutSeconds) {
  return std::make_unique<CupsPrintService>(connectTimeoutMs, replyTimeoutSeconds);
}

PageMargins AssumedPrinterMargins() {
  return PageMargins{kAssumedMarginMm, kAssumedMarginMm, kAssumedMarginMm, kAssumedMarginMm};
}

PageMargins PrinterMargins(PrintService& service, const std::string& printerName,
                           double paperWidthMm, double paperHeightMm) {
  // MediaMargins leaves margins untouched when it fails, so the assumed ones remain; a lookup that
  // is not Found keeps them too.
  PageMargins margins = AssumedPrinterMargins();
  const PrintLookup lookup = service.Find(printerName);
  if (lookup.status == PrintLookup::Found) {
    service.MediaMargins(lookup.destination, paperWidthMm, paperHeightMm, &margins);
  }
  return margins;
}

DirectPrintResult PrintDirectTo(PrintService& service, wxPrintout& printout,
                                const std::string& printerName, const PrintJob& paper,
                                std::string* detail) {
  // The lookup comes before any drawing, so a missing service or printer returns at once with
  // nothing rendered.
  const PrintLookup lookup = service.Find(printerName);
  switch (lookup.status) {
    case PrintLookup::Found:
      break;
    case PrintLookup::NoService:
      return DirectPrintResult::NoService;
    case PrintLookup::NoDefault:
      return DirectPrintResult::NoDefaultPrinter;
    case PrintLookup::NotFound:
      return DirectPrintResult::NoSuchPrinter;
  }
  PrintJob job = paper;
  job.margins = AssumedPrinterMargins();
  // The same margins lay out the PDF and travel in the job, so the picture sits inside the
  // printable area the destination reported.
  service.MediaMargins(lookup.destination, paper.paperWidthMm, paper.paperHeightMm, &job.margins);
  // The temporary file lives until this function returns on any path, after Submit is done with
  // it, and is then removed.
  TempPdf file;
  if (file.path().empty() ||
      !PrintToPdf(printout, file.path(), paper.paperWidthMm, paper.paperHeightMm, job.margins)) {
    return DirectPrintResult::RenderFailed;
  }
  job.pdfPath = file.path();
  std::string reason;
  if (!service.Submit(lookup.destination, job, &reason)) {
    if (detail) *detail = reason;
    return DirectPrintResult::SubmitFailed;
  }
  return DirectPrintResult::Printed;
}

std::string DirectPrintMessage(DirectPrintResult result, const std::string& printerName,
                               const std::string& detail) {
  switch (result) {
    case DirectPrintResult::Printed:
      return std::string();
    case DirectPrintResult::NoService:
      return "印刷サービスに接続できないため、印刷できません。";
    case DirectPrintResult::NoDefaultPrinter:
      return "通常使うプリンタが設定されていないため、印刷できません。";
    case DirectPrintResult::NoSuchPrinter:
      return "プリンタ「" + printerName + "」が見つからないため、印刷できません。";
    case DirectPrintResult::RenderFailed:
      return "印刷データを作成できないため、印刷できません。";
    case DirectPrintResult::SubmitFailed:
      // The service's reason goes on its own line only when one was given.
      return detail.empty() ? "印刷できませんでした。" : "印刷できませんでした。\n" + detail;
  }
  return std::string();
}

}  // namespace pellum

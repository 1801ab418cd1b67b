// Printing without the print dialog: from the command line ("/p", "/pt") and from the print-direct
// command. Nothing here needs a printer: the system's print service is pointed at a socket that
// is missing or never answers, and the cases that reach a printer use a service that records the
// job it is given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/cmndata.h>
#include <wx/dcmemory.h>
#include <wx/gtk/print.h>
#include <wx/image.h>
#include <wx/translation.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "PellumSession.h"
#include "TestSupport.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/res/Resource.h"
#include "pellum/view/DirectPrint.h"
#include "platform/sys/MessageBox.h"

using testing_support::ScopedEnv;
using testing_support::ScriptedMessageBoxes;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

namespace {

// The message expected whenever printing finds no print service, from the command line or from the
// print-direct command.
const char kNoService[] = "印刷サービスに接続できないため、印刷できません。";

// What the recording service was asked and given.
struct PrintLog {
  std::vector<std::string> finds;
  std::vector<std::string> destinations;
  std::vector<pellum::PrintJob> jobs;
  // Read while Submit runs, since the PDF is removed once the job is done.
  std::vector<std::string> pdfHeads;  // the first bytes of each submitted file, read at submission
  struct MarginQuery {
    std::string destination;
    double paperWidthMm, paperHeightMm;
  };
  // Each request for page margins, with the paper it was asked for.
  std::vector<MarginQuery> marginsAsked;
};

// A print service that answers every Find with one fixed lookup, accepts or refuses every job, and
// records each call in a shared PrintLog.
class RecordingService : public pellum::PrintService {
 public:
  RecordingService(std::shared_ptr<PrintLog> log, pellum::PrintLookup answer, bool accept,
                   std::optional<pellum::PageMargins> margins = std::nullopt,
                   std::string keepPdfAs = std::string())
      : m_log(std::move(log)),
        m_answer(std::move(answer)),
        m_bAccept(accept),
        m_margins(margins),
        m_strKeepPdfAs(std::move(keepPdfAs)) {}

  pellum::PrintLookup Find(const std::string& name) override {
    m_log->finds.push_back(name);
    return m_answer;
  }
  bool Submit(const std::string& destination, const pellum::PrintJob& job,
              std::string* error) override {
    m_log->destinations.push_back(destination);
    m_log->jobs.push_back(job);
    // Only the first five bytes are kept; the tests compare them with the PDF signature.
    m_log->pdfHeads.push_back(testing_support::ReadFile(job.pdfPath).substr(0, 5));
    // When a copy path is given, the PDF is copied before the program removes it, so a test can
    // render it afterwards.
    if (!m_strKeepPdfAs.empty()) std::filesystem::copy_file(job.pdfPath, m_strKeepPdfAs);
    // The error text is set only on refusal; the program shows it under its own message.
    if (!m_bAccept) *error = "client-error-not-possible";
    return m_bAccept;
  }
  bool MediaMargins(const std::string& destination, double paperWidthMm, double paperHeightMm,
                    pellum::PageMargins* margins) override {
    m_log->marginsAsked.push_back({destination, paperWidthMm, paperHeightMm});
    // With no margins to tell, it answers false, and the program falls back to kAssumedMarginMm.
    if (!m_margins) return false;
    *margins = *m_margins;
    return true;
  }

 private:
  std::shared_ptr<PrintLog> m_log;
  pellum::PrintLookup m_answer;
  bool m_bAccept;
  std::optional<pellum::PageMargins> m_margins;
  std::string m_strKeepPdfAs;
};

// Direct printing goes to a recording service for the life of the object.
class ScopedRecordingService {
 public:
  // The factory makes a fresh RecordingService each time it is called, and each of them writes
  // into the same log.
  ScopedRecordingService(pellum::PrintLookup answer, bool accept = true,
                         std::optional<pellum::PageMargins> margins = std::nullopt,
                         std::string keepPdfAs = std::string())
      : m_log(std::make_shared<PrintLog>()) {
    // A copy of the shared pointer is captured, so the log outlives any service the factory has
    // made.
    std::shared_ptr<PrintLog> log = m_log;
    CPellumDocManager::SetPrintServiceFactory([log, answer, accept, margins, keepPdfAs] {
      return std::make_unique<RecordingService>(log, answer, accept, margins, keepPdfAs);
    });
  }
  // Clearing the factory hands printing back to the system's service, which m_noServer points at a
  // missing socket.
  ~ScopedRecordingService() { CPellumDocManager::SetPrintServiceFactory(nullptr); }
  const PrintLog& log() const { return *m_log; }

 private:
  std::shared_ptr<PrintLog> m_log;
};

// A print server that takes connections and never answers.
class SilentServer {
 public:
  // The socket is bound and listening but no connection is ever accepted, so a client connects and
  // then waits for a reply that never comes.
  explicit SilentServer(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-filled, and copying at most one byte less than sun_path keeps the path
    // terminated.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    m_bOk = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(m_fd, 64) == 0;
  }
  ~SilentServer() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_bOk; }

 private:
  int m_fd;
  bool m_bOk = false;
};

class DirectPrintTest : public testing::Test {
 protected:
  // m_settings is declared before m_noServer, so its folder exists when the socket path is built
  // from it.
  DirectPrintTest() : m_noServer("CUPS_SERVER", (m_settings.dir() / "no-cups.sock").string()) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    m_picture = (m_settings.dir() / "t.png").string();
    wxImage image(24, 16);
    // 200,40,40 passes RedIn's test of red above 128 with green and blue below it.
    image.SetRGB(wxRect(0, 0, 24, 16), 200, 40, 40);
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(m_picture), wxBITMAP_TYPE_PNG));
  }

  TestSettings m_settings;
  // The socket it names is never created, so every lookup through the system's service finds no
  // service.
  ScopedEnv m_noServer;  // the system's print service, wherever this machine has one, is not used
  std::string m_picture;
};

// Runs the program's start-up as the program's entry does and returns its exit status: -1 when
// start-up fails, else what running returns. Only for command lines that print, which never
// enter the main loop.
int ExitStatusOf(const std::vector<std::string>& args) {
  // The test's own application object is kept so that it can be made the instance again after the
  // program's start-up has run.
  wxAppConsole* testApp = wxApp::GetInstance();
  testing_support::Flush();
  auto* app = new CPellumApp;
  std::vector<std::string> line = {"pellum"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of line, which must stay alive until OnRun returns.
  for (std::string& arg : line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  app->argc = static_cast<int>(line.size());
  app->argv.Init(app->argc, argv.data());
  // OnRun is called only after a successful OnInit; a failed start-up gives -1.
  const int status = app->OnInit() ? app->OnRun() : -1;
  // Windows closed during start-up are destroyed later; the flushes and yields let those pending
  // deletions run before OnExit.
  WaitFor([] { return wxTopLevelWindows.empty(); });
  for (int i = 0; i < 3; ++i) {
    testing_support::Flush();
    wxYield();
  }
  app->OnExit();
  delete app;
  wxApp::SetInstance(testApp);
  return status;
}

}  // namespace

// A service that cannot be reached and a file that cannot be opened both end start-up with a
// single warning box; "-pt" is accepted as well as "/p", and a file holding the text "junk" counts
// as unopenable.
TEST_F(DirectPrintTest, CommandLineWithoutAPrintServiceEndsWithAnError) {
  testing_support::WriteFile(m_settings.dir() / "junk.bmp", "junk");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"/p", m_picture}, kNoService},
      {{"-pt", m_picture, "NOSUCHPRINTER"}, kNoService},
      {{"/p", "missing.png"}, "「missing.png」を開けないため、印刷できません。"},
      {{"-pt", "junk.bmp", "lp0"}, "「junk.bmp」を開けないため、印刷できません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ScriptedMessageBoxes boxes;
    {
      PellumSession session(c.args);
      // started() is false here because the print switch ended the program at start-up.
      EXPECT_FALSE(session.started());  // the program ends
      EXPECT_FALSE(session.app().PrintedOnCommandLine());
      EXPECT_EQ(session.frame(), nullptr);
    }
    // The session's windows are gone only once it has been destroyed.
    EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], c.message);
    // The box must carry the exclamation icon; other type bits are ignored.
    EXPECT_EQ(boxes.Types()[0] & sys::MB_ICONEXCLAMATION, sys::MB_ICONEXCLAMATION);
  }
}

// A server that accepts connections but never replies must be reported as NoService, not as a
// missing printer.
TEST_F(DirectPrintTest, PrintServiceThatNeverAnswersCountsAsNone) {
  const std::string socket = (m_settings.dir() / "silent.sock").string();
  SilentServer server(socket);
  ASSERT_TRUE(server.ok());
  ScopedEnv env("CUPS_SERVER", socket);
  // The empty name is the default printer, the other a named one; both must come back NoService.
  for (const std::string name : {"", "Office"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<pellum::PrintService> service = pellum::MakeCupsPrintService(2000, 0.3);
    EXPECT_EQ(service->Find(name).status, pellum::PrintLookup::NoService);
  }
}

// The service's answer alone decides the outcome: only Found leads to a job, and each other status
// has its own message. "/p" looks up the default printer (the empty name), and "/pt" looks up its
// printer argument unchanged, even "Office/draft".
TEST_F(DirectPrintTest, CommandLineDecidesByWhatTheServiceFinds) {
  using L = pellum::PrintLookup;
  struct Case {
    std::vector<std::string> args;
    L answer;
    bool accept;
    std::string asked;    // the name looked up
    std::string message;  // empty: printed
  };
  const std::vector<Case> cases = {
      {{"/p", m_picture}, {L::Found, "Office"}, true, "", ""},
      {{"-PT", m_picture, "Office/draft"}, {L::Found, "Office"}, true, "Office/draft", ""},
      {{"/p", m_picture},
       {L::NoDefault, ""},
       true,
       "",
       "通常使うプリンタが設定されていないため、印刷できません。"},
      {{"/pt", m_picture, "NOSUCHPRINTER"},
       {L::NotFound, ""},
       true,
       "NOSUCHPRINTER",
       "プリンタ「NOSUCHPRINTER」が見つからないため、印刷できません。"},
      {{"/p", m_picture}, {L::NoService, ""}, true, "", kNoService},
      {{"/p", m_picture},
       {L::Found, "Office"},
       false,
       "",
       "印刷できませんでした。\nclient-error-not-possible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.message);
    ScopedRecordingService service(c.answer, c.accept);
    ScriptedMessageBoxes boxes;
    // Printing on the command line ends the program either way: 0 when the job was handed over, -1
    // when start-up failed.
    const int status = ExitStatusOf(c.args);
    const bool printed = c.message.empty();
    EXPECT_EQ(status, printed ? 0 : -1);
    // Exactly one lookup per run, whatever the answer.
    EXPECT_EQ(service.log().finds, std::vector<std::string>{c.asked});
    if (printed) {
      EXPECT_TRUE(boxes.Texts().empty());
    } else {
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    }
    // A job is handed over exactly when a destination was found: a PDF of the picture's document.
    const bool submitted = c.answer.status == L::Found;
    ASSERT_EQ(service.log().jobs.size(), submitted ? 1u : 0u);
    if (submitted) {
      EXPECT_EQ(service.log().destinations[0], c.answer.destination);
      EXPECT_EQ(service.log().pdfHeads[0], "%PDF-");
      EXPECT_EQ(service.log().jobs[0].title, "t.png");
      EXPECT_FALSE(std::filesystem::exists(service.log().jobs[0].pdfPath));  // removed when done
    }
  }
}

// With TMPDIR set to a folder that does not exist, the PDF cannot be written, so no job reaches
// the service.
TEST_F(DirectPrintTest, NoPlaceForThePrintDataEndsWithAnError) {
  ScopedRecordingService service({pellum::PrintLookup::Found, "Office"});
  ScopedEnv tmp("TMPDIR", (m_settings.dir() / "no-such-folder").string());
  ScriptedMessageBoxes boxes;
  EXPECT_EQ(ExitStatusOf({"/p", m_picture}), -1);
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"印刷データを作成できないため、印刷できません。"});
  EXPECT_TRUE(service.log().jobs.empty());
}

// A5 is 148 x 210 mm; in landscape the job must carry width 210 and height 148.
TEST_F(DirectPrintTest, PrintDirectCommandUsesThePaperOfThePrinterSetup) {
  PellumSession session({m_picture});
  ASSERT_TRUE(session.started());
  wxPrintData& data = session.docManager()->GetPageSetupDialogData().GetPrintData();
  data.SetPaperId(wxPAPER_A5);
  data.SetOrientation(wxLANDSCAPE);
  {
    ScopedRecordingService service({pellum::PrintLookup::Found, "Office"});
    ScriptedMessageBoxes boxes;
    session.Command(ID_FILE_PRINT_DIRECT);
    EXPECT_TRUE(boxes.Texts().empty());
    ASSERT_EQ(service.log().jobs.size(), 1u);
    EXPECT_EQ(service.log().finds, std::vector<std::string>{""});  // the default printer
    EXPECT_DOUBLE_EQ(service.log().jobs[0].paperWidthMm, 210.0);
    EXPECT_DOUBLE_EQ(service.log().jobs[0].paperHeightMm, 148.0);
  }
  // Without a print service the command says so and the window stays.
  ScriptedMessageBoxes boxes;
  // The recording service is gone here, so the command reaches the missing socket and shows
  // kNoService, but leaves the main window open.
  session.Command(ID_FILE_PRINT_DIRECT);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kNoService});
  EXPECT_TRUE(session.frame()->IsShown());
}

namespace {

// 96 dots per inch over 25.4 mm per inch, about 3.78 dots per millimetre.
constexpr double kPixelsPerMm = 96.0 / 25.4;

// The bounding box of the red pixels of a page.
wxRect RedIn(const wxImage& page) {
  // A default wxRect is empty, so the first red pixel starts the box and later ones widen it with
  // Union.
  wxRect box;
  for (int y = 0; y < page.GetHeight(); ++y) {
    for (int x = 0; x < page.GetWidth(); ++x) {
      if (page.GetRed(x, y) > 128 && page.GetGreen(x, y) < 128 && page.GetBlue(x, y) < 128) {
        box = box.IsEmpty() ? wxRect(x, y, 1, 1) : box.Union(wxRect(x, y, 1, 1));
      }
    }
  }
  return box;
}

// The bounding box of the red picture on page 1 of a PDF drawn at 96 dots per inch, in dots;
// empty when pdftoppm fails or nothing red is on the page.
wxRect RedOnPaper(const std::filesystem::path& pdf) {
  // With -singlefile, pdftoppm writes base + ".png" beside the PDF.
  const std::filesystem::path base = pdf.parent_path() / (pdf.stem().string() + "-page");
  const std::string command =
      "pdftoppm -r 96 -png -singlefile '" + pdf.string() + "' '" + base.string() + "' 2>/dev/null";
  // Any failure returns an empty rectangle, which the caller's ASSERT_FALSE(IsEmpty) turns into a
  // failed test.
  if (std::system(command.c_str()) != 0) return wxRect();
  wxImage page;
  if (!page.LoadFile(wxString::FromUTF8(base.string() + ".png"), wxBITMAP_TYPE_PNG))
    return wxRect();
  return RedIn(page);
}

// A solid picture of w x h pixels in the same red as the fixture's, saved as PNG under the
// settings folder.
std::string RedPicture(const TestSettings& settings, const std::string& leaf, int w, int h) {
  const std::string path = (settings.dir() / leaf).string();
  wxImage image(w, h);
  image.SetRGB(wxRect(0, 0, w, h), 200, 40, 40);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
  return path;
}

}  // namespace

// The picture starts at the printable area's top-left corner and shrinks only when it would not
// fit. For "wide", 10 mm and 5 mm margins leave 210-10-5 = 195 mm, so 2000 px become 195 mm and 50
// px become 50*195/2000 = 4.875 mm. For "tall", 297-4-20 = 273 mm, so 3000 px fill it and 50 px
// become 4.55 mm.
TEST_F(DirectPrintTest, PictureStartsAtThePrintersPrintableAreaAndFitsInIt) {
  struct Case {
    std::string name;
    wxSize picture;
    std::optional<pellum::PageMargins> told;  // what the printer tells; none: the assumed margins
    // The picture's edges on A4, in millimetres from the paper's top-left corner.
    double left, top, right, bottom;
  };
  // With no margins told, the assumed margin is used on the left and at the top.
  const double assumed = pellum::kAssumedMarginMm;
  const std::vector<Case> cases = {
      // A small picture keeps its screen size (24 x 16 pixels of 1/96 inch).
      {"small",
       {24, 16},
       pellum::PageMargins{10, 15, 5, 5},
       10,
       15,
       10 + 24 / kPixelsPerMm,
       15 + 16 / kPixelsPerMm},
      {"untold",
       {24, 16},
       std::nullopt,
       assumed,
       assumed,
       assumed + 24 / kPixelsPerMm,
       assumed + 16 / kPixelsPerMm},
      // A wide one fills the printable width, not the paper's.
      {"wide", {2000, 50}, pellum::PageMargins{10, 15, 5, 5}, 10, 15, 205, 15 + 50 * 195.0 / 2000},
      // A tall one fills the printable height.
      {"tall", {50, 3000}, pellum::PageMargins{4, 4, 4, 20}, 4, 4, 4 + 50 * 273.0 / 3000, 277},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = RedPicture(m_settings, c.name + ".png", c.picture.x, c.picture.y);
    const std::filesystem::path kept = m_settings.dir() / (c.name + ".pdf");
    PellumSession session({picture});
    ASSERT_TRUE(session.started());
    // Installed after the session starts, so only the print-direct command sees it; kept names the
    // copy of the PDF to render.
    ScopedRecordingService service({pellum::PrintLookup::Found, "Office"}, true, c.told,
                                   kept.string());
    ScriptedMessageBoxes boxes;
    session.Command(ID_FILE_PRINT_DIRECT);
    EXPECT_TRUE(boxes.Texts().empty());
    ASSERT_EQ(service.log().jobs.size(), 1u);
    // The margins are asked of the destination found, for the paper printed on.
    ASSERT_EQ(service.log().marginsAsked.size(), 1u);
    EXPECT_EQ(service.log().marginsAsked[0].destination, "Office");
    EXPECT_DOUBLE_EQ(service.log().marginsAsked[0].paperWidthMm, 210.0);
    EXPECT_DOUBLE_EQ(service.log().marginsAsked[0].paperHeightMm, 297.0);
    EXPECT_DOUBLE_EQ(service.log().jobs[0].margins.left, c.told ? c.told->left : assumed);
    EXPECT_DOUBLE_EQ(service.log().jobs[0].margins.top, c.told ? c.told->top : assumed);
    const wxRect red = RedOnPaper(kept);
    ASSERT_FALSE(red.IsEmpty());
    // Two dots is about half a millimetre; GetRight and GetBottom name the last red pixel, hence
    // the +1 for the edge.
    EXPECT_NEAR(red.GetLeft(), c.left * kPixelsPerMm, 2.0);
    EXPECT_NEAR(red.GetTop(), c.top * kPixelsPerMm, 2.0);
    EXPECT_NEAR(red.GetRight() + 1, c.right * kPixelsPerMm, 2.0);
    EXPECT_NEAR(red.GetBottom() + 1, c.bottom * kPixelsPerMm, 2.0);
  }
}

namespace {

// The platform's print preview with its page drawing within reach.
class RenderablePreview : public wxGtkPrintPreview {
 public:
  // No printout is given for printing, so this preview can only render pages.
  RenderablePreview(wxPrintout* printout, wxPrintDialogData* data)
      : wxGtkPrintPreview(printout, nullptr, data) {}
  using wxGtkPrintPreview::RenderPageIntoBitmap;
};

}  // namespace

// The preview must place the picture where the print-direct test finds it on paper, with the same
// margins from the same kind of service.
TEST_F(DirectPrintTest, PreviewPlacesThePictureAsThePrinterPrintsIt) {
  struct Case {
    std::string name;
    wxSize picture;
    std::optional<pellum::PageMargins> told;
    double left, top, right, bottom;  // millimetres from the paper's corner
  };
  const double assumed = pellum::kAssumedMarginMm;
  const std::vector<Case> cases = {
      {"small",
       {24, 16},
       pellum::PageMargins{10, 15, 5, 5},
       10,
       15,
       10 + 24 / kPixelsPerMm,
       15 + 16 / kPixelsPerMm},
      {"untold",
       {24, 16},
       std::nullopt,
       assumed,
       assumed,
       assumed + 24 / kPixelsPerMm,
       assumed + 16 / kPixelsPerMm},
      {"wide", {2000, 50}, pellum::PageMargins{10, 15, 5, 5}, 10, 15, 205, 15 + 50 * 195.0 / 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = RedPicture(m_settings, c.name + ".png", c.picture.x, c.picture.y);
    PellumSession session({picture});
    ASSERT_TRUE(session.started());
    // A4 portrait is set explicitly so the page matches the 210 x 297 mm bitmap drawn below.
    wxPrintData& data = session.docManager()->GetPageSetupDialogData().GetPrintData();
    data.SetPaperId(wxPAPER_A4);
    data.SetOrientation(wxPORTRAIT);
    ScopedRecordingService service({pellum::PrintLookup::Found, "Office"}, true, c.told);
    wxView* view = session.doc()->GetFirstView();
    ASSERT_NE(view, nullptr);
    wxPrintDialogData dialogData(data);
    RenderablePreview preview(view->OnCreatePrintout(), &dialogData);
    ASSERT_TRUE(preview.IsOk());
    // The preview's page is the whole A4 paper, at 96 dots per inch.
    wxBitmap page(static_cast<int>(std::lround(210 * kPixelsPerMm)),
                  static_cast<int>(std::lround(297 * kPixelsPerMm)));
    // Page 1 is drawn at the bitmap's size, so dots map to millimetres by kPixelsPerMm.
    ASSERT_TRUE(preview.RenderPageIntoBitmap(page, 1));
    // Only one lookup, for the default printer, happens while the preview is made and drawn.
    EXPECT_EQ(service.log().finds, std::vector<std::string>{""});  // the setup's printer
    const wxRect red = RedIn(page.ConvertToImage());
    ASSERT_FALSE(red.IsEmpty());
    EXPECT_NEAR(red.GetLeft(), c.left * kPixelsPerMm, 2.0);
    EXPECT_NEAR(red.GetTop(), c.top * kPixelsPerMm, 2.0);
    EXPECT_NEAR(red.GetRight() + 1, c.right * kPixelsPerMm, 2.0);
    EXPECT_NEAR(red.GetBottom() + 1, c.bottom * kPixelsPerMm, 2.0);
  }
}

TEST_F(DirectPrintTest, PreviewFrameSpeaksJapanese) {
  // The Japanese texts come from the framework's catalogue; without it the checks below cannot
  // pass.
  if (!std::filesystem::exists("/usr/share/locale/ja/LC_MESSAGES/wxstd-3.2.mo")) {
    GTEST_SKIP() << "the framework's Japanese catalogue (wx3.2-i18n) is not installed";
  }
  PellumSession session({m_picture});
  ASSERT_TRUE(session.started());
  // Checks that the catalogue was loaded before the frame's texts are looked at.
  EXPECT_EQ(wxGetTranslation("Page Setup").utf8_string(), "ページの設定");
  // The preview asks the print service for margins: none answers here, so it assumes them.
  session.Command(ID_FILE_PRINT_PREVIEW);
  wxPreviewFrame* frame = nullptr;
  // The frame opens asynchronously, so the top-level windows are polled until a shown preview
  // frame appears; frame is left pointing at it.
  ASSERT_TRUE(WaitFor([&] {
    for (wxWindow* window : wxTopLevelWindows) {
      if ((frame = dynamic_cast<wxPreviewFrame*>(window)) && frame->IsShown()) return true;
    }
    return false;
  }));
  EXPECT_EQ(frame->GetTitle().utf8_string(), "印刷プレビュー");
  std::vector<std::string> buttons;
  // Buttons sit inside nested panels, so every child is searched recursively.
  std::function<void(wxWindow*)> collect = [&](wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren()) {
      if (auto* button = dynamic_cast<wxButton*>(child)) {
        buttons.push_back(button->GetLabelText().utf8_string());
      }
      collect(child);
    }
  };
  collect(frame);
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), "閉じる (C)"), buttons.end())
      << testing::PrintToString(buttons);
  // The close is forced, and the wait that follows lets the frame be destroyed before the session
  // ends.
  frame->Close(true);
  EXPECT_TRUE(WaitFor([] {
    for (wxWindow* window : wxTopLevelWindows) {
      if (dynamic_cast<wxPreviewFrame*>(window)) return false;
    }
    return true;
  }));
}

// Printing without the print dialog: from the command line ("/p", "/pt") and from the print-direct
// command. Nothing here needs a printer: the system's print service is pointed at a socket that
// is missing or never answers, and the cases that reach a printer use a service that records the
// job it is given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/cmndata.h>
#include <wx/image.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "PellumSession.h"
#include "TestSupport.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumApp.h"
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

const char kNoService[] = "印刷サービスに接続できないため、印刷できません。";

// What the recording service was asked and given.
struct PrintLog {
  std::vector<std::string> finds;
  std::vector<std::string> destinations;
  std::vector<pellum::PrintJob> jobs;
  std::vector<std::string> pdfHeads;  // the first bytes of each submitted file, read at submission
};

class RecordingService : public pellum::PrintService {
 public:
  RecordingService(std::shared_ptr<PrintLog> log, pellum::PrintLookup answer, bool accept)
      : m_log(std::move(log)), m_answer(std::move(answer)), m_bAccept(accept) {}

  pellum::PrintLookup Find(const std::string& name) override {
    m_log->finds.push_back(name);
    return m_answer;
  }
  bool Submit(const std::string& destination, const pellum::PrintJob& job,
              std::string* error) override {
    m_log->destinations.push_back(destination);
    m_log->jobs.push_back(job);
    m_log->pdfHeads.push_back(testing_support::ReadFile(job.pdfPath).substr(0, 5));
    if (!m_bAccept) *error = "client-error-not-possible";
    return m_bAccept;
  }

 private:
  std::shared_ptr<PrintLog> m_log;
  pellum::PrintLookup m_answer;
  bool m_bAccept;
};

// Direct printing goes to a recording service for the life of the object.
class ScopedRecordingService {
 public:
  ScopedRecordingService(pellum::PrintLookup answer, bool accept = true)
      : m_log(std::make_shared<PrintLog>()) {
    std::shared_ptr<PrintLog> log = m_log;
    CPellumDocManager::SetPrintServiceFactory(
        [log, answer, accept] { return std::make_unique<RecordingService>(log, answer, accept); });
  }
  ~ScopedRecordingService() { CPellumDocManager::SetPrintServiceFactory(nullptr); }
  const PrintLog& log() const { return *m_log; }

 private:
  std::shared_ptr<PrintLog> m_log;
};

// A print server that takes connections and never answers.
class SilentServer {
 public:
  explicit SilentServer(const std::string& path) : m_fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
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
  DirectPrintTest() : m_noServer("CUPS_SERVER", (m_settings.dir() / "no-cups.sock").string()) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    m_picture = (m_settings.dir() / "t.png").string();
    wxImage image(24, 16);
    image.SetRGB(wxRect(0, 0, 24, 16), 200, 40, 40);
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(m_picture), wxBITMAP_TYPE_PNG));
  }

  TestSettings m_settings;
  ScopedEnv m_noServer;  // the system's print service, wherever this machine has one, is not used
  std::string m_picture;
};

// Runs the program's start-up as the program's entry does and returns its exit status: -1 when
// start-up fails, else what running returns. Only for command lines that print, which never
// enter the main loop.
int ExitStatusOf(const std::vector<std::string>& args) {
  wxAppConsole* testApp = wxApp::GetInstance();
  testing_support::Flush();
  auto* app = new CPellumApp;
  std::vector<std::string> line = {"pellum"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  app->argc = static_cast<int>(line.size());
  app->argv.Init(app->argc, argv.data());
  const int status = app->OnInit() ? app->OnRun() : -1;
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
      EXPECT_FALSE(session.started());  // the program ends
      EXPECT_FALSE(session.app().PrintedOnCommandLine());
      EXPECT_EQ(session.frame(), nullptr);
    }
    EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_EQ(boxes.Texts()[0], c.message);
    EXPECT_EQ(boxes.Types()[0] & sys::MB_ICONEXCLAMATION, sys::MB_ICONEXCLAMATION);
  }
}

TEST_F(DirectPrintTest, PrintServiceThatNeverAnswersCountsAsNone) {
  const std::string socket = (m_settings.dir() / "silent.sock").string();
  SilentServer server(socket);
  ASSERT_TRUE(server.ok());
  ScopedEnv env("CUPS_SERVER", socket);
  for (const std::string name : {"", "Office"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<pellum::PrintService> service = pellum::MakeCupsPrintService(2000, 0.3);
    EXPECT_EQ(service->Find(name).status, pellum::PrintLookup::NoService);
  }
}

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
    const int status = ExitStatusOf(c.args);
    const bool printed = c.message.empty();
    EXPECT_EQ(status, printed ? 0 : -1);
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

TEST_F(DirectPrintTest, NoPlaceForThePrintDataEndsWithAnError) {
  ScopedRecordingService service({pellum::PrintLookup::Found, "Office"});
  ScopedEnv tmp("TMPDIR", (m_settings.dir() / "no-such-folder").string());
  ScriptedMessageBoxes boxes;
  EXPECT_EQ(ExitStatusOf({"/p", m_picture}), -1);
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"印刷データを作成できないため、印刷できません。"});
  EXPECT_TRUE(service.log().jobs.empty());
}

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
  session.Command(ID_FILE_PRINT_DIRECT);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kNoService});
  EXPECT_TRUE(session.frame()->IsShown());
}

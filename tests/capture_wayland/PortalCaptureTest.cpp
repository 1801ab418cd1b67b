// The capture command on a Wayland desktop: the program runs on a headless weston with
// GDK_BACKEND=wayland, and the picture comes through the screenshot portal interface on a private
// session bus, served by portal_stub as the desktop would serve it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "CaptureSupport.h"
#include "GuiTest.h"
#include "PellumSession.h"
#include "WaylandSession.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/res/Resource.h"
#include "pellum/view/CaptureBackend.h"
#include "pellum/view/PellumView.h"
#include "pellum/view/PortalCapture.h"
#include "pellum/view/X11Screen.h"
#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/X11Display.h"

using capture_test::FirstDifference;
using capture_test::Pattern;
using capture_test::Solid;
using testing_support::WaitFor;
using wayland_test::PortalStub;

namespace fs = std::filesystem;

namespace {

class PortalCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The picture the desktop hands over, as a PNG file.
    m_known = Pattern(wxRect(0, 0, 160, 120));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    ASSERT_TRUE(m_known.SaveFile(m_pictureFile.string(), wxBITMAP_TYPE_PNG));
    m_session = std::make_unique<PellumSession>();
    ASSERT_TRUE(m_session->started());
    g_signal_connect(main()->GetHandle(), "map-event", G_CALLBACK(&PortalCapture::OnMapped), this);
    ASSERT_TRUE(WaitFor([&] { return main()->IsShown() && m_nMapped >= m_nShows; }));
    // A picture the program holds before the capture, to see whether it changes.
    doc()->m_image.SetPicture(Solid(30, 20, 0x808000));
    view()->RefreshImage();
    m_before = Picture();
  }

  static gboolean OnMapped(GtkWidget*, GdkEvent*, gpointer self) {
    ++static_cast<PortalCapture*>(self)->m_nMapped;
    return FALSE;
  }

  CMainFrame* main() const { return m_session->frame(); }
  CPellumDoc* doc() const { return m_session->doc(); }
  CPellumView* view() const {
    return static_cast<CPellumView*>(m_session->docManager()->GetCurrentView());
  }
  wxImage Picture() const {
    return doc()->m_image.Picture() ? *doc()->m_image.Picture() : wxImage();
  }

  // Runs the capture command as the menu does; during runs once the command waits for the
  // portal, and is told whether the main window was hidden then. Should the command not end by
  // itself, the stub ends after a while so that the test fails instead of hanging.
  void Capture(const std::function<void()>& during) {
    m_bRanDuring = false;
    m_bHiddenDuring = false;
    wxTheApp->CallAfter([this, during] {
      m_bRanDuring = true;
      m_bHiddenDuring = !main()->IsShown();

      during();
    });
    m_session->Command(ID_SCREEN_CAPTURE);
    m_bWaited = m_bRanDuring;
    // A command that did not wait for the portal leaves during to run now, while what it uses
    // is still there.
    ASSERT_TRUE(WaitFor([&] { return m_bRanDuring; }));
    // The compositor maps the window that came back a moment later; the next capture is to
    // hide a window that is on the screen, as a user's is.
    ++m_nShows;
    ASSERT_TRUE(WaitFor([&] { return m_nMapped >= m_nShows; }));
  }

  void ExpectMainWindowBack() {
    EXPECT_TRUE(m_bWaited);
    EXPECT_TRUE(m_bHiddenDuring);
    EXPECT_TRUE(main()->IsShown());
  }

  std::vector<std::string> FilesIn(const fs::path& dir) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().string());
    return names;
  }

  fs::path m_dir = fs::path(std::getenv("TMPDIR")) / "known";
  fs::path m_pictureFile = (fs::create_directories(m_dir), m_dir / "known.png");
  wxImage m_known;
  wxImage m_before;
  std::unique_ptr<PellumSession> m_session;
  bool m_bRanDuring = false;
  bool m_bHiddenDuring = false;
  bool m_bWaited = false;  // during ran while the command waited
  int m_nShows = 1;        // times the main window was shown
  int m_nMapped = 0;       // map events it has had
};

}  // namespace

TEST(WaylandDisplay, CaptureTakesThePortalAndNoX11Call) {
  // The toolkit's handle is a Wayland display here: nothing may take it for an X11 connection.
  EXPECT_EQ(marrowet::ProgramDisplay(), nullptr);
  EXPECT_EQ(pellum::WindowFromPoint(wxPoint(10, 10)), 0u);
  EXPECT_EQ(pellum::TopLevelWindowOf(1), 0u);
  pellum::SyncScreen();
  Marrowet image;
  image.MakeToWnd(1);
  EXPECT_EQ(image.image, 0u);
  const std::unique_ptr<pellum::CCaptureBackend> backend = pellum::CreateCaptureBackend();
  EXPECT_NE(dynamic_cast<pellum::CPortalCapture*>(backend.get()), nullptr);
}

TEST_F(PortalCapture, PickedWindowBecomesThePicture) {
  struct Case {
    const char* what;
    std::string folder;
    bool kept;  // whether the portal's file stays
  } cases[] = {
      {"a file the portal made in the temporary folder", std::getenv("TMPDIR"), false},
      {"a screenshot the desktop keeps in the pictures folder",
       (fs::path(std::getenv("TMPDIR")).parent_path() / "pictures").string(), true},
  };
  for (const Case& c : cases) {
    const fs::path into = fs::path(c.folder) / "portal";
    fs::create_directories(into);
    PortalStub portal(
        {"--response", "0", "--picture", m_pictureFile.string(), "--into", into.string()});
    ASSERT_TRUE(portal.ready()) << c.what;
    testing_support::ScriptedMessageBoxes boxes;
    Capture([&] { portal.Answer(); });

    EXPECT_EQ(FirstDifference(Picture(), m_known), "") << c.what;
    EXPECT_EQ(view()->GetTotalSize(), wxSize(160, 120)) << c.what;
    EXPECT_TRUE(boxes.Texts().empty()) << c.what;
    // The desktop is asked to let the user pick a window.
    const std::vector<std::string> calls = portal.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.what;
    EXPECT_NE(calls[0].find("interactive=1"), std::string::npos) << calls[0];
    EXPECT_EQ(FilesIn(into).size(), c.kept ? 1u : 0u) << c.what;
    ExpectMainWindowBack();
    fs::remove_all(into);
    // The capture is saved nowhere; the next case captures over it as a user answering "No".
    doc()->Modify(false);
  }
}

TEST_F(PortalCapture, NoPictureKeepsTheOldOneAndSaysWhy) {
  struct Case {
    const char* what;
    std::vector<std::string> portal;  // empty: no portal on the bus
    bool quit;                        // the portal goes away instead of answering
    bool waits;                       // the command waits for the portal's answer
    pellum::CaptureFailure failure;   // what the user is told
  } cases[] = {
      {"the user cancels", {"--response", "1"}, false, true, pellum::CaptureFailure::NoFailure},
      {"the desktop refuses", {"--response", "2"}, false, true, pellum::CaptureFailure::Refused},
      {"the portal ends before it answers",
       {"--response", "0"},
       true,
       true,
       pellum::CaptureFailure::Refused},
      {"the answer names no picture file",
       {"--response", "0", "--picture", "/nonexistent/none.png", "--into", std::getenv("TMPDIR")},
       false,
       true,
       pellum::CaptureFailure::PictureUnusable},
      {"a portal without the screenshot interface",
       {"--no-screenshot"},
       false,
       false,
       pellum::CaptureFailure::NoPortal},
      {"no portal at all", {}, false, false, pellum::CaptureFailure::NoPortal},
  };
  for (const Case& c : cases) {
    std::unique_ptr<PortalStub> portal;
    if (!c.portal.empty()) {
      portal = std::make_unique<PortalStub>(c.portal);
      ASSERT_TRUE(portal->ready()) << c.what;
    }
    testing_support::ScriptedMessageBoxes boxes;
    Capture([&] {
      // The portal goes only once it has taken the request.
      if (portal && c.quit) {
        EXPECT_TRUE(portal->WaitForCall(30000)) << c.what;
        portal->Quit();
      }
      if (portal && !c.quit) portal->Answer();
    });

    EXPECT_EQ(FirstDifference(Picture(), m_before), "") << c.what;
    EXPECT_EQ(view()->GetTotalSize(), m_before.GetSize()) << c.what;
    if (c.failure == pellum::CaptureFailure::NoFailure) {
      EXPECT_TRUE(boxes.Texts().empty()) << c.what;
    } else {
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{pellum::CaptureMessage(c.failure)})
          << c.what;
    }
    if (c.waits) {
      EXPECT_TRUE(m_bWaited) << c.what;
      EXPECT_TRUE(m_bHiddenDuring) << c.what;
    }
    EXPECT_TRUE(main()->IsShown()) << c.what;
  }
}

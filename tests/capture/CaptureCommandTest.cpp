// The capture command of the running program: the main window steps aside, a click through the
// overlay (driven by xdotool) chooses a window of another program, the picture and the view
// follow, and the main window comes back where it was, activated.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include <functional>
#include <memory>

#include "CaptureSupport.h"
#include "GuiTest.h"
#include "PellumSession.h"
#include "TargetPattern.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/res/Resource.h"
#include "pellum/view/CaptureBackend.h"
#include "pellum/view/PellumView.h"
#include "pellum/view/X11Screen.h"
#include "platform/marrowet/Marrowet.h"

using namespace capture_test;
using testing_support::WaitFor;

namespace {

std::string Point(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

std::string PointIn(const wxRect& r) { return Point(r.x + r.width / 2, r.y + r.height / 2); }

class CaptureCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window manager first: it is to place and activate the program's window.
    ASSERT_TRUE(EnsureWindowManager());
    m_session = std::make_unique<PellumSession>();
    ASSERT_TRUE(m_session->started());
    ASSERT_TRUE(WaitFor([&] { return main()->IsActive(); }));
    m_placement = Placement();
    // A picture the program holds before the capture, to see whether it changes.
    doc()->m_image.SetPicture(Solid(30, 20, 0x808000));
    view()->RefreshImage();
  }

  CMainFrame* main() const { return m_session->frame(); }
  CPellumDoc* doc() const { return m_session->doc(); }
  CPellumView* view() const {
    return static_cast<CPellumView*>(m_session->docManager()->GetCurrentView());
  }
  // Where the main window's client area is on the screen, as the X server has it.
  wxRect Placement() const {
    return wxRect(main()->ClientToScreen(wxPoint(0, 0)), main()->GetClientSize());
  }
  wxImage Picture() const {
    return doc()->m_image.Picture() ? *doc()->m_image.Picture() : wxImage();
  }

  // Runs the capture command as the menu does; during runs while the overlay holds the screen,
  // and is told whether the main window was hidden then. Should the overlay not end, Enter ends
  // it after a while so that the test fails instead of hanging.
  void Capture(const std::function<void()>& during) {
    m_bHiddenDuring = false;
    wxTheApp->CallAfter([this, during] {
      m_bHiddenDuring = !main()->IsShown();
      m_bHeldDuring = PointerGrabbedElsewhere() && KeyboardGrabbedElsewhere();
      during();
    });
    wxTimer watchdog;
    watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) { Xdotool("key Return"); });
    watchdog.StartOnce(20000);
    m_session->Command(ID_SCREEN_CAPTURE);
    watchdog.Stop();
  }

  // After every capture, whatever its end: nothing held, the main window back in its place and
  // active.
  void ExpectMainWindowBack() {
    EXPECT_TRUE(m_bHiddenDuring);
    EXPECT_TRUE(m_bHeldDuring);
    EXPECT_FALSE(PointerGrabbedElsewhere());
    EXPECT_FALSE(KeyboardGrabbedElsewhere());
    EXPECT_TRUE(main()->IsShown());
    EXPECT_TRUE(WaitFor([&] { return main()->IsActive(); }));
    EXPECT_EQ(Placement(), m_placement);
  }

  // The view follows a new picture: scroll sizes and selection are the picture's.
  void ExpectViewFits(int width, int height) {
    EXPECT_EQ(view()->GetTotalSize(), wxSize(width, height));
    EXPECT_EQ(view()->m_rcSelect.right - view()->m_rcSelect.left, width);
    EXPECT_EQ(view()->m_rcSelect.bottom - view()->m_rcSelect.top, height);
  }

  std::unique_ptr<PellumSession> m_session;
  wxRect m_placement;
  bool m_bHiddenDuring = false;
  bool m_bHeldDuring = false;
};

}  // namespace

TEST_F(CaptureCommand, LeftClickTakesTheWindowPixelForPixel) {
  // Beside the main window: ImageMagick reads the window itself, which shows nothing where it is
  // covered.
  Target target({"--title", "target", "1450", "100", "400", "300", "250", "180", "120", "90"});
  ASSERT_TRUE(target.ok());
  const wxRect window = RootRect(target.top());
  Capture([&] { Xdotool("mousemove " + Point(window.x + 20, window.y + 20) + " click 1"); });

  wxImage expected = Pattern(wxRect(0, 0, 400, 300));
  expected.SetRGB(wxRect(250, 180, 120, 90), 0x20, 0x80, 0xff);
  EXPECT_EQ(FirstDifference(Picture(), expected), "");
  // ImageMagick reads the same from the window itself.
  EXPECT_EQ(FirstDifference(Picture(), ImportWindow(target.top())), "");
  ExpectViewFits(400, 300);
  ExpectMainWindowBack();
}

TEST_F(CaptureCommand, ClickOnAControlTakesOnlyItOnceItsWindowIsRaised) {
  Target below({"--title", "below", "500", "200", "400", "300", "200", "150", "150", "100"});
  ASSERT_TRUE(below.ok());
  // Another window covers the right part of the control.
  Target above({"--title", "above", "800", "100", "400", "400"});
  ASSERT_TRUE(above.ok());
  const wxRect control = RootRect(below.child());
  const wxRect cover = RootRect(OutermostOf(above.top()));
  ASSERT_TRUE(control.Intersects(cover));
  ASSERT_LT(cover.x - control.x, control.width);
  Capture([&] {
    Xdotool("mousemove " + Point(control.x + 10, control.y + control.height / 2) + " click 1");
  });

  EXPECT_EQ(FirstDifference(Picture(), Solid(150, 100, capture_target::kChildRgb)), "");
  ExpectViewFits(150, 100);
  const std::vector<unsigned long> order = StackingOrder();
  const auto pb = std::find(order.begin(), order.end(), OutermostOf(below.top()));
  const auto pa = std::find(order.begin(), order.end(), OutermostOf(above.top()));
  EXPECT_TRUE(pb != order.end() && pa != order.end() && pb > pa);
  ExpectMainWindowBack();
}

TEST_F(CaptureCommand, EnterTakesTheWindowAtTheScreenOrigin) {
  Target corner({"--override", "0", "0", "200", "150"});
  ASSERT_TRUE(corner.ok());
  Capture([&] { Xdotool("key Return"); });
  EXPECT_EQ(FirstDifference(Picture(), Pattern(wxRect(0, 0, 200, 150))), "");
  ExpectViewFits(200, 150);
  ExpectMainWindowBack();
}

TEST_F(CaptureCommand, ClickOnTheDesktopTakesTheRootWindow) {
  Target target({"--override", "300", "300", "200", "150"});
  ASSERT_TRUE(target.ok());
  Capture([&] { Xdotool("mousemove 1910 1070 click 1"); });
  ASSERT_EQ(doc()->m_image.width, 1920);
  ASSERT_EQ(doc()->m_image.height, 1080);
  // The screen as it was: the other program's window in its place.
  EXPECT_EQ(FirstDifference(Picture().GetSubImage(wxRect(300, 300, 200, 150)),
                            Pattern(wxRect(0, 0, 200, 150))),
            "");
  ExpectViewFits(1920, 1080);
  ExpectMainWindowBack();
}

TEST_F(CaptureCommand, ClickOnTheTitleBarTakesTheWholeWindowRaised) {
  Target framed({"--title", "framed", "500", "300", "400", "300"});
  ASSERT_TRUE(framed.ok());
  // Another window covers the lower part of the one to capture.
  Target cover({"--title", "cover", "700", "450", "400", "400"});
  ASSERT_TRUE(cover.ok());
  const wxRect client = RootRect(framed.top());
  const wxRect frame = RootRect(OutermostOf(framed.top()));
  ASSERT_TRUE(client.Intersects(RootRect(OutermostOf(cover.top()))));
  // The window manager's title bar lies above the program's window, inside its frame.
  ASSERT_GE(client.y - frame.y, 6);
  const int titleY = frame.y + (client.y - frame.y) / 2;
  Capture([&] { Xdotool("mousemove " + Point(client.x + client.width / 2, titleY) + " click 1"); });

  EXPECT_EQ(FirstDifference(Picture(), Pattern(wxRect(0, 0, 400, 300))), "");
  ExpectViewFits(400, 300);
  ExpectMainWindowBack();
}

TEST_F(CaptureCommand, ScreenHeldByAnotherProgramIsSaidAndTakesNothing) {
  testing_support::ScriptedMessageBoxes boxes;
  const wxImage before = Picture();
  {
    PointerGrab menu;
    ASSERT_TRUE(menu.ok());
    m_session->Command(ID_SCREEN_CAPTURE);
  }
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{pellum::CaptureMessage(pellum::CaptureFailure::ScreenBusy)});
  EXPECT_EQ(FirstDifference(Picture(), before), "");
  EXPECT_TRUE(main()->IsShown());
  EXPECT_TRUE(WaitFor([&] { return main()->IsActive(); }));
  EXPECT_EQ(Placement(), m_placement);
  EXPECT_FALSE(KeyboardGrabbedElsewhere());
}

class CaptureCommandCancelled : public CaptureCommand {
 protected:
  void SetUp() override {
    CaptureCommand::SetUp();
    if (HasFatalFailure()) return;
    m_first = std::make_unique<Target>(
        std::vector<std::string>{"--title", "first", "100", "500", "300", "200"});
    m_second = std::make_unique<Target>(
        std::vector<std::string>{"--title", "second", "600", "500", "300", "200"});
    ASSERT_TRUE(m_first->ok() && m_second->ok());
    m_before = Picture();
  }
  // The one of the two targets that does not have the focus.
  unsigned long Unfocused() const {
    return FocusOwner() == OutermostOf(m_first->top()) ? m_second->top() : m_first->top();
  }
  void ExpectNothingTaken() {
    EXPECT_EQ(FirstDifference(Picture(), m_before), "");
    ExpectViewFits(m_before.GetWidth(), m_before.GetHeight());
    ExpectMainWindowBack();
  }

  std::unique_ptr<Target> m_first, m_second;
  wxImage m_before;
};

TEST_F(CaptureCommandCancelled, RightClickTakesNothing) {
  Capture([&] { Xdotool("mousemove " + PointIn(RootRect(m_first->top())) + " click 3"); });
  ExpectNothingTaken();
}

TEST_F(CaptureCommandCancelled, EscapeThenAClickOnAnotherWindowTakesNothing) {
  bool pointerFree = false;
  Capture([&] {
    Xdotool("key Escape");
    pointerFree = WaitFor([] { return !PointerGrabbedElsewhere(); });
    Xdotool("mousemove " + PointIn(RootRect(Unfocused())) + " click 1");
  });
  EXPECT_TRUE(pointerFree);
  ExpectNothingTaken();
}

TEST_F(CaptureCommandCancelled, AnotherProgramTakingTheFocusTakesNothing) {
  Capture([&] {
    // The window manager hands the focus on from the hidden main window first.
    WaitFor([&] {
      return FocusOwner() == OutermostOf(m_first->top()) ||
             FocusOwner() == OutermostOf(m_second->top());
    });
    Xdotool("windowactivate " + std::to_string(Unfocused()));
  });
  ExpectNothingTaken();
}

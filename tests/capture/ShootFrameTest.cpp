// The capture overlay on its own: what each input does to it, driven by xdotool on the real
// screen while a window manager runs.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <functional>

#include "CaptureSupport.h"
#include "GuiTest.h"
#include "pellum/res/Cursors.h"
#include "pellum/res/Resource.h"
#include "pellum/view/ShootFrame.h"

using namespace capture_test;
using testing_support::WaitFor;

namespace {

// Runs the overlay modally; during runs inside its loop, once the overlay holds the screen. Should
// the overlay not end, Enter ends it after a while so that the test fails instead of hanging.
int RunOverlay(CShootFrame& overlay, const std::function<void()>& during) {
  bool ran = false;
  wxTheApp->CallAfter([&] {
    ran = true;
    during();
  });
  wxTimer watchdog;
  watchdog.Bind(wxEVT_TIMER, [](wxTimerEvent&) { Xdotool("key Return"); });
  watchdog.StartOnce(20000);
  const int result = overlay.DoModal();
  watchdog.Stop();
  if (!ran) testing_support::Flush();  // the overlay never ran: let the callback go now
  return result;
}

// A point well inside window, in screen coordinates.
std::string PointIn(unsigned long window) {
  const wxRect r = RootRect(window);
  return std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2);
}

// The black, white and see-through pixels of a cursor, and its hot spot, as one string.
std::string CursorShape(const wxImage& cursor) {
  std::string shape;
  for (int y = 0; y < cursor.GetHeight(); ++y) {
    for (int x = 0; x < cursor.GetWidth(); ++x) {
      const bool shown = cursor.HasAlpha() ? cursor.GetAlpha(x, y) >= 128 : true;
      shape += !shown ? ' ' : cursor.GetRed(x, y) < 128 ? '#' : '.';
    }
    shape += '\n';
  }
  return shape + "hot spot " + std::to_string(cursor.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_X)) +
         "," + std::to_string(cursor.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_Y));
}

}  // namespace

TEST(ShootFrame, ShowsTheTargetCursorWhileItHoldsThePointer) {
  CShootFrame overlay(nullptr);
  std::string shown;
  RunOverlay(overlay, [&] {
    shown = CursorShape(CurrentCursor());
    Xdotool("key Return");
  });
  EXPECT_EQ(shown, CursorShape(pellum::CursorImage(IDC_SHOOT)));
  EXPECT_NE(CursorShape(CurrentCursor()), shown);
}

TEST(ShootFrame, EndsAsEachInputSays) {
  struct Case {
    const char* what;
    const char* xdotool;
    int result;
    wxPoint point;
    bool clicked;
  } cases[] = {
      {"left click", "mousemove 640 410 click 1", wxID_OK, {640, 410}, true},
      {"left click in the corner", "mousemove 1919 1079 click 1", wxID_OK, {1919, 1079}, true},
      {"right click", "mousemove 640 410 click 3", wxID_CANCEL, {0, 0}, false},
      {"Enter", "key Return", wxID_OK, {0, 0}, false},
  };
  for (const Case& c : cases) {
    CShootFrame overlay(nullptr);
    bool heldPointer = false, heldKeyboard = false;
    const int result = RunOverlay(overlay, [&] {
      heldPointer = PointerGrabbedElsewhere();
      heldKeyboard = KeyboardGrabbedElsewhere();
      Xdotool(c.xdotool);
    });
    EXPECT_TRUE(heldPointer && heldKeyboard) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(overlay.m_ptClick, c.point) << c.what;
    EXPECT_EQ(overlay.m_bClicked, c.clicked) << c.what;
    // Nothing stays held once the overlay has ended.
    EXPECT_FALSE(PointerGrabbedElsewhere()) << c.what;
    EXPECT_FALSE(KeyboardGrabbedElsewhere()) << c.what;
  }
}

class ShootFrameFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_bManaged);
    ASSERT_TRUE(m_first.ok() && m_second.ok());
    // The window manager has given the focus to one of them; the other is the one to click.
    ASSERT_TRUE(WaitFor([&] {
      const unsigned long owner = FocusOwner();
      return owner == OutermostOf(m_first.top()) || owner == OutermostOf(m_second.top());
    }));
  }
  unsigned long Unfocused() const {
    return FocusOwner() == OutermostOf(m_first.top()) ? m_second.top() : m_first.top();
  }

  bool m_bManaged = EnsureWindowManager();
  Target m_first{{"--title", "first", "100", "100", "300", "200"}};
  Target m_second{{"--title", "second", "600", "100", "300", "200"}};
};

TEST_F(ShootFrameFocus, EscapeLetsThePointerGoAndTheNextClickEndsWithoutAPoint) {
  struct Case {
    const char* what;
    std::function<std::string()> where;
  } cases[] = {
      {"another window", [&] { return PointIn(Unfocused()); }},
      {"the window that has the focus", [&] { return PointIn(FocusOwner()); }},
      {"the desktop", [] { return std::string("1900 1060"); }},
  };
  for (const Case& c : cases) {
    CShootFrame overlay(nullptr);
    bool pointerFree = false, keyboardHeld = false;
    const int result = RunOverlay(overlay, [&] {
      Xdotool("key Escape");
      pointerFree = WaitFor([] { return !PointerGrabbedElsewhere(); });
      keyboardHeld = KeyboardGrabbedElsewhere();  // the overlay is still there
      Xdotool("mousemove " + c.where() + " click 1");
    });
    EXPECT_TRUE(pointerFree) << c.what;
    EXPECT_TRUE(keyboardHeld) << c.what;
    EXPECT_EQ(result, wxID_CANCEL) << c.what;
    EXPECT_FALSE(overlay.m_bClicked) << c.what;
    EXPECT_EQ(overlay.m_ptClick, wxPoint(0, 0)) << c.what;
    EXPECT_FALSE(KeyboardGrabbedElsewhere()) << c.what;
  }
}

TEST_F(ShootFrameFocus, AnotherProgramTakingTheFocusEndsIt) {
  CShootFrame overlay(nullptr);
  const int result =
      RunOverlay(overlay, [&] { Xdotool("windowfocus " + std::to_string(Unfocused())); });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_FALSE(overlay.m_bClicked);
  EXPECT_FALSE(PointerGrabbedElsewhere());
}

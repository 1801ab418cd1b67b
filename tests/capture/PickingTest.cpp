// The X side of the capture: the window under a point, its top-level window, raising it, and the
// picture the image library reads from the screen.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <iterator>

#include "CaptureSupport.h"
#include "GuiTest.h"
#include "TargetPattern.h"
#include "pellum/view/X11Screen.h"
#include "platform/marrowet/Marrowet.h"

using namespace capture_test;
using testing_support::WaitFor;

namespace {

wxImage Held(const Marrowet& image) { return image.Picture() ? *image.Picture() : wxImage(); }

}  // namespace

TEST(Picking, WindowFromPointFindsTheInnermostWindow) {
  Target target({"--override", "300", "200", "240", "160", "40", "30", "60", "50"});
  ASSERT_TRUE(target.ok());
  const unsigned long root = pellum::WindowFromPoint(wxPoint(1919, 1079));
  struct Case {
    const char* what;
    wxPoint point;
    unsigned long expected;
  } cases[] = {
      {"on the top-level window", {300 + 5, 200 + 5}, target.top()},
      {"on its child window", {300 + 40, 200 + 30}, target.child()},
      {"last pixel of the child", {300 + 99, 200 + 79}, target.child()},
      {"just past the child", {300 + 100, 200 + 80}, target.top()},
      {"left of the screen", {-1, 10}, 0},
      {"below the screen", {10, 1080}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pellum::WindowFromPoint(c.point), c.expected) << c.what;
  }
  // Where no window is, the system reports the root window, which is its own top-level window.
  EXPECT_NE(root, 0u);
  EXPECT_EQ(pellum::TopLevelWindowOf(root), root);
}

TEST(Picking, TopLevelOfAControlIsItsProgramsWindow) {
  ASSERT_TRUE(EnsureWindowManager());
  Target managed({"--title", "managed", "400", "300", "200", "150", "10", "10", "50", "40"});
  Target plain({"--override", "700", "300", "200", "150", "10", "10", "50", "40"});
  ASSERT_TRUE(managed.ok());
  ASSERT_TRUE(plain.ok());
  // Under the window manager the child of the root is its frame, not the program's window.
  EXPECT_NE(OutermostOf(managed.top()), managed.top());
  EXPECT_EQ(pellum::TopLevelWindowOf(managed.child()), managed.top());
  EXPECT_EQ(pellum::TopLevelWindowOf(managed.top()), managed.top());
  EXPECT_EQ(pellum::TopLevelWindowOf(plain.child()), plain.top());
  EXPECT_EQ(pellum::TopLevelWindowOf(0), 0u);
}

TEST(Picking, RaiseBringsTheTopLevelWindowUpWithoutMovingIt) {
  ASSERT_TRUE(EnsureWindowManager());
  Target lower({"--title", "lower", "100", "100", "300", "200"});
  ASSERT_TRUE(lower.ok());
  Target upper({"--title", "upper", "150", "150", "300", "200"});
  ASSERT_TRUE(upper.ok());
  auto above = [](unsigned long a, unsigned long b) {
    const std::vector<unsigned long> order = StackingOrder();
    const auto pa = std::find(order.begin(), order.end(), OutermostOf(a));
    const auto pb = std::find(order.begin(), order.end(), OutermostOf(b));
    return pa != order.end() && pb != order.end() && pa > pb;
  };
  ASSERT_TRUE(WaitFor([&] { return above(upper.top(), lower.top()); }));
  const wxRect before = RootRect(lower.top());

  pellum::RaiseWindow(pellum::TopLevelWindowOf(lower.top()));
  EXPECT_TRUE(WaitFor([&] { return above(lower.top(), upper.top()); }));
  EXPECT_EQ(RootRect(lower.top()), before);
}

TEST(MakeToWnd, TakesTheWindowPixelForPixel) {
  Target target({"--override", "250", "120", "320", "240", "200", "150", "100", "80"});
  ASSERT_TRUE(target.ok());
  Marrowet image;
  image.MakeToWnd(target.top());
  wxImage expected = Pattern(wxRect(0, 0, 320, 240));
  expected.SetRGB(wxRect(200, 150, 100, 80), 0x20, 0x80, 0xff);
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 240);
  EXPECT_NE(image.image, 0u);
  EXPECT_EQ(FirstDifference(Held(image), expected), "");
  // The same as ImageMagick reads from the window itself.
  EXPECT_EQ(FirstDifference(Held(image), ImportWindow(target.top())), "");

  image.MakeToWnd(target.child());
  EXPECT_EQ(FirstDifference(Held(image), Solid(100, 80, capture_target::kChildRgb)), "");
}

TEST(MakeToWnd, WindowReachingOffTheScreenGivesItsVisiblePart) {
  struct Case {
    const char* what;
    int x, y;
    wxRect visible;  // in the window's coordinates
  } cases[] = {
      {"left of and above the screen", -50, -30, wxRect(50, 30, 150, 120)},
      {"right of and below the screen", 1820, 1000, wxRect(0, 0, 100, 80)},
  };
  for (const Case& c : cases) {
    Target target({"--override", std::to_string(c.x), std::to_string(c.y), "200", "150"});
    ASSERT_TRUE(target.ok()) << c.what;
    Marrowet image;
    image.MakeToWnd(target.top());
    EXPECT_EQ(FirstDifference(Held(image), Pattern(c.visible)), "") << c.what;
  }
}

TEST(MakeToWnd, PreviousPictureStaysWhenNothingCanBeRead) {
  unsigned long gone = 0;
  {
    Target target({"--override", "100", "100", "50", "40"});
    ASSERT_TRUE(target.ok());
    gone = target.top();
  }
  struct Case {
    const char* what;
    unsigned long window;
  } cases[] = {{"a window that went away", gone}, {"no window", 0}};
  for (const Case& c : cases) {
    Marrowet image;
    image.SetPicture(Solid(10, 10, 0x123456));
    ASSERT_NE(image.image, 0u);
    const std::uintptr_t before = image.image;
    image.MakeToWnd(c.window);
    EXPECT_EQ(image.width, 10) << c.what;
    EXPECT_EQ(image.height, 10) << c.what;
    EXPECT_EQ(image.image, before) << c.what;
    EXPECT_EQ(FirstDifference(Held(image), Solid(10, 10, 0x123456)), "") << c.what;
  }
}

// Windows of one size taken one after the other: each picture is that window's, and a picture
// held elsewhere too (as one put on the clipboard) is never written over by a later capture,
// though the captures in between lend their pixels to the next.
TEST(MakeToWnd, TakingWindowsOfOneSizeInTurnKeepsEachPictureWhole) {
  Target plain({"--override", "100", "100", "320", "240"});
  Target withChild({"--override", "500", "100", "320", "240", "200", "150", "100", "80"});
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(withChild.ok());
  const wxImage plainPixels = Pattern(wxRect(0, 0, 320, 240));
  wxImage childPixels = plainPixels.Copy();
  childPixels.SetRGB(wxRect(200, 150, 100, 80), 0x20, 0x80, 0xff);

  Marrowet image;
  image.MakeToWnd(plain.top());
  const wxImage shared = Held(image);  // shares the picture's pixels
  ASSERT_EQ(FirstDifference(shared, plainPixels), "");
  const bool takesChild[] = {true, true, false, true, false, false};
  for (size_t i = 0; i < std::size(takesChild); ++i) {
    const std::uintptr_t before = image.image;
    image.MakeToWnd(takesChild[i] ? withChild.top() : plain.top());
    EXPECT_NE(image.image, before) << "capture " << i;
    EXPECT_EQ(FirstDifference(Held(image), takesChild[i] ? childPixels : plainPixels), "")
        << "capture " << i;
    EXPECT_EQ(FirstDifference(shared, plainPixels), "") << "written over by capture " << i;
  }

  // A window that cannot be read leaves the last capture as it was.
  const std::uintptr_t last = image.image;
  image.MakeToWnd(0x7fffffff);
  EXPECT_EQ(image.image, last);
  EXPECT_EQ(FirstDifference(Held(image), plainPixels), "");
}

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/bitmap.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/print.h>
#include <wx/scrolwin.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "PellumSession.h"
#include "ScreenGrab.h"
#include "TestSupport.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/res/Resource.h"
#include "pellum/view/PdfPrint.h"
#include "pellum/view/PellumView.h"
#include "platform/marrowet/ClipboardPicture.h"
#include "platform/tool/Tools.h"

using pellum::SelectRect;
using testing_support::CommandOutput;
using testing_support::SamePixels;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

extern char** environ;

namespace {

// Every pixel differs from its neighbours and from grey 180, so a shifted or cut picture shows.
wxImage Pattern(int w, int h) {
  wxImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      img.SetRGB(x, y, (x * 37 + y * 3) % 200, (y * 53 + x) % 256, (x * y * 7 + 11) % 256);
    }
  }
  return img;
}

std::string RectText(const SelectRect& rc) {
  return "(" + std::to_string(rc.left) + "," + std::to_string(rc.top) + "," +
         std::to_string(rc.right) + "," + std::to_string(rc.bottom) + ")";
}

// The same cursor object: the view hands out one object per cursor.
bool SameCursor(const wxCursor& a, const wxCursor& b) { return a.IsOk() && a.IsSameAs(b); }

bool SameRect(const SelectRect& a, const SelectRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A program running beside the test until the object ends.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
  }
  ~ChildProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  bool started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

class PellumViewTest : public testing::Test {
 protected:
  PellumViewTest() : m_cwd(m_settings.dir().path()) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  }

  std::string Path(const std::string& leaf) const { return (m_settings.dir() / leaf).string(); }

  // Starts the program, with the picture opened when one is given, shown and painted.
  void Start(const wxImage* picture = nullptr) {
    std::vector<std::string> args;
    if (picture) {
      ASSERT_TRUE(picture->SaveFile(wxString::FromUTF8(Path("start.png")), wxBITMAP_TYPE_PNG));
      args.push_back("start.png");  // in the working folder: a leading "/" would be a switch
    }
    PointerAway();
    m_session = std::make_unique<PellumSession>(args);
    ASSERT_TRUE(m_session->started());
    m_pView = wxDynamicCast(m_session->docManager()->GetAnyUsableView(), CPellumView);
    ASSERT_NE(m_pView, nullptr);
    ASSERT_TRUE(WaitFor([&] { return m_session->frame()->IsShownOnScreen(); }));
    m_session->frame()->Raise();
    Settle();
  }

  void TearDown() override {
    PointerAway();
    m_pView = nullptr;
    m_session.reset();
  }

  // GTK loses track of the pointer when a window closes under it, and the next window then gets
  // a single motion event only: each session starts and ends with the pointer off its windows.
  void PointerAway() {
    bool down = false;
    testing_support::PointerPosition(&down);
    if (down) m_mouse.MouseUp();  // a failed test may leave it down
    const wxPoint away(testing_support::ScreenSize().x - 5, testing_support::ScreenSize().y - 5);
    testing_support::WarpPointer(away);
    WaitFor([&] { return testing_support::PointerPosition() == away; });
    testing_support::Flush();
  }

  wxScrolledWindow* Canvas() const { return m_pView->GetCanvas(); }
  Marrowet& Image() const { return m_session->doc()->m_image; }

  // Pending paints done.
  void Settle() {
    testing_support::Flush();
    Canvas()->Update();
    testing_support::Flush();
  }

  // Puts the selection in place and repaints, as if the user had drawn it.
  void Select(const SelectRect& rc) {
    m_pView->m_rcSelect = rc;
    Canvas()->Refresh();
    Settle();
  }

  wxPoint Screen(int x, int y) const { return Canvas()->ClientToScreen(wxPoint(x, y)); }

  // Real pointer events through the X server; each waits for the view to reach the mode.
  // Moves the pointer to the client point and waits until the view has seen it there. Under
  // Xvfb, GTK now and then delivers no motion for a move of the test's pointer: the move is then
  // made again by way of a neighbouring pixel, so that the last event is always at the point.
  bool PointerTo(int x, int y, const std::function<bool()>& reached) {
    const wxPoint target = Screen(x, y);
    m_mouse.MouseMove(target);
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (WaitFor(reached, std::chrono::milliseconds(1000))) return true;
      m_mouse.MouseMove(target + wxPoint(1, 1));
      m_mouse.MouseMove(target);
    }
    return false;
  }
  testing::AssertionResult MoveTo(int x, int y, int mode) {
    if (PointerTo(x, y, [&] { return m_pView->m_nMouseMode == mode; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "mode " << m_pView->m_nMouseMode << " at " << x << ","
                                       << y << " with " << RectText(m_pView->m_rcSelect);
  }
  bool Down(int mode) {
    m_mouse.MouseDown();
    return WaitFor([&] { return m_pView->m_nMouseMode == mode; });
  }
  bool Up() {
    m_mouse.MouseUp();
    return WaitFor([&] { return m_pView->m_nMouseMode == pellum::kModeAway; });
  }
  bool MoveUntil(int x, int y, const SelectRect& rc) {
    return PointerTo(x, y, [&] { return SameRect(m_pView->m_rcSelect, rc); });
  }

  struct ScreenCheck {
    bool grabbed = false;
    int offFrame = 0;  // pixels off the frame that differ from the picture
    int wrong = 0;     // frame pixels neither the picture nor its inversion
    int inverted = 0;
    int invertedSides[4] = {0, 0, 0, 0};  // top, right, bottom, left
    bool Ok(bool framed) const {
      if (!grabbed || offFrame != 0 || wrong != 0) return false;
      if (!framed) return inverted == 0;
      return invertedSides[0] > 0 && invertedSides[1] > 0 && invertedSides[2] > 0 &&
             invertedSides[3] > 0;
    }
  };

  // Compares the client area's top-left w x h pixels as the screen shows them with the picture
  // on grey, scrolled as the view is, and, when frame is given, the inverting frame along that
  // rectangle's outermost pixels.
  ScreenCheck CheckScreen(const wxImage& picture, const SelectRect* frame, int w, int h) {
    ScreenCheck check;
    const wxPoint scroll = m_pView->GetScrollPosition();
    const wxImage shown = testing_support::GrabScreen(wxRect(Screen(0, 0), wxSize(w, h)));
    if (!shown.IsOk()) return check;
    check.grabbed = true;
    const SelectRect f = frame ? pellum::Normalized(*frame) : SelectRect{0, 0, 0, 0};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int px = x + scroll.x, py = y + scroll.y;  // the picture point shown there
        const bool inPicture = px < picture.GetWidth() && py < picture.GetHeight();
        const unsigned char base[3] = {
            inPicture ? picture.GetRed(px, py) : static_cast<unsigned char>(180),
            inPicture ? picture.GetGreen(px, py) : static_cast<unsigned char>(180),
            inPicture ? picture.GetBlue(px, py) : static_cast<unsigned char>(180)};
        const unsigned char got[3] = {shown.GetRed(x, y), shown.GetGreen(x, y),
                                      shown.GetBlue(x, y)};
        const bool same = got[0] == base[0] && got[1] == base[1] && got[2] == base[2];
        const bool inv =
            got[0] == 255 - base[0] && got[1] == 255 - base[1] && got[2] == 255 - base[2];
        const bool inX = f.left <= px && px < f.right, inY = f.top <= py && py < f.bottom;
        const bool onFrame = frame && f.right > f.left && f.bottom > f.top &&
                             ((inY && (px == f.left || px == f.right - 1)) ||
                              (inX && (py == f.top || py == f.bottom - 1)));
        if (onFrame && inv && !same) {
          ++check.inverted;
          if (py == f.top) ++check.invertedSides[0];
          if (px == f.right - 1) ++check.invertedSides[1];
          if (py == f.bottom - 1) ++check.invertedSides[2];
          if (px == f.left) ++check.invertedSides[3];
        } else if (!same) {
          onFrame ? ++check.wrong : ++check.offFrame;
        }
      }
    }
    return check;
  }

  // The screen must come to show the picture and frame (CheckScreen) once pending paints are
  // done; GTK paints on its frame clock, so the screen is read until it does or time is up.
  void ExpectScreen(const wxImage& picture, const SelectRect* frame, int w = 0, int h = 0) {
    if (w == 0) w = picture.GetWidth() + 20;
    if (h == 0) h = picture.GetHeight() + 20;
    ScreenCheck check;
    WaitFor([&] {
      Settle();
      check = CheckScreen(picture, frame, w, h);
      return check.Ok(frame != nullptr);
    });
    ASSERT_TRUE(check.grabbed);
    EXPECT_EQ(check.offFrame, 0) << "pixels off the frame that differ from the picture";
    EXPECT_EQ(check.wrong, 0) << "frame pixels neither the picture nor its inversion";
    if (frame) {
      for (int side = 0; side < 4; ++side) {
        EXPECT_GT(check.invertedSides[side], 0)
            << "side " << side << " of " << RectText(pellum::Normalized(*frame));
      }
    } else {
      EXPECT_EQ(check.inverted, 0);
    }
  }

  TestSettings m_settings;
  ScopedCwd m_cwd;
  std::unique_ptr<PellumSession> m_session;
  CPellumView* m_pView = nullptr;
  wxUIActionSimulator m_mouse;
};

TEST_F(PellumViewTest, BeforeAnyPictureTheTopLeftCornerIsWithinNinePixels) {
  Start();
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(100, 100));
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, {0, 0, 0, 0}));
  ASSERT_TRUE(MoveTo(60, 60, pellum::kModeAway));
  ASSERT_TRUE(MoveTo(9, 9, 211));
  EXPECT_TRUE(SameCursor(Canvas()->GetCursor(), CPellumView::CursorForMode(211)));
  ASSERT_TRUE(MoveTo(10, 0, pellum::kModeAway));
  EXPECT_TRUE(SameCursor(Canvas()->GetCursor(), CPellumView::CursorForMode(pellum::kModeAway)));
  EXPECT_FALSE(m_session->IsEnabled(ID_EDIT_COPY));
  EXPECT_FALSE(m_session->IsEnabled(ID_TRIMMING));
}

TEST_F(PellumViewTest, OpenedPictureIsShownOnGreyWithTheWholeSelectionFramed) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(240, 160));
  const SelectRect whole{0, 0, 240, 160};
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, whole)) << RectText(m_pView->m_rcSelect);
  ExpectScreen(picture, &whole);
  // A repaint of part of the view draws the same: the frame is not inverted twice there.
  Canvas()->RefreshRect(wxRect(100, 0, 200, 100));
  ExpectScreen(picture, &whole);
}

TEST_F(PellumViewTest, NewSelectionDraggedUpLeftIsInvertedUntilReleaseThenNormalised) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  int paints = 0;
  Canvas()->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
    ++paints;
    event.Skip();
  });
  Settle();
  const int paintsBefore = paints;
  m_session->Command(ID_EDIT_CLEAR);
  ExpectScreen(picture, nullptr);
  EXPECT_EQ(paints, paintsBefore) << "the frame goes at once, without a repaint";
  Canvas()->Refresh();
  ASSERT_TRUE(WaitFor([&] { return paints > paintsBefore; })) << "repaints are counted";
  ExpectScreen(picture, nullptr);

  ASSERT_TRUE(MoveTo(5, 5, 211));
  ASSERT_TRUE(MoveTo(120, 110, pellum::kModeAway));
  ASSERT_TRUE(Down(252));
  EXPECT_TRUE(Canvas()->HasCapture());
  EXPECT_TRUE(SameCursor(Canvas()->GetCursor(), CPellumView::CursorForMode(pellum::kModeAway)))
      << "a new selection keeps the cross";
  ASSERT_TRUE(MoveUntil(60, 50, {120, 110, 60, 50}));
  const SelectRect dragging{60, 50, 120, 110};
  ExpectScreen(picture, &dragging);
  ASSERT_TRUE(Up());
  EXPECT_FALSE(Canvas()->HasCapture());
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, dragging)) << RectText(m_pView->m_rcSelect);
  ExpectScreen(picture, &dragging);
}

TEST_F(PellumViewTest, DraggingInsideMovesTheSelectionWithTheHands) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  Select({40, 30, 120, 100});
  ASSERT_TRUE(MoveTo(80, 60, pellum::kModeInside));
  EXPECT_TRUE(SameCursor(Canvas()->GetCursor(), m_session->app().m_hCurHand));
  ASSERT_TRUE(Down(pellum::kModeMove));
  EXPECT_TRUE(SameCursor(Canvas()->GetCursor(), m_session->app().m_hCurGrab));
  EXPECT_TRUE(Canvas()->HasCapture());
  ASSERT_TRUE(MoveUntil(95, 50, {55, 20, 135, 90}));
  // Past the picture's edge: nothing clamps the selection.
  ASSERT_TRUE(MoveUntil(250, 50, {210, 20, 290, 90}));
  ASSERT_TRUE(Up());
  const SelectRect moved{210, 20, 290, 90};
  ExpectScreen(picture, &moved, 320, 200);
}

struct HandleCase {
  const char* name;
  wxPoint at;  // client point resting on the handle
  int resting;
  wxStockCursor cursor;
  wxPoint to;          // where it is dragged
  SelectRect dragged;  // while the button is down
  SelectRect after;    // normalised on release
};

TEST_F(PellumViewTest, CornersAndEdgesResizeWithTheirCursors) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  const SelectRect start{60, 40, 160, 120};
  const std::vector<HandleCase> cases = {
      {"top-left",
       {62, 43},
       211,
       wxCURSOR_SIZENWSE,
       {50, 30},
       {50, 30, 160, 120},
       {50, 30, 160, 120}},
      {"top", {110, 38}, 221, wxCURSOR_SIZENS, {110, 20}, {60, 20, 160, 120}, {60, 20, 160, 120}},
      {"top-right",
       {165, 35},
       231,
       wxCURSOR_SIZENESW,
       {170, 45},
       {60, 45, 170, 120},
       {60, 45, 170, 120}},
      {"right", {158, 80}, 241, wxCURSOR_SIZEWE, {190, 80}, {60, 40, 190, 120}, {60, 40, 190, 120}},
      {"bottom-right",
       {160, 120},
       251,
       wxCURSOR_SIZENWSE,
       {150, 130},
       {60, 40, 150, 130},
       {60, 40, 150, 130}},
      {"bottom",
       {100, 125},
       261,
       wxCURSOR_SIZENS,
       {100, 140},
       {60, 40, 160, 140},
       {60, 40, 160, 140}},
      {"bottom-left",
       {55, 118},
       271,
       wxCURSOR_SIZENESW,
       {70, 100},
       {70, 40, 160, 100},
       {70, 40, 160, 100}},
      {"left, on the side line",
       {60, 80},
       281,
       wxCURSOR_SIZEWE,
       {30, 80},
       {30, 40, 160, 120},
       {30, 40, 160, 120}},
      // Pressed a little away from the last press, which a second press there would double.
      {"left dragged past the right side",
       {59, 100},
       281,
       wxCURSOR_SIZEWE,
       {200, 100},
       {200, 40, 160, 120},
       {160, 40, 200, 120}},
  };
  for (const HandleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Select(start);
    ASSERT_TRUE(MoveTo(300, 200, pellum::kModeAway));
    ASSERT_TRUE(MoveTo(c.at.x, c.at.y, c.resting));
    EXPECT_TRUE(SameCursor(Canvas()->GetCursor(), CPellumView::CursorForMode(c.resting)));
    ASSERT_TRUE(Down(c.resting + 1));
    EXPECT_TRUE(Canvas()->HasCapture());
    ASSERT_TRUE(MoveUntil(c.to.x, c.to.y, c.dragged));
    ASSERT_TRUE(Up());
    EXPECT_TRUE(SameRect(m_pView->m_rcSelect, c.after)) << RectText(m_pView->m_rcSelect);
    ExpectScreen(picture, &c.after);
  }
  // Each sizing cursor is the system's own of its direction.
  for (const auto& [mode, stock] :
       std::vector<std::pair<int, wxStockCursor>>{{211, wxCURSOR_SIZENWSE},
                                                  {251, wxCURSOR_SIZENWSE},
                                                  {231, wxCURSOR_SIZENESW},
                                                  {271, wxCURSOR_SIZENESW},
                                                  {221, wxCURSOR_SIZENS},
                                                  {261, wxCURSOR_SIZENS},
                                                  {241, wxCURSOR_SIZEWE},
                                                  {281, wxCURSOR_SIZEWE}}) {
    EXPECT_TRUE(CPellumView::CursorForMode(mode).IsOk()) << mode;
    for (const auto& [other, otherStock] :
         std::vector<std::pair<int, wxStockCursor>>{{211, wxCURSOR_SIZENWSE},
                                                    {231, wxCURSOR_SIZENESW},
                                                    {221, wxCURSOR_SIZENS},
                                                    {241, wxCURSOR_SIZEWE}}) {
      EXPECT_EQ(SameCursor(CPellumView::CursorForMode(mode), CPellumView::CursorForMode(other)),
                stock == otherStock)
          << mode << " vs " << other;
    }
  }
}

TEST_F(PellumViewTest, SmallSelectionDraggedInsideMovesItsTopLeftCorner) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  Select({100, 100, 108, 108});
  ASSERT_TRUE(MoveTo(0, 0, pellum::kModeAway));
  ASSERT_TRUE(MoveTo(104, 104, 211));
  ASSERT_TRUE(Down(212));
  ASSERT_TRUE(MoveUntil(90, 95, {90, 95, 108, 108}));
  ASSERT_TRUE(Up());
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, {90, 95, 108, 108})) << RectText(m_pView->m_rcSelect);
}

TEST_F(PellumViewTest, DoubleClickSelectsTheWholePicture) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  Select({10, 10, 50, 50});
  ASSERT_TRUE(MoveTo(180, 140, pellum::kModeAway));
  m_mouse.MouseDblClick();
  ASSERT_TRUE(WaitFor([&] {
    return SameRect(m_pView->m_rcSelect, {0, 0, 240, 160});
  })) << RectText(m_pView->m_rcSelect);
  ASSERT_TRUE(WaitFor([&] { return m_pView->m_nMouseMode == pellum::kModeAway; }));
  EXPECT_FALSE(Canvas()->HasCapture());
  const SelectRect whole{0, 0, 240, 160};
  ExpectScreen(picture, &whole);
}

TEST_F(PellumViewTest, ScrolledViewTakesPicturePointsThroughTheScrollPosition) {
  const wxImage picture = Pattern(2000, 1500);
  Start(&picture);
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(2000, 1500));
  m_session->Command(ID_EDIT_CLEAR);
  Canvas()->Scroll(15, 20);  // in scroll units
  Settle();
  const wxPoint scroll = m_pView->GetScrollPosition();
  ASSERT_GT(scroll.x, 0);
  ASSERT_GT(scroll.y, 0);
  // Resting tests and drags see picture points: client point + scroll position.
  ASSERT_TRUE(MoveTo(200, 150, pellum::kModeAway));
  ASSERT_TRUE(Down(252));
  const SelectRect drawn{scroll.x + 200, scroll.y + 150, scroll.x + 330, scroll.y + 250};
  ASSERT_TRUE(MoveUntil(330, 250, drawn));
  ASSERT_TRUE(Up());
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, drawn)) << RectText(m_pView->m_rcSelect);
  ExpectScreen(picture, &drawn, 400, 300);
  ASSERT_TRUE(MoveTo(200 + 50, 150 + 50, pellum::kModeInside));
  ASSERT_TRUE(MoveTo(330, 200, 241));
  // The frame is the same after a repaint of the scrolled view.
  Canvas()->Refresh();
  ExpectScreen(picture, &drawn, 400, 300);
}

TEST_F(PellumViewTest, CopyPutsTheClampedSelectionOnTheClipboardForOtherPrograms) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  Select({200, 120, 300, 260});  // moved partly beyond the picture
  ASSERT_TRUE(m_session->IsEnabled(ID_EDIT_COPY));
  m_session->Command(ID_EDIT_COPY);

  // Another program pastes while this one keeps running its event loop.
  TempDir dir;
  EXPECT_TRUE(SamePixels(testing_support::PasteWithXclip(dir.path().string()),
                         picture.GetSubImage(wxRect(200, 120, 40, 40))));

  // Outside the picture, or without area once clamped: copy and trimming are disabled.
  for (const SelectRect& rc : std::vector<SelectRect>{
           {250, 10, 300, 50}, {10, -40, 50, -5}, {20, 20, 20, 90}, {0, 0, 0, 0}}) {
    Select(rc);
    EXPECT_FALSE(m_session->IsEnabled(ID_EDIT_COPY)) << RectText(rc);
    EXPECT_FALSE(m_session->IsEnabled(ID_TRIMMING)) << RectText(rc);
  }
}

TEST_F(PellumViewTest, TrimmingTakesTheSelectionUnclampedAndRefits) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  Select({200, 120, 300, 260});
  ASSERT_TRUE(m_session->IsEnabled(ID_TRIMMING));
  m_session->Command(ID_TRIMMING);
  // The library keeps the part the selection shares with the picture.
  const wxImage part = picture.GetSubImage(wxRect(200, 120, 40, 40));
  ASSERT_NE(Image().Picture(), nullptr);
  EXPECT_TRUE(SamePixels(*Image().Picture(), part));
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(40, 40));
  const SelectRect whole{0, 0, 40, 40};
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, whole)) << RectText(m_pView->m_rcSelect);
  ExpectScreen(part, &whole);
}

TEST_F(PellumViewTest, PastesAPngThatAnotherProgramOffers) {
  Start();
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(100, 100));
  const wxImage offered = Pattern(70, 50);
  ASSERT_TRUE(offered.SaveFile(wxString::FromUTF8(Path("offered.png")), wxBITMAP_TYPE_PNG));
  marrowet::WithdrawFromClipboard();  // nothing of this program's own stays on offer
  ASSERT_TRUE(WaitFor([&] { return !m_session->IsEnabled(ID_EDIT_PASTE); }));
  ChildProcess xclip(
      {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", Path("offered.png")});
  ASSERT_TRUE(xclip.started());
  ASSERT_TRUE(WaitFor([&] { return m_session->IsEnabled(ID_EDIT_PASTE); }));
  m_session->Command(ID_EDIT_PASTE);
  ASSERT_NE(Image().Picture(), nullptr);
  EXPECT_TRUE(SamePixels(*Image().Picture(), offered));
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(70, 50));
  const SelectRect whole{0, 0, 70, 50};
  EXPECT_TRUE(SameRect(m_pView->m_rcSelect, whole));
  ExpectScreen(offered, &whole);
}

struct PasteCase {
  const char* type;     // what the other program offers
  const char* file;     // the file it offers, or the picture file a copied-files list names
  const char* convert;  // ImageMagick's output spec for the picture, in the folder
  bool exact;           // lossless: the very pixels; JPEG: what ImageMagick reads from it
};

// The percent-encoded form of a path as file managers put it into a URI.
std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

// The largest difference of one sample between two pictures of the same size; 256 otherwise.
int LargestDifference(const wxImage& a, const wxImage& b) {
  if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return 256;
  int largest = 0;
  const size_t n = static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3;
  for (size_t i = 0; i < n; ++i)
    largest = std::max(largest, std::abs(a.GetData()[i] - b.GetData()[i]));
  return largest;
}

TEST_F(PellumViewTest, PastesEveryPictureTypeOtherProgramsOffer) {
  const std::vector<PasteCase> cases = {
      {"image/png", "offered.png", "offered.png", true},
      {"image/bmp", "offered.bmp", "BMP3:offered.bmp", true},
      {"image/bmp", "offered.bmp", "offered.bmp", true},  // ImageMagick's own (V5 header)
      {"image/tiff", "offered.tif", "-compress lzw offered.tif", true},
      {"image/jpeg", "offered.jpg", "-quality 92 offered.jpg", false},
      // A file copied in a file manager: its name, in a folder whose name needs escaping.
      {"text/uri-list", "写真 フォルダ/見本 1.tif", "'写真 フォルダ/見本 1.tif'", true},
      {"x-special/gnome-copied-files", "写真 フォルダ/見本 1.tif", "'写真 フォルダ/見本 1.tif'",
       true},
  };
  Start();
  std::filesystem::create_directories(Path("写真 フォルダ"));
  const wxImage picture = Pattern(70, 50);
  ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(Path("source.png")), wxBITMAP_TYPE_PNG));
  int round = 0;
  for (const PasteCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.convert);
    ++round;
    const std::string converted = std::string("convert source.png ") + c.convert;
    ASSERT_EQ(
        std::system(("cd '" + m_settings.dir().path().string() + "' && " + converted).c_str()), 0);
    wxImage expected = picture;
    if (!c.exact) {
      ASSERT_EQ(std::system(("cd '" + m_settings.dir().path().string() + "' && convert '" + c.file +
                             "' expected.png")
                                .c_str()),
                0);
      ASSERT_TRUE(expected.LoadFile(wxString::FromUTF8(Path("expected.png")), wxBITMAP_TYPE_PNG));
    }
    // What the other program offers: the picture's bytes, or the list naming its file.
    std::string offered = Path(c.file);
    const std::string type = c.type;
    if (type == "text/uri-list" || type == "x-special/gnome-copied-files") {
      const std::string list = (type == "text/uri-list" ? "# copied\r\n" : "copy\n") +
                               FileUri(Path(c.file)) + (type == "text/uri-list" ? "\r\n" : "");
      offered = Path("offered.list");
      FILE* f = std::fopen(offered.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(list.data(), 1, list.size(), f);
      std::fclose(f);
    }
    // Each round starts from a different picture, so a paste that did nothing shows.
    const wxImage before = Pattern(20 + round, 30);
    Image().SetPicture(before);
    m_pView->RefreshImage();
    // The round before pasted a picture saved nowhere: dropped, as no one answers the question.
    m_session->doc()->Modify(false);
    marrowet::WithdrawFromClipboard();
    ASSERT_TRUE(WaitFor([&] { return !m_session->IsEnabled(ID_EDIT_PASTE); }));
    {
      ChildProcess xclip(
          {"xclip", "-quiet", "-selection", "clipboard", "-t", c.type, "-i", offered});
      ASSERT_TRUE(xclip.started());
      ASSERT_TRUE(WaitFor([&] { return m_session->IsEnabled(ID_EDIT_PASTE); }));
      m_session->Command(ID_EDIT_PASTE);
    }
    ASSERT_NE(Image().Picture(), nullptr);
    if (c.exact) {
      EXPECT_TRUE(SamePixels(*Image().Picture(), expected));
    } else {
      EXPECT_LE(LargestDifference(*Image().Picture(), expected), 3);
    }
    EXPECT_EQ(m_pView->GetTotalSize(), wxSize(70, 50));
    const SelectRect whole{0, 0, 70, 50};
    EXPECT_TRUE(SameRect(m_pView->m_rcSelect, whole));
  }
}

TEST_F(PellumViewTest, PasteLeavesThePictureWhenTheClipboardHoldsNoReadablePicture) {
  Start();
  const wxImage before = Pattern(40, 30);
  Image().SetPicture(before);
  m_pView->RefreshImage();
  // Bytes that claim to be a picture, and a copied file that is no picture.
  ASSERT_TRUE(std::ofstream(Path("broken.png")) << "not a picture");
  ASSERT_TRUE(std::ofstream(Path("notes.list")) << FileUri(Path("broken.png")) << "\r\n");
  for (const auto& [type, file] : std::vector<std::pair<std::string, std::string>>{
           {"image/png", "broken.png"}, {"text/uri-list", "notes.list"}}) {
    SCOPED_TRACE(type);
    marrowet::WithdrawFromClipboard();
    ASSERT_TRUE(WaitFor([&] { return !m_session->IsEnabled(ID_EDIT_PASTE); }));
    ChildProcess xclip(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", Path(file)});
    ASSERT_TRUE(xclip.started());
    ASSERT_TRUE(WaitFor([&] { return m_session->IsEnabled(ID_EDIT_PASTE); }));
    m_session->Command(ID_EDIT_PASTE);
    ASSERT_NE(Image().Picture(), nullptr);
    EXPECT_TRUE(SamePixels(*Image().Picture(), before));
  }
}

TEST_F(PellumViewTest, PasteIsDisabledWithoutABitmapOnTheClipboard) {
  Start();
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxTextDataObject("text only"));
  wxTheClipboard->Close();
  ASSERT_TRUE(WaitFor([&] { return !m_session->IsEnabled(ID_EDIT_PASTE); }));
  m_session->Command(ID_EDIT_PASTE);
  EXPECT_EQ(Image().image, 0u);
  EXPECT_EQ(m_pView->GetTotalSize(), wxSize(100, 100));
}

struct PrintCase {
  wxSize picture;
  double scale;  // expected print scale on A4 in screen pixels
};

int PdfPages(const std::string& pdf) {
  const std::string info = CommandOutput("pdfinfo '" + pdf + "' 2>/dev/null");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

TEST_F(PellumViewTest, PrintsOnePageWithThePictureAloneAtThePrintScale) {
  // A4 at 72 points per inch is 595 x 842; in screen pixels of 96 per inch 793 x 1122.
  const std::vector<PrintCase> cases = {
      {{240, 160}, 1.0},             // small: printed at its screen size, not blown up
      {{1600, 400}, 793.0 / 1600},   // wide: fitted to the page's width
      {{300, 2400}, 1122.0 / 2400},  // tall: fitted to the page's height
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.picture.x) + "x" + std::to_string(c.picture.y));
    const wxImage picture = Pattern(c.picture.x, c.picture.y);
    Start(&picture);
    const std::string pdf = Path("print.pdf");
    std::unique_ptr<wxPrintout> printout(m_pView->OnCreatePrintout());
    ASSERT_TRUE(pellum::PrintToPdf(*printout, pdf));
    EXPECT_EQ(PdfPages(pdf), 1);
    // One image, the picture alone, at the print scale.
    const std::string list = CommandOutput("pdfimages -list '" + pdf + "' 2>/dev/null");
    int images = 0, w = 0, h = 0;
    size_t pos = list.find('\n', list.find("-----"));
    while (pos != std::string::npos && pos + 1 < list.size()) {
      int page = 0, num = 0;
      char type[32];
      if (std::sscanf(list.c_str() + pos + 1, "%d %d %31s %d %d", &page, &num, type, &w, &h) == 5) {
        ++images;
      }
      pos = list.find('\n', pos + 1);
    }
    EXPECT_EQ(images, 1) << list;
    EXPECT_NEAR(w, c.picture.x * c.scale, 2.0) << list;
    EXPECT_NEAR(h, c.picture.y * c.scale, 2.0) << list;
    m_session.reset();
  }
}

TEST_F(PellumViewTest, PrintPreviewHasOnePage) {
  const wxImage picture = Pattern(240, 160);
  Start(&picture);
  wxPrintPreview preview(m_pView->OnCreatePrintout(), m_pView->OnCreatePrintout());
  ASSERT_TRUE(preview.IsOk());
  EXPECT_EQ(preview.GetMinPage(), 1);
  EXPECT_EQ(preview.GetMaxPage(), 1);
}

TEST(PellumFrameDrawing, DrawingTheFrameTwiceRestoresThePixelsAndItLiesOnTheScaledRectangle) {
  const wxImage picture = Pattern(120, 90);
  struct Case {
    CToolsRect rc;
    double scale;
    wxPoint offset;
    wxRect framed;  // device pixels whose outermost ring is the frame
  };
  const std::vector<Case> cases = {
      {{5, 6, 40, 30}, 1.0, {0, 0}, wxRect(5, 6, 35, 24)},
      {{5, 6, 40, 30}, 2.0, {3, 4}, wxRect(7, 8, 70, 48)},
      {{40, 30, 5, 6}, 1.0, {0, 0}, wxRect(5, 6, 35, 24)},  // inverted: the same frame
  };
  for (const Case& c : cases) {
    wxBitmap bitmap(picture);
    wxImage once, twice;
    {
      wxMemoryDC dc(bitmap);
      CTools::Rect_Make(dc, c.rc, c.scale, c.offset, 1, 0, 2, 1);
      dc.SelectObject(wxNullBitmap);
      once = bitmap.ConvertToImage();
    }
    {
      wxMemoryDC dc(bitmap);
      CTools::Rect_Make(dc, c.rc, c.scale, c.offset, 1, 0, 2, 1);
      dc.SelectObject(wxNullBitmap);
      twice = bitmap.ConvertToImage();
    }
    EXPECT_TRUE(SamePixels(twice, picture));
    int changed = 0, offRing = 0, notInverted = 0;
    for (int y = 0; y < picture.GetHeight(); ++y) {
      for (int x = 0; x < picture.GetWidth(); ++x) {
        if (once.GetRed(x, y) == picture.GetRed(x, y) &&
            once.GetGreen(x, y) == picture.GetGreen(x, y) &&
            once.GetBlue(x, y) == picture.GetBlue(x, y)) {
          continue;
        }
        ++changed;
        const wxRect& f = c.framed;
        const bool ring = f.Contains(x, y) && (x == f.GetLeft() || x == f.GetRight() ||
                                               y == f.GetTop() || y == f.GetBottom());
        if (!ring) ++offRing;
        if (once.GetRed(x, y) != 255 - picture.GetRed(x, y)) ++notInverted;
      }
    }
    EXPECT_GT(changed, c.framed.width) << "the frame shows";
    EXPECT_EQ(offRing, 0);
    EXPECT_EQ(notInverted, 0);
  }
}

TEST(PellumFrameDrawing, GreyBoxFillsExactlyItsRectangle) {
  wxBitmap bitmap(Pattern(50, 40));
  {
    wxMemoryDC dc(bitmap);
    CTools::Box_MakeH(dc, 0, 0, 30, 20, 1, ToolsRgb(180, 180, 180), ToolsRgb(180, 180, 180));
  }
  const wxImage out = bitmap.ConvertToImage();
  const wxImage before = Pattern(50, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 50; ++x) {
      const bool inBox = x < 30 && y < 20;
      const bool grey =
          out.GetRed(x, y) == 180 && out.GetGreen(x, y) == 180 && out.GetBlue(x, y) == 180;
      const bool kept =
          out.GetRed(x, y) == before.GetRed(x, y) && out.GetGreen(x, y) == before.GetGreen(x, y);
      ASSERT_TRUE(inBox ? grey : kept) << x << "," << y;
    }
  }
}

}  // namespace

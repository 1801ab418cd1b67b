// The main window goes while the user chooses a window and comes back where it was, activated.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "CaptureSupport.h"
#include "GuiTest.h"
#include "pellum/view/MainWindowPlacement.h"

using namespace capture_test;
using testing_support::WaitFor;

TEST(MainWindow, ComesBackInItsPlaceActivated) {
  ASSERT_TRUE(EnsureWindowManager());
  auto* frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(300, 220), wxSize(500, 360));
  frame->Show();
  ASSERT_TRUE(WaitFor([&] { return frame->IsActive(); }));
  // Another program's window takes the focus, as the captured one does.
  Target other({"--title", "other", "900", "300", "300", "200"});
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(WaitFor([&] { return !frame->IsActive(); }));
  const wxRect before = frame->GetRect();

  const wxRect placement = pellum::HideMainWindow(frame);
  EXPECT_EQ(placement, before);
  EXPECT_FALSE(frame->IsShown());
  pellum::RestoreMainWindow(frame, placement);
  EXPECT_TRUE(frame->IsShown());
  EXPECT_TRUE(WaitFor([&] { return frame->IsActive(); }));
  EXPECT_TRUE(WaitFor([&] { return frame->GetRect() == before; })) << frame->GetRect().x;
  frame->Destroy();
  testing_support::Flush();
}

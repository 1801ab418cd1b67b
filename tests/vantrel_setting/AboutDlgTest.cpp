/*
 * Tests the about dialog in three ways: its layout, its on-screen drawing and its closing. Layout
 * checks compare control rectangles with dialog-unit values converted to pixels. Drawing checks
 * capture the client area while RunModal shows the dialog, then look for coloured icon pixels and
 * dark text pixels. Each test builds its own dialog with no parent.
 */
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "DialogDriver.h"
#include "GuiTest.h"
#include "vantrel/import/AboutDlg.h"
#include "vantrel/res/Dialogs.h"
#include "vantrel/res/Resource.h"

namespace {

using testing_support::ClickOn;
using testing_support::RunModal;

TEST(CAboutDlg, ShowsTheIconNameVersionAndRightsNotice) {
  CAboutDlg dlg(nullptr);
  EXPECT_EQ(dlg.GetTitle(), wxString::FromUTF8("バージョン情報 Vantrel"));
  // Dialog units are converted through the dialog's own font, so the check holds at any font size
  // or DPI.
  EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(235, 55)));
  EXPECT_EQ(dlg.GetFont().GetFaceName(), "IPAPGothic");

  const wxWindowList& children = dlg.GetChildren();
  // The indexes below rely on creation order: the icon, then the two texts, then the OK button.
  ASSERT_EQ(children.size(), 4u);
  auto* icon = dynamic_cast<wxStaticBitmap*>(children[0]);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->GetId(), IDR_MAINFRAME);
  EXPECT_EQ(icon->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(11, 17)));
  EXPECT_EQ(icon->GetSize(), wxSize(32, 32));
  EXPECT_EQ(icon->GetBitmap().GetSize(), wxSize(32, 32));

  const struct {
    const char* text;
    int x, y, cx, cy;
  } lines[] = {{"Vantrel Version 2.0", 40, 10, 119, 8}, {"Copyright (C) 2026", 40, 25, 119, 8}};
  for (int i = 0; i < 2; ++i) {
    auto* text = dynamic_cast<wxStaticText*>(children[1 + i]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLabel().utf8_string(), lines[i].text);
    EXPECT_EQ(text->GetRect(), wxRect(dlg.ConvertDialogToPixels(wxPoint(lines[i].x, lines[i].y)),
                                      dlg.ConvertDialogToPixels(wxSize(lines[i].cx, lines[i].cy))));
    // If the label's best width exceeds its given width, the text would be clipped.
    EXPECT_LE(text->GetBestSize().x, text->GetSize().x) << "text cut off";
  }
  auto* ok = dynamic_cast<wxButton*>(children[3]);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->GetId(), wxID_OK);
  EXPECT_EQ(ok->GetLabel(), "OK");
  EXPECT_EQ(dlg.GetDefaultItem(), ok);
  EXPECT_EQ(ok->GetRect(), wxRect(dlg.ConvertDialogToPixels(wxPoint(178, 7)),
                                  dlg.ConvertDialogToPixels(wxSize(50, 16))));
}

TEST(CAboutDlg, IsDrawnWithItsIconAndTexts) {
  CAboutDlg dlg(nullptr);
  wxImage shot;
  // Counts pixels whose green exceeds red by more than 40, with inclusive edges. For example,
  // green 200 and red 100 counts. The icon rectangle is client-relative, and the capture starts at
  // the client origin, so the two line up.
  const auto greenIn = [&](const wxRect& r) {
    int green = 0;
    for (int y = r.GetTop(); y <= r.GetBottom(); ++y) {
      for (int x = r.GetLeft(); x <= r.GetRight(); ++x) {
        if (shot.GetGreen(x, y) > shot.GetRed(x, y) + 40) ++green;
      }
    }
    return green;
  };
  const wxRect iconRect = dlg.GetChildren()[0]->GetRect();
  bool drawn = false;
  RunModal(dlg, [&] {
    const wxRect client(dlg.ClientToScreen(wxPoint(0, 0)), dlg.GetClientSize());
    // Polls the capture because painting happens after showing, not at once.
    drawn = testing_support::WaitFor([&] {
      shot = testing_support::CaptureScreen(client);
      return shot.IsOk() && greenIn(iconRect) > 0;
    });
    // Clicking OK ends the modal run; without it the test would not return.
    ClickOn(dlg.FindWindow(wxID_OK));
  });
  ASSERT_TRUE(drawn) << "the icon never appeared";
  for (wxWindow* w : dlg.GetChildren()) {
    // The icon was checked by its green pixels, so only the texts and the button need more than 10
    // dark pixels.
    if (w->GetId() == IDR_MAINFRAME) continue;
    EXPECT_GT(testing_support::DarkPixels(shot, w->GetRect()), 10) << w->GetLabel();
  }
}

TEST(CAboutDlg, OkClosesIt) {
  CAboutDlg dlg(nullptr);
  const int result = RunModal(dlg, [&] { ClickOn(dlg.FindWindow(wxID_OK)); });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_FALSE(dlg.IsShown());
}

}  // namespace

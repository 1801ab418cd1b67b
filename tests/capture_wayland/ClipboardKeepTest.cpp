// On a compositor without data-control (weston) nothing can keep a copy after pellum has ended:
// the end goes on at once, with no holder started.
#include <gtest/gtest.h>
#include <wx/image.h>

#include "platform/marrowet/ClipboardKeeper.h"
#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/WaylandClipboardHolder.h"

TEST(ClipboardKeep, WithoutDataControlTheCopyGoesWithTheProgram) {
  EXPECT_FALSE(marrowet::WaylandOffersDataControl());
  Marrowet image;
  image.SetPicture(wxImage(40, 30));
  image.SetClipboard(nullptr, nullptr);
  // A program that would fail the test if it ran as the holder.
  marrowet::SetClipboardHolder("/bin/false");
  EXPECT_FALSE(marrowet::KeepClipboardAfterExit());
  marrowet::SetClipboardHolder("");
}

#include <gtest/gtest.h>

#include "vantrel/res/Icons.h"

namespace {

TEST(VantrelIcon, DrawnAtEverySizeWithClearCorners) {
  for (int size : vantrel::kIconSizes) {
    SCOPED_TRACE(size);
    const wxImage image = vantrel::DrawProgramIcon(size);
    ASSERT_TRUE(image.IsOk());
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetSize(), wxSize(size, size));
    // Rounded corners: the very corner is (all but) see-through, the middle fully covered.
    EXPECT_LT(image.GetAlpha(0, 0), 16);
    EXPECT_LT(image.GetAlpha(size - 1, size - 1), 16);
    EXPECT_EQ(image.GetAlpha(size / 2, size / 2), 255);
    // The white crown of the tooth on the dark film; the green mark in the lower right.
    const int crownX = size * 3 / 10, crownY = size / 4;
    EXPECT_GT(image.GetRed(crownX, crownY), 200);
    EXPECT_LT(image.GetRed(size / 10 + 1, size * 9 / 10 - 1), 80);
    const int markX = size * 76 / 100, markY = size * 88 / 100;
    EXPECT_GT(image.GetGreen(markX, markY), image.GetRed(markX, markY) + 40);
  }
}

TEST(VantrelIcon, BundleHoldsEverySize) {
  const wxIconBundle bundle = LoadVantrelIcons();
  ASSERT_EQ(bundle.GetIconCount(), std::size(vantrel::kIconSizes));
  for (int size : vantrel::kIconSizes) {
    const wxIcon icon = bundle.GetIconOfExactSize(wxSize(size, size));
    EXPECT_TRUE(icon.IsOk()) << size;
  }
  const wxIcon big = LoadVantrelIcon();
  ASSERT_TRUE(big.IsOk());
  EXPECT_EQ(big.GetWidth(), 32);
  EXPECT_EQ(big.GetHeight(), 32);
}

}  // namespace

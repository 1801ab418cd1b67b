/*
 * Checks pellum's selection geometry against tables and worked examples: how a point hits a
 * resting selection, how each drag code changes the sides, moving, normalising, clamping for copy,
 * the mode codes, and window-to-picture conversion. In these tests 0 is away, 200 is inside and
 * 201 is moving. For handle n, 200+10n+1 is its resting code and 200+10n+2 its dragging code. The
 * handles run clockwise from 1 (top-left) through 2 (top) to 8 (left).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellum/view/SelectionGeometry.h"

using pellum::Handle;
using pellum::PicturePoint;
using pellum::SelectRect;

namespace {

struct RestCase {
  const char* name;
  SelectRect rc;
  PicturePoint p;
  int mode;
};

// A 100 by 50 selection; the table's points sit at or near its sides and corners.
const SelectRect kSel{100, 100, 200, 150};

// The ten rules in order; each row names what it catches.
const std::vector<RestCase> kRestCases = {
    {"no picture: top-left corner within 9 pixels", {0, 0, 0, 0}, {5, 5}, 211},
    {"no picture: 9 pixels away on both axes", {0, 0, 0, 0}, {9, 9}, 211},
    {"no picture: 10 pixels away is away", {0, 0, 0, 0}, {10, 0}, 0},
    {"no picture: 10 pixels down is away", {0, 0, 0, 0}, {0, 10}, 0},
    {"top-left corner", kSel, {100, 100}, 211},
    {"top-left corner, 9 outside", kSel, {91, 91}, 211},
    {"top-left corner, 10 outside", kSel, {90, 100}, 0},
    {"top-right corner", kSel, {200, 100}, 231},
    {"bottom-right corner", kSel, {200, 150}, 251},
    {"bottom-right corner from inside", kSel, {199, 149}, 251},
    {"bottom-left corner", kSel, {100, 150}, 271},
    {"top edge", kSel, {150, 100}, 221},
    {"top edge from outside", kSel, {150, 91}, 221},
    {"right edge", kSel, {200, 125}, 241},
    {"bottom edge", kSel, {150, 150}, 261},
    {"bottom edge 9 below", kSel, {150, 159}, 261},
    {"bottom edge 10 below is away", kSel, {150, 160}, 0},
    {"left side line gets the left edge, not inside", kSel, {100, 125}, 281},
    {"near the left side inside", kSel, {109, 125}, 281},
    {"10 inside the left side is inside", kSel, {110, 125}, 200},
    {"middle", kSel, {150, 125}, 200},
    {"corner before edge: near top-left and the top edge", kSel, {108, 100}, 211},
    {"corner before edge: near top-right and the right edge", kSel, {200, 109}, 231},
    {"corner order: top-left before top-right when both are near", {0, 0, 5, 5}, {3, 0}, 211},
    {"corner order: top-right before bottom-right", {0, 0, 30, 5}, {30, 3}, 231},
    {"corner order: bottom-right before bottom-left", {0, 0, 5, 30}, {3, 30}, 251},
    {"edge spans only between the corners' sides", kSel, {100, 95}, 211},
    {"away to the right", kSel, {250, 125}, 0},
    {"away above the top edge's reach", kSel, {150, 90}, 0},
    {"inverted rectangle: no inside", {200, 150, 100, 100}, {150, 125}, 0},
};

// The rows pin a reach of 9 pixels on both sides of a line: from side 100, both 91 and 109 hit,
// while 90 and 110 do not. Corners are tried before edges, and in clockwise order. An edge reaches
// only between its corners' side coordinates, so (100,95) gets the corner, not the left edge.
TEST(SelectionGeometry, RestingTestTable) {
  for (const RestCase& c : kRestCases) {
    EXPECT_EQ(pellum::RestingTest(c.rc, c.p), c.mode) << c.name;
  }
}

TEST(SelectionGeometry, SmallSelectionCannotBeMovedEveryInsidePointIsTheTopLeftCorner) {
  // Every inside point of a 9 by 9 selection lies within 9 pixels of its top-left corner, and that
  // corner wins first. So no inside point returns 200, and the selection can only be resized, not
  // moved.
  const SelectRect small{40, 60, 49, 69};  // 9 x 9
  for (int y = small.top; y < small.bottom; ++y) {
    for (int x = small.left; x < small.right; ++x) {
      EXPECT_EQ(pellum::RestingTest(small, {x, y}), 211) << x << "," << y;
      EXPECT_TRUE(pellum::Contains(small, {x, y}));
    }
  }
}

struct DragCase {
  int mode;
  SelectRect after;
};

TEST(SelectionGeometry, DragChangesTheSidesOfItsHandle) {
  const SelectRect start{10, 20, 110, 220};
  const PicturePoint p{50, 70};
  // Each drag code moves only the sides its handle names to the point (50,70). For example, 212
  // sets left and top, 222 sets top only, and 282 sets left only.
  const std::vector<DragCase> cases = {
      {212, {50, 70, 110, 220}}, {222, {10, 70, 110, 220}}, {232, {10, 70, 50, 220}},
      {242, {10, 20, 50, 220}},  {252, {10, 20, 50, 70}},   {262, {10, 20, 110, 70}},
      {272, {50, 20, 110, 70}},  {282, {50, 20, 110, 220}},
  };
  for (const DragCase& c : cases) {
    SelectRect rc = start;
    PicturePoint drag{1, 2};
    pellum::DragStep(rc, c.mode, p, drag);
    EXPECT_EQ(rc.left, c.after.left) << c.mode;
    EXPECT_EQ(rc.top, c.after.top) << c.mode;
    EXPECT_EQ(rc.right, c.after.right) << c.mode;
    EXPECT_EQ(rc.bottom, c.after.bottom) << c.mode;
    // drag starts at (1,2) here, and none of these codes may touch it.
    EXPECT_EQ(drag.x, 1) << "only a move follows the drag point";
  }
}

TEST(SelectionGeometry, MoveShiftsByTheStepAndFollowsThePointerBeyondThePicture) {
  SelectRect rc{10, 20, 40, 60};
  PicturePoint drag{15, 25};
  // Move shifts by the point minus drag: (5,30) - (15,25) = (-10,+5), so 10,20,40,60 becomes
  // 0,25,30,65, and drag then becomes the point.
  pellum::DragStep(rc, 201, {5, 30}, drag);
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.top, 25);
  EXPECT_EQ(rc.right, 30);
  EXPECT_EQ(rc.bottom, 65);
  EXPECT_EQ(drag.x, 5);
  EXPECT_EQ(drag.y, 30);
  // Step is (-20-5, 30-30) = (-25,0), taking left from 0 to -25 and right from 30 to 5.
  pellum::DragStep(rc, 201, {-20, 30}, drag);  // nothing clamps a move
  EXPECT_EQ(rc.left, -25);
  EXPECT_EQ(rc.right, 5);
}

TEST(SelectionGeometry, InvertedDragIsNormalisedOnRelease) {
  // A new selection starts as the point and follows with its bottom-right corner.
  SelectRect rc{50, 60, 50, 60};
  PicturePoint drag{0, 0};
  // Only right and bottom follow the point, so left 50 ends past right 20 and top 60 past bottom
  // 30.
  pellum::DragStep(rc, 252, {20, 30}, drag);
  EXPECT_EQ(rc.right, 20);
  EXPECT_EQ(rc.bottom, 30);
  EXPECT_GT(rc.left, rc.right) << "inverted while dragging";
  // Normalized swaps each inverted pair, giving 20,30,50,60.
  const SelectRect n = pellum::Normalized(rc);
  EXPECT_EQ(n.left, 20);
  EXPECT_EQ(n.top, 30);
  EXPECT_EQ(n.right, 50);
  EXPECT_EQ(n.bottom, 60);
}

struct CopyCase {
  const char* name;
  SelectRect rc;
  bool hasData;
  bool canCopy;
  SelectRect clamped;
};

TEST(SelectionGeometry, CopyClampsToThePictureAndNeedsAnArea) {
  const int w = 300, h = 200;
  // Each side is pulled into 0..w or 0..h on its own, so a rectangle wholly outside collapses to
  // zero width or height. In these rows, CanCopy holds only when there is data and the clamped
  // area is nonempty.
  const std::vector<CopyCase> cases = {
      {"beyond the picture on every side", {-10, -5, 400, 250}, true, true, {0, 0, 300, 200}},
      {"moved partly beyond", {250, 150, 350, 260}, true, true, {250, 150, 300, 200}},
      {"entirely right of the picture", {310, 10, 400, 50}, true, false, {300, 10, 300, 50}},
      {"entirely above the picture", {10, -50, 50, -1}, true, false, {10, 0, 50, 0}},
      {"zero width", {20, 20, 20, 80}, true, false, {20, 20, 20, 80}},
      {"zero height", {20, 20, 80, 20}, true, false, {20, 20, 80, 20}},
      {"no picture data", {0, 0, 10, 10}, false, false, {0, 0, 10, 10}},
  };
  for (const CopyCase& c : cases) {
    const SelectRect got = pellum::ClampedToPicture(c.rc, w, h);
    EXPECT_EQ(got.left, c.clamped.left) << c.name;
    EXPECT_EQ(got.top, c.clamped.top) << c.name;
    EXPECT_EQ(got.right, c.clamped.right) << c.name;
    EXPECT_EQ(got.bottom, c.clamped.bottom) << c.name;
    EXPECT_EQ(pellum::CanCopy(c.rc, w, h, c.hasData), c.canCopy) << c.name;
  }
  // A picture of width 0 (after a new document) leaves nothing to copy.
  EXPECT_FALSE(pellum::CanCopy({0, 0, 10, 10}, 0, 0, true));
}

// HandleOfMode gives n for both codes of handle n and none for every other code tried, including
// 210, 213 and 291. Codes 0 and 200 count as resting, and 201 counts as dragging.
TEST(SelectionGeometry, ModeCodes) {
  EXPECT_EQ(pellum::RestingMode(Handle::topLeft), 211);
  EXPECT_EQ(pellum::DragMode(Handle::left), 282);
  for (int n = 1; n <= 8; ++n) {
    const int rest = 200 + 10 * n + 1;
    EXPECT_TRUE(pellum::IsRestingMode(rest)) << rest;
    EXPECT_FALSE(pellum::IsDragMode(rest)) << rest;
    EXPECT_TRUE(pellum::IsDragMode(rest + 1)) << rest + 1;
    EXPECT_FALSE(pellum::IsRestingMode(rest + 1)) << rest + 1;
    EXPECT_EQ(static_cast<int>(pellum::HandleOfMode(rest)), n);
    EXPECT_EQ(static_cast<int>(pellum::HandleOfMode(rest + 1)), n);
  }
  EXPECT_TRUE(pellum::IsRestingMode(0));
  EXPECT_TRUE(pellum::IsRestingMode(200));
  EXPECT_TRUE(pellum::IsDragMode(201));
  for (int code : {0, 200, 201, 210, 213, 291, 292, 1}) {
    EXPECT_EQ(pellum::HandleOfMode(code), Handle::none) << code;
  }
  EXPECT_FALSE(pellum::IsDragMode(0));
  EXPECT_FALSE(pellum::IsDragMode(292));
}

TEST(SelectionGeometry, PicturePointGoesThroughScrollAndScaleTruncating) {
  // The scroll is added before dividing by the scale: (10+5, 20+7) = (15,27).
  PicturePoint p = pellum::ToPicturePoint(10, 20, 5, 7, 1.0);
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 27);
  // (10+5)/2 = 7.5 and (21+0)/2 = 10.5 truncate to 7 and 10; dividing first would give 10/2+5 = 10
  // for x.
  p = pellum::ToPicturePoint(10, 21, 5, 0, 2.0);
  EXPECT_EQ(p.x, 7);   // 15 / 2
  EXPECT_EQ(p.y, 10);  // 21 / 2
}

}  // namespace

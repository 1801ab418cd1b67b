/*
 * Decodes the mouse mode codes by arithmetic, maps a pointer to a mode, and changes the selection
 * by drag steps, normalisation and clamping. The functions keep no state of their own; DragStep
 * may leave sides crossed or outside the picture, which Normalized and ClampedToPicture then
 * settle.
 */
#include "pellum/view/SelectionGeometry.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pellum {

namespace {

// Inclusive: a pointer 9 pixels from a side is near, one 10 pixels away is not.
bool Near(int a, int b) { return std::abs(a - b) <= kNearDistance; }

}  // namespace

Handle HandleOfMode(int mode) {
  // The tens digit of the mode is the place and the units digit is the kind; 252 gives place 5 and
  // kind 2, so it is the drag mode of bottomRight.
  const int place = (mode - 200) / 10;
  const int kind = (mode - 200) % 10;
  // Rejects 0, 200 and 201 (place 0), and every code whose kind is not 1 or 2.
  if (mode < 211 || mode > 282 || place < 1 || place > 8 || (kind != 1 && kind != 2)) {
    return Handle::none;
  }
  return static_cast<Handle>(place);
}

bool IsDragMode(int mode) {
  // A move has no handle, so it is tested on its own.
  return mode == kModeMove || (HandleOfMode(mode) != Handle::none && mode % 10 == 2);
}

bool IsRestingMode(int mode) {
  return mode == kModeAway || mode == kModeInside ||
         (HandleOfMode(mode) != Handle::none && mode % 10 == 1);
}

bool Contains(const SelectRect& rc, PicturePoint p) {
  return rc.left <= p.x && p.x < rc.right && rc.top <= p.y && p.y < rc.bottom;
}

int RestingTest(const SelectRect& rc, PicturePoint p) {
  const int x = p.x, y = p.y;
  const int L = rc.left, T = rc.top, R = rc.right, B = rc.bottom;
  // Corners before edges, edges before the inside: the order decides every overlap.
  if (Near(x, L) && Near(y, T)) return RestingMode(Handle::topLeft);
  if (Near(x, R) && Near(y, T)) return RestingMode(Handle::topRight);
  if (Near(x, R) && Near(y, B)) return RestingMode(Handle::bottomRight);
  if (Near(x, L) && Near(y, B)) return RestingMode(Handle::bottomLeft);
  // Edges take only points strictly between the corners; the points at the ends were already
  // claimed as corners above.
  if (L < x && x < R && Near(y, T)) return RestingMode(Handle::top);
  if (Near(x, R) && T < y && y < B) return RestingMode(Handle::right);
  if (L < x && x < R && Near(y, B)) return RestingMode(Handle::bottom);
  if (Near(x, L) && T < y && y < B) return RestingMode(Handle::left);
  if (Contains(rc, p)) return kModeInside;
  return kModeAway;
}

// The drag point is the last point handled, so each move step shifts the rectangle by the distance
// since the previous step.
void DragStep(SelectRect& rc, int mode, PicturePoint p, PicturePoint& drag) {
  if (mode == kModeMove) {
    const int dx = p.x - drag.x, dy = p.y - drag.y;
    rc.left += dx;
    rc.right += dx;
    rc.top += dy;
    rc.bottom += dy;
    drag = p;
    return;
  }
  // Resting modes and unknown codes leave the rectangle unchanged.
  if (!IsDragMode(mode)) return;
  switch (HandleOfMode(mode)) {
    case Handle::topLeft:
      rc.left = p.x;
      rc.top = p.y;
      break;
    case Handle::top:
      rc.top = p.y;
      break;
    case Handle::topRight:
      rc.top = p.y;
      rc.right = p.x;
      break;
    case Handle::right:
      rc.right = p.x;
      break;
    case Handle::bottomRight:
      rc.bottom = p.y;
      rc.right = p.x;
      break;
    case Handle::bottom:
      rc.bottom = p.y;
      break;
    case Handle::bottomLeft:
      rc.bottom = p.y;
      rc.left = p.x;
      break;
    case Handle::left:
      rc.left = p.x;
      break;
    case Handle::none:
      break;
  }
}

SelectRect Normalized(SelectRect rc) {
  if (rc.left > rc.right) std::swap(rc.left, rc.right);
  if (rc.top > rc.bottom) std::swap(rc.top, rc.bottom);
  return rc;
}

SelectRect ClampedToPicture(SelectRect rc, int width, int height) {
  // The upper bound is at least 0, because std::clamp requires lo <= hi when a size is negative.
  rc.left = std::clamp(rc.left, 0, std::max(width, 0));
  rc.right = std::clamp(rc.right, 0, std::max(width, 0));
  rc.top = std::clamp(rc.top, 0, std::max(height, 0));
  rc.bottom = std::clamp(rc.bottom, 0, std::max(height, 0));
  return rc;
}

bool CanCopy(const SelectRect& rc, int width, int height, bool hasData) {
  const SelectRect clamped = ClampedToPicture(rc, width, height);
  // The test is for a nonzero size, not a positive one: crossed sides that are not normalised
  // still count.
  return clamped.right - clamped.left != 0 && clamped.bottom - clamped.top != 0 && hasData;
}

PicturePoint ToPicturePoint(int clientX, int clientY, int scrollX, int scrollY, double scale) {
  // The conversion truncates toward zero, as an integer cast does.
  return {static_cast<int>((clientX + scrollX) / scale),
          static_cast<int>((clientY + scrollY) / scale)};
}

}  // namespace pellum

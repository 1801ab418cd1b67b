#pragma once
// Geometry of the view's selection, apart from any window: which mouse mode a resting pointer
// gets, how each drag changes the rectangle, normalisation and clamping to the picture.
// Rectangles and points are in picture pixels; right and bottom are exclusive.
#include "platform/marrowet/Marrowet.h"

namespace pellum {

using SelectRect = MarrowetRect;

struct PicturePoint {
  int x, y;
};

// The eight handles of the selection, numbered clockwise from the top-left corner. A handle n
// has the resting mode 200 + 10n + 1 and the drag mode 200 + 10n + 2.
enum class Handle {
  none = 0,
  topLeft = 1,
  top = 2,
  topRight = 3,
  right = 4,
  bottomRight = 5,
  bottom = 6,
  bottomLeft = 7,
  left = 8,
};

// Mouse mode codes.
constexpr int kModeAway = 0;      // pointer away from the selection
constexpr int kModeInside = 200;  // pointer inside the selection
constexpr int kModeMove = 201;    // selection being moved
// Corners and edges count as near within this many picture pixels (a distance below 10).
constexpr int kNearDistance = 9;

constexpr int RestingMode(Handle h) { return 200 + 10 * static_cast<int>(h) + 1; }
constexpr int DragMode(Handle h) { return 200 + 10 * static_cast<int>(h) + 2; }
// The handle of a corner or edge mode, resting or dragged; Handle::none for 0, 200 and 201.
Handle HandleOfMode(int mode);
bool IsDragMode(int mode);     // 201 and the eight handle drags
bool IsRestingMode(int mode);  // 0, 200 and the eight resting handles

// The resting test: the mode the pointer at p gets, the first of ten rules in order: the four
// corners (top-left, top-right, bottom-right, bottom-left), the four edges (top, right, bottom,
// left), inside, away.
int RestingTest(const SelectRect& rc, PicturePoint p);
// Inside in the sense of rule 9: left and top inclusive, right and bottom exclusive.
bool Contains(const SelectRect& rc, PicturePoint p);

// One step of a drag in mode to the point p. A move shifts the rectangle by p - drag and makes
// drag = p; the handles set their sides to p. Nothing is clamped: sides may cross.
void DragStep(SelectRect& rc, int mode, PicturePoint p, PicturePoint& drag);

// Sides exchanged where left > right or top > bottom.
SelectRect Normalized(SelectRect rc);

// Each side clamped to the w x h picture.
SelectRect ClampedToPicture(SelectRect rc, int width, int height);
// What copy and trimming need: a picture, and a clamped selection with width and height.
bool CanCopy(const SelectRect& rc, int width, int height, bool hasData);

// Picture point of a view point: (client + scroll) / scale, truncated toward zero.
PicturePoint ToPicturePoint(int clientX, int clientY, int scrollX, int scrollY, double scale);

}  // namespace pellum

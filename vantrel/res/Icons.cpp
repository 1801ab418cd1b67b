/*
 * Draws the program icon with vector calls instead of loading a bitmap: a blue rounded film, a
 * white tooth and a green import disc, each scaled from the requested size. The context version
 * does the drawing. The image version runs it on a transparent image, and the two loaders wrap
 * those images in one wxIcon or in a bundle holding every size of kIconSizes.
 */
#include "vantrel/res/Icons.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/pen.h>

#include <algorithm>
#include <memory>

namespace vantrel {

namespace {

// The tooth, a crown with two cusps over two roots, in a unit square.
wxGraphicsPath ToothPath(wxGraphicsContext& gc, double x0, double y0, double s) {
  // X and Y map the unit square onto the square of side s at (x0, y0); with x0 = 10 and s = 100, u
  // = 0.5 gives 60.
  const auto X = [&](double u) { return x0 + u * s; };
  const auto Y = [&](double v) { return y0 + v * s; };
  wxGraphicsPath path = gc.CreatePath();
  path.MoveToPoint(X(0.10), Y(0.22));
  // The first two curves form the cusps, meeting in a notch at (0.50, 0.10). The rest run down the
  // right root, up into the fork at (0.50, 0.64), down the left root and back to the start.
  path.AddCurveToPoint(X(0.10), Y(0.02), X(0.38), Y(0.00), X(0.50), Y(0.10));
  path.AddCurveToPoint(X(0.62), Y(0.00), X(0.90), Y(0.02), X(0.90), Y(0.22));
  path.AddCurveToPoint(X(0.90), Y(0.40), X(0.80), Y(0.46), X(0.78), Y(0.56));
  path.AddCurveToPoint(X(0.76), Y(0.72), X(0.74), Y(0.96), X(0.64), Y(0.97));
  path.AddCurveToPoint(X(0.56), Y(0.98), X(0.58), Y(0.72), X(0.50), Y(0.64));
  path.AddCurveToPoint(X(0.42), Y(0.72), X(0.44), Y(0.98), X(0.36), Y(0.97));
  path.AddCurveToPoint(X(0.26), Y(0.96), X(0.24), Y(0.72), X(0.22), Y(0.56));
  path.AddCurveToPoint(X(0.20), Y(0.46), X(0.10), Y(0.40), X(0.10), Y(0.22));
  path.CloseSubpath();
  return path;
}

// A downward arrow in a green disc: the file taken in.
void DrawImportMark(wxGraphicsContext& gc, double cx, double cy, double r) {
  // Discs of radius 6 or more get the thicker outline.
  gc.SetPen(wxPen(wxColour(0x1B, 0x5E, 0x20), r >= 6 ? 1.5 : 1.0));
  gc.SetBrush(wxBrush(wxColour(0x43, 0xA0, 0x47)));
  gc.DrawEllipse(cx - r, cy - r, 2 * r, 2 * r);
  wxGraphicsPath arrow = gc.CreatePath();
  const double w = r * 0.28;  // half width of the shaft
  arrow.MoveToPoint(cx - w, cy - r * 0.62);
  arrow.AddLineToPoint(cx + w, cy - r * 0.62);
  arrow.AddLineToPoint(cx + w, cy);
  arrow.AddLineToPoint(cx + r * 0.58, cy);
  arrow.AddLineToPoint(cx, cy + r * 0.66);
  arrow.AddLineToPoint(cx - r * 0.58, cy);
  arrow.AddLineToPoint(cx - w, cy);
  arrow.CloseSubpath();
  // Filling with a transparent pen leaves the white arrow without a border.
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.SetBrush(*wxWHITE_BRUSH);
  gc.FillPath(arrow);
}

}  // namespace

void DrawProgramIcon(wxGraphicsContext& gc, double size) {
  const double s = size;
  // The margin scales with size: 1 pixel at 32, 2 at 64.
  const double margin = s / 32.0;
  // Sizes of 32 and more get the heavier pen widths below (1.5 and 1.2 instead of 1.0 and 0.8).
  const bool large = size >= 32;

  // The film: a dark blue sheet with rounded corners and a lighter rim.
  const double corner = s * 0.16;
  gc.SetPen(wxPen(wxColour(0x0D, 0x23, 0x3A), large ? 1.5 : 1.0));
  gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, 0, s, wxColour(0x2F, 0x5D, 0x8A),
                                           wxColour(0x12, 0x2B, 0x47)));
  gc.DrawRoundedRectangle(margin, margin, s - 2 * margin, s - 2 * margin, corner);

  // The tooth, bright as on a radiograph.
  const double toothSize = s * 0.70;
  gc.SetPen(wxPen(wxColour(0x9E, 0xA7, 0xB0), large ? 1.2 : 0.8));
  gc.SetBrush(gc.CreateLinearGradientBrush(0, s * 0.1, 0, s * 0.9, wxColour(0xFF, 0xFF, 0xFF),
                                           wxColour(0xD8, 0xDE, 0xE4)));
  gc.DrawPath(ToothPath(gc, s * 0.08, s * 0.10, toothSize));

  // The import mark in the lower right corner.
  const double r = s * 0.21;
  // The disc's centre lies r + margin + 3% of s in from the right and bottom edges. At size 32
  // this gives r = 6.72 and a centre at 32 − 1 − 6.72 − 0.96 = 23.32.
  DrawImportMark(gc, s - margin - r - s * 0.03, s - margin - r - s * 0.03, r);
}

wxImage DrawProgramIcon(int size) {
  wxImage image(size, size);
  image.InitAlpha();
  unsigned char* alpha = image.GetAlpha();
  // Every pixel is made fully transparent before drawing, so only the drawn shapes show.
  std::fill(alpha, alpha + size * size, 0);
  {
    // The context lives only in this block; wxWidgets writes the drawing back into the image when
    // an image-based context is destroyed, which must happen before the image is returned.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    DrawProgramIcon(*gc, size);
  }
  return image;
}

}  // namespace vantrel

wxIcon LoadVantrelIcon() {
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(vantrel::DrawProgramIcon(32)));
  return icon;
}

wxIconBundle LoadVantrelIcons() {
  wxIconBundle bundle;
  // Each size is drawn afresh from the vector picture, not scaled from another size.
  for (int size : vantrel::kIconSizes) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(vantrel::DrawProgramIcon(size)));
    bundle.AddIcon(icon);
  }
  return bundle;
}

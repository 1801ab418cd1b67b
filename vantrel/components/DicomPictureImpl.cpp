#include "vantrel/components/DicomPictureImpl.h"

#include <wx/dc.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace dicom {

long HimetricFromPixels(int pixels) {
  if (pixels <= 0) return 0;
  long himetric = static_cast<long>(std::ceil(pixels * kHimetricPerPixel));
  // Guard the rounding of both the product and the division the reader makes.
  while (static_cast<long>(himetric / kHimetricPerPixel) < pixels) ++himetric;
  while (himetric > 1 && static_cast<long>((himetric - 1) / kHimetricPerPixel) >= pixels)
    --himetric;
  return himetric;
}

DicomPictureImpl::DicomPictureImpl(Rendering rendering)
    : m_rendering(std::move(rendering)),
      m_width(HimetricFromPixels(m_rendering.width)),
      m_height(HimetricFromPixels(m_rendering.height)) {}

const wxImage& DicomPictureImpl::Image() const {
  std::call_once(m_imageMade, [this] { m_image = ToWxImage(m_rendering); });
  return m_image;
}

void DicomPictureImpl::Render(wxDC& dc, int x, int y, int cx, int cy, long srcX, long srcY,
                              long srcW, long srcH) const {
  const wxImage& image = Image();
  if (cx == 0 || cy == 0 || srcW == 0 || srcH == 0 || !image.IsOk()) return;
  // HIMETRIC x runs right from the left edge, y runs up from the bottom edge; pixel rows run
  // down from the top. A source or destination extent of the other sign mirrors the picture.
  const double pw = image.GetWidth(), ph = image.GetHeight();
  const double left = srcX * pw / m_width;
  const double right = (srcX + srcW) * pw / m_width;
  const double top = (m_height - srcY) * ph / m_height;
  const double bottom = (m_height - srcY - srcH) * ph / m_height;
  const bool mirrorX = (right < left) != (cx < 0);
  const bool mirrorY = (bottom < top) != (cy < 0);

  const int x0 =
      std::clamp(static_cast<int>(std::lround(std::min(left, right))), 0, image.GetWidth());
  const int x1 =
      std::clamp(static_cast<int>(std::lround(std::max(left, right))), 0, image.GetWidth());
  const int y0 =
      std::clamp(static_cast<int>(std::lround(std::min(top, bottom))), 0, image.GetHeight());
  const int y1 =
      std::clamp(static_cast<int>(std::lround(std::max(top, bottom))), 0, image.GetHeight());
  if (x1 <= x0 || y1 <= y0) return;
  const wxRect source(x0, y0, x1 - x0, y1 - y0);
  if (cx < 0) {
    x += cx;
    cx = -cx;
  }
  if (cy < 0) {
    y += cy;
    cy = -cy;
  }

  if (!m_cache.bitmap.IsOk() || m_cache.source != source || m_cache.width != cx ||
      m_cache.height != cy || m_cache.mirrorX != mirrorX || m_cache.mirrorY != mirrorY) {
    wxImage part = source == wxRect(0, 0, image.GetWidth(), image.GetHeight())
                       ? image.Copy()
                       : image.GetSubImage(source);
    if (mirrorX) part = part.Mirror(true);
    if (mirrorY) part = part.Mirror(false);
    // Box averaging when shrinking, bicubic when enlarging.
    if (part.GetWidth() != cx || part.GetHeight() != cy) part.Rescale(cx, cy, wxIMAGE_QUALITY_HIGH);
    m_cache = Scaled{source, cx, cy, mirrorX, mirrorY, wxBitmap(part)};
  }
  dc.DrawBitmap(m_cache.bitmap, x, y, false);
}

}  // namespace dicom

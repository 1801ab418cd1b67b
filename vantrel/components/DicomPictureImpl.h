#pragma once
// The picture object: a rendering, its size in HIMETRIC, and drawing into a DC.
#include <wx/bitmap.h>
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <mutex>

#include "vantrel/components/DicomObjects.h"
#include "vantrel/components/DicomRenderer.h"

namespace dicom {

// HIMETRIC units per pixel as the import dialog converts them: the single-precision value of
// 26.457249.
inline constexpr double kHimetricPerPixel = 26.457248687744140625;

// The smallest HIMETRIC length whose division by kHimetricPerPixel, truncated, gives pixels.
long HimetricFromPixels(int pixels);

class DicomPictureImpl : public DicomPicture {
 public:
  explicit DicomPictureImpl(Rendering rendering);

  long Width() const override { return m_width; }
  long Height() const override { return m_height; }
  int PixelWidth() const override { return m_rendering.width; }
  int PixelHeight() const override { return m_rendering.height; }
  void Render(wxDC& dc, int x, int y, int cx, int cy, long srcX, long srcY, long srcW,
              long srcH) const override;
  // Made from the rendering when first asked for: the import writes the rendering itself.
  const wxImage& Image() const override;
  const Rendering& Samples() const { return m_rendering; }

 private:
  // The last scaled part, kept because the preview repaints the same size again and again.
  struct Scaled {
    wxRect source;
    int width = 0;
    int height = 0;
    bool mirrorX = false;
    bool mirrorY = false;
    wxBitmap bitmap;
  };

  Rendering m_rendering;
  mutable std::once_flag m_imageMade;
  mutable wxImage m_image;
  long m_width;
  long m_height;
  mutable Scaled m_cache;
};

}  // namespace dicom

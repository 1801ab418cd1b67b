// The window capture of the image library: the one place where it talks to the X server.
#include <wx/image.h>

#include <memory>

#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/Raster.h"
#include "platform/marrowet/ScreenReader.h"

void Marrowet::MakeToWnd(unsigned long window) {
  // The picture held is replaced only by one that was read whole: a window that vanished or
  // cannot be read leaves it as it was.
  marrowet::ScreenReader* reader = marrowet::ProgramScreenReader();
  if (!reader || !window) return;
  int x = 0, y = 0, w = 0, h = 0;
  if (!reader->WindowOnScreen(window, &x, &y, &w, &h)) return;

  // Read from the root window, not the window itself: its own contents would miss whatever a
  // compositor or child windows of other depths put on the screen. The capture before the one
  // shown lends its pixels when it is of the same size and nobody else holds it: taking the same
  // window again then writes into memory already in use instead of faulting in fresh pages.
  std::unique_ptr<wxImage> picture = std::move(m_spare);
  if (!picture || picture->GetWidth() != w || picture->GetHeight() != h) {
    marrowet::PixelBytes rgb(static_cast<size_t>(w) * h * 3);
    picture = std::make_unique<wxImage>(w, h, rgb.Release(), false);
  }
  if (!reader->Read(x, y, w, h, picture->GetData())) return;
  std::unique_ptr<wxImage> previous(m_picture);
  m_picture = nullptr;
  Adopt(picture.release());
  if (previous && previous->IsOk() && previous->GetRefData()->GetRefCount() == 1) {
    m_spare = std::move(previous);
  }
}

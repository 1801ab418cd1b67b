#include "platform/marrowet/Marrowet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "platform/marrowet/ClipboardPicture.h"

namespace {

// Once per process, unless the program has already installed them.
void EnsureImageHandlers() {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_TGA)) wxInitAllImageHandlers();
}

// The picture is kept as plain RGB: transparent parts of a file are shown over white, as a
// viewer without alpha would show them.
wxImage ToRgb(const wxImage& source) {
  wxImage rgb = source.Copy();
  if (rgb.HasAlpha()) {
    unsigned char* data = rgb.GetData();
    const unsigned char* alpha = rgb.GetAlpha();
    const long count = static_cast<long>(rgb.GetWidth()) * rgb.GetHeight();
    for (long i = 0; i < count; ++i) {
      const int a = alpha[i];
      for (int c = 0; c < 3; ++c) {
        unsigned char& v = data[i * 3 + c];
        v = static_cast<unsigned char>((v * a + 255 * (255 - a) + 127) / 255);
      }
    }
    rgb.ClearAlpha();
  }
  if (rgb.HasMask()) {
    rgb.Replace(rgb.GetMaskRed(), rgb.GetMaskGreen(), rgb.GetMaskBlue(), 255, 255, 255);
    rgb.SetMask(false);
  }
  return rgb;
}

// The part of a w x h picture inside rect (right and bottom exclusive, corners in any order).
wxRect ClampToPicture(const MarrowetRect& rect, int w, int h) {
  const int left = std::max(std::min(rect.left, rect.right), 0);
  const int top = std::max(std::min(rect.top, rect.bottom), 0);
  const int right = std::min(std::max(rect.left, rect.right), w);
  const int bottom = std::min(std::max(rect.top, rect.bottom), h);
  if (right <= left || bottom <= top) return wxRect();
  return wxRect(left, top, right - left, bottom - top);
}

wxBitmapType TypeForPath(const std::string& path) {
  const wxString ext = wxFileName(wxString::FromUTF8(path)).GetExt().Lower();
  if (ext == "tif" || ext == "tiff") return wxBITMAP_TYPE_TIFF;
  if (ext == "jpg" || ext == "jpeg") return wxBITMAP_TYPE_JPEG;
  if (ext == "tga") return wxBITMAP_TYPE_TGA;
  if (ext == "png") return wxBITMAP_TYPE_PNG;
  return wxBITMAP_TYPE_BMP;  // the program's default type, also for names it does not know
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes beside the target and renames into place, so a failed save never leaves a cut file nor
// damages the file that was there.
bool WriteFileAtomically(const std::string& path, const char* data, size_t size) {
  std::string pattern = path + ".partXXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;

  mode_t mode;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = WriteAll(fd, data, size) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(name.data());
  return ok;
}

}  // namespace

Marrowet::Marrowet() = default;

Marrowet::~Marrowet() { Release(); }

void Marrowet::Adopt(wxImage* picture) {
  delete m_picture;
  m_picture = picture;
  width = picture ? picture->GetWidth() : 0;
  height = picture ? picture->GetHeight() : 0;
  image = reinterpret_cast<std::uintptr_t>(picture);
}

const wxImage* Marrowet::Picture() const { return m_picture; }

void Marrowet::SetPicture(const wxImage& picture) {
  if (!picture.IsOk()) return;
  Adopt(new wxImage(ToRgb(picture)));
}

void Marrowet::Release() { Adopt(nullptr); }

int Marrowet::Open_Image(const char* path, unsigned char /*flags*/, int /*reserved*/,
                         unsigned long /*options*/) {
  if (!path || !*path) return 0;
  EnsureImageHandlers();
  wxLogNull quiet;  // a file that cannot be read is reported by the result alone
  wxImage loaded;
  if (!wxFileName::FileExists(wxString::FromUTF8(path)) ||
      !loaded.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_ANY) || !loaded.IsOk()) {
    return 0;
  }
  SetPicture(loaded);
  return 1;
}

int Marrowet::Save_Image(const char* path, int /*flags*/, int /*reserved*/, int quality) {
  if (!path || !*path || !m_picture || width <= 0 || height <= 0) return 0;
  EnsureImageHandlers();
  wxLogNull quiet;
  const wxBitmapType type = TypeForPath(path);
  wxImage out = *m_picture;
  if (type == wxBITMAP_TYPE_JPEG) out.SetOption(wxIMAGE_OPTION_QUALITY, quality);
  wxMemoryOutputStream encoded;
  if (!out.SaveFile(encoded, type)) return 0;
  std::vector<char> bytes(encoded.GetLength());
  encoded.CopyTo(bytes.data(), bytes.size());
  return WriteFileAtomically(path, bytes.data(), bytes.size()) ? 1 : 0;
}

MarrowetRect Marrowet::DrawImage(wxDC& dc, int x, int y, double scale, unsigned long /*rop*/) {
  MarrowetRect drawn{x, y, x, y};
  if (!m_picture || width <= 0 || height <= 0 || !(scale > 0)) return drawn;
  const int pw = m_picture->GetWidth();
  const int ph = m_picture->GetHeight();
  drawn.right = x + static_cast<int>(std::lround(pw * scale));
  drawn.bottom = y + static_cast<int>(std::lround(ph * scale));

  // Only the picture pixels under the clipping box are converted, scaled and drawn: a paint
  // costs what is visible, and no screen copy of the whole picture is kept beside it (an 8K
  // picture's would take more memory than the picture itself).
  wxRect target(x, y, drawn.right - x, drawn.bottom - y);
  wxRect clip;
  if (dc.GetClippingBox(clip) && !clip.IsEmpty()) target.Intersect(clip);
  if (target.IsEmpty()) return drawn;
  const int sx0 = std::clamp(static_cast<int>(std::floor((target.x - x) / scale)), 0, pw - 1);
  const int sy0 = std::clamp(static_cast<int>(std::floor((target.y - y) / scale)), 0, ph - 1);
  const int sx1 =
      std::clamp(static_cast<int>(std::ceil((target.GetRight() + 1 - x) / scale)), sx0 + 1, pw);
  const int sy1 =
      std::clamp(static_cast<int>(std::ceil((target.GetBottom() + 1 - y) / scale)), sy0 + 1, ph);
  const int left = x + static_cast<int>(std::lround(sx0 * scale));
  const int top = y + static_cast<int>(std::lround(sy0 * scale));
  const int right = x + static_cast<int>(std::lround(sx1 * scale));
  const int bottom = y + static_cast<int>(std::lround(sy1 * scale));
  if (right <= left || bottom <= top) return drawn;
  wxImage part = m_picture->GetSubImage(wxRect(sx0, sy0, sx1 - sx0, sy1 - sy0));
  if (part.GetWidth() != right - left || part.GetHeight() != bottom - top) {
    part.Rescale(right - left, bottom - top, wxIMAGE_QUALITY_NEAREST);
  }
  dc.DrawBitmap(wxBitmap(part), left, top);
  return drawn;
}

void Marrowet::SetClipboard(wxWindow* /*owner*/, const MarrowetRect* rect) {
  if (!m_picture) return;
  const MarrowetRect whole{0, 0, m_picture->GetWidth(), m_picture->GetHeight()};
  const wxRect part = ClampToPicture(rect ? *rect : whole, whole.right, whole.bottom);
  if (part.IsEmpty()) return;
  // The whole picture is shared with the clipboard (pictures are replaced, never changed in
  // place): copying a large picture then costs nothing until a program pastes it.
  const bool all = part == wxRect(0, 0, whole.right, whole.bottom);
  marrowet::OfferOnClipboard(all ? *m_picture : m_picture->GetSubImage(part));
}

void Marrowet::MaketoHBitmap(wxDC& /*dc*/, const wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return;
  SetPicture(bitmap.ConvertToImage());
}

void Marrowet::Trimming(MarrowetRect rect) {
  if (!m_picture) return;
  // A rectangle reaching beyond the picture keeps the part they share; one that shares nothing
  // with the picture leaves it as it is, since an empty picture is never what trimming meant.
  const wxRect part = ClampToPicture(rect, m_picture->GetWidth(), m_picture->GetHeight());
  if (part.IsEmpty()) return;
  Adopt(new wxImage(m_picture->GetSubImage(part)));
}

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
#include <cstring>
#include <string>
#include <vector>

#include "platform/marrowet/ClipboardPicture.h"
#include "platform/marrowet/Raster.h"
#include "platform/sys/DurableFile.h"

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

enum class FileType { bmp, tiff, jpeg, tga, png };

std::string LowerExtension(const std::string& path) {
  std::string ext = wxFileName(wxString::FromUTF8(path)).GetExt().Lower().utf8_string();
  return ext;
}

FileType TypeForPath(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == "tif" || ext == "tiff") return FileType::tiff;
  if (ext == "jpg" || ext == "jpeg") return FileType::jpeg;
  if (ext == "tga") return FileType::tga;
  if (ext == "png") return FileType::png;
  return FileType::bmp;  // the program's default type, also for names it does not know
}

// The picture's 8-bit RGB samples as a raster.
marrowet::Raster RasterOf(const wxImage& picture) {
  marrowet::Raster raster;
  raster.Allocate(picture.GetWidth(), picture.GetHeight(), 3, 8, false);
  std::copy_n(picture.GetData(), raster.bytes.size(), raster.bytes.data());
  return raster;
}

bool ReadWholeFile(const std::string& path, marrowet::PixelBytes* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Read at once into a block of the file's size (in huge pages when large): growing it chunk by
  // chunk copied a large picture file several times over.
  size_t capacity = static_cast<size_t>(st.st_size) + 1;  // the extra byte finds the end unmoved
  *bytes = marrowet::PixelBytes(capacity);
  size_t done = 0;
  bool ok = true;
  for (;;) {
    if (done == capacity) {  // the file grew
      marrowet::PixelBytes larger(capacity + (1 << 16));
      std::memcpy(larger.data(), bytes->data(), done);
      *bytes = std::move(larger);
      capacity = bytes->size();
    }
    const ssize_t n = ::read(fd, bytes->data() + done, capacity - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes->Shrink(done);
  ::close(fd);
  return ok;
}

// Rewrites an existing file in place with bytes already encoded whole: for a file the user may
// write in a folder that takes no temporary file beside it. Room is reserved first where the file
// system can, so that a full disk is found before the old content is touched. 0 or an errno.
int WriteFileInPlace(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  const off_t size = static_cast<off_t>(bytes.size());
  if (size > 0 && ::fallocate(fd, 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    error = errno;
  }
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (!error && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (!error && ::ftruncate(fd, size) != 0) error = errno;
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  return error;
}

// Written whole through a temporary file and a rename, so that a failed save never leaves a cut
// file nor damages the one that was there. A folder that takes no new file (the user may write
// the file, not the folder) gets the file rewritten in place instead. 0 or an errno.
int WritePictureFile(const std::string& path, const std::string& bytes) {
  const int error = sys::WriteFileDurably(path, bytes);
  if (error != EACCES && error != EPERM) return error;
  if (::access(path.c_str(), W_OK) != 0) return error;
  return WriteFileInPlace(path, bytes);
}

}  // namespace

// The clipboard's bitmaps travel as PNG through wx's own handler, in this program and in those
// that link the library.
Marrowet::Marrowet() { EnsureImageHandlers(); }

Marrowet::~Marrowet() { Release(); }

void Marrowet::Adopt(wxImage* picture, std::unique_ptr<marrowet::Raster> samples) {
  m_spare.reset();
  m_fileSamples = std::move(samples);
  delete m_picture;
  m_picture = picture;
  const wxSize size = PictureSize();
  width = size.x;
  height = size.y;
  image = reinterpret_cast<std::uintptr_t>(picture);
}

void Marrowet::Adopt(wxImage* picture) { Adopt(picture, nullptr); }

wxSize Marrowet::PictureSize() const {
  if (m_picture && m_picture->IsOk()) return m_picture->GetSize();
  if (m_picture && m_fileSamples) return wxSize(m_fileSamples->width, m_fileSamples->height);
  return wxSize(0, 0);
}

bool Marrowet::Adopt(marrowet::Raster&& raster) {
  if (raster.width <= 0 || raster.height <= 0) return false;
  // What the shown RGB loses is kept for saving: the 16 bits, the transparency. The shown
  // picture is then made from those samples when first needed; until then a paint converts only
  // what it shows.
  if (raster.depth == 16 || marrowet::HasTransparency(raster)) {
    Adopt(new wxImage(), std::make_unique<marrowet::Raster>(std::move(raster)));
    return true;
  }
  wxImage* picture = nullptr;
  if (raster.depth == 8 && raster.channels == 3) {
    // The samples are the shown picture itself: the picture takes them over uncopied.
    picture = new wxImage(raster.width, raster.height, raster.bytes.Release(), false);
  } else {
    picture = new wxImage(raster.width, raster.height, false);
    if (picture->IsOk()) marrowet::ToShownRgb(raster, picture->GetData());
  }
  if (!picture->IsOk()) {
    delete picture;
    return false;
  }
  Adopt(picture);
  return true;
}

const wxImage* Marrowet::Shown() const {
  if (!m_picture) return nullptr;
  if (!m_picture->IsOk() && m_fileSamples) {
    const marrowet::Raster& samples = *m_fileSamples;
    marrowet::PixelBytes rgb(static_cast<size_t>(samples.width) * samples.height * 3);
    marrowet::ToShownRgb(samples, rgb.data());
    *m_picture = wxImage(samples.width, samples.height, rgb.Release(), false);
  }
  return m_picture->IsOk() ? m_picture : nullptr;
}

wxImage Marrowet::ShownPart(const wxRect& part) const {
  if (m_picture && !m_picture->IsOk() && m_fileSamples) {
    marrowet::PixelBytes rgb(static_cast<size_t>(part.width) * part.height * 3);
    marrowet::ToShownRgb(*m_fileSamples, part.x, part.y, part.width, part.height, rgb.data());
    return wxImage(part.width, part.height, rgb.Release(), false);
  }
  const wxImage* shown = Shown();
  return shown ? shown->GetSubImage(part) : wxImage();
}

void Marrowet::TakeFrom(Marrowet& other) {
  if (!other.m_picture) return;
  wxImage* picture = other.m_picture;
  std::unique_ptr<marrowet::Raster> deep = std::move(other.m_fileSamples);
  other.m_picture = nullptr;
  other.Adopt(nullptr);
  Adopt(picture, std::move(deep));
}

const wxImage* Marrowet::Picture() const { return Shown(); }

void Marrowet::SetPicture(const wxImage& picture) {
  if (!picture.IsOk()) return;
  Adopt(new wxImage(ToRgb(picture)));
}

void Marrowet::Release() { Adopt(nullptr); }

int Marrowet::Open_Image(const char* path, unsigned char /*flags*/, int /*reserved*/,
                         unsigned long /*options*/) {
  if (!path || !*path) return 0;
  marrowet::PixelBytes bytes;
  if (!ReadWholeFile(path, &bytes)) return 0;
  return Decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path)
             ? 1
             : 0;
}

int Marrowet::Open_Bytes(const std::string& bytes, const char* name) {
  return Decode(bytes, name) ? 1 : 0;
}

bool Marrowet::Decode(std::string_view bytes, const char* name) {
  marrowet::Raster raster;
  const bool read =
      marrowet::DecodeBmp(bytes, &raster) || marrowet::DecodeTiff(bytes, &raster) ||
      marrowet::DecodePng(bytes, &raster) || marrowet::DecodeJpeg(bytes, &raster) ||
      (name && TypeForPath(name) == FileType::tga && marrowet::DecodeTga(bytes, &raster));
  return read && Adopt(std::move(raster));
}

int Marrowet::Save_Image(const char* path, int /*flags*/, int /*reserved*/, int quality) {
  m_nSaveError = 0;
  if (!path || !*path || !m_picture || width <= 0 || height <= 0) return 0;
  const FileType type = TypeForPath(path);
  const marrowet::Raster* kept = m_fileSamples.get();
  marrowet::Raster raster;
  if (kept && type == FileType::tiff) {
    raster = *kept;
  } else if (kept && type == FileType::png) {
    raster = marrowet::Straight(*kept);
  } else if (kept && kept->HasAlpha() && (type == FileType::bmp || type == FileType::tga)) {
    raster = marrowet::ToRgba8(*kept);
  } else if (const wxImage* shown = Shown()) {
    raster = RasterOf(*shown);
  } else {
    return 0;
  }
  std::string encoded;
  bool ok = false;
  switch (type) {
    case FileType::bmp:
      ok = marrowet::EncodeBmp(raster, &encoded);
      break;
    case FileType::tga:
      ok = marrowet::EncodeTga(raster, &encoded);
      break;
    case FileType::tiff:
      ok = marrowet::EncodeTiff(raster, &encoded);
      break;
    case FileType::png:
      ok = marrowet::EncodePng(raster, 6, &encoded);
      break;
    case FileType::jpeg:
      ok = marrowet::EncodeJpeg(raster, std::clamp(quality, 1, 100), &encoded);
      break;
  }
  if (!ok) return 0;
  m_nSaveError = WritePictureFile(path, encoded);
  errno = m_nSaveError;  // callers may read the reason from errno as after any failed write
  return m_nSaveError == 0 ? 1 : 0;
}

MarrowetRect Marrowet::DrawImage(wxDC& dc, int x, int y, double scale, unsigned long /*rop*/) {
  MarrowetRect drawn{x, y, x, y};
  if (!m_picture || width <= 0 || height <= 0 || !(scale > 0)) return drawn;
  const wxSize size = PictureSize();
  const int pw = size.x;
  const int ph = size.y;
  if (pw <= 0 || ph <= 0) return drawn;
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
  wxImage part = ShownPart(wxRect(sx0, sy0, sx1 - sx0, sy1 - sy0));
  if (!part.IsOk()) return drawn;
  if (part.GetWidth() != right - left || part.GetHeight() != bottom - top) {
    part.Rescale(right - left, bottom - top, wxIMAGE_QUALITY_NEAREST);
  }
  dc.DrawBitmap(wxBitmap(part), left, top);
  return drawn;
}

void Marrowet::SetClipboard(wxWindow* /*owner*/, const MarrowetRect* rect) {
  if (!m_picture) return;
  const wxSize size = PictureSize();
  const MarrowetRect whole{0, 0, size.x, size.y};
  const wxRect part = ClampToPicture(rect ? *rect : whole, whole.right, whole.bottom);
  if (part.IsEmpty()) return;
  // The whole picture is shared with the clipboard (pictures are replaced, never changed in
  // place): copying a large picture then costs nothing until a program pastes it.
  const bool all = part == wxRect(0, 0, whole.right, whole.bottom);
  const wxImage* shown = all ? Shown() : nullptr;
  marrowet::OfferOnClipboard(shown ? *shown : ShownPart(part));
}

void Marrowet::MaketoHBitmap(wxDC& /*dc*/, const wxBitmap& bitmap) {
  if (!bitmap.IsOk()) return;
  SetPicture(bitmap.ConvertToImage());
}

void Marrowet::Trimming(MarrowetRect rect) {
  if (!m_picture) return;
  // A rectangle reaching beyond the picture keeps the part they share; one that shares nothing
  // with the picture leaves it as it is, since an empty picture is never what trimming meant.
  const wxSize size = PictureSize();
  const wxRect part = ClampToPicture(rect, size.x, size.y);
  if (part.IsEmpty()) return;
  // The kept file samples are trimmed alike: the part still comes whole from the file. The shown
  // picture is then made from them when needed, as after opening.
  if (m_fileSamples) {
    Adopt(new wxImage(), std::make_unique<marrowet::Raster>(marrowet::Crop(
                             *m_fileSamples, part.x, part.y, part.width, part.height)));
    return;
  }
  Adopt(new wxImage(m_picture->GetSubImage(part)));
}

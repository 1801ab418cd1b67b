#pragma once
// Marrowet: the image library of the capture tool. An object holds at most one picture.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace marrowet {
struct Raster;
}
class wxDC;
class wxWindow;
class wxBitmap;
class wxImage;
class wxRect;
class wxSize;
struct MarrowetRect {
  int left, top, right, bottom;
};

class Marrowet {
 public:
  // The first three members, in this order, are read by the program directly.
  int width = 0;             // pixels; 0: nothing to show
  int height = 0;            // pixels
  std::uintptr_t image = 0;  // non-zero while a picture is held

  // The raster operation the view draws with: the picture replaces what lies beneath.
  static constexpr unsigned long SRCCOPY = 0x00CC0020;

  Marrowet();
  ~Marrowet();
  Marrowet(const Marrowet&) = delete;
  Marrowet& operator=(const Marrowet&) = delete;

  // Reads BMP, TIFF, JPEG, TGA or PNG, told apart by their content (TGA, which has no mark, by
  // the extension); non-zero on success. A file it cannot read leaves the object as it was.
  // The samples of a 16-bit or transparent file are kept beside the picture while it stays
  // unchanged.
  int Open_Image(const char* path, unsigned char flags, int reserved, unsigned long options);
  // Writes the picture in the format the extension names (BMP for names it does not know); the
  // last argument is the JPEG quality. While the picture is unchanged from a file with 16-bit
  // samples or transparency, those are written where the format holds them: TIFF and PNG get the
  // kept samples, BMP and TGA their transparency at 8 bits; JPEG (and BMP and TGA otherwise) the
  // picture as shown. A failed save leaves any file at path as it was; SaveError() tells why.
  int Save_Image(const char* path, int flags, int reserved, int quality);
  // The errno of the last failed save, or 0 when it failed for want of a picture or in encoding.
  int SaveError() const { return m_nSaveError; }
  // Reads a picture file's bytes as Open_Image reads a file; the name's extension only helps to
  // recognise TGA. Non-zero on success; the old picture stays otherwise.
  int Open_Bytes(const std::string& bytes, const char* name);
  // Draws the picture with its top-left corner at (x, y), each pixel covering scale device pixels.
  MarrowetRect DrawImage(wxDC& dc, int x, int y, double scale, unsigned long rop);
  // Puts the part inside rect on the clipboard as a picture (PNG, encoded when a program reads it).
  void SetClipboard(wxWindow* owner, const MarrowetRect* rect);
  // Takes a copy of bitmap as the picture.
  void MaketoHBitmap(wxDC& dc, const wxBitmap& bitmap);
  // Keeps only the part of the picture inside rect (which may reach beyond it or be empty): a
  // rect reaching beyond keeps the part they share; one sharing nothing leaves the picture as is.
  void Trimming(MarrowetRect rect);
  // Captures the X11 window (a Window id) as the screen shows it, windows in front included: the
  // part of its rectangle on the screen. The previous picture goes in any case; nothing is held
  // when the window is gone or wholly off the screen.
  void MakeToWnd(unsigned long window);

  // The picture as 8-bit RGB, or null when none is held.
  const wxImage* Picture() const;
  // Replaces the picture (width, height and image data follow).
  void SetPicture(const wxImage& picture);
  void Release();
  // Takes the picture of other, which is left empty; nothing changes when other holds none.
  void TakeFrom(Marrowet& other);
  // Whether the file's own samples are kept beside the picture: it came unchanged (or trimmed)
  // from a file with 16-bit samples or transparency.
  bool HoldsFileSamples() const { return m_fileSamples != nullptr; }

 private:
  // Takes ownership of both; width, height and image data follow. An empty picture with samples
  // is made from them when needed.
  void Adopt(wxImage* picture, std::unique_ptr<marrowet::Raster> samples);
  void Adopt(wxImage* picture);
  wxSize PictureSize() const;
  bool Adopt(marrowet::Raster&& raster);
  bool Decode(std::string_view bytes, const char* name);
  // The picture as 8-bit RGB, made from the kept file samples on first need; null when none.
  const wxImage* Shown() const;
  // The part inside the picture as 8-bit RGB, converting only that part while the shown picture
  // has not been made.
  wxImage ShownPart(const wxRect& part) const;

  // Empty (not IsOk) while it is still to be made from m_fileSamples.
  wxImage* m_picture = nullptr;
  std::unique_ptr<marrowet::Raster> m_fileSamples;
  // While the picture is a capture: the one before it, unshared, whose pixels the next capture of
  // the same size may take.
  std::unique_ptr<wxImage> m_spare;
  int m_nSaveError = 0;
};

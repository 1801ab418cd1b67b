#pragma once
// Picture files as their samples: what the file decoders give and the encoders take, so that a
// picture from a 16-bit file can be written again without loss.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marrowet {

// A block of bytes for a whole picture or file. Large blocks lie in huge pages where the system
// offers them: faulting in a 48-Mpixel picture 4 KiB at a time costs more than decoding it.
// The block comes from malloc's family, so that a wxImage may take it over and free it.
class PixelBytes {
 public:
  PixelBytes() = default;
  // size bytes, not cleared.
  explicit PixelBytes(size_t size);
  PixelBytes(const PixelBytes& other);
  PixelBytes(PixelBytes&& other) noexcept;
  PixelBytes& operator=(PixelBytes other) noexcept;
  ~PixelBytes();

  std::uint8_t* data() { return m_data; }
  const std::uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::uint8_t* begin() { return m_data; }
  std::uint8_t* end() { return m_data + m_size; }
  const std::uint8_t* begin() const { return m_data; }
  const std::uint8_t* end() const { return m_data + m_size; }
  // Shorter, keeping the block (a file read short of its size).
  void Shrink(size_t size) {
    if (size < m_size) m_size = size;
  }
  // Hands the block over, to be freed with free(); this is left empty.
  std::uint8_t* Release();

 private:
  std::uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// Interleaved samples, rows top down, no padding: grey (1 channel), grey and alpha (2), RGB (3)
// or RGBA (4), of 8 or 16 bits (16-bit samples in the machine's byte order).
struct Raster {
  int width = 0;
  int height = 0;
  int channels = 0;
  int depth = 8;
  bool premultiplied = false;  // alpha already applied to the colour samples
  PixelBytes bytes;

  // Room for the samples, cleared; a decoder that writes every sample may leave them unset.
  void Allocate(int w, int h, int c, int d, bool clear = true);
  bool HasAlpha() const { return channels == 2 || channels == 4; }
  size_t RowBytes() const { return static_cast<size_t>(width) * channels * (depth / 8); }
  std::uint8_t* Row(int y) { return bytes.data() + RowBytes() * y; }
  const std::uint8_t* Row(int y) const { return bytes.data() + RowBytes() * y; }
  const std::uint16_t* Row16(int y) const { return reinterpret_cast<const std::uint16_t*>(Row(y)); }
  std::uint16_t* Row16(int y) { return reinterpret_cast<std::uint16_t*>(Row(y)); }
};

// The picture as shown: 8-bit RGB with transparent parts laid over white; out holds
// width * height * 3 bytes.
void ToShownRgb(const Raster& raster, std::uint8_t* out);
// The part from (left, top), width by height, inside the picture, as shown: out holds
// width * height * 3 bytes.
void ToShownRgb(const Raster& raster, int left, int top, int width, int height, std::uint8_t* out);
// The samples as 8-bit RGBA with straight (not premultiplied) alpha: what BMP and TGA hold.
Raster ToRgba8(const Raster& raster);
// The same samples with straight alpha; a raster without premultiplied alpha comes back as is.
Raster Straight(const Raster& raster);
// Whether some pixel is not wholly opaque.
bool HasTransparency(const Raster& raster);
// The part of raster from (left, top), width by height, inside it.
Raster Crop(const Raster& raster, int left, int top, int width, int height);

// Decoders: false when the bytes are not a picture of that format they can read. Each gives the
// file's samples at its own depth (16 bits only for TIFF and PNG).
bool DecodeBmp(std::string_view bytes, Raster* out);
bool DecodeTga(std::string_view bytes, Raster* out);
bool DecodeTiff(std::string_view bytes, Raster* out);
bool DecodePng(std::string_view bytes, Raster* out);
bool DecodeJpeg(std::string_view bytes, Raster* out);

// Encoders: false when the picture cannot be encoded. BMP and TGA take 8-bit RGB or RGBA (straight
// alpha), JPEG 8-bit grey or RGB; TIFF any raster, PNG any raster with straight alpha. zlibLevel
// 0..9 trades PNG size for time.
bool EncodeBmp(const Raster& rgb, std::string* out);
bool EncodeTga(const Raster& rgb, std::string* out);
bool EncodeTiff(const Raster& raster, std::string* out);
bool EncodePng(const Raster& raster, int zlibLevel, std::string* out);
bool EncodeJpeg(const Raster& raster, int quality, std::string* out);

}  // namespace marrowet

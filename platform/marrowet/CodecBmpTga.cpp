// BMP and TGA, the two formats simple enough to read and write here in full.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/marrowet/Raster.h"

namespace marrowet {
namespace {

// Reads a little-endian 16-bit value: the byte at `at` is the low half and the next byte the high
// half, so the bytes 0x34 0x12 give 0x1234.
unsigned U16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
// Joins two 16-bit halves with the low half first, so the bytes 78 56 34 12 give 0x12345678.
std::uint32_t U32(std::string_view b, size_t at) {
  return U16(b, at) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
// Appends v with its low byte first; any bits above the low 16 are dropped.
void Put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>((v >> 8) & 0xff);
}
// Writes the low 16 bits and then the high 16, which gives the four little-endian bytes a BMP
// header holds.
void Put32(std::string& b, std::uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

// Pictures larger than this are taken for damaged headers, not for pictures.
constexpr long long kMaxPixels = 1LL << 28;

// The product is taken in long long, so two sides of 65535 (about 4.3e9 pixels) compare without
// overflow. Zero or negative sides fail.
bool SizeOk(long long w, long long h) { return w > 0 && h > 0 && w * h <= kMaxPixels; }

// Counts the trailing zero bits of the mask: 0x03e0 gives 5 and 0xff0000 gives 16. A zero mask
// gives 0.
int ShiftOf(std::uint32_t mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// One channel of a packed pixel scaled to 0..255.
std::uint8_t Channel(std::uint32_t pixel, std::uint32_t mask) {
  // A channel with no mask, such as alpha in a plain 24-bit file, reads as 0.
  if (!mask) return 0;
  const int shift = ShiftOf(mask);
  const std::uint32_t max = mask >> shift;
  const std::uint32_t v = (pixel & mask) >> shift;
  // Scales v from 0..max to 0..255 with rounding. The 5-bit mask 0x7c00 has max 31, so v=16 gives
  // (16*255+15)/31 = 132; 8-bit masks pass v through unchanged.
  return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
}

// BMP run-length data (8 or 4 bits per index) into one index per pixel, rows bottom up.
bool DecodeBmpRle(std::string_view b, size_t at, int bits, int w, int h,
                  std::vector<std::uint8_t>* indices) {
  // Pixels the stream never reaches, because a delta skipped them or the data ended early, stay at
  // index 0. Rows keep file order here, and DecodeBmp places them.
  indices->assign(static_cast<size_t>(w) * h, 0);
  int x = 0, y = 0;
  // A write outside the picture is dropped, but x still advances, so a run past the row's end is
  // harmless until the next end-of-line resets x.
  auto put = [&](int index) {
    if (x < w && y < h)
      (*indices)[static_cast<size_t>(y) * w + x] = static_cast<std::uint8_t>(index);
    ++x;
  };
  // Each step reads a two-byte pair. When fewer than two bytes remain, or all rows are done, the
  // loop ends and the result still counts as decoded.
  while (at + 1 < b.size() && y < h) {
    const int count = static_cast<unsigned char>(b[at]);
    const int value = static_cast<unsigned char>(b[at + 1]);
    at += 2;
    if (count > 0) {
      // An encoded run repeats value count times. At 4 bits the high and low nibbles alternate, so
      // count 5 with value 0x12 gives 1 2 1 2 1.
      for (int i = 0; i < count; ++i) put(bits == 8 ? value : (i % 2 ? value & 0x0f : value >> 4));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // delta
      // A delta moves right by its first byte and on by whole file rows by its second byte.
      if (at + 1 >= b.size()) return false;
      x += static_cast<unsigned char>(b[at]);
      y += static_cast<unsigned char>(b[at + 1]);
      at += 2;
    } else {  // a literal run, padded to 16 bits
      // A literal run of value pixels takes value bytes at 8 bits, or half as many rounded up at 4
      // bits: 5 nibbles take 3 bytes.
      const size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (at + bytes > b.size()) return false;
      for (int i = 0; i < value; ++i) {
        const int byte = static_cast<unsigned char>(b[at + (bits == 8 ? i : i / 2)]);
        put(bits == 8 ? byte : (i % 2 ? byte & 0x0f : byte >> 4));
      }
      // Rounds the run up to an even byte count, so 3 bytes advance `at` by 4.
      at += (bytes + 1) & ~static_cast<size_t>(1);
    }
  }
  return true;
}

}  // namespace

// Decodes a BMP into an 8-bit RGB or RGBA raster; false when any header, palette or size check
// fails. The data offset sits at byte 10 and the header size at byte 14.
bool DecodeBmp(std::string_view b, Raster* out) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t dataAt = U32(b, 10);
  const std::uint32_t header = U32(b, 14);
  long long w = 0, h = 0;
  unsigned bits = 0;
  std::uint32_t compression = 0, colours = 0;
  size_t paletteEntry = 4;
  // The 12-byte core header has 16-bit sides and 3-byte palette entries. Headers of 40 bytes or
  // more carry signed 32-bit sides, the compression at 30 and the colour count at 46.
  if (header == 12) {
    w = U16(b, 18);
    h = static_cast<std::int16_t>(U16(b, 20));
    bits = U16(b, 24);
    paletteEntry = 3;
  } else if (header >= 40 && b.size() >= 14 + 40) {
    w = static_cast<std::int32_t>(U32(b, 18));
    h = static_cast<std::int32_t>(U32(b, 22));
    bits = U16(b, 28);
    compression = U32(b, 30);
    colours = U32(b, 46);
  } else {
    return false;
  }
  // A negative height means the top row is stored first; the sign is kept in topDown and h is made
  // positive.
  const bool topDown = h < 0;
  h = h < 0 ? -h : h;
  if (!SizeOk(w, h)) return false;

  // Masks of packed pixels: in the header from version 4 on, else just after it.
  std::uint32_t masks[4] = {0, 0, 0, 0};
  size_t paletteAt = 14 + header;
  // Compression 3 and 6 take bit-field masks from offset 54, with a fourth (alpha) mask for
  // compression 6 or headers of 56 bytes or more. After a 40-byte header the masks come before the
  // palette, so three masks move paletteAt from 54 to 66.
  if (compression == 3 || compression == 6) {
    const size_t maskAt = 14 + 40;
    const int count = compression == 6 || header >= 56 ? 4 : 3;
    if (b.size() < maskAt + 4 * count) return false;
    for (int i = 0; i < count; ++i) masks[i] = U32(b, maskAt + 4 * i);
    if (header == 40) paletteAt += 4 * count;
  } else if (bits == 16) {
    masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f;
  } else if (bits == 24 || bits == 32) {
    masks[0] = 0xff0000, masks[1] = 0xff00, masks[2] = 0xff;
  }

  std::vector<std::uint8_t> palette;  // RGB triples
  if (bits <= 8) {
    // A colour count of zero means the full 2^bits entries, 16 at 4 bits. Entries are stored B,G,R
    // (plus a pad byte unless the header is the core one) and are kept as R,G,B.
    const size_t count = colours ? std::min<std::uint32_t>(colours, 256) : 1u << bits;
    if (b.size() < paletteAt + count * paletteEntry) return false;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = paletteAt + i * paletteEntry;
      palette.push_back(static_cast<std::uint8_t>(b[at + 2]));
      palette.push_back(static_cast<std::uint8_t>(b[at + 1]));
      palette.push_back(static_cast<std::uint8_t>(b[at]));
    }
    // Padding the palette to 256 entries lets any index up to 255 read zeros instead of reading
    // past the palette.
    palette.resize(256 * 3, 0);
  } else if (bits != 16 && bits != 24 && bits != 32) {
    return false;
  }

  // Alpha is kept only for 32-bit pixels that have an alpha mask, and only compression 3 or 6
  // supplies one.
  const bool alpha = masks[3] != 0 && bits == 32;
  out->Allocate(static_cast<int>(w), static_cast<int>(h), alpha ? 4 : 3, 8);
  out->premultiplied = false;
  const int n = out->channels;
  auto storeIndex = [&](std::uint8_t* dst, int index) {
    std::memcpy(dst, &palette[static_cast<size_t>(index) * 3], 3);
  };

  // Compression 1 (8-bit runs) needs 8 bits per pixel and compression 2 (4-bit runs) needs 4.
  if (compression == 1 || compression == 2) {
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4)) return false;
    std::vector<std::uint8_t> indices;
    if (!DecodeBmpRle(b, dataAt, bits, static_cast<int>(w), static_cast<int>(h), &indices)) {
      return false;
    }
    for (int y = 0; y < h; ++y) {
      // Unless topDown, the indices run bottom up, so the file's row y goes to output row h-1-y.
      const int row = topDown ? y : static_cast<int>(h) - 1 - y;
      std::uint8_t* dst = out->Row(row);
      for (int x = 0; x < w; ++x) storeIndex(dst + x * n, indices[static_cast<size_t>(y) * w + x]);
    }
    return true;
  }
  if (compression != 0 && compression != 3 && compression != 6) return false;

  // Rows are padded to 4 bytes: 24 bits at width 3 is 72 bits, and (72+31)/32*4 gives 12 bytes.
  const size_t stride = ((bits * w + 31) / 32) * 4;
  // Testing dataAt first keeps b.size()-dataAt from wrapping around.
  if (dataAt > b.size() || b.size() - dataAt < stride * h) return false;
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(b.data()) + dataAt + stride * y;
    std::uint8_t* dst = out->Row(topDown ? y : static_cast<int>(h) - 1 - y);
    for (int x = 0; x < w; ++x, dst += n) {
      if (bits <= 8) {
        // Packed indices fill each byte from its high bits: at 4 bits x=1 takes shift 0 (the low
        // nibble), and at 1 bit x=0 takes shift 7.
        const int perByte = 8 / bits;
        const int byte = src[x / perByte];
        const int shift = 8 - bits * (x % perByte + 1);
        storeIndex(dst, (byte >> shift) & ((1 << bits) - 1));
        continue;
      }
      // Pixel bytes are read little-endian, so a stored B,G,R triple becomes 0xRRGGBB to match the
      // 0xff0000 red mask.
      std::uint32_t pixel = 0;
      const int size = bits / 8;
      for (int i = 0; i < size; ++i)
        pixel |= static_cast<std::uint32_t>(src[x * size + i]) << (8 * i);
      for (int c = 0; c < 3; ++c) dst[c] = Channel(pixel, masks[c]);
      if (alpha) dst[3] = Channel(pixel, masks[3]);
    }
  }
  return true;
}

// Writes 8-bit RGB as a 24-bit BMP with a 40-byte header, or RGBA as 32-bit bit fields with a
// 108-byte header. Other channel counts or depths fail, and so does a file that would exceed
// 0xffffffff bytes.
bool EncodeBmp(const Raster& rgb, std::string* out) {
  if ((rgb.channels != 3 && rgb.channels != 4) || rgb.depth != 8) return false;
  // With alpha: 32 bits per pixel with the channel masks in a version 4 header, as other
  // programs write a BMP that keeps transparency.
  const bool alpha = rgb.channels == 4;
  const size_t pixelSize = alpha ? 4 : 3;
  const std::uint32_t header = alpha ? 108 : 40;
  const std::uint32_t dataAt = 14 + header;
  // Rows are padded to 4 bytes: width 5 at 3 bytes per pixel is 15, which rounds up to 16.
  const size_t stride = (static_cast<size_t>(rgb.width) * pixelSize + 3) & ~static_cast<size_t>(3);
  const size_t size = dataAt + stride * rgb.height;
  if (size > 0xffffffffu) return false;
  std::string& b = *out;
  b.clear();
  b.reserve(size);
  b += "BM";
  // The file size comes first, then a reserved zero word, then the pixel offset: 54 for RGB or 122
  // for RGBA.
  Put32(b, static_cast<std::uint32_t>(size));
  Put32(b, 0);
  Put32(b, dataAt);
  Put32(b, header);
  Put32(b, static_cast<std::uint32_t>(rgb.width));
  // A positive height marks the rows as bottom up, which matches the loop below that writes from
  // the last row.
  Put32(b, static_cast<std::uint32_t>(rgb.height));
  Put16(b, 1);
  Put16(b, alpha ? 32 : 24);
  Put32(b, alpha ? 3 : 0);  // bit fields, or plain RGB
  Put32(b, static_cast<std::uint32_t>(stride * rgb.height));
  Put32(b, 2835);  // 72 dots per inch
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  if (alpha) {
    for (std::uint32_t mask : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u}) Put32(b, mask);
    Put32(b, 0x73524742);     // "sRGB"
    // 36 bytes of end points and 12 of gamma complete the header: 40 + 16 of masks + 4 of colour
    // space + 48 = 108.
    b.append(36 + 12, '\0');  // end points and gamma, unused with sRGB
  }
  // One zeroed row buffer is reused for every row, so its padding bytes stay zero; each pixel goes
  // out as B,G,R and then A when present.
  std::string row(stride, '\0');
  for (int y = rgb.height - 1; y >= 0; --y) {
    const std::uint8_t* src = rgb.Row(y);
    for (int x = 0; x < rgb.width; ++x) {
      char* dst = &row[x * pixelSize];
      const std::uint8_t* p = src + x * pixelSize;
      dst[0] = static_cast<char>(p[2]);
      dst[1] = static_cast<char>(p[1]);
      dst[2] = static_cast<char>(p[0]);
      if (alpha) dst[3] = static_cast<char>(p[3]);
    }
    b += row;
  }
  return true;
}

// Reads a colour-mapped (type 1), true-colour (2) or grey (3) TGA, uncompressed or run-length
// encoded; the RLE forms set bit 3 of the type (9, 10, 11).
bool DecodeTga(std::string_view b, Raster* out) {
  if (b.size() < 18) return false;
  const size_t idLength = static_cast<unsigned char>(b[0]);
  const int mapType = b[1];
  const int type = b[2];
  const unsigned mapFirst = U16(b, 3), mapLength = U16(b, 5);
  const unsigned mapBits = static_cast<unsigned char>(b[7]);
  // TGA stores both sides in 16 bits, so neither exceeds 65535.
  const long long w = U16(b, 12), h = U16(b, 14);
  const unsigned bits = static_cast<unsigned char>(b[16]);
  const unsigned descriptor = static_cast<unsigned char>(b[17]);
  // Clears the RLE bit, so type 10 becomes base 2.
  const int base = type & ~8;
  if ((base != 1 && base != 2 && base != 3) || (mapType != 0 && mapType != 1)) return false;
  if (!SizeOk(w, h)) return false;
  if (base == 1 && (mapType != 1 || (bits != 8 && bits != 16))) return false;
  if (base == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  if (base == 3 && bits != 8 && bits != 16) return false;
  // The low four bits of the descriptor count the alpha bits in each pixel.
  const unsigned alphaBits = descriptor & 0x0f;

  size_t at = 18 + idLength;
  // Map entries of 15 or 16 bits take 2 bytes, 24 bits take 3 and 32 bits take 4.
  const size_t mapEntry = (mapBits + 7) / 8;
  std::vector<std::uint8_t> map;  // RGBA per entry
  if (mapType == 1) {
    // Only 2- to 4-byte entries are accepted. Each becomes RGBA: 5-5-5 with alpha 255 for two
    // bytes, and the fourth byte as alpha for four.
    if (mapEntry < 2 || mapEntry > 4 || b.size() < at + mapLength * mapEntry) return false;
    for (unsigned i = 0; i < mapLength; ++i, at += mapEntry) {
      std::uint32_t v = 0;
      for (size_t k = 0; k < mapEntry; ++k)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + k])) << (8 * k);
      if (mapEntry == 2) {
        map.insert(map.end(), {Channel(v, 0x7c00), Channel(v, 0x03e0), Channel(v, 0x001f), 255});
      } else {
        map.insert(map.end(), {Channel(v, 0xff0000), Channel(v, 0xff00), Channel(v, 0xff),
                               static_cast<std::uint8_t>(mapEntry == 4 ? v >> 24 : 255)});
      }
    }
  }

  // Everything as RGBA first; alpha is kept where the file says it holds some.
  const bool alpha = (base == 2 && (bits == 32 || (bits == 16 && alphaBits > 0))) ||
                     (base == 3 && bits == 16) || (base == 1 && mapEntry == 4);
  const size_t pixelSize = (bits + 7) / 8;
  const size_t count = static_cast<size_t>(w) * h;
  std::vector<std::uint8_t> pixels(count * pixelSize);
  // In the RLE form, a packet with its top bit set repeats one pixel (low seven bits + 1) times,
  // so 0x83 gives 4 copies; otherwise that many raw pixels follow. A run is clipped to the pixels
  // still missing.
  if (type & 8) {
    size_t done = 0;
    while (done < count) {
      if (at >= b.size()) return false;
      const unsigned packet = static_cast<unsigned char>(b[at++]);
      const size_t run = std::min<size_t>((packet & 0x7f) + 1, count - done);
      if (packet & 0x80) {
        if (at + pixelSize > b.size()) return false;
        for (size_t i = 0; i < run; ++i)
          std::memcpy(&pixels[(done + i) * pixelSize], &b[at], pixelSize);
        at += pixelSize;
      } else {
        if (at + run * pixelSize > b.size()) return false;
        std::memcpy(&pixels[done * pixelSize], &b[at], run * pixelSize);
        at += run * pixelSize;
      }
      done += run;
    }
  } else {
    // Uncompressed data must hold count*pixelSize bytes after the ID field and the colour map.
    if (b.size() < at + pixels.size()) return false;
    std::memcpy(pixels.data(), &b[at], pixels.size());
  }

  out->Allocate(static_cast<int>(w), static_cast<int>(h), alpha ? 4 : 3, 8);
  out->premultiplied = false;
  const int n = out->channels;
  // The origin bits say where the first stored pixel goes: bit 5 set, the top row comes first
  // (else the bottom row, the format's default); bit 4 set, each row runs right to left.
  const bool topFirst = (descriptor & 0x20) != 0;
  const bool rightFirst = (descriptor & 0x10) != 0;
  // Each stored pixel is built as RGBA and then n bytes are copied, which drops alpha when only 3
  // channels are kept.
  for (long long i = 0; i < static_cast<long long>(count); ++i) {
    const std::uint8_t* p = &pixels[i * pixelSize];
    std::uint32_t v = 0;
    for (size_t k = 0; k < pixelSize; ++k) v |= static_cast<std::uint32_t>(p[k]) << (8 * k);
    std::uint8_t rgba[4] = {0, 0, 0, 255};
    if (base == 1) {
      // An index outside the colour map leaves the pixel opaque black.
      const long index = static_cast<long>(v) - static_cast<long>(mapFirst);
      if (index >= 0 && index < static_cast<long>(mapLength)) std::memcpy(rgba, &map[index * 4], 4);
    } else if (base == 3) {
      rgba[0] = rgba[1] = rgba[2] = p[0];
      if (bits == 16) rgba[3] = p[1];
    } else if (bits <= 16) {
      rgba[0] = Channel(v, 0x7c00), rgba[1] = Channel(v, 0x03e0), rgba[2] = Channel(v, 0x001f);
      // In 16-bit pixels the top bit serves as one bit of alpha, but only when the descriptor
      // counts some alpha bits.
      if (alphaBits > 0) rgba[3] = (v & 0x8000) ? 255 : 0;
    } else {
      rgba[0] = p[2], rgba[1] = p[1], rgba[2] = p[0];
      if (bits == 32) rgba[3] = p[3];
    }
    const int storedX = static_cast<int>(i % w);
    const int storedY = static_cast<int>(i / w);
    const int x = rightFirst ? static_cast<int>(w) - 1 - storedX : storedX;
    // With h=10 and the bottom row first, stored row 0 lands on y=9.
    const int y = topFirst ? storedY : static_cast<int>(h) - 1 - storedY;
    std::memcpy(out->Row(y) + static_cast<size_t>(x) * n, rgba, n);
  }
  return true;
}

// Writes an uncompressed 24- or 32-bit TGA with no ID field and no colour map. It fails unless the
// raster has 3 or 4 channels at 8 bits and both sides fit in 16 bits.
bool EncodeTga(const Raster& rgb, std::string* out) {
  if ((rgb.channels != 3 && rgb.channels != 4) || rgb.depth != 8 || rgb.width > 0xffff ||
      rgb.height > 0xffff) {
    return false;
  }
  const bool alpha = rgb.channels == 4;
  const size_t pixelSize = alpha ? 4 : 3;
  std::string& b = *out;
  b.assign(18, '\0');
  // The header's other bytes stay zero: no ID, no colour map and an origin of 0,0.
  b[2] = 2;  // uncompressed true colour
  b[12] = static_cast<char>(rgb.width & 0xff);
  b[13] = static_cast<char>(rgb.width >> 8);
  b[14] = static_cast<char>(rgb.height & 0xff);
  b[15] = static_cast<char>(rgb.height >> 8);
  b[16] = static_cast<char>(alpha ? 32 : 24);
  // Rows top down, and said so: readers that follow the origin bits and readers that take rows
  // as stored both see the picture the right way up. The low bits count the alpha bits.
  b[17] = static_cast<char>(0x20 | (alpha ? 8 : 0));
  b.reserve(18 + static_cast<size_t>(rgb.width) * rgb.height * pixelSize);
  for (int y = 0; y < rgb.height; ++y) {
    const std::uint8_t* src = rgb.Row(y);
    for (int x = 0; x < rgb.width; ++x) {
      const std::uint8_t* p = src + x * pixelSize;
      b += static_cast<char>(p[2]);
      b += static_cast<char>(p[1]);
      b += static_cast<char>(p[0]);
      if (alpha) b += static_cast<char>(p[3]);
    }
  }
  return true;
}

}  // namespace marrowet

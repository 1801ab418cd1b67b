/*
 * Holds and converts picture samples. PixelBytes owns one block from malloc's family, and Raster
 * gives that block a shape: decoders fill it through Allocate. ToShownRgb gives the 8-bit RGB
 * shown on screen, laid over white. Straight and ToRgba8 give the straight-alpha forms that
 * encoders take, HasTransparency decides whether alpha is worth keeping, and Crop cuts out a part
 * at the same depth.
 */
#include "platform/marrowet/Raster.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace marrowet {
namespace {

// 2 MiB: the alignment and rounding unit for large blocks.
constexpr size_t kHugePage = size_t{2} << 20;

// Blocks from this size on are worth their own huge pages.
constexpr size_t kLargeBlock = 4 * kHugePage;

// Zero gives null without allocating; any failure throws std::bad_alloc instead of returning null.
// Both branches allocate from malloc's family, so the destructor's free() releases either.
std::uint8_t* AllocateBlock(size_t size) {
  if (size == 0) return nullptr;
  void* block = nullptr;
  if (size >= kLargeBlock) {
    // Aligned and rounded to whole huge pages, so that none of it is left to small pages.
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (posix_memalign(&block, kHugePage, rounded) != 0) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);  // only advice: small pages do as well, slower
  } else {
    block = std::malloc(size);
    if (!block) throw std::bad_alloc();
  }
  return static_cast<std::uint8_t*>(block);
}

}  // namespace

// m_size keeps the size asked for, not the rounded one, so size() and copies never see the
// padding.
PixelBytes::PixelBytes(size_t size) : m_data(AllocateBlock(size)), m_size(size) {}

// The copy gets its own block of the same size; copying an empty PixelBytes leaves m_data null.
PixelBytes::PixelBytes(const PixelBytes& other) : PixelBytes(other.m_size) {
  if (m_size) std::memcpy(m_data, other.m_data, m_size);
}

PixelBytes::PixelBytes(PixelBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
  other.m_data = nullptr;
  other.m_size = 0;
}

// Taking the argument by value serves both copy and move assignment; the old block leaves with
// other and is freed by its destructor.
PixelBytes& PixelBytes::operator=(PixelBytes other) noexcept {
  std::swap(m_data, other.m_data);
  std::swap(m_size, other.m_size);
  return *this;
}

PixelBytes::~PixelBytes() { std::free(m_data); }

std::uint8_t* PixelBytes::Release() {
  std::uint8_t* data = m_data;
  m_data = nullptr;
  m_size = 0;
  return data;
}

void Raster::Allocate(int w, int h, int c, int d, bool clear) {
  width = w;
  height = h;
  channels = c;
  depth = d;
  // Bytes are w * h * c * (d / 8): a 100 by 50 RGBA picture at depth 16 takes 40000. Assigning
  // frees any previous block.
  bytes = PixelBytes(static_cast<size_t>(w) * h * c * (d / 8));
  if (clear && !bytes.empty()) std::memset(bytes.data(), 0, bytes.size());
}

namespace {

// A 16-bit sample to 8 bits as ImageMagick turns it: the 8-bit value whose 16-bit range holds it.
inline std::uint8_t To8(std::uint32_t v) { return static_cast<std::uint8_t>(v / 257); }

// One colour sample laid over white by its alpha, at full scale max.
inline std::uint32_t OverWhite(std::uint32_t c, std::uint32_t a, std::uint32_t max,
                               bool premultiplied) {
  // Premultiplied colour already carries its alpha, so white only adds its share, max - a, clamped
  // to max.
  if (premultiplied) return std::min<std::uint32_t>(c + (max - a), max);
  // Straight alpha mixes the colour with white and rounds: 8-bit c = 0, a = 128 gives (32385 +
  // 127) / 255 = 127. 64-bit sums keep 16-bit products from overflowing.
  const std::uint64_t sum =
      static_cast<std::uint64_t>(c) * a + static_cast<std::uint64_t>(max) * (max - a) + max / 2;
  return static_cast<std::uint32_t>(sum / max);
}

// One row of w pixels as shown.
template <typename Sample>
void ShownRow(const Sample* src, int n, int w, bool premultiplied, std::uint8_t* out) {
  constexpr std::uint32_t max = sizeof(Sample) == 1 ? 255 : 65535;
  auto to8 = [](std::uint32_t v) {
    return sizeof(Sample) == 1 ? static_cast<std::uint8_t>(v) : To8(v);
  };
  // Opaque pictures, the common ones, in plain loops the compiler widens.
  if (n == 3) {
    for (int i = 0; i < w * 3; ++i) out[i] = to8(src[i]);
    return;
  }
  if (n == 1) {
    for (int x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = to8(src[x]);
    return;
  }
  // colours is 1 for grey with alpha, whose one sample fills all three outputs, and 3 for RGBA.
  const int colours = n - 1;
  for (int x = 0; x < w; ++x, src += n, out += 3) {
    const std::uint32_t a = src[n - 1];
    for (int c = 0; c < 3; ++c) {
      out[c] = to8(OverWhite(src[colours == 1 ? 0 : c], a, max, premultiplied));
    }
  }
}

template <typename Sample>
void Shown(const Raster& raster, int left, int top, int width, int height, std::uint8_t* out) {
  const int n = raster.channels;
  // out moves on by width * 3 bytes per row; each source row starts left * n samples in.
  for (int y = top; y < top + height; ++y, out += static_cast<size_t>(width) * 3) {
    const auto* row =
        reinterpret_cast<const Sample*>(raster.Row(y)) + static_cast<size_t>(left) * n;
    ShownRow(row, n, width, raster.premultiplied, out);
  }
}

}  // namespace

void ToShownRgb(const Raster& raster, std::uint8_t* out) {
  ToShownRgb(raster, 0, 0, raster.width, raster.height, out);
}

void ToShownRgb(const Raster& raster, int left, int top, int width, int height, std::uint8_t* out) {
  // The common case, the whole of an 8-bit RGB picture, is one copy.
  if (raster.depth == 8 && raster.channels == 3 && left == 0 && width == raster.width) {
    std::memcpy(out, raster.Row(top), raster.RowBytes() * height);
    return;
  }
  // Any depth other than 16 is read as 8-bit.
  if (raster.depth == 16) {
    Shown<std::uint16_t>(raster, left, top, width, height, out);
  } else {
    Shown<std::uint8_t>(raster, left, top, width, height, out);
  }
}

namespace {

template <typename Sample>
void Unpremultiply(Raster& raster, std::uint32_t max) {
  const int n = raster.channels;
  for (int y = 0; y < raster.height; ++y) {
    Sample* p = reinterpret_cast<Sample*>(raster.Row(y));
    for (int x = 0; x < raster.width; ++x, p += n) {
      // Zero alpha gives zero colour; otherwise the colour is rescaled by max / a and rounded:
      // 8-bit c = 64, a = 128 gives 16384 / 128 = 128.
      const std::uint32_t a = p[n - 1];
      for (int c = 0; c < n - 1; ++c) {
        p[c] = static_cast<Sample>(
            a == 0 ? 0
                   : std::min<std::uint32_t>((static_cast<std::uint64_t>(p[c]) * max + a / 2) / a,
                                             max));
      }
    }
  }
}

}  // namespace

Raster Straight(const Raster& raster) {
  // Without premultiplied alpha the result is a plain copy of the samples.
  if (!raster.premultiplied || !raster.HasAlpha()) return raster;
  Raster straight = raster;
  straight.premultiplied = false;
  if (raster.depth == 16) {
    Unpremultiply<std::uint16_t>(straight, 65535);
  } else {
    Unpremultiply<std::uint8_t>(straight, 255);
  }
  return straight;
}

Raster ToRgba8(const Raster& raster) {
  const Raster straight = Straight(raster);
  Raster rgba;
  rgba.Allocate(raster.width, raster.height, 4, 8, false);
  const int n = straight.channels;
  const bool alpha = straight.HasAlpha();
  const bool grey = n <= 2;
  for (int y = 0; y < straight.height; ++y) {
    std::uint8_t* out = rgba.Row(y);
    for (int x = 0; x < straight.width; ++x, out += 4) {
      for (int c = 0; c < 4; ++c) {
        // For grey with alpha (n = 2), outputs 0 to 2 read channel 0 and output 3 reads channel 1;
        // without alpha, output 3 is set to 255.
        const int channel = c == 3 ? n - 1 : (grey ? 0 : c);
        const bool opaque = c == 3 && !alpha;
        const std::uint32_t v = straight.depth == 16 ? straight.Row16(y)[x * n + channel]
                                                     : straight.Row(y)[x * n + channel];
        out[c] = opaque ? 255 : straight.depth == 16 ? To8(v) : static_cast<std::uint8_t>(v);
      }
    }
  }
  return rgba;
}

// Rasters without an alpha channel answer false at once; otherwise the scan stops at the first
// pixel below full alpha.
bool HasTransparency(const Raster& raster) {
  if (!raster.HasAlpha()) return false;
  const int n = raster.channels;
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const bool opaque = raster.depth == 16 ? raster.Row16(y)[x * n + n - 1] == 65535
                                             : raster.Row(y)[x * n + n - 1] == 255;
      if (!opaque) return true;
    }
  }
  return false;
}

// The part keeps the source's depth, channels and premultiplied flag; each row copies
// part.RowBytes() bytes starting left pixels in.
Raster Crop(const Raster& raster, int left, int top, int width, int height) {
  Raster part;
  part.premultiplied = raster.premultiplied;
  part.Allocate(width, height, raster.channels, raster.depth, false);
  const size_t pixel = static_cast<size_t>(raster.channels) * (raster.depth / 8);
  for (int y = 0; y < height; ++y) {
    std::copy_n(raster.Row(top + y) + pixel * left, part.RowBytes(), part.Row(y));
  }
  return part;
}

}  // namespace marrowet

#include "platform/marrowet/Raster.h"

#include <algorithm>

namespace marrowet {
namespace {

// A 16-bit sample to 8 bits as ImageMagick turns it: the 8-bit value whose 16-bit range holds it.
inline std::uint8_t To8(std::uint32_t v) { return static_cast<std::uint8_t>(v / 257); }

// One colour sample laid over white by its alpha, at full scale max.
inline std::uint32_t OverWhite(std::uint32_t c, std::uint32_t a, std::uint32_t max,
                               bool premultiplied) {
  if (premultiplied) return std::min<std::uint32_t>(c + (max - a), max);
  const std::uint64_t sum =
      static_cast<std::uint64_t>(c) * a + static_cast<std::uint64_t>(max) * (max - a) + max / 2;
  return static_cast<std::uint32_t>(sum / max);
}

template <typename Sample>
void Shown(const Raster& raster, const Sample* (*row)(const Raster&, int), std::uint32_t max,
           std::uint8_t* out) {
  const int n = raster.channels;
  const bool alpha = raster.HasAlpha();
  const int colours = alpha ? n - 1 : n;
  for (int y = 0; y < raster.height; ++y) {
    const Sample* src = row(raster, y);
    for (int x = 0; x < raster.width; ++x, src += n, out += 3) {
      const std::uint32_t a = alpha ? src[n - 1] : max;
      for (int c = 0; c < 3; ++c) {
        std::uint32_t v = src[colours == 1 ? 0 : c];
        if (alpha) v = OverWhite(v, a, max, raster.premultiplied);
        out[c] = max == 255 ? static_cast<std::uint8_t>(v) : To8(v);
      }
    }
  }
}

const std::uint8_t* Row8(const Raster& r, int y) { return r.Row(y); }
const std::uint16_t* Row16(const Raster& r, int y) { return r.Row16(y); }

}  // namespace

void ToShownRgb(const Raster& raster, std::uint8_t* out) {
  // The common case, 8-bit RGB as shown, is one copy.
  if (raster.depth == 8 && raster.channels == 3) {
    std::copy(raster.bytes.begin(), raster.bytes.end(), out);
    return;
  }
  if (raster.depth == 16) {
    Shown<std::uint16_t>(raster, &Row16, 65535, out);
  } else {
    Shown<std::uint8_t>(raster, &Row8, 255, out);
  }
}

namespace {

template <typename Sample>
void Unpremultiply(Raster& raster, std::uint32_t max) {
  const int n = raster.channels;
  for (int y = 0; y < raster.height; ++y) {
    Sample* p = reinterpret_cast<Sample*>(raster.Row(y));
    for (int x = 0; x < raster.width; ++x, p += n) {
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
  rgba.Allocate(raster.width, raster.height, 4, 8);
  const int n = straight.channels;
  const bool alpha = straight.HasAlpha();
  const bool grey = n <= 2;
  for (int y = 0; y < straight.height; ++y) {
    std::uint8_t* out = rgba.Row(y);
    for (int x = 0; x < straight.width; ++x, out += 4) {
      for (int c = 0; c < 4; ++c) {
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

Raster Crop(const Raster& raster, int left, int top, int width, int height) {
  Raster part;
  part.premultiplied = raster.premultiplied;
  part.Allocate(width, height, raster.channels, raster.depth);
  const size_t pixel = static_cast<size_t>(raster.channels) * (raster.depth / 8);
  for (int y = 0; y < height; ++y) {
    std::copy_n(raster.Row(top + y) + pixel * left, part.RowBytes(), part.Row(y));
  }
  return part;
}

}  // namespace marrowet

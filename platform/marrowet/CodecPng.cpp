// PNG through libpng, in memory, keeping 16-bit samples.
#include <png.h>

#include <cstring>
#include <vector>

#include "platform/marrowet/Raster.h"

namespace marrowet {
namespace {

// Read cursor over the input: pos counts bytes already handed to libpng.
struct Reader {
  std::string_view bytes;
  size_t pos;
};

void ReadData(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // A read past the end raises a libpng error, which jumps back to DecodePng's setjmp, so a
  // truncated file fails instead of reading beyond bytes.
  if (r->pos + length > r->bytes.size()) png_error(png, "cut short");
  std::memcpy(data, r->bytes.data() + r->pos, length);
  r->pos += length;
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

void FlushData(png_structp) {}

void Silent(png_structp, png_const_charp) {}
// Installed as libpng's error function; it must not return, so it jumps to the setjmp on
// png_jmpbuf.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// PNG stores 16-bit samples big-endian; on a little-endian host they are swapped to host order
// when read and written.
bool LittleEndian() {
  const std::uint16_t one = 1;
  return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
}

}  // namespace

bool DecodePng(std::string_view bytes, Raster* out) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8)) {
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Silent);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  Reader reader{bytes, 0};
  std::vector<png_bytep> rows;
  bool ok = false;
  // An error returns here nonzero and skips the block with ok still false; reader and rows are
  // declared above so they stay in scope across the jump.
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, &ReadData);
    // Width and height over 2^20 each are refused by libpng while reading the header.
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    const int bits = png_get_bit_depth(png, info);
    if (static_cast<unsigned long long>(w) * h > (1ull << 28)) png_error(png, "too large");
    // Palette, low-depth grey and tRNS transparency are expanded, so the rows come out as plain
    // interleaved samples.
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && bits < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bits == 16 && LittleEndian()) png_set_swap(png);
    // Needed so png_read_image deinterlaces Adam7 pictures into whole rows.
    png_set_interlace_handling(png);
    // Applies the transformations to info, so the channel count and depth read next describe the
    // rows as delivered.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    out->Allocate(static_cast<int>(w), static_cast<int>(h), channels, depth, false);
    out->premultiplied = false;
    // Rows are read straight into the raster, so its row size must match libpng's exactly.
    if (png_get_rowbytes(png, info) != out->RowBytes()) png_error(png, "unexpected layout");
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out->Row(static_cast<int>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    ok = true;
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

bool EncodePng(const Raster& raster, int zlibLevel, std::string* out) {
  out->clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &Fail, &Silent);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  bool ok = false;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, out, &WriteData, &FlushData);
    // Indexed by channel count, 1 to 4; entry 0 is unused.
    static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                 PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, static_cast<png_uint_32>(raster.width),
                 static_cast<png_uint_32>(raster.height), raster.depth, kTypes[raster.channels],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, zlibLevel);
    // At the fast levels the filters cost more time than they save bytes.
    if (zlibLevel <= 2) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    if (raster.depth == 16 && LittleEndian()) png_set_swap(png);
    rows.resize(raster.height);
    for (int y = 0; y < raster.height; ++y) rows[y] = const_cast<png_bytep>(raster.Row(y));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  // Passing a null info pointer is allowed when the info struct could not be created.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

}  // namespace marrowet

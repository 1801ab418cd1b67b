#include "platform/sys/PngEncoder.h"

#include <png.h>

#include <csetjmp>

namespace sys {
namespace {

void Append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void NoFlush(png_structp) {}

// libpng reports errors by longjmp to the setjmp below, so nothing in this frame that needs a
// destructor is created after it.
bool Encode(const std::uint8_t* samples, int width, int height, bool grey, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, Append, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kPngZlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * (grey ? 1 : 3);
  for (int y = 0; y < height; ++y) {
    // libpng reads the row only: the cast is its old interface's.
    png_write_row(png, const_cast<png_bytep>(samples + stride * static_cast<std::size_t>(y)));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string EncodePng(const std::uint8_t* samples, int width, int height, bool grey) {
  if (!samples || width <= 0 || height <= 0) return std::string();
  std::string out;
  out.reserve(static_cast<std::size_t>(width) * height / 4 + 1024);
  if (!Encode(samples, width, height, grey, out)) return std::string();
  return out;
}

}  // namespace sys

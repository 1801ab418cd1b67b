#include "vantrel/components/PngEncoder.h"

#include <png.h>
#include <wx/image.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace dicom {
namespace {

// Level 1 with the "up" filter: a fraction of the time of the default settings for pictures that
// compress about as well (radiographs change slowly from one row to the next).
constexpr int kZlibLevel = 1;

void Append(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

void NoFlush(png_structp) {}

bool IsGrey(const unsigned char* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
    if (rgb[0] != rgb[1] || rgb[0] != rgb[2]) return false;
  }
  return true;
}

// libpng reports errors by longjmp to the setjmp below, so nothing in this frame that needs a
// destructor is created after it.
bool Encode(const unsigned char* rgb, int width, int height, bool grey, std::string& out,
            std::vector<unsigned char>& row) {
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
  png_set_compression_level(png, kZlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = rgb + stride * static_cast<std::size_t>(y);
    if (grey) {
      for (int x = 0; x < width; ++x) row[static_cast<std::size_t>(x)] = in[x * 3];
      png_write_row(png, row.data());
    } else {
      std::memcpy(row.data(), in, stride);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string EncodePng(const wxImage& image) {
  if (!image.IsOk() || image.GetWidth() <= 0 || image.GetHeight() <= 0) return std::string();
  const int width = image.GetWidth(), height = image.GetHeight();
  const unsigned char* rgb = image.GetData();
  const bool grey = IsGrey(rgb, static_cast<std::size_t>(width) * height);
  std::string out;
  out.reserve(static_cast<std::size_t>(width) * height / 4 + 1024);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  if (!Encode(rgb, width, height, grey, out, row)) return std::string();
  return out;
}

}  // namespace dicom

// JPEG through libjpeg, in memory.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "platform/marrowet/Raster.h"

namespace marrowet {
namespace {

// The libjpeg record comes first, so info->err can be cast back to the whole struct to reach jump.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Stands in for libjpeg's error_exit, which must not return: it jumps back to the caller's setjmp.
void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void Silent(j_common_ptr) {}

// CMYK samples (as stored, inverted when an Adobe marker says so) to RGB, as other image
// programs convert them without a colour profile.
std::uint8_t FromCmyk(unsigned c, unsigned k, bool inverted) {
  // Example, not inverted: c = 128, k = 0 gives 127 * 257 * 65535 / 65535 = 32639, then 32639 /
  // 257 = 127.
  const unsigned long ink = inverted ? 255 - c : c;
  const unsigned long black = inverted ? 255 - k : k;
  const unsigned long v = ((255 - ink) * 257) * ((255 - black) * 257) / 65535;
  return static_cast<std::uint8_t>(v / 257);
}

}  // namespace

bool DecodeJpeg(std::string_view bytes, Raster* out) {
  // Only data opening with the JPEG start-of-image marker is tried; other data fails at once.
  if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xff ||
      static_cast<unsigned char>(bytes[1]) != 0xd8) {
    return false;
  }
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &Fail;
  errors.base.output_message = &Silent;
  // Declared before setjmp, so a jump back there finds it still in scope and skips no destructor.
  std::vector<std::uint8_t> row;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
  // YCCK is asked for as CMYK too and converted below; the remaining kinds come out as three RGB
  // samples or one grey sample.
  info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  // Output dimensions are known only after jpeg_start_decompress; above 2^28 (268,435,456) pixels
  // the picture is refused before the raster is allocated.
  if (static_cast<unsigned long long>(info.output_width) * info.output_height > (1ull << 28)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  out->Allocate(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                grey ? 1 : 3, 8, false);
  out->premultiplied = false;
  row.resize(static_cast<size_t>(info.output_width) * info.output_components);
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    // Grey and RGB scanlines are decoded straight into the raster row; CMYK ones go through row,
    // four bytes per pixel, and are converted to three.
    JSAMPROW target = cmyk ? row.data() : out->Row(y);
    jpeg_read_scanlines(&info, &target, 1);
    if (!cmyk) continue;
    std::uint8_t* dst = out->Row(y);
    for (unsigned x = 0; x < info.output_width; ++x) {
      const std::uint8_t* p = &row[x * 4];
      // An Adobe marker means the samples are stored inverted.
      for (int c = 0; c < 3; ++c) dst[x * 3 + c] = FromCmyk(p[c], p[3], info.saw_Adobe_marker);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool EncodeJpeg(const Raster& raster, int quality, std::string* out) {
  if (raster.depth != 8 || (raster.channels != 1 && raster.channels != 3)) return false;
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = &Fail;
  errors.base.output_message = &Silent;
  // jpeg_mem_dest allocates this buffer, so both exits free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(raster.width);
  info.image_height = static_cast<JDIMENSION>(raster.height);
  info.input_components = raster.channels;
  info.in_color_space = raster.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so it must come after it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // Every channel at full resolution: the fine detail of the colour stays.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  // Builds Huffman tables for this picture: smaller output for an extra pass.
  info.optimize_coding = TRUE;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(raster.Row(static_cast<int>(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  out->assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return true;
}

}  // namespace marrowet

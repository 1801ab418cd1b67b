#include "platform/sys/PngEncoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

void PutBigEndian(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// A PNG chunk: length, type, data, CRC of type and data.
void PutChunk(std::string& out, const char* type, const char* data, std::size_t size) {
  PutBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data, size);
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), 4 + size);
  PutBigEndian(out, static_cast<std::uint32_t>(crc));
}

// How much of a band is deflated before it is judged whether deflating gains anything.
constexpr uLong kProbeBytes = 256 << 10;

// One band of rows, filtered ("up") and deflated without a zlib header; the last band ends the
// stream, the others end with a sync flush on a byte boundary.
struct Band {
  int firstRow = 0;
  int rows = 0;
  bool last = false;
  std::string deflated;
  uLong adler = 1;
  std::size_t filteredSize = 0;
  bool ok = false;
};

void DeflateBand(const std::uint8_t* samples, std::size_t stride, Band& band) {
  z_stream z{};
  if (deflateInit2(&z, kPngZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  std::vector<std::uint8_t> row(stride + 1);
  row[0] = 2;  // "up"
  std::uint8_t buf[1 << 16];
  bool ok = true;
  bool stored = false;
  for (int i = 0; i < band.rows && ok; ++i) {
    const int y = band.firstRow + i;
    const std::uint8_t* cur = samples + stride * static_cast<std::size_t>(y);
    if (y == 0) {
      std::copy(cur, cur + stride, row.begin() + 1);
    } else {
      const std::uint8_t* prev = cur - stride;
      for (std::size_t x = 0; x < stride; ++x)
        row[x + 1] = static_cast<std::uint8_t>(cur[x] - prev[x]);
    }
    band.adler = adler32(band.adler, row.data(), static_cast<uInt>(row.size()));
    band.filteredSize += row.size();
    const int flush = i + 1 < band.rows ? Z_NO_FLUSH : (band.last ? Z_FINISH : Z_SYNC_FLUSH);
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      const int status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      band.deflated.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    // Rows that do not shrink (noise, already compressed scans) are stored from here on: deflate
    // would spend most of the encoding's time on them for nothing.
    if (!stored && z.total_in >= kProbeBytes && z.total_out * 100 >= z.total_in * 98) {
      stored = true;
      int status;
      do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        status = deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
        band.deflated.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
      } while (status == Z_BUF_ERROR && z.avail_out == 0);
      ok = status == Z_OK;
    }
  }
  deflateEnd(&z);
  band.ok = ok;
}

}  // namespace

std::string EncodePngInBands(const std::uint8_t* samples, int width, int height, bool grey,
                             int threads) {
  if (!samples || width <= 0 || height <= 0) return std::string();
  const std::size_t stride = static_cast<std::size_t>(width) * (grey ? 1 : 3);
  // Bands of at least 256 KiB of samples, several per thread so that a slow thread holds up little.
  const int workers = std::max(1, threads);
  const int minRows = static_cast<int>(std::max<std::size_t>(1, (256u << 10) / stride));
  const int bandCount = std::max(1, std::min(workers * 4, height / minRows));
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));
  for (int b = 0; b < bandCount; ++b) {
    bands[b].firstRow = static_cast<int>(static_cast<long long>(height) * b / bandCount);
    bands[b].rows =
        static_cast<int>(static_cast<long long>(height) * (b + 1) / bandCount) - bands[b].firstRow;
    bands[b].last = b + 1 == bandCount;
  }
  std::atomic<int> next{0};
  const auto work = [&] {
    for (int b = next++; b < bandCount; b = next++) DeflateBand(samples, stride, bands[b]);
  };
  std::vector<std::thread> pool;
  try {
    for (int t = 1; t < std::min(workers, bandCount); ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the bands are shared among those that started.
  }
  work();
  for (std::thread& t : pool) t.join();

  std::size_t total = 64;
  uLong adler = 1;
  for (const Band& band : bands) {
    if (!band.ok) return std::string();
    total += band.deflated.size() + 12;
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredSize));
  }
  std::string out;
  try {
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(width));
  PutBigEndian(header, static_cast<std::uint32_t>(height));
  header += static_cast<char>(8);             // bit depth
  header += static_cast<char>(grey ? 0 : 2);  // colour type
  header.append(3, '\0');                     // compression, filter method, no interlace
  PutChunk(out, "IHDR", header.data(), header.size());
  // The zlib header (deflate, 32K window, fastest), the bands, and the stream's Adler-32.
  PutChunk(out, "IDAT", "\x78\x01", 2);
  for (const Band& band : bands) {
    // Chunks stay well below the format's 2^31 limit.
    constexpr std::size_t kChunk = 1u << 30;
    for (std::size_t at = 0; at < band.deflated.size(); at += kChunk) {
      PutChunk(out, "IDAT", band.deflated.data() + at, std::min(kChunk, band.deflated.size() - at));
    }
  }
  std::string trailer;
  PutBigEndian(trailer, static_cast<std::uint32_t>(adler));
  PutChunk(out, "IDAT", trailer.data(), trailer.size());
  PutChunk(out, "IEND", "", 0);
  return out;
}

}  // namespace sys

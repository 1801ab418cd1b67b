// TIFF through libtiff, in memory. 16-bit grey and RGB keep their samples, and plain 8-bit grey
// and RGB are read as stored too; everything else comes through libtiff's RGBA reader, which
// knows every photometric kind.
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/marrowet/Raster.h"

namespace marrowet {
namespace {

// The file in memory: read from bytes, or written to out.
struct MemoryFile {
  std::string_view in;
  std::string* out = nullptr;
  toff_t pos = 0;
  size_t Size() const { return out ? out->size() : in.size(); }
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->out || f->pos >= f->in.size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), f->in.size() - f->pos);
  std::memcpy(buf, f->in.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (!f->out) return -1;
  const size_t end = f->pos + static_cast<size_t>(size);
  if (f->out->size() < end) f->out->resize(end);
  std::memcpy(&(*f->out)[f->pos], buf, static_cast<size_t>(size));
  f->pos = end;
  return size;
}

toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->Size() : 0;
  f->pos = base + off;
  return f->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<MemoryFile*>(h)->Size(); }
// The bytes being read are libtiff's "mapped file": uncompressed strips are then copied once,
// straight from them, instead of through a read buffer.
int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->out) return 0;
  *base = const_cast<char*>(f->in.data());
  *size = f->in.size();
  return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

void Quiet(const char*, const char*, va_list) {}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The error handlers are the library's globals: set before any handle is opened, and never while
// strips are being decoded on other threads.
void SilenceLibrary() {
  TIFFSetWarningHandler(&Quiet);
  TIFFSetErrorHandler(&Quiet);
}

TiffPtr Open(MemoryFile* file, const char* mode) {
  return TiffPtr(TIFFClientOpen("memory", mode, file, &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                                &SizeProc, &MapProc, &UnmapProc));
}

// Strips [first, last) of a picture read as stored, each decoded straight into its rows.
bool ReadStrips(TIFF* tif, uint32_t first, uint32_t last, uint32_t rowsPerStrip, Raster* out) {
  const uint32_t h = static_cast<uint32_t>(out->height);
  for (uint32_t strip = first; strip < last; ++strip) {
    const uint32_t y = strip * rowsPerStrip;
    const uint32_t rows = std::min(rowsPerStrip, h - y);
    const auto size = static_cast<tmsize_t>(rows * out->RowBytes());
    if (TIFFReadEncodedStrip(tif, strip, out->Row(static_cast<int>(y)), size) != size) return false;
  }
  return true;
}

// Below this many bytes of samples a picture is decoded on one thread.
constexpr size_t kParallelBytes = size_t{4} << 20;

// All strips of a picture read as stored. A large picture's strips are shared out among threads,
// each with a handle of its own on the same bytes: inflating is most of the time of opening a
// compressed picture, and the strips are independent of each other.
bool ReadAllStrips(TIFF* tif, std::string_view bytes, uint32_t strips, uint32_t rowsPerStrip,
                   Raster* out) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const unsigned threads =
      out->bytes.size() < kParallelBytes ? 1 : std::min({cores, 8u, std::max(1u, strips / 4)});
  if (threads <= 1) return ReadStrips(tif, 0, strips, rowsPerStrip, out);
  auto first = [&](unsigned part) {
    return static_cast<uint32_t>(static_cast<uint64_t>(strips) * part / threads);
  };
  std::atomic<bool> ok{true};
  std::vector<std::thread> workers;
  for (unsigned part = 1; part < threads; ++part) {
    auto work = [&, part] {
      MemoryFile file;
      file.in = bytes;
      TiffPtr own = Open(&file, "r");
      if (!own || !ReadStrips(own.get(), first(part), first(part + 1), rowsPerStrip, out)) {
        ok = false;
      }
    };
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      work();  // no thread to be had: this part here
    }
  }
  if (!ReadStrips(tif, 0, first(1), rowsPerStrip, out)) ok = false;
  for (std::thread& worker : workers) worker.join();
  return ok;
}

// 16-bit grey or RGB, perhaps with alpha, and 8-bit grey or RGB without it, stored interleaved in
// strips: read as stored, which for the 8-bit ones is what libtiff's RGBA reader would give.
bool ReadAsStored(TIFF* tif, std::string_view bytes, int w, int h, Raster* out) {
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
  // The RGBA reader applies alpha and the orientation to the 8-bit samples; those pictures stay
  // with it.
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  const bool plain =
      (samples == 1 || samples == 3) && extraCount == 0 && orientation == ORIENTATION_TOPLEFT;
  if (!(bits == 16 || (bits == 8 && plain)) || format != SAMPLEFORMAT_UINT ||
      planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif) || !(grey || rgb)) {
    return false;
  }
  uint32_t rowsPerStrip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > static_cast<uint32_t>(h)) {
    rowsPerStrip = static_cast<uint32_t>(h);
  }
  const uint32_t strips = (static_cast<uint32_t>(h) + rowsPerStrip - 1) / rowsPerStrip;
  if (TIFFNumberOfStrips(tif) < strips ||
      TIFFScanlineSize64(tif) != static_cast<uint64_t>(w) * samples * (bits / 8)) {
    return false;
  }
  out->Allocate(w, h, samples, bits, false);
  out->premultiplied = extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  return ReadAllStrips(tif, bytes, strips, rowsPerStrip, out);
}

// A palette picture stored in strips: each index looked up in the 16-bit colour map, which is
// scaled to 8 bits as ImageMagick scales it (libtiff's RGBA reader cuts the low byte instead).
bool ReadPalette(TIFF* tif, int w, int h, Raster* out) {
  uint16_t bits = 0, samples = 0, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_PALETTE ||
      samples != 1 || TIFFIsTiled(tif) || (bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
      !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    return false;
  }
  // Old writers put 8-bit values in the map.
  const int entries = 1 << bits;
  bool eightBit = true;
  for (int i = 0; i < entries; ++i)
    eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
  auto scale = [eightBit](uint16_t v) { return static_cast<std::uint8_t>(eightBit ? v : v / 257); };
  std::vector<std::uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
  if (line.size() < (static_cast<size_t>(w) * bits + 7) / 8) return false;
  out->Allocate(w, h, 3, 8, false);
  out->premultiplied = false;
  for (int y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0) return false;
    std::uint8_t* dst = out->Row(y);
    for (int x = 0; x < w; ++x, dst += 3) {
      const int perByte = 8 / bits;
      const int shift = 8 - bits * (x % perByte + 1);
      const int index = (line[x / perByte] >> shift) & (entries - 1);
      dst[0] = scale(red[index]);
      dst[1] = scale(green[index]);
      dst[2] = scale(blue[index]);
    }
  }
  return true;
}

}  // namespace

bool DecodeTiff(std::string_view bytes, Raster* out) {
  if (bytes.size() < 8 ||
      !(bytes.compare(0, 4, "II*\0", 4) == 0 || bytes.compare(0, 4, "MM\0*", 4) == 0)) {
    return false;
  }
  SilenceLibrary();
  MemoryFile file;
  file.in = bytes;
  TiffPtr tif = Open(&file, "r");
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0 ||
      static_cast<uint64_t>(w) * h > (1u << 28)) {
    return false;
  }
  if (ReadAsStored(tif.get(), bytes, static_cast<int>(w), static_cast<int>(h), out) ||
      ReadPalette(tif.get(), static_cast<int>(w), static_cast<int>(h), out)) {
    return true;
  }

  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), message)) return false;
  PixelBytes rgba(static_cast<size_t>(w) * h * 4);
  auto* pixels = reinterpret_cast<uint32_t*>(rgba.data());
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, pixels, ORIENTATION_TOPLEFT, 0)) return false;
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // The RGBA reader applies unassociated alpha itself: its samples are always premultiplied.
  const bool alpha = extraCount > 0 && extra &&
                     (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  out->Allocate(static_cast<int>(w), static_cast<int>(h), alpha ? 4 : 3, 8, false);
  out->premultiplied = alpha;
  std::uint8_t* dst = out->bytes.data();
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
    const uint32_t p = pixels[i];
    *dst++ = static_cast<std::uint8_t>(TIFFGetR(p));
    *dst++ = static_cast<std::uint8_t>(TIFFGetG(p));
    *dst++ = static_cast<std::uint8_t>(TIFFGetB(p));
    if (alpha) *dst++ = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  return true;
}

bool EncodeTiff(const Raster& raster, std::string* out) {
  out->clear();
  MemoryFile file;
  file.out = out;
  SilenceLibrary();
  TiffPtr tif = Open(&file, "w");
  if (!tif) return false;
  TIFF* t = tif.get();
  const bool grey = raster.channels <= 2;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(raster.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(raster.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(raster.depth));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(raster.channels));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (raster.HasAlpha()) {
    const uint16_t kind = raster.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  std::vector<std::uint8_t> row(raster.RowBytes());
  for (int y = 0; y < raster.height; ++y) {
    std::memcpy(row.data(), raster.Row(y), row.size());  // libtiff may change what it is given
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  if (!TIFFWriteDirectory(t)) return false;
  tif.reset();
  return !out->empty();
}

}  // namespace marrowet

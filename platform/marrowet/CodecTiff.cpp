// TIFF through libtiff, in memory. 16-bit grey and RGB keep their samples; everything else
// comes through libtiff's RGBA reader, which knows every photometric kind.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/marrowet/Raster.h"

namespace marrowet {
namespace {

struct MemoryFile {
  const std::string* in = nullptr;
  std::string* out = nullptr;
  toff_t pos = 0;
  size_t Size() const { return in ? in->size() : out->size(); }
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (!f->in || f->pos >= f->in->size()) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(size), f->in->size() - f->pos);
  std::memcpy(buf, f->in->data() + f->pos, n);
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
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

void Quiet(const char*, const char*, va_list) {}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr Open(MemoryFile* file, const char* mode) {
  TIFFSetWarningHandler(&Quiet);
  TIFFSetErrorHandler(&Quiet);
  return TiffPtr(TIFFClientOpen("memory", mode, file, &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                                &SizeProc, &MapProc, &UnmapProc));
}

// 16-bit grey or RGB, perhaps with alpha, stored interleaved in strips: read as stored.
bool ReadDeep(TIFF* tif, int w, int h, Raster* out) {
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
  const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
  if (bits != 16 || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG ||
      TIFFIsTiled(tif) || !(grey || rgb)) {
    return false;
  }
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  out->Allocate(w, h, samples, 16);
  out->premultiplied = extraCount > 0 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
  if (TIFFScanlineSize64(tif) != static_cast<uint64_t>(out->RowBytes())) return false;
  for (int y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, out->Row(y), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  return true;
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
  out->Allocate(w, h, 3, 8);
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

bool DecodeTiff(const std::string& bytes, Raster* out) {
  if (bytes.size() < 8 ||
      !(bytes.compare(0, 4, "II*\0", 4) == 0 || bytes.compare(0, 4, "MM\0*", 4) == 0)) {
    return false;
  }
  MemoryFile file;
  file.in = &bytes;
  TiffPtr tif = Open(&file, "rm");
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0 ||
      static_cast<uint64_t>(w) * h > (1u << 28)) {
    return false;
  }
  if (ReadDeep(tif.get(), static_cast<int>(w), static_cast<int>(h), out) ||
      ReadPalette(tif.get(), static_cast<int>(w), static_cast<int>(h), out)) {
    return true;
  }

  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), message)) return false;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
    return false;
  }
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  // The RGBA reader applies unassociated alpha itself: its samples are always premultiplied.
  const bool alpha = extraCount > 0 && extra &&
                     (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  out->Allocate(static_cast<int>(w), static_cast<int>(h), alpha ? 4 : 3, 8);
  out->premultiplied = alpha;
  std::uint8_t* dst = out->bytes.data();
  for (uint32_t p : pixels) {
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

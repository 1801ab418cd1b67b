/*
 * Decodes one JPEG 2000 frame held in memory through OpenJPEG, refusing doubtful input before the
 * library allocates for it. DecodeJpeg2000 wraps Decode, which first reads the SIZ segment
 * straight from the bytes (ReadSiz) and checks the claimed shape, tile count and sample count.
 * Only then does HeaderReader create a codec and a memory stream whose callbacks move a cursor
 * over the caller's bytes. It has OpenJPEG read the header, which is checked again, then decodes.
 * Decode finally copies the component planes into one interleaved sample vector. ReadJpeg2000Shape
 * runs the byte-level SIZ reading alone.
 */
#include "vantrel/components/Jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "vantrel/components/FrameLimit.h"

namespace dicom {
namespace {

// A cursor over bytes the caller keeps alive for the whole decode; the callbacks keep pos within
// 0..size.
struct InputBuffer {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// A short read returns what is left; at the end, (OPJ_SIZE_T)-1 tells OpenJPEG the stream is
// exhausted. With size 100, pos 90 and 32 asked, 10 bytes are copied and pos becomes 100; the next
// call returns -1.
OPJ_SIZE_T ReadBuffer(void* out, OPJ_SIZE_T bytes, void* user) {
  auto* in = static_cast<InputBuffer*>(user);
  if (in->pos >= in->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(bytes, in->size - in->pos);
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return n;
}

// Clamped both ways and returns the distance actually moved: at pos 5, a skip of -8 moves back 5
// and returns -5.
OPJ_OFF_T SkipBuffer(OPJ_OFF_T bytes, void* user) {
  auto* in = static_cast<InputBuffer*>(user);
  if (bytes < 0) {
    const std::size_t back = std::min<std::size_t>(static_cast<std::size_t>(-bytes), in->pos);
    in->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), in->size - in->pos);
  in->pos += n;
  return static_cast<OPJ_OFF_T>(n);
}

// Seeking to exactly size is allowed, leaving the cursor at the end.
OPJ_BOOL SeekBuffer(OPJ_OFF_T pos, void* user) {
  auto* in = static_cast<InputBuffer*>(user);
  if (pos < 0 || static_cast<std::size_t>(pos) > in->size) return OPJ_FALSE;
  in->pos = static_cast<std::size_t>(pos);
  return OPJ_TRUE;
}

// Discards OpenJPEG's messages; failure is reported through return values only.
void Quiet(const char*, void*) {}

// Chooses the JP2 codec when the data opens with these eight bytes, else the raw code stream
// codec.
bool IsJp2File(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kSignature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

// OpenJPEG sets up every tile while reading the header (about 10 KB each): a few bytes claiming
// tens of thousands of tiles take seconds and hundreds of megabytes before any check can run.
// Real images use one tile or a few dozen.
constexpr std::uint64_t kMaxTiles = 4096;

// Most significant byte first, as JPEG 2000 marker segments store their fields.
std::uint32_t BigEndian32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// What the code stream's SIZ marker segment claims, read from the bytes themselves.
struct SizHeader {
  FrameShape shape;
  // Tiles across times tiles down, counted from the tile grid origin.
  std::uint64_t tiles = 0;
  bool fullSize = true;  // no component subsampled
};

// The SIZ segment right after the start of the code stream (of a JP2 file, its first code
// stream); null when there is none or it is inconsistent.
std::optional<SizHeader> ReadSiz(const std::uint8_t* data, std::size_t size) {
  // Finds the first place where the start-of-code-stream marker is followed directly by SIZ, so in
  // a JP2 file the boxes before the code stream are passed over.
  static const std::uint8_t kStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  const std::uint8_t* at = std::search(data, data + size, std::begin(kStart), std::end(kStart));
  if (at == data + size) return std::nullopt;
  // From the SIZ marker: a 40-byte fixed part (marker, length, capabilities, eight 32-bit sizes
  // and offsets, component count), then 3 bytes per component.
  const std::uint8_t* siz = at + 2;
  const std::size_t left = static_cast<std::size_t>(data + size - siz);
  if (left < 40) return std::nullopt;
  const std::uint32_t xsiz = BigEndian32(siz + 6), ysiz = BigEndian32(siz + 10);
  const std::uint32_t xosiz = BigEndian32(siz + 14), yosiz = BigEndian32(siz + 18);
  const std::uint32_t xtsiz = BigEndian32(siz + 22), ytsiz = BigEndian32(siz + 26);
  const std::uint32_t xtosiz = BigEndian32(siz + 30), ytosiz = BigEndian32(siz + 34);
  const unsigned components = static_cast<unsigned>(siz[38]) << 8 | siz[39];
  // The image must have area past its offset, the tile grid must not start after the image origin,
  // and width and height must fit an int.
  if (xsiz <= xosiz || ysiz <= yosiz || xtsiz == 0 || ytsiz == 0 || xtosiz > xosiz ||
      ytosiz > yosiz || components == 0 || left < 40 + 3u * components ||
      xsiz - xosiz > 0x7FFFFFFFu || ysiz - yosiz > 0x7FFFFFFFu)
    return std::nullopt;
  SizHeader header;
  header.shape = FrameShape{static_cast<int>(xsiz - xosiz), static_cast<int>(ysiz - yosiz),
                            static_cast<int>(components)};
  // Ceiling divisions in 64 bits: Xsiz 1000, XTOsiz 0, XTsiz 256 gives 4 across; Ysiz 600 gives 3
  // down, so 12 tiles.
  header.tiles = ((std::uint64_t{xsiz} - xtosiz + xtsiz - 1) / xtsiz) *
                 ((std::uint64_t{ysiz} - ytosiz + ytsiz - 1) / ytsiz);
  for (unsigned c = 0; c < components; ++c) {
    const std::uint8_t* component = siz + 40 + 3 * c;
    // Bytes 1 and 2 of each component entry are its horizontal and vertical subsampling; 1 and 1
    // mean full size.
    header.fullSize = header.fullSize && component[1] == 1 && component[2] == 1;
  }
  return header;
}

// A decoder with its input, the code stream's header read.
class HeaderReader {
 public:
  // Members initialise in declaration order, so m_input exists before its address is handed to the
  // stream. Any failure leaves m_image null, and Shape and Decode then fail.
  HeaderReader(const std::uint8_t* data, std::size_t size)
      : m_input{data, size, 0},
        m_codec(opj_create_decompress(IsJp2File(data, size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K),
                opj_destroy_codec),
        m_stream(opj_stream_default_create(OPJ_TRUE), opj_stream_destroy),
        m_image(nullptr, opj_image_destroy) {
    if (!m_codec || !m_stream) return;
    opj_set_info_handler(m_codec.get(), Quiet, nullptr);
    opj_set_warning_handler(m_codec.get(), Quiet, nullptr);
    opj_set_error_handler(m_codec.get(), Quiet, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(m_codec.get(), &params)) return;
    // A code stream cut short is an error, not a blurred picture.
    opj_decoder_set_strict_mode(m_codec.get(), OPJ_TRUE);
    opj_stream_set_read_function(m_stream.get(), ReadBuffer);
    opj_stream_set_skip_function(m_stream.get(), SkipBuffer);
    opj_stream_set_seek_function(m_stream.get(), SeekBuffer);
    opj_stream_set_user_data(m_stream.get(), &m_input, nullptr);
    // The null free function leaves m_input to the reader, which owns it.
    opj_stream_set_user_data_length(m_stream.get(), size);
    opj_image_t* raw = nullptr;
    if (opj_read_header(m_stream.get(), m_codec.get(), &raw)) m_image.reset(raw);
  }

  // Null when the header could not be read.
  opj_image_t* Image() const { return m_image.get(); }

  std::optional<FrameShape> Shape() const {
    if (!m_image || m_image->numcomps == 0 || !m_image->comps) return std::nullopt;
    const opj_image_comp_t& first = m_image->comps[0];
    // Refuses sizes that would not fit the int fields of FrameShape.
    if (first.w > 0x7FFFFFFFu || first.h > 0x7FFFFFFFu || m_image->numcomps > 0x7FFFFFFFu)
      return std::nullopt;
    return FrameShape{static_cast<int>(first.w), static_cast<int>(first.h),
                      static_cast<int>(m_image->numcomps)};
  }

  // Valid only after a successful header read; the end of decompression must succeed too.
  bool Decode() {
    return m_image && opj_decode(m_codec.get(), m_stream.get(), m_image.get()) &&
           opj_end_decompress(m_codec.get(), m_stream.get());
  }

 private:
  InputBuffer m_input;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> m_codec;
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> m_stream;
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> m_image;
};

bool SameShape(const FrameShape& a, const FrameShape& b) {
  return a.width == b.width && a.height == b.height && a.components == b.components;
}

std::optional<DecodedFrame> Decode(const std::uint8_t* data, std::size_t size,
                                   const FrameShape& expected) {
  if (!data || size < 2) return std::nullopt;
  // The claims are checked from the bytes before OpenJPEG sets anything up for them.
  const std::optional<SizHeader> siz = ReadSiz(data, size);
  if (!siz || !siz->fullSize || siz->tiles > kMaxTiles || !SameShape(siz->shape, expected))
    return std::nullopt;
  // 64-bit product: 8192 x 8192 x 1 is exactly kMaxFrameSamples and passes, while 8193 x 8192 x 1
  // is refused.
  const std::uint64_t samples = std::uint64_t{static_cast<unsigned>(expected.width)} *
                                static_cast<unsigned>(expected.height) *
                                static_cast<unsigned>(expected.components);
  if (samples == 0 || samples > kMaxFrameSamples) return std::nullopt;
  HeaderReader reader(data, size);
  const std::optional<FrameShape> shape = reader.Shape();
  // OpenJPEG's own reading of the header must agree with the bytes' claims and with the data set.
  if (!shape || !SameShape(*shape, expected)) return std::nullopt;
  // Every component at full size: a subsampled one would be decoded at another size.
  opj_image_t* image = reader.Image();
  for (int c = 0; c < shape->components; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (comp.w != image->comps[0].w || comp.h != image->comps[0].h) return std::nullopt;
  }
  if (!reader.Decode()) return std::nullopt;

  const int components = static_cast<int>(image->numcomps);
  // Only grey or three-component frames; the renderer handles no other count.
  if (components != 1 && components != 3) return std::nullopt;
  const opj_image_comp_t& first = image->comps[0];
  DecodedFrame frame;
  frame.width = static_cast<int>(first.w);
  frame.height = static_cast<int>(first.h);
  frame.components = components;
  frame.precision = static_cast<int>(first.prec);
  frame.isSigned = first.sgnd != 0;
  // The renderer stores samples in at most 16 bits.
  if (frame.width != expected.width || frame.height != expected.height || frame.precision < 1 ||
      frame.precision > 16)
    return std::nullopt;
  for (int c = 0; c < components; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.w != first.w || comp.h != first.h || comp.prec != first.prec ||
        comp.sgnd != first.sgnd)
      return std::nullopt;
  }
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  // Planes become pixel-interleaved: with 3 components, sample c of pixel i lands at i*3+c.
  frame.samples.resize(pixels * components);
  for (int c = 0; c < components; ++c) {
    const OPJ_INT32* in = image->comps[c].data;
    for (std::size_t i = 0; i < pixels; ++i) frame.samples[i * components + c] = in[i];
  }
  return frame;
}

}  // namespace

// Checks only what ReadSiz checks; no expected shape, tile or sample bound applies.
std::optional<FrameShape> ReadJpeg2000Shape(const std::uint8_t* data, std::size_t size) {
  if (!data) return std::nullopt;
  const std::optional<SizHeader> siz = ReadSiz(data, size);
  if (!siz) return std::nullopt;
  return siz->shape;
}

// Catches whatever escapes Decode, such as a failed allocation of the samples, so callers always
// get a result or null.
std::optional<DecodedFrame> DecodeJpeg2000(const std::uint8_t* data, std::size_t size,
                                           const FrameShape& expected) {
  try {
    return Decode(data, size, expected);
  } catch (...) {  // out of memory for the samples: no picture
    return std::nullopt;
  }
}

}  // namespace dicom

#include "vantrel/components/Jpeg2000.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace dicom {
namespace {

struct InputBuffer {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

OPJ_SIZE_T ReadBuffer(void* out, OPJ_SIZE_T bytes, void* user) {
  auto* in = static_cast<InputBuffer*>(user);
  if (in->pos >= in->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(bytes, in->size - in->pos);
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return n;
}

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

OPJ_BOOL SeekBuffer(OPJ_OFF_T pos, void* user) {
  auto* in = static_cast<InputBuffer*>(user);
  if (pos < 0 || static_cast<std::size_t>(pos) > in->size) return OPJ_FALSE;
  in->pos = static_cast<std::size_t>(pos);
  return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

bool IsJp2File(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kSignature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

}  // namespace

std::optional<DecodedFrame> DecodeJpeg2000(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 2) return std::nullopt;
  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(
      opj_create_decompress(IsJp2File(data, size) ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K),
      opj_destroy_codec);
  if (!codec) return std::nullopt;
  opj_set_info_handler(codec.get(), Quiet, nullptr);
  opj_set_warning_handler(codec.get(), Quiet, nullptr);
  opj_set_error_handler(codec.get(), Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) return std::nullopt;
  // A code stream cut short is an error, not a blurred picture.
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

  InputBuffer input{data, size, 0};
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(opj_stream_default_create(OPJ_TRUE),
                                                                opj_stream_destroy);
  opj_stream_set_read_function(stream.get(), ReadBuffer);
  opj_stream_set_skip_function(stream.get(), SkipBuffer);
  opj_stream_set_seek_function(stream.get(), SeekBuffer);
  opj_stream_set_user_data(stream.get(), &input, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);

  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) return std::nullopt;
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(raw, opj_image_destroy);
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
    return std::nullopt;

  const int components = static_cast<int>(image->numcomps);
  if (components != 1 && components != 3) return std::nullopt;
  const opj_image_comp_t& first = image->comps[0];
  DecodedFrame frame;
  frame.width = static_cast<int>(first.w);
  frame.height = static_cast<int>(first.h);
  frame.components = components;
  frame.precision = static_cast<int>(first.prec);
  frame.isSigned = first.sgnd != 0;
  if (frame.width <= 0 || frame.height <= 0 || frame.precision < 1 || frame.precision > 16)
    return std::nullopt;
  for (int c = 0; c < components; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.w != first.w || comp.h != first.h || comp.prec != first.prec ||
        comp.sgnd != first.sgnd)
      return std::nullopt;
  }
  const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
  frame.samples.resize(pixels * components);
  for (int c = 0; c < components; ++c) {
    const OPJ_INT32* in = image->comps[c].data;
    for (std::size_t i = 0; i < pixels; ++i) frame.samples[i * components + c] = in[i];
  }
  return frame;
}

}  // namespace dicom

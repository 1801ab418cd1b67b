#include "vantrel/components/DicomRenderer.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstring>
#include <vector>

#include "vantrel/components/FrameLimit.h"
#include "vantrel/components/Jpeg2000.h"
#include "vantrel/components/PixelDataCheck.h"

namespace dicom {
namespace {

bool IsJpeg2000(E_TransferSyntax xfer) {
  return xfer == EXS_JPEG2000LosslessOnly || xfer == EXS_JPEG2000 ||
         xfer == EXS_JPEG2000MulticomponentLosslessOnly || xfer == EXS_JPEG2000Multicomponent;
}

Uint16 GetUint16(DcmItem& item, const DcmTagKey& key, Uint16 fallback) {
  Uint16 value = fallback;
  return item.findAndGetUint16(key, value).good() ? value : fallback;
}

// The fragments of the first frame joined: all of them for a single frame, else those before
// the second offset of the basic offset table, else up to the first end-of-code-stream marker.
std::vector<std::uint8_t> FirstFrameCode(DcmPixelSequence& sequence, long frames) {
  std::vector<std::uint8_t> code;
  DcmPixelItem* table = nullptr;
  Uint32 secondFrameAt = 0;
  if (frames > 1 && sequence.getItem(table, 0).good() && table->getLength() >= 8) {
    Uint8* offsets = nullptr;
    if (table->getUint8Array(offsets).good() && offsets) {
      secondFrameAt = static_cast<Uint32>(offsets[4]) | static_cast<Uint32>(offsets[5]) << 8 |
                      static_cast<Uint32>(offsets[6]) << 16 | static_cast<Uint32>(offsets[7]) << 24;
    }
  }
  Uint32 position = 0;  // of the fragment's item tag, after the offset table
  for (unsigned long i = 1; i < sequence.card(); ++i) {
    DcmPixelItem* item = nullptr;
    if (sequence.getItem(item, i).bad()) break;
    if (frames > 1 && secondFrameAt > 0 && position >= secondFrameAt) break;
    Uint8* bytes = nullptr;
    const Uint32 length = item->getLength();
    if (length > 0 && item->getUint8Array(bytes).good() && bytes)
      code.insert(code.end(), bytes, bytes + length);
    position += 8 + length;
    if (frames > 1 && secondFrameAt == 0) {
      std::size_t end = code.size();
      while (end > 0 && code[end - 1] == 0) --end;
      if (end >= 2 && code[end - 2] == 0xFF && code[end - 1] == 0xD9) break;
    }
  }
  return code;
}

// Replaces the JPEG 2000 pixel data by the decoded first frame, uncompressed.
bool DecodeJpeg2000PixelData(DcmDataset& dataset, E_TransferSyntax xfer) {
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element) return false;
  auto* pixelData = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  if (!pixelData || pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
      !sequence)
    return false;
  Sint32 frames = 1;
  dataset.findAndGetSint32(DCM_NumberOfFrames, frames);
  const std::vector<std::uint8_t> code = FirstFrameCode(*sequence, frames);
  // A code stream claiming another size than the data set is refused from its header.
  const FrameShape expected{GetUint16(dataset, DCM_Columns, 0), GetUint16(dataset, DCM_Rows, 0),
                            GetUint16(dataset, DCM_SamplesPerPixel, 1)};
  std::optional<DecodedFrame> frame = DecodeJpeg2000(code.data(), code.size(), expected);
  if (!frame || frame->components != expected.components) return false;

  const bool wide = frame->precision > 8;
  auto* native = new DcmPixelData(DcmTag(DCM_PixelData, wide ? EVR_OW : EVR_OB));
  OFCondition put;
  if (wide) {
    std::vector<Uint16> words(frame->samples.size());
    for (std::size_t i = 0; i < words.size(); ++i)
      words[i] = static_cast<Uint16>(frame->samples[i]);
    put = native->putUint16Array(words.data(), static_cast<unsigned long>(words.size()));
  } else {
    std::vector<Uint8> bytes(frame->samples.size() + frame->samples.size() % 2);
    for (std::size_t i = 0; i < frame->samples.size(); ++i)
      bytes[i] = static_cast<Uint8>(frame->samples[i]);
    put = native->putUint8Array(bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  if (put.bad() || dataset.insert(native, OFTrue).bad()) {
    delete native;
    return false;
  }
  dataset.putAndInsertUint16(DCM_BitsAllocated, wide ? 16 : 8);
  dataset.putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(frame->precision));
  dataset.putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(frame->precision - 1));
  // The data set's Pixel Representation governs a code stream of the other signedness: the
  // stored bits are the same, only read as the data set says. Without one, the code stream's.
  Uint16 pixelRepresentation = 0;
  if (dataset.findAndGetUint16(DCM_PixelRepresentation, pixelRepresentation).bad())
    dataset.putAndInsertUint16(DCM_PixelRepresentation, frame->isSigned ? 1 : 0);
  dataset.putAndInsertString(DCM_NumberOfFrames, "1");
  if (frame->components == 3) {
    dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    // The decoder undoes the colour transform these two name.
    OFString photometric;
    dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (photometric == "YBR_RCT" || photometric == "YBR_ICT")
      dataset.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
  }
  return true;
}

// Uncompressed pixel data must hold the whole first frame; DCMTK would pad it silently. The 4:2:2
// colour models store two samples per pixel: each pair of pixels shares its chroma.
bool HoldsFirstFrame(DcmDataset& dataset) {
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element) return false;
  OFString photometric;
  dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  const Uint16 samplesPerPixel = GetUint16(dataset, DCM_SamplesPerPixel, 1);
  const bool shared =
      samplesPerPixel == 3 && (photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422");
  const unsigned long long bits = static_cast<unsigned long long>(GetUint16(dataset, DCM_Rows, 0)) *
                                  GetUint16(dataset, DCM_Columns, 0) *
                                  (shared ? 2 : samplesPerPixel) *
                                  GetUint16(dataset, DCM_BitsAllocated, 0);
  return bits > 0 && element->getLength() >= (bits + 7) / 8;
}

}  // namespace

std::optional<Rendering> RenderFirstFrame(DcmFileFormat& file) {
  try {
    DcmDataset& dataset = *file.getDataset();
    const unsigned long long samples =
        static_cast<unsigned long long>(GetUint16(dataset, DCM_Rows, 0)) *
        GetUint16(dataset, DCM_Columns, 0) * GetUint16(dataset, DCM_SamplesPerPixel, 1);
    // Before any decoder allocates the frame: DCMTK's size theirs by these attributes.
    if (samples == 0 || samples > kMaxFrameSamples) return std::nullopt;

    E_TransferSyntax xfer = dataset.getOriginalXfer();
    // DCMTK's decoders trust the fragments they are given; damaged ones are refused here.
    if (DcmXfer(xfer).isEncapsulated() && !EncapsulatedFramesAreSound(dataset, xfer))
      return std::nullopt;
    if (IsJpeg2000(xfer)) {
      if (!DecodeJpeg2000PixelData(dataset, xfer)) return std::nullopt;
      xfer = EXS_LittleEndianExplicit;
    } else if (DcmXfer(xfer).isNotEncapsulated() && !HoldsFirstFrame(dataset)) {
      return std::nullopt;
    }

    ::DicomImage image(&dataset, xfer, CIF_UsePartialAccessToPixelData, 0, 1);
    if (image.getStatus() != EIS_Normal) return std::nullopt;
    if (image.isMonochrome()) {
      // The file's first window, else its first VOI table, else the values' own range.
      // MONOCHROME1 comes out inverted from DCMTK's output stage.
      if (image.getWindowCount() > 0)
        image.setWindow(0);
      else if (image.getVoiLutCount() > 0)
        image.setVoiLut(0);
      else
        image.setMinMaxWindow(0);
    }
    Rendering rendering;
    rendering.width = static_cast<int>(image.getWidth());
    rendering.height = static_cast<int>(image.getHeight());
    rendering.grey = image.isMonochrome() != 0;
    rendering.samples.resize(static_cast<std::size_t>(rendering.width) * rendering.height *
                             (rendering.grey ? 1 : 3));
    if (rendering.samples.empty() ||
        !image.getOutputData(rendering.samples.data(), rendering.samples.size(), 8, 0, 0))
      return std::nullopt;
    return rendering;
  } catch (...) {  // out of memory, or a decoder's own exception: no picture
    return std::nullopt;
  }
}

wxImage ToWxImage(const Rendering& rendering) {
  wxImage image(rendering.width, rendering.height, false);
  if (!image.IsOk()) return image;  // out of memory: no picture to show
  unsigned char* rgb = image.GetData();
  const std::uint8_t* in = rendering.samples.data();
  const std::size_t pixels = static_cast<std::size_t>(rendering.width) * rendering.height;
  if (!rendering.grey) {
    std::memcpy(rgb, in, pixels * 3);
  } else {
    for (std::size_t i = 0; i < pixels; ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = in[i];
  }
  return image;
}

}  // namespace dicom

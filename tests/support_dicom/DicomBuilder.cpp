/*
 * Builds DICOM test files with DCMTK. DicomBuilder gathers attributes and image settings through
 * chained setters. Write turns them into a dataset, makes or takes pixel samples, converts colour
 * models and compresses through DCMTK's codecs or OpenJPEG. It then saves, with or without the
 * meta header, and can cut the file short. WriteDicomDir uses DCMTK's DICOMDIR interface, while
 * WriteDicomDirRecords builds a directory by hand in two saves so it can fill the offsets.
 * Failures throw std::runtime_error, mostly through Check.
 */
#include "DicomBuilder.h"

#include <dcmtk/dcmdata/dcddirif.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrobow.h>
#include <dcmtk/dcmdata/dcvrulup.h>
#include <dcmtk/dcmdata/dcvrus.h>
#include <dcmtk/dcmimage/diregist.h>  // colour images for the lossy JPEG encoder
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djencode.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace testing_support {
namespace {

void RegisterEncoders() {
  // DCMTK's codec registration is process-wide, so it runs exactly once however many writes call
  // this.
  static std::once_flag once;
  std::call_once(once, [] {
    DJEncoderRegistration::registerCodecs();
    DJLSEncoderRegistration::registerCodecs();
    DcmRLEEncoderRegistration::registerCodecs();
  });
}

E_TransferSyntax XferOf(DicomSyntax syntax) {
  switch (syntax) {
    case DicomSyntax::ImplicitLittle:
      return EXS_LittleEndianImplicit;
    case DicomSyntax::ExplicitLittle:
      return EXS_LittleEndianExplicit;
    case DicomSyntax::ExplicitBig:
      return EXS_BigEndianExplicit;
    case DicomSyntax::DeflatedLittle:
      return EXS_DeflatedLittleEndianExplicit;
    case DicomSyntax::JpegBaseline:
      return EXS_JPEGProcess1;
    case DicomSyntax::JpegExtended:
      return EXS_JPEGProcess2_4;
    case DicomSyntax::JpegLossless:
      return EXS_JPEGProcess14SV1;
    case DicomSyntax::JpegLsLossless:
      return EXS_JPEGLSLossless;
    case DicomSyntax::JpegLsNearLossless:
      return EXS_JPEGLSLossy;
    case DicomSyntax::Rle:
      return EXS_RLELossless;
    case DicomSyntax::Jpeg2000Lossless:
      return EXS_JPEG2000LosslessOnly;
    case DicomSyntax::Jpeg2000:
      return EXS_JPEG2000;
  }
  // Reached only for a value outside the enumerators.
  return EXS_Unknown;
}

void Check(const OFCondition& cond, const char* what) {
  // Turns a DCMTK condition into an exception naming the step, e.g. "rows: " followed by DCMTK's
  // text.
  if (cond.bad()) throw std::runtime_error(std::string(what) + ": " + cond.text());
}

// An in-memory OpenJPEG sink: pos is the write cursor, and data grows to cover every byte written
// or skipped over.
struct MemoryStream {
  std::vector<std::uint8_t> data;
  std::size_t pos = 0;
};

OPJ_SIZE_T StreamWrite(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  // Grows rather than appends, because a seek may have moved pos back before earlier bytes.
  if (s->pos + bytes > s->data.size()) s->data.resize(s->pos + bytes);
  std::memcpy(s->data.data() + s->pos, buffer, bytes);
  s->pos += bytes;
  return bytes;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T bytes, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  s->pos += static_cast<std::size_t>(bytes);
  // Skipping past the end zero-fills the gap, so later writes land at the right offset.
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return bytes;
}

OPJ_BOOL StreamSeek(OPJ_OFF_T pos, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  s->pos = static_cast<std::size_t>(pos);
  if (s->pos > s->data.size()) s->data.resize(s->pos);
  return OPJ_TRUE;
}

// A JPEG 2000 code stream of the samples (interleaved), reversible or at about 1:8.
std::vector<std::uint8_t> EncodeJpeg2000(const std::vector<std::int32_t>& samples, int columns,
                                         int rows, int components, int precision, bool isSigned,
                                         bool lossless) {
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.cp_disto_alloc = 1;
  // A rate of 0 sets no target, so nothing is discarded; 8 asks for about 1:8.
  params.tcp_rates[0] = lossless ? 0.0f : 8.0f;
  params.irreversible = lossless ? 0 : 1;
  params.tcp_mct = components == 3 ? 1 : 0;
  int resolutions = 1;
  while (resolutions < 6 && (std::min(columns, rows) >> resolutions) > 0) ++resolutions;
  params.numresolution = resolutions;

  std::vector<opj_image_cmptparm_t> parts(components);
  for (auto& p : parts) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = columns;
    p.h = rows;
    p.prec = precision;
    p.sgnd = isSigned ? 1 : 0;
  }
  std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
      opj_image_create(components, parts.data(),
                       components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY),
      opj_image_destroy);
  if (!image) throw std::runtime_error("opj_image_create failed");
  image->x0 = image->y0 = 0;
  image->x1 = columns;
  image->y1 = rows;
  const std::size_t pixels = static_cast<std::size_t>(columns) * rows;
  // OpenJPEG keeps one plane per component, so interleaved samples are split: sample c of pixel i
  // sits at i×components+c.
  for (int c = 0; c < components; ++c)
    for (std::size_t i = 0; i < pixels; ++i) image->comps[c].data[i] = samples[i * components + c];

  std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(opj_create_compress(OPJ_CODEC_J2K),
                                                             opj_destroy_codec);
  if (!opj_setup_encoder(codec.get(), &params, image.get()))
    throw std::runtime_error("opj_setup_encoder failed");
  MemoryStream out;
  std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(
      opj_stream_default_create(OPJ_FALSE), opj_stream_destroy);
  opj_stream_set_write_function(stream.get(), StreamWrite);
  opj_stream_set_skip_function(stream.get(), StreamSkip);
  opj_stream_set_seek_function(stream.get(), StreamSeek);
  opj_stream_set_user_data(stream.get(), &out, nullptr);
  if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
    throw std::runtime_error("JPEG 2000 encoding failed");
  stream.reset();
  return out.data;
}

std::uint8_t Clamp8(double v) {
  // Rounds to the nearest integer, then pins to 0..255, e.g. 255.6 becomes 255 and -0.4 becomes 0.
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Replaces the first fragment of the encapsulated pixel data by its edited bytes.
void EditFragment(DcmDataset& ds, E_TransferSyntax xfer, const DcmRepresentationParameter* param,
                  const DicomBuilder::FragmentEdit& edit) {
  DcmElement* element = nullptr;
  Check(ds.findAndGetElement(DCM_PixelData, element), "pixel data to edit");
  auto* pixelData = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  if (!pixelData) throw std::runtime_error("no pixel data to edit");
  Check(pixelData->getEncapsulatedRepresentation(xfer, param, sequence), "compressed pixels");
  DcmPixelItem* fragment = nullptr;
  if (!sequence) throw std::runtime_error("no fragments to edit");
  // Item 1, because item 0 of an encapsulated sequence is the offset table.
  Check(sequence->getItem(fragment, 1), "first fragment");
  Uint8* bytes = nullptr;
  fragment->getUint8Array(bytes);
  // A fragment without bytes is handed to edit as an empty vector.
  std::vector<std::uint8_t> edited(bytes, bytes + (bytes ? fragment->getLength() : 0));
  edit(edited);
  // The fragment takes the edited length, so edit may shorten or lengthen it.
  Check(fragment->putUint8Array(edited.data(), static_cast<Uint32>(edited.size())), "edited");
}

}  // namespace

bool IsLossless(DicomSyntax syntax) {
  // The four lossy syntaxes; every other one, uncompressed syntaxes included, counts as lossless.
  return syntax != DicomSyntax::JpegBaseline && syntax != DicomSyntax::JpegExtended &&
         syntax != DicomSyntax::JpegLsNearLossless && syntax != DicomSyntax::Jpeg2000;
}

const char* SyntaxName(DicomSyntax syntax) {
  switch (syntax) {
    case DicomSyntax::ImplicitLittle:
      return "ImplicitLittle";
    case DicomSyntax::ExplicitLittle:
      return "ExplicitLittle";
    case DicomSyntax::ExplicitBig:
      return "ExplicitBig";
    case DicomSyntax::DeflatedLittle:
      return "DeflatedLittle";
    case DicomSyntax::JpegBaseline:
      return "JpegBaseline";
    case DicomSyntax::JpegExtended:
      return "JpegExtended";
    case DicomSyntax::JpegLossless:
      return "JpegLossless";
    case DicomSyntax::JpegLsLossless:
      return "JpegLsLossless";
    case DicomSyntax::JpegLsNearLossless:
      return "JpegLsNearLossless";
    case DicomSyntax::Rle:
      return "Rle";
    case DicomSyntax::Jpeg2000Lossless:
      return "Jpeg2000Lossless";
    case DicomSyntax::Jpeg2000:
      return "Jpeg2000";
  }
  return "?";
}

// The defaults give every file a patient, study, series and instance, so a test sets only what it
// checks.
DicomBuilder::DicomBuilder() {
  PatientName("YAMADA^TARO");
  PatientID("12345");
  BirthDate("19700215");
  Sex("M");
  StudyDate("20240102");
  Modality("IO");
  StudyUID("1.2.392.200036.9999.1.1");
  SeriesUID("1.2.392.200036.9999.1.1.1");
  InstanceUID("1.2.392.200036.9999.1.1.1.1");
  InstanceNumber("1");
}

// The bytes are stored as given, so a test can pass text already in the encoding its CharacterSet
// names, e.g. from Iso2022Jp.
DicomBuilder& DicomBuilder::PatientName(std::string bytes) { return Set(0x0010, 0x0010, bytes); }
DicomBuilder& DicomBuilder::CharacterSet(std::string value) { return Set(0x0008, 0x0005, value); }
DicomBuilder& DicomBuilder::PatientID(std::string value) { return Set(0x0010, 0x0020, value); }
DicomBuilder& DicomBuilder::BirthDate(std::string value) { return Set(0x0010, 0x0030, value); }
DicomBuilder& DicomBuilder::Sex(std::string value) { return Set(0x0010, 0x0040, value); }
DicomBuilder& DicomBuilder::StudyDate(std::string value) { return Set(0x0008, 0x0020, value); }
DicomBuilder& DicomBuilder::Modality(std::string value) { return Set(0x0008, 0x0060, value); }
DicomBuilder& DicomBuilder::StudyUID(std::string value) { return Set(0x0020, 0x000D, value); }
DicomBuilder& DicomBuilder::SeriesUID(std::string value) { return Set(0x0020, 0x000E, value); }
DicomBuilder& DicomBuilder::InstanceUID(std::string value) { return Set(0x0008, 0x0018, value); }
DicomBuilder& DicomBuilder::InstanceNumber(std::string value) { return Set(0x0020, 0x0013, value); }

// Left unset, the code stream takes the image's own signedness; see the JPEG 2000 branch of Write.
DicomBuilder& DicomBuilder::CodestreamSigned(bool isSigned) {
  m_codestreamSigned = isSigned;
  return *this;
}

DicomBuilder& DicomBuilder::Set(int group, int element, std::string value) {
  // Keyed by (group, element); a later Set replaces the earlier value.
  m_attributes[{group, element}] = std::move(value);
  return *this;
}

DicomBuilder& DicomBuilder::Remove(int group, int element) {
  // Kept as an empty value, which Write skips, so the attribute is left out of the file.
  m_attributes[{group, element}] = std::nullopt;
  return *this;
}

DicomBuilder& DicomBuilder::Size(int columns, int rows) {
  m_columns = columns;
  m_rows = rows;
  return *this;
}

DicomBuilder& DicomBuilder::Bits(int allocated, int stored) {
  m_bitsAllocated = allocated;
  m_bitsStored = stored;
  return *this;
}

DicomBuilder& DicomBuilder::Signed(bool isSigned) {
  m_signed = isSigned;
  return *this;
}

DicomBuilder& DicomBuilder::Photometric(DicomPhotometric photometric) {
  m_photometric = photometric;
  // Every photometric other than the two monochrome ones resets the bits to 8; a later Bits call
  // still overrides this.
  if (photometric != DicomPhotometric::Monochrome1 && photometric != DicomPhotometric::Monochrome2)
    Bits(8, 8);
  return *this;
}

DicomBuilder& DicomBuilder::Pattern(DicomPattern pattern) {
  m_pattern = pattern;
  // A chosen pattern discards samples given earlier, because PatternSamples prefers them.
  m_samples.clear();
  return *this;
}

DicomBuilder& DicomBuilder::Samples(std::vector<std::int32_t> samples) {
  m_samples = std::move(samples);
  return *this;
}

DicomBuilder& DicomBuilder::Window(double center, double width) {
  // std::to_string writes six decimals, e.g. 40 becomes "40.000000".
  Set(0x0028, 0x1050, std::to_string(center));
  return Set(0x0028, 0x1051, std::to_string(width));
}

DicomBuilder& DicomBuilder::NoPixelData() {
  m_noPixelData = true;
  return *this;
}

DicomBuilder& DicomBuilder::Syntax(DicomSyntax syntax) {
  m_syntax = syntax;
  return *this;
}

DicomBuilder& DicomBuilder::MetaHeader(bool withMetaHeader) {
  m_metaHeader = withMetaHeader;
  return *this;
}

DicomBuilder& DicomBuilder::ShortPixelData(std::size_t bytes) {
  m_shortPixelData = bytes;
  return *this;
}

// undefinedLength applies to the whole save, not only to the sequences this turns on.
DicomBuilder& DicomBuilder::Sequences(bool undefinedLength) {
  m_sequences = true;
  m_undefinedLength = undefinedLength;
  return *this;
}

DicomBuilder& DicomBuilder::EditFirstFragment(FragmentEdit edit) {
  m_editFragment = std::move(edit);
  return *this;
}

DicomBuilder& DicomBuilder::CutFile(std::size_t bytes) {
  m_cutFile = bytes;
  return *this;
}

DicomBuilder& DicomBuilder::Planar(bool planar) {
  m_planar = planar;
  return *this;
}

// Affects only 8-bit pixel data, giving it VR OW instead of OB.
DicomBuilder& DicomBuilder::BytesInWords(bool words) {
  m_bytesInWords = words;
  return *this;
}

int DicomBuilder::SamplesPerPixel() const {
  switch (m_photometric) {
    case DicomPhotometric::Rgb:
    case DicomPhotometric::YbrFull:
    case DicomPhotometric::YbrFull422:
    case DicomPhotometric::YbrPartial422:
      // The three-sample models; the monochrome models and PALETTE COLOR take one sample per
      // pixel.
      return 3;
    default:
      return 1;
  }
}

std::vector<std::uint8_t> DicomBuilder::PaletteRgb() {
  std::vector<std::uint8_t> lut(256 * 3);
  for (int i = 0; i < 256; ++i) {
    lut[i * 3] = static_cast<std::uint8_t>(i);
    lut[i * 3 + 1] = static_cast<std::uint8_t>(255 - i);
    // Entry i is (i, 255 − i, 5i mod 256), e.g. entry 60 is (60, 195, 44).
    lut[i * 3 + 2] = static_cast<std::uint8_t>((i * 5) % 256);
  }
  return lut;
}

// Given samples win; otherwise there is one value per sample of every pixel, interleaved, row by
// row.
std::vector<std::int32_t> DicomBuilder::PatternSamples() const {
  if (!m_samples.empty()) return m_samples;
  const int spp = SamplesPerPixel();
  // The range follows bits stored and signedness: 12 bits give −2048..2047 signed and 0..4095
  // unsigned.
  const std::int32_t lo = m_signed ? -(1 << (m_bitsStored - 1)) : 0;
  const std::int32_t hi = m_signed ? (1 << (m_bitsStored - 1)) - 1 : (1 << m_bitsStored) - 1;
  const std::int64_t range = static_cast<std::int64_t>(hi) - lo;
  std::vector<std::int32_t> out(static_cast<std::size_t>(m_columns) * m_rows * spp);
  std::uint32_t seed = 12345;
  // The largest x+y, so the diagonal reaches hi at the far corner; at least 1 for a one-pixel
  // image.
  const int span = std::max(1, m_columns + m_rows - 2);
  for (int y = 0; y < m_rows; ++y) {
    for (int x = 0; x < m_columns; ++x) {
      for (int s = 0; s < spp; ++s) {
        std::int32_t v = lo;
        const bool dark = ((x / 4) + (y / 4)) % 2 == 0;
        switch (m_pattern) {
          // Values scale linearly with integer division: with 8 unsigned bits and 5 columns, red
          // at x = 2 is 255×2/4 = 127.
          case DicomPattern::Gradient:
            // Colour: red runs along x, green along y, blue is the diagonal.
            if (spp == 3 && s == 0)
              v = static_cast<std::int32_t>(lo + range * x / std::max(1, m_columns - 1));
            else if (spp == 3 && s == 1)
              v = static_cast<std::int32_t>(lo + range * y / std::max(1, m_rows - 1));
            else
              v = static_cast<std::int32_t>(lo + range * (x + y) / span);
            break;
          case DicomPattern::Checker:
            // 4×4 squares alternate between lo and hi, and the second sample takes the opposite
            // value to the others.
            v = dark != (s == 1) ? lo : hi;
            break;
          case DicomPattern::Noise:
            // A fixed-seed linear congruential generator, so the same settings give the same
            // noise. The bits above the lowest 8 are folded into range+1 values.
            seed = seed * 1103515245u + 12345u;
            v = static_cast<std::int32_t>(lo +
                                          static_cast<std::int64_t>((seed >> 8) % (range + 1)));
            break;
        }
        // Sample s of pixel (x, y) in interleaved, row-major order.
        out[(static_cast<std::size_t>(y) * m_columns + x) * spp + s] = v;
      }
    }
  }
  return out;
}

std::filesystem::path DicomBuilder::Write(const std::filesystem::path& path) const {
  RegisterEncoders();
  // The meta header is where the transfer syntax is named, and a deflated dataset cannot be read
  // without it.
  if (m_syntax == DicomSyntax::DeflatedLittle && !m_metaHeader)
    throw std::runtime_error("a deflated dataset needs the meta header");
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  // Every file is Secondary Capture unless a test replaces the value through Set, since the
  // attributes below are written after it.
  Check(ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage), "SOP class");

  for (const auto& [tag, value] : m_attributes) {
    if (!value) continue;
    DcmTag dcmTag(static_cast<Uint16>(tag.first), static_cast<Uint16>(tag.second));
    // The string goes in as the whole value, backslashes included, which DICOM reads as value
    // separators.
    Check(ds->putAndInsertOFStringArray(dcmTag, OFString(value->data(), value->size())),
          "attribute");
  }

  if (m_sequences) {
    DcmItem* item = nullptr;
    // Index -2 appends a new item, so this builds one item holding one nested item.
    Check(ds->findOrCreateSequenceItem(DCM_ReferencedStudySequence, item, -2), "sequence");
    Check(item->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.3.1.2.3.1"), "item");
    Check(item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4.5"), "item");
    DcmItem* nested = nullptr;
    Check(item->findOrCreateSequenceItem(DCM_PurposeOfReferenceCodeSequence, nested, -2),
          "nested sequence");
    Check(nested->putAndInsertString(DCM_CodeValue, "121311"), "nested item");
    Check(nested->putAndInsertString(DCM_CodingSchemeDesignator, "DCM"), "nested item");
  }

  const E_TransferSyntax xfer = XferOf(m_syntax);
  const int spp = SamplesPerPixel();
  if (!m_noPixelData) {
    const char* photometric = "MONOCHROME2";
    switch (m_photometric) {
      case DicomPhotometric::Monochrome1:
        photometric = "MONOCHROME1";
        break;
      case DicomPhotometric::Monochrome2:
        photometric = "MONOCHROME2";
        break;
      case DicomPhotometric::Rgb:
        photometric = "RGB";
        break;
      case DicomPhotometric::YbrFull:
        photometric = "YBR_FULL";
        break;
      case DicomPhotometric::Palette:
        photometric = "PALETTE COLOR";
        break;
      case DicomPhotometric::YbrFull422:
        photometric = "YBR_FULL_422";
        break;
      case DicomPhotometric::YbrPartial422:
        photometric = "YBR_PARTIAL_422";
        break;
    }
    Check(ds->putAndInsertUint16(DCM_SamplesPerPixel, static_cast<Uint16>(spp)), "spp");
    Check(ds->putAndInsertString(DCM_PhotometricInterpretation, photometric), "photometric");
    if (spp == 3) {
      Check(ds->putAndInsertUint16(DCM_PlanarConfiguration, m_planar ? 1 : 0), "planar");
    }
    Check(ds->putAndInsertUint16(DCM_Rows, static_cast<Uint16>(m_rows)), "rows");
    Check(ds->putAndInsertUint16(DCM_Columns, static_cast<Uint16>(m_columns)), "columns");
    Check(ds->putAndInsertUint16(DCM_BitsAllocated, static_cast<Uint16>(m_bitsAllocated)), "ba");
    Check(ds->putAndInsertUint16(DCM_BitsStored, static_cast<Uint16>(m_bitsStored)), "bs");
    // High bit is always bits stored − 1, e.g. 12 stored gives 11.
    Check(ds->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(m_bitsStored - 1)), "hb");
    Check(ds->putAndInsertUint16(DCM_PixelRepresentation, m_signed ? 1 : 0), "pr");

    if (m_photometric == DicomPhotometric::Palette) {
      const auto lut = PaletteRgb();
      const DcmTagKey descriptors[3] = {DCM_RedPaletteColorLookupTableDescriptor,
                                        DCM_GreenPaletteColorLookupTableDescriptor,
                                        DCM_BluePaletteColorLookupTableDescriptor};
      const DcmTagKey tables[3] = {DCM_RedPaletteColorLookupTableData,
                                   DCM_GreenPaletteColorLookupTableData,
                                   DCM_BluePaletteColorLookupTableData};
      for (int c = 0; c < 3; ++c) {
        auto* descriptor = new DcmUnsignedShort(DcmTag(descriptors[c], EVR_US));
        // 256 entries, first mapped value 0, 16 bits per entry.
        const Uint16 desc[3] = {256, 0, 16};
        descriptor->putUint16Array(desc, 3);
        Check(ds->insert(descriptor, true), "LUT descriptor");
        auto* table = new DcmOtherByteOtherWord(DcmTag(tables[c], EVR_OW));
        std::vector<Uint16> words(256);
        // Multiplying by 257 spreads an 8-bit value over 16 bits exactly: 255 becomes 65535 and
        // 128 becomes 32896.
        for (int i = 0; i < 256; ++i) words[i] = static_cast<Uint16>(lut[i * 3 + c] * 257);
        table->putUint16Array(words.data(), 256);
        Check(ds->insert(table, true), "LUT data");
      }
    }

    // From here samples are rearranged into the order the encoder or the pixel buffer expects:
    // converted for YBR_FULL, packed for 4:2:2, or split into planes.
    std::vector<std::int32_t> samples = PatternSamples();
    if (m_photometric == DicomPhotometric::YbrFull) {
      // RGB to YCbCr in place with the full-range coefficients, each result clamped to 8 bits.
      for (std::size_t i = 0; i + 2 < samples.size(); i += 3) {
        const double r = samples[i], g = samples[i + 1], b = samples[i + 2];
        samples[i] = Clamp8(0.299 * r + 0.587 * g + 0.114 * b);
        samples[i + 1] = Clamp8(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        samples[i + 2] = Clamp8(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
      }
    }
    if (m_photometric == DicomPhotometric::YbrFull422 ||
        m_photometric == DicomPhotometric::YbrPartial422) {
      // Checked before packing, because each pass pairs two neighbouring pixels of 8-bit samples.
      if (m_bitsAllocated != 8 || m_columns % 2 != 0)
        throw std::runtime_error("4:2:2 needs 8 bits and an even number of columns");
      const bool partial = m_photometric == DicomPhotometric::YbrPartial422;
      // Partial range squeezes luma to 16..235 and chroma to 16..240 around 128; full range keeps
      // 0..255.
      const double ys = partial ? 219.0 / 255 : 1, yo = partial ? 16 : 0;
      const double cs = partial ? 224.0 / 255 : 1;
      std::vector<std::int32_t> pairs;
      // Each pass takes two pixels (six samples) and emits Y1, Y2, Cb, Cr, with cb and cr the mean
      // over the pair. 4 columns by 1 row, 12 samples, become 8.
      for (std::size_t i = 0; i + 5 < samples.size(); i += 6) {
        double cb = 0, cr = 0;
        for (std::size_t p = i; p < i + 6; p += 3) {
          const double r = samples[p], g = samples[p + 1], b = samples[p + 2];
          pairs.push_back(Clamp8(yo + ys * (0.299 * r + 0.587 * g + 0.114 * b)));
          cb += (-0.168736 * r - 0.331264 * g + 0.5 * b) / 2;
          cr += (0.5 * r - 0.418688 * g - 0.081312 * b) / 2;
        }
        pairs.push_back(Clamp8(128 + cs * cb));
        pairs.push_back(Clamp8(128 + cs * cr));
      }
      samples = std::move(pairs);
    } else if (m_planar && spp == 3) {
      if (m_syntax == DicomSyntax::Jpeg2000Lossless || m_syntax == DicomSyntax::Jpeg2000)
        throw std::runtime_error("JPEG 2000 takes the samples interleaved");
      std::vector<std::int32_t> planes(samples.size());
      const std::size_t pixels = samples.size() / 3;
      for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t c = 0; c < 3; ++c) planes[c * pixels + i] = samples[i * 3 + c];
      samples = std::move(planes);
    }

    if (m_syntax == DicomSyntax::Jpeg2000Lossless || m_syntax == DicomSyntax::Jpeg2000) {
      const bool lossless = m_syntax == DicomSyntax::Jpeg2000Lossless;
      // Unset follows PixelRepresentation; a different value writes a code stream whose signedness
      // differs from the header's.
      const bool codestreamSigned = m_codestreamSigned.value_or(m_signed);
      if (codestreamSigned != m_signed) {
        // The same bits, read with the other signedness.
        const std::int32_t mask = (1 << m_bitsStored) - 1;
        const std::int32_t sign = 1 << (m_bitsStored - 1);
        for (std::int32_t& v : samples) {
          v &= mask;
          if (codestreamSigned && (v & sign)) v -= mask + 1;
        }
      }
      std::vector<std::uint8_t> code =
          EncodeJpeg2000(samples, m_columns, m_rows, spp, m_bitsStored, codestreamSigned, lossless);
      // The JPEG 2000 colour transform changes what stored RGB means, so the photometric becomes
      // the reversible or irreversible form to match.
      if (spp == 3 && m_photometric == DicomPhotometric::Rgb)
        Check(
            ds->putAndInsertString(DCM_PhotometricInterpretation, lossless ? "YBR_RCT" : "YBR_ICT"),
            "photometric");
      auto* sequence = new DcmPixelSequence(DcmTag(DCM_PixelSequenceTag));
      // The offset table is left empty, and the code stream follows it.
      sequence->insert(new DcmPixelItem(DcmTag(DCM_PixelItemTag)));  // empty offset table
      DcmOffsetList offsets;
      // The whole code stream goes into one fragment; 0 sets no fragment size limit.
      Check(
          sequence->storeCompressedFrame(offsets, code.data(), static_cast<Uint32>(code.size()), 0),
          "fragment");
      auto* pixelData = new DcmPixelData(DCM_PixelData);
      // Handed over as already encoded in xfer, so no codec runs on it at save.
      pixelData->putOriginalRepresentation(xfer, nullptr, sequence);
      Check(ds->insert(pixelData, true), "pixel data");
      if (m_editFragment) EditFragment(*ds, xfer, nullptr, m_editFragment);
      if (!lossless) Check(ds->putAndInsertString(DCM_LossyImageCompression, "01"), "lossy");
    } else {
      // Other syntaxes store the samples uncompressed first; compressed syntaxes then convert them
      // in place through chooseRepresentation.
      std::size_t count = samples.size();
      const std::size_t bytesPerSample = m_bitsAllocated / 8;
      // The cap is in bytes, e.g. 101 bytes at 16 bits keeps 50 samples.
      if (m_shortPixelData) count = std::min(count, *m_shortPixelData / bytesPerSample);
      if (m_bitsAllocated == 8) {
        std::vector<Uint8> bytes(count);
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<Uint8>(samples[i]);
        // An odd byte count gets one zero byte, since DICOM values have even length.
        if (bytes.size() % 2) bytes.push_back(0);
        // OB by default; OW when BytesInWords was set, holding the same bytes.
        auto* pixelData = new DcmPixelData(DcmTag(DCM_PixelData, m_bytesInWords ? EVR_OW : EVR_OB));
        Check(pixelData->putUint8Array(bytes.data(), static_cast<Uint32>(bytes.size())), "pixels");
        Check(ds->insert(pixelData, true), "pixel data");
      } else {
        std::vector<Uint16> words(count);
        // The cast keeps the two's complement of negative samples, e.g. −1 becomes 65535.
        for (std::size_t i = 0; i < count; ++i) words[i] = static_cast<Uint16>(samples[i]);
        auto* pixelData = new DcmPixelData(DcmTag(DCM_PixelData, EVR_OW));
        Check(pixelData->putUint16Array(words.data(), static_cast<Uint32>(words.size())), "pixels");
        Check(ds->insert(pixelData, true), "pixel data");
      }
      // Only the parameter that matches the syntax is used. Uncompressed syntaxes leave param null
      // and are converted only when the file is saved in xfer.
      const DcmRepresentationParameter* param = nullptr;
      // Quality 90, for both baseline and extended.
      DJ_RPLossy lossy(90);
      // Predictor 6 with point transform 0, so no bits are dropped.
      DJ_RPLossless lossless(6, 0);
      // Near-lossless lets each sample differ by up to 2; the deviation of 0 below makes JPEG-LS
      // lossless.
      DJLSRepresentationParameter nearLossless(2, OFTrue);
      DJLSRepresentationParameter jpegLs(0, OFTrue);
      DcmRLERepresentationParameter rle;
      switch (m_syntax) {
        case DicomSyntax::JpegBaseline:
        case DicomSyntax::JpegExtended:
          param = &lossy;
          break;
        case DicomSyntax::JpegLossless:
          param = &lossless;
          break;
        case DicomSyntax::JpegLsLossless:
          param = &jpegLs;
          break;
        case DicomSyntax::JpegLsNearLossless:
          param = &nearLossless;
          break;
        case DicomSyntax::Rle:
          param = &rle;
          break;
        default:
          break;
      }
      if (param) {
        Check(ds->chooseRepresentation(xfer, param), "compression");
        // canWriteXfer confirms the dataset now holds a representation for xfer; otherwise the
        // image counts as refused.
        if (!ds->canWriteXfer(xfer)) throw std::runtime_error("the codec refused the image");
        // The edit comes after compression, so it alters the real code stream bytes.
        if (m_editFragment) EditFragment(*ds, xfer, param, m_editFragment);
      }
    }
  }

  // Undefined lengths, chosen by Sequences(true), apply to every sequence and item in the save.
  const E_EncodingType lengths = m_undefinedLength ? EET_UndefinedLength : EET_ExplicitLength;
  if (m_metaHeader) {
    // With the meta header DCMTK writes the preamble and the file meta information. Otherwise only
    // the dataset is written, so a reader must guess its syntax.
    Check(file.saveFile(path.c_str(), xfer, lengths, EGL_recalcGL), "save");
  } else {
    Check(ds->saveFile(path.c_str(), xfer, lengths, EGL_recalcGL), "save");
  }
  if (m_cutFile > 0) {
    const auto size = std::filesystem::file_size(path);
    // Bytes are removed from the end, e.g. 10 off a 1000-byte file leaves 990; cutting more than
    // the size leaves an empty file.
    std::filesystem::resize_file(path, m_cutFile < size ? size - m_cutFile : 0);
  }
  return path;
}

std::filesystem::path WriteDicomDir(const std::filesystem::path& root,
                                    const std::vector<std::string>& files) {
  const std::filesystem::path path = root / "DICOMDIR";
  DicomDirInterface dir;
  // Like Check, but the message starts with DICOMDIR and the failing step or file.
  auto check = [](const OFCondition& status, const std::string& what) {
    if (status.bad()) throw std::runtime_error("DICOMDIR: " + what + ": " + status.text());
  };
  // Study time, study ID and series number are made up where a test file has none.
  dir.enableInventMode(OFTrue);
  check(dir.createNewDicomDir(DicomDirInterface::AP_GeneralPurpose, path.c_str()), "create");
  // Each file name is resolved under root, and a failure names the file.
  for (const std::string& file : files) {
    // The interface takes file IDs in the local form.
    check(dir.addDicomFile(file.c_str(), root.c_str()), file);
  }
  check(dir.writeDicomDir(), "write");
  return path;
}

std::filesystem::path WriteDicomDirRecords(const std::filesystem::path& root,
                                           const std::vector<std::string>& fileIds,
                                           const DicomDirEncoding& encoding) {
  // Written as a plain file (DCMTK's DICOMDIR class takes minutes for 100,000 records): once to
  // learn where each record lands, then again with the offsets that link them, which keep every
  // length as it was.
  const std::filesystem::path path = root / "DICOMDIR";
  if (std::filesystem::exists(path)) throw std::runtime_error("DICOMDIR exists: " + path.string());
  // The offsets are of VR "up", which the putAndInsert calls do not make.
  const auto putOffset = [](DcmItem& item, const DcmTagKey& key, Uint32 value) {
    // A fresh element each time; insert with replacement swaps out an element of the same tag
    // already there.
    auto* offset = new DcmUnsignedLongOffset(DcmTag(key, EVR_up));
    Check(offset->putUint32(value), "offset");
    Check(item.insert(offset, true), "offset");
  };
  // Both passes must encode alike, or offsets measured after the first would point elsewhere in
  // the second.
  const auto save = [&](DcmFileFormat& file) {
    Check(file.saveFile(path.c_str(),
                        encoding.implicitVr ? EXS_LittleEndianImplicit : EXS_LittleEndianExplicit,
                        encoding.undefinedLengths ? EET_UndefinedLength : EET_ExplicitLength,
                        EGL_withoutGL, EPD_noChange, 0, 0, EWM_updateMeta),
          "save DICOMDIR");
  };
  {
    DcmFileFormat file;
    DcmMetaInfo* meta = file.getMetaInfo();
    Check(meta->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage),
          "SOP class");
    Check(meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, "1.2.392.200036.9999.30.9"),
          "instance");
    DcmDataset* ds = file.getDataset();
    Check(ds->putAndInsertString(DCM_FileSetID, "RECORDS"), "file set");
    // Zero placeholders, replaced with the real offsets after the reload.
    putOffset(*ds, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, 0);
    putOffset(*ds, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, 0);
    Check(ds->putAndInsertUint16(DCM_FileSetConsistencyFlag, 0), "consistency");
    // Records are plain items appended to this sequence.
    auto* records = new DcmSequenceOfItems(DCM_DirectoryRecordSequence);
    Check(ds->insert(records), "records");
    int number = 0;
    // Every record gets both link fields and the in-use flag now, so the second pass only changes
    // values.
    const auto add = [&](const char* type, const std::string& fileId) {
      auto* item = new DcmItem;
      putOffset(*item, DCM_OffsetOfTheNextDirectoryRecord, 0);
      // 0xFFFF marks the record as in use.
      Check(item->putAndInsertUint16(DCM_RecordInUseFlag, 0xFFFF), "in use");
      putOffset(*item, DCM_OffsetOfReferencedLowerLevelDirectoryEntity, 0);
      Check(item->putAndInsertString(DCM_DirectoryRecordType, type), "type");
      if (!fileId.empty()) {
        // Only image records reference files; the three upper records get an empty file ID and
        // none of what follows.
        Check(item->putAndInsertString(DCM_ReferencedFileID, fileId.c_str()), "file ID");
        Check(item->putAndInsertString(DCM_ReferencedSOPClassUIDInFile,
                                       UID_SecondaryCaptureImageStorage),
              "SOP class");
        Check(item->putAndInsertString(
                  DCM_ReferencedSOPInstanceUIDInFile,
                  ("1.2.392.200036.9999.30.1." + std::to_string(++number)).c_str()),
              "instance");
        Check(item->putAndInsertString(DCM_InstanceNumber, std::to_string(number).c_str()), "n");
        if (encoding.icons) {
          DcmItem* icon = nullptr;
          Check(item->findOrCreateSequenceItem(DCM_IconImageSequence, icon, -2), "icon");
          Check(icon->putAndInsertUint16(DCM_Rows, 4), "icon rows");
          Check(icon->putAndInsertUint16(DCM_Columns, 4), "icon columns");
          Check(icon->putAndInsertUint16(DCM_BitsAllocated, 8), "icon bits");
          const Uint8 pixels[16] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208};
          Check(icon->putAndInsertUint8Array(DCM_PixelData, pixels, 16), "icon pixels");
        }
        DcmItem* level = item;
        // nesting wraps a Content Sequence that many levels deep inside the record, with DEEP at
        // the innermost level; 0 adds none.
        for (int depth = 0; depth < encoding.nesting; ++depth) {
          DcmItem* inner = nullptr;
          Check(level->findOrCreateSequenceItem(DCM_ContentSequence, inner, -2), "nesting");
          level = inner;
        }
        if (encoding.nesting > 0) Check(level->putAndInsertString(DCM_TextValue, "DEEP"), "text");
      }
      Check(records->append(item), "record");
    };
    // Records go in order: patient, study, series, then one image per file ID.
    add("PATIENT", "");
    add("STUDY", "");
    add("SERIES", "");
    for (const std::string& id : fileIds) add("IMAGE", id);
    save(file);
  }
  DcmFileFormat file;
  // After the reload each item is expected to be a directory record carrying its position in the
  // file.
  Check(file.loadFile(path.c_str()), "reload DICOMDIR");
  DcmDataset* ds = file.getDataset();
  DcmSequenceOfItems* records = nullptr;
  Check(ds->findAndGetSequence(DCM_DirectoryRecordSequence, records), "records");
  std::vector<std::pair<DcmItem*, Uint32>> placed;
  // nextInContainer(nullptr) gives the first item, then each call gives the next.
  for (DcmObject* o = records->nextInContainer(nullptr); o; o = records->nextInContainer(o)) {
    auto* record = dynamic_cast<DcmDirectoryRecord*>(o);
    if (!record) throw std::runtime_error("DICOMDIR: a record read back as no record");
    // getFileOffset is where the record began in the file just read.
    placed.emplace_back(record, record->getFileOffset());
  }
  // Patient, study and series each lead to the next; the images follow one another.
  putOffset(*ds, DCM_OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, placed[0].second);
  // First and last of the root both point at the patient record, the only one at the top level.
  putOffset(*ds, DCM_OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, placed[0].second);
  for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
    // The first three links go down a level, from patient to study, study to series and series to
    // the first image. After that each image points to the next. With 2 images, records 0, 1 and 2
    // link down, record 3 links to 4, and record 4 keeps 0.
    const DcmTagKey link = i < 3 ? DCM_OffsetOfReferencedLowerLevelDirectoryEntity
                                 : DCM_OffsetOfTheNextDirectoryRecord;
    putOffset(*placed[i].first, link, placed[i + 1].second);
  }
  save(file);
  return path;
}

std::filesystem::path WriteDirectoryRecordFile(const std::filesystem::path& path,
                                               const std::string& recordType) {
  DcmFileFormat file;
  DcmMetaInfo* meta = file.getMetaInfo();
  Check(meta->putAndInsertString(DCM_MediaStorageSOPClassUID, UID_MediaStorageDirectoryStorage),
        "SOP class");
  Check(meta->putAndInsertString(DCM_MediaStorageSOPInstanceUID, "1.2.392.200036.9999.40"),
        "instance");
  DcmDataset* ds = file.getDataset();
  Check(ds->putAndInsertString(DCM_FileSetID, "RECORD"), "file set");
  Check(ds->putAndInsertString(DCM_PatientID, "RECORD"), "patient");
  DcmItem* item = nullptr;
  Check(ds->findOrCreateSequenceItem(DCM_DirectoryRecordSequence, item, -2), "sequence");
  // Unchecked: the value is meant to be longer than the attribute allows.
  Check(item->putAndInsertString(DCM_DirectoryRecordType, recordType.c_str(), OFFalse),
        "record type");
  Check(item->putAndInsertString(DCM_ReferencedFileID, "IM0"), "file ID");
  // Explicit little endian, with the meta information updated to match.
  Check(file.saveFile(path.c_str(), EXS_LittleEndianExplicit, EET_ExplicitLength, EGL_withoutGL,
                      EPD_noChange, 0, 0, EWM_updateMeta),
        "save");
  return path;
}

}  // namespace testing_support

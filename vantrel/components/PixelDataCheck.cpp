#include "vantrel/components/PixelDataCheck.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cstdint>
#include <vector>

namespace dicom {
namespace {

constexpr Uint32 kRleHeaderBytes = 64;
constexpr Uint32 kRleMaxSegments = 15;

// Little-endian 32-bit words of the first bytes of an item, read without loading the rest.
bool ReadWords(DcmPixelItem& item, Uint32 count, std::vector<Uint32>& words) {
  std::vector<Uint8> bytes(static_cast<std::size_t>(count) * 4);
  if (item.getLength() < bytes.size()) return false;
  if (!bytes.empty() &&
      item.getPartialValue(bytes.data(), 0, static_cast<Uint32>(bytes.size())).bad())
    return false;
  words.resize(count);
  for (Uint32 i = 0; i < count; ++i) {
    const Uint8* b = &bytes[static_cast<std::size_t>(i) * 4];
    words[i] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<Uint32>(b[3]) << 24;
  }
  return true;
}

// The basic offset table: empty, or one offset per frame, the first 0, rising, each pointing at
// a fragment's item tag inside the sequence.
bool OffsetTableIsSound(DcmPixelItem& table, const std::vector<Uint32>& fragmentStarts,
                        Uint32 end) {
  const Uint32 length = table.getLength();
  if (length == 0) return true;
  if (length % 4 != 0) return false;
  std::vector<Uint32> offsets;
  if (!ReadWords(table, length / 4, offsets)) return false;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] >= end || (i == 0 && offsets[i] != 0) || (i > 0 && offsets[i] <= offsets[i - 1]))
      return false;
    bool startsFragment = false;
    for (Uint32 start : fragmentStarts) startsFragment = startsFragment || start == offsets[i];
    if (!startsFragment) return false;
  }
  return true;
}

// The RLE header of a frame's fragment: its segment offsets must leave the header, rise, and
// start inside the fragment, so that no segment is read from outside it.
bool RleHeaderIsSound(DcmPixelItem& fragment) {
  std::vector<Uint32> header;
  if (!ReadWords(fragment, kRleHeaderBytes / 4, header)) return false;
  const Uint32 segments = header[0];
  if (segments < 1 || segments > kRleMaxSegments) return false;
  const Uint32 length = fragment.getLength();
  Uint32 previous = 0;
  for (Uint32 i = 1; i <= segments; ++i) {
    const Uint32 offset = header[i];
    if (offset < kRleHeaderBytes || offset <= previous || offset >= length) return false;
    previous = offset;
  }
  return header[1] == kRleHeaderBytes;
}

}  // namespace

bool EncapsulatedFramesAreSound(DcmDataset& dataset, E_TransferSyntax xfer) {
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element) return false;
  auto* pixelData = dynamic_cast<DcmPixelData*>(element);
  DcmPixelSequence* sequence = nullptr;
  if (!pixelData || pixelData->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
      !sequence)
    return false;
  const unsigned long items = sequence->card();
  if (items < 2) return false;  // the offset table and at least one fragment

  std::vector<Uint32> fragmentStarts;
  Uint32 position = 0;  // of a fragment's item tag, counted from the first fragment
  for (unsigned long i = 1; i < items; ++i) {
    DcmPixelItem* fragment = nullptr;
    if (sequence->getItem(fragment, i).bad() || !fragment || fragment->getLength() == 0)
      return false;
    fragmentStarts.push_back(position);
    const std::uint64_t next = std::uint64_t{position} + 8 + fragment->getLength();
    if (next > 0xFFFFFFFFu) return false;
    position = static_cast<Uint32>(next);
  }

  DcmPixelItem* table = nullptr;
  if (sequence->getItem(table, 0).bad() || !table ||
      !OffsetTableIsSound(*table, fragmentStarts, position))
    return false;
  if (xfer == EXS_RLELossless) {
    DcmPixelItem* first = nullptr;
    return sequence->getItem(first, 1).good() && first && RleHeaderIsSound(*first);
  }
  return true;
}

}  // namespace dicom

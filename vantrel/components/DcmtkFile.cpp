/*
 * Reads DICOM files through DCMTK and turns single elements into AttributeValue. LoadHeader tries
 * each read mode that ProbeFile makes plausible and returns the one that worked, so LoadWhole can
 * later reread the whole file the same way; both go through Load, which turns DCMTK exceptions
 * into a failed condition. ElementValue looks an element up in the meta header or the data set,
 * parses dates and decimal or integer strings, widens binary numbers to double, and converts text
 * under the data set's character set.
 */
#include "vantrel/components/DcmtkFile.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstdlib>
#include <vector>

#include "vantrel/components/DicomText.h"

namespace dicom {
namespace {

E_TransferSyntax XferOf(BareEncoding encoding) {
  switch (encoding) {
    case BareEncoding::ExplicitLittle:
      return EXS_LittleEndianExplicit;
    case BareEncoding::ImplicitLittle:
      return EXS_LittleEndianImplicit;
    case BareEncoding::ExplicitBig:
      return EXS_BigEndianExplicit;
  }
  // Reached only for a value outside the enum.
  return EXS_Unknown;
}

OFCondition LoadUnguarded(DcmFileFormat& file, const std::string& path, const ReadMode& mode,
                          const DcmTagKey& stopAt) {
  // Cleared first so that nothing from an earlier failed attempt stays in the object.
  file.clear();
  // With a meta header DCMTK finds the transfer syntax itself; a bare data set is read in the
  // encoding the mode names. Values longer than DCM_MaxReadLength are left to be loaded later, and
  // reading stops at stopAt.
  if (mode.withMetaHeader)
    return file.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                 ERM_autoDetect, stopAt);
  return file.loadFileUntilTag(path.c_str(), XferOf(mode.encoding), EGL_noChange, DCM_MaxReadLength,
                               ERM_dataset, stopAt);
}

// A read that DCMTK ends with an exception (a directory record type longer than it expects, a
// claimed length it cannot allocate) failed like any other: the next road may still lead on.
OFCondition Load(DcmFileFormat& file, const std::string& path, const ReadMode& mode,
                 const DcmTagKey& stopAt) {
  try {
    return LoadUnguarded(file, path, mode, stopAt);
  } catch (...) {
    file.clear();
    // Any failing condition serves: LoadHeader only checks good() before trying the next mode.
    return EC_IllegalCall;
  }
}

DcmElement* FindElement(DcmFileFormat& file, int group, int element) {
  const DcmTagKey key(static_cast<Uint16>(group), static_cast<Uint16>(element));
  DcmElement* found = nullptr;
  // Group 0002 lives only in the meta header; OFFalse keeps the search out of sequence items, so
  // only top-level elements are found.
  DcmItem* where = group == 0x0002 ? static_cast<DcmItem*>(file.getMetaInfo())
                                   : static_cast<DcmItem*>(file.getDataset());
  if (where && where->findAndGetElement(key, found, OFFalse).good()) return found;
  return nullptr;
}

// The whole stored value, all its values with their backslashes.
bool RawString(DcmElement& element, std::string_view& out) {
  char* text = nullptr;
  Uint32 length = 0;
  if (element.getString(text, length).bad() || !text) return false;
  // The view borrows the text DCMTK hands back, so it lasts only while the element is unchanged.
  out = std::string_view(text, length);
  return true;
}

// 1.5\2.0 gives 1.5; with no backslash find returns npos and the whole value is kept.
std::string_view FirstValue(std::string_view value) { return value.substr(0, value.find('\\')); }

bool ParseNumber(std::string_view text, double& out) {
  const std::string s(TrimPadding(text, true));
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The whole trimmed text must be consumed: 12a is refused because strtod stops at the a.
  return end == s.c_str() + s.size();
}

bool ParseDate(std::string_view text, DicomDate& out) {
  std::string digits;
  for (char c : TrimPadding(text, true)) {
    if (c >= '0' && c <= '9')
      digits += c;
    else if (c != '.')  // the old "YYYY.MM.DD" form
      return false;
  }
  // Dots are dropped, so 2001.02.03 reads as 20010203; anything but eight digits is refused.
  if (digits.size() != 8) return false;
  const int y = std::atoi(digits.substr(0, 4).c_str());
  const int m = std::atoi(digits.substr(4, 2).c_str());
  const int d = std::atoi(digits.substr(6, 2).c_str());
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  // February 29 passed the table; leap years are every fourth year except centuries not divisible
  // by 400, so 2000 is kept and 1900 refused.
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
  out = DicomDate{y, m, d};
  return true;
}

std::string CharacterSet(DcmFileFormat& file) {
  std::string_view raw;
  DcmElement* element = FindElement(file, 0x0008, 0x0005);
  // The raw value with its backslashes and padding, as the conversion receives it; empty when the
  // data set names none.
  if (element && RawString(*element, raw)) return std::string(raw);
  return std::string();
}

AttributeValue TextValue(DcmFileFormat& file, DcmElement& element, DcmEVR vr) {
  std::string_view raw;
  if (!RawString(element, raw)) return std::monostate();
  // Leading spaces carry meaning only in person names and free texts.
  const bool leadingPadding =
      vr != EVR_PN && vr != EVR_ST && vr != EVR_LT && vr != EVR_UT && vr != EVR_UC && vr != EVR_UR;
  // The second argument says whether leading padding goes as well as trailing.
  raw = TrimPadding(raw, leadingPadding);
  // A value of padding only is null, like an empty one.
  if (raw.empty()) return std::monostate();
  switch (vr) {
    case EVR_PN:
      // The third argument names the characters that separate parts of each VR's value: backslash
      // between values, ^ and = within person names, control characters in free text.
      return TextToCp932(raw, CharacterSet(file), "\\^=");
    case EVR_SH:
    case EVR_LO:
    case EVR_UC:
      return TextToCp932(raw, CharacterSet(file), "\\");
    case EVR_ST:
    case EVR_LT:
    case EVR_UT:
      return TextToCp932(raw, CharacterSet(file), "\r\n\t\f");
    default:
      // Other string VRs, such as codes, UIDs and times, come back unconverted.
      return std::string(raw);
  }
}

// Fetches the first value through get and widens it to double; 16- and 32-bit integers and both
// float sizes convert exactly.
template <typename T, typename Getter>
AttributeValue BinaryNumber(Getter get) {
  T value{};
  if (get(value).bad()) return std::monostate();
  return static_cast<double>(value);
}

}  // namespace

ReadMode LoadHeader(DcmFileFormat& file, const std::string& path) {
  const ProbeResult probe = ProbeFile(path);
  std::vector<ReadMode> modes;
  // Order matters: a read with the meta header is tried first, then each bare encoding in the
  // order ProbeFile gives; the first mode that loads wins.
  if (probe.hasMetaHeader) modes.push_back(ReadMode{true, BareEncoding::ExplicitLittle});
  for (BareEncoding encoding : probe.encodings) modes.push_back(ReadMode{false, encoding});
  for (const ReadMode& mode : modes) {
    if (Load(file, path, mode, DCM_PixelData).good()) return mode;
  }
  // Also reached when the probe offers no mode at all.
  file.clear();
  throw DicomError(E_NOTDICOM, path + ": not a readable DICOM file");
}

bool LoadWhole(DcmFileFormat& file, const std::string& path, const ReadMode& mode) {
  // DCM_UndefinedTagKey as stopAt reads to the end, pixel data included.
  return Load(file, path, mode, DCM_UndefinedTagKey).good();
}

bool ElementExists(DcmFileFormat& file, int group, int element) {
  return FindElement(file, group, element) != nullptr;
}

AttributeValue ElementValue(DcmFileFormat& file, int group, int element) {
  DcmElement* found = FindElement(file, group, element);
  // An empty element is null here even though ElementExists reports it.
  if (!found || found->getLength() == 0) return std::monostate();
  const DcmEVR vr = found->ident();
  std::string_view raw;
  switch (vr) {
    case EVR_DA: {
      if (!RawString(*found, raw)) return std::monostate();
      DicomDate date{};
      // Only the first of several dates is parsed; a value that fails comes back as text, all its
      // values included.
      if (ParseDate(FirstValue(raw), date)) return date;
      return TextValue(file, *found, vr);  // not a date: shown as written
    }
    case EVR_IS:
    case EVR_DS: {
      if (!RawString(*found, raw)) return std::monostate();
      double number = 0;
      // The same for IS and DS: a first value padded as " 42" becomes 42.0, and anything
      // unparsable comes back as text.
      if (ParseNumber(FirstValue(raw), number)) return number;
      return TextValue(file, *found, vr);
    }
    case EVR_US:
      // Index 0: only the first of several binary values is returned.
      return BinaryNumber<Uint16>([&](Uint16& v) { return found->getUint16(v, 0); });
    case EVR_SS:
      return BinaryNumber<Sint16>([&](Sint16& v) { return found->getSint16(v, 0); });
    case EVR_UL:
      return BinaryNumber<Uint32>([&](Uint32& v) { return found->getUint32(v, 0); });
    case EVR_SL:
      return BinaryNumber<Sint32>([&](Sint32& v) { return found->getSint32(v, 0); });
    case EVR_FL:
      return BinaryNumber<Float32>([&](Float32& v) { return found->getFloat32(v, 0); });
    case EVR_FD:
      return BinaryNumber<Float64>([&](Float64& v) { return found->getFloat64(v, 0); });
    case EVR_AT: {
      OFString text;
      // The tag value as DCMTK formats it, passed on without character set conversion.
      if (found->getOFString(text, 0).bad()) return std::monostate();
      return std::string(text.c_str());
    }
    // Sequences and bulk binary data have no value of their own to hand over.
    case EVR_SQ:
    case EVR_OB:
    case EVR_OW:
    case EVR_OF:
    case EVR_OD:
    case EVR_OL:
    case EVR_OV:
    case EVR_UN:
    case EVR_ox:
    case EVR_px:
    case EVR_pixelSQ:
      return std::monostate();
    default:
      // Any other VR that DCMTK holds as a string is read as text; anything else has no value.
      if (!found->isaString()) return std::monostate();
      return TextValue(file, *found, vr);
  }
}

}  // namespace dicom

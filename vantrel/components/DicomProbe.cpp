#include "vantrel/components/DicomProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "vantrel/components/DicomObjects.h"

namespace dicom {
namespace {

constexpr std::uint64_t kPreamble = 128;
constexpr std::uint64_t kUndefinedLength = 0xFFFFFFFFu;
constexpr std::uint32_t kPixelDataTag = 0x7FE00010u;
constexpr std::uint32_t kItemTag = 0xFFFEE000u;
constexpr std::uint32_t kItemEndTag = 0xFFFEE00Du;
constexpr std::uint32_t kSequenceEndTag = 0xFFFEE0DDu;
constexpr int kMaxDepth = 32;
constexpr long kMaxElements = 200000;

// Reads a file through a small window, so that walking headers costs a few system calls.
class ByteSource {
 public:
  ByteSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  std::uint64_t Size() const { return m_size; }

  bool Read(std::uint64_t at, std::size_t n, std::uint8_t* out) {
    if (at + n > m_size) return false;
    if (at < m_start || at + n > m_start + m_length) {
      m_start = at;
      m_length = 0;
      while (m_length < sizeof m_window && m_start + m_length < m_size) {
        const ssize_t got = ::pread(m_fd, m_window + m_length, sizeof m_window - m_length,
                                    static_cast<off_t>(m_start + m_length));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        m_length += static_cast<std::size_t>(got);
      }
      if (at + n > m_start + m_length) return false;
    }
    std::memcpy(out, m_window + (at - m_start), n);
    return true;
  }

 private:
  int m_fd;
  std::uint64_t m_size;
  std::uint64_t m_start = 0;
  std::size_t m_length = 0;
  std::uint8_t m_window[16384];
};

bool IsKnownVr(const std::uint8_t* vr) {
  static const char* const kVrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD",
                                     "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
                                     "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC",
                                     "UI", "UL", "UN", "UR", "US", "UT", "UV"};
  return std::any_of(std::begin(kVrs), std::end(kVrs),
                     [&](const char* known) { return known[0] == vr[0] && known[1] == vr[1]; });
}

// VRs whose length field has 4 bytes after 2 reserved ones in explicit VR.
bool HasLongLength(const std::uint8_t* vr) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                      "SV", "UC", "UN", "UR", "UT", "UV"};
  return std::any_of(std::begin(kLong), std::end(kLong),
                     [&](const char* known) { return known[0] == vr[0] && known[1] == vr[1]; });
}

struct Encoding {
  bool explicitVr;
  bool bigEndian;
};

struct Element {
  std::uint32_t tag = 0;
  std::uint64_t length = 0;
  std::uint64_t valueAt = 0;
  bool sequenceLike = false;    // may hold items: SQ, UN, or any undefined length in implicit VR
  bool implicitInside = false;  // an undefined-length UN holds implicit VR little endian
};

class HeaderWalker {
 public:
  explicit HeaderWalker(ByteSource& source) : m_source(source) {}

  // Walks a data set from `at` to the pixel data or the end of the file.
  bool WalkDataset(std::uint64_t at, Encoding encoding, bool strictFirstTag) {
    m_elements = 0;
    return WalkElements(at, m_source.Size(), encoding, 0, strictFirstTag);
  }

  // Walks the meta group (explicit VR little endian) from `at`; gives where it ends and the
  // transfer syntax it names.
  bool WalkMeta(std::uint64_t at, std::uint64_t& end, std::string& transferSyntax) {
    const Encoding meta{true, false};
    std::uint32_t previous = 0;
    int count = 0;
    for (;;) {
      Element e;
      std::uint8_t group[2];
      if (!m_source.Read(at, 2, group) || (group[0] | group[1] << 8) != 0x0002) break;
      if (!ReadElementHeader(at, meta, e) || e.tag <= previous || e.length == kUndefinedLength ||
          e.valueAt + e.length > m_source.Size())
        return false;
      if (e.tag == 0x00020010u && e.length < 128) {
        char uid[128];
        if (!m_source.Read(e.valueAt, e.length, reinterpret_cast<std::uint8_t*>(uid))) return false;
        transferSyntax.assign(uid, e.length);
        while (!transferSyntax.empty() &&
               (transferSyntax.back() == '\0' || transferSyntax.back() == ' '))
          transferSyntax.pop_back();
      }
      previous = e.tag;
      at = e.valueAt + e.length;
      ++count;
    }
    end = at;
    return count > 0;
  }

 private:
  std::uint16_t U16(const std::uint8_t* p, bool big) const {
    return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
               : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t U32(const std::uint8_t* p, bool big) const {
    return big ? static_cast<std::uint32_t>(U16(p, true)) << 16 | U16(p + 2, true)
               : static_cast<std::uint32_t>(U16(p + 2, false)) << 16 | U16(p, false);
  }

  bool ReadElementHeader(std::uint64_t at, Encoding encoding, Element& e) {
    std::uint8_t h[12];
    if (!m_source.Read(at, 8, h)) return false;
    e.tag = static_cast<std::uint32_t>(U16(h, encoding.bigEndian)) << 16 |
            U16(h + 2, encoding.bigEndian);
    // Items and delimiters carry no VR in any encoding.
    if (!encoding.explicitVr || (e.tag >> 16) == 0xFFFE) {
      e.length = U32(h + 4, encoding.bigEndian);
      e.valueAt = at + 8;
      e.sequenceLike = e.length == kUndefinedLength;
      return true;
    }
    if (!IsKnownVr(h + 4)) return false;
    const bool sq = h[4] == 'S' && h[5] == 'Q';
    const bool un = h[4] == 'U' && h[5] == 'N';
    if (HasLongLength(h + 4)) {
      if (!m_source.Read(at + 8, 4, h + 8)) return false;
      e.length = U32(h + 8, encoding.bigEndian);
      e.valueAt = at + 12;
      if (e.length == kUndefinedLength && !sq && !un && h[4] != 'O') return false;
    } else {
      e.length = U16(h + 6, encoding.bigEndian);
      e.valueAt = at + 8;
    }
    e.sequenceLike = sq || (un && e.length == kUndefinedLength) ||
                     (e.length == kUndefinedLength && e.tag == kPixelDataTag);
    e.implicitInside = un && e.length == kUndefinedLength;
    return true;
  }

  // Elements of one level, tags rising, from `at` up to `end` (a defined length) or up to the
  // item delimiter (end == 0: an item of undefined length). `at` ends behind the level.
  bool WalkElements(std::uint64_t& at, std::uint64_t end, Encoding encoding, int depth,
                    bool strictFirstTag) {
    if (depth > kMaxDepth) return false;
    const bool untilDelimiter = end == 0;
    std::uint32_t previous = 0;
    bool first = true;
    for (;;) {
      if (!untilDelimiter && at == end) return depth > 0 || !first;
      if (++m_elements > kMaxElements) return false;
      Element e;
      if (!ReadElementHeader(at, encoding, e)) return false;
      if (untilDelimiter && e.tag == kItemEndTag) {
        at = e.valueAt;
        return e.length == 0;
      }
      if ((e.tag >> 16) == 0xFFFE) return false;  // a stray item or delimiter
      if (!first && e.tag <= previous) return false;
      if (first && strictFirstTag && ((e.tag >> 16) > 0x0028 || (e.tag >> 16) % 2 != 0))
        return false;
      if ((e.tag & 0xFFFF) == 0 && e.length != 4) return false;  // group lengths are one UL
      if (depth == 0 && e.tag >= kPixelDataTag) return true;     // the header ends here
      if (e.length == kUndefinedLength) {
        if (!e.sequenceLike) return false;
        at = e.valueAt;
        if (!WalkItems(at, e.implicitInside ? Encoding{false, false} : encoding, depth + 1))
          return false;
      } else {
        if (e.valueAt + e.length > (untilDelimiter ? m_source.Size() : end)) return false;
        at = e.valueAt + e.length;
      }
      previous = e.tag;
      first = false;
    }
  }

  // Items of an undefined-length sequence up to its delimiter; `at` ends behind it.
  bool WalkItems(std::uint64_t& at, Encoding encoding, int depth) {
    for (;;) {
      if (++m_elements > kMaxElements) return false;
      Element item;
      if (!ReadElementHeader(at, Encoding{false, encoding.bigEndian}, item)) return false;
      at = item.valueAt;
      if (item.tag == kSequenceEndTag) return item.length == 0;
      if (item.tag != kItemTag) return false;
      if (item.length == kUndefinedLength) {
        if (!WalkElements(at, 0, encoding, depth, false)) return false;
      } else {
        if (item.valueAt + item.length > m_source.Size()) return false;
        at = item.valueAt + item.length;
      }
    }
  }

  ByteSource& m_source;
  long m_elements = 0;
};

Encoding EncodingOf(BareEncoding encoding) {
  switch (encoding) {
    case BareEncoding::ExplicitLittle:
      return Encoding{true, false};
    case BareEncoding::ImplicitLittle:
      return Encoding{false, false};
    case BareEncoding::ExplicitBig:
      return Encoding{true, true};
  }
  return Encoding{true, false};
}

constexpr BareEncoding kAllEncodings[] = {BareEncoding::ExplicitLittle,
                                          BareEncoding::ImplicitLittle, BareEncoding::ExplicitBig};

// The meta group from `at`, then the data set behind it in the encoding the meta group names
// or, as parsers tolerate a wrong one, in another.
bool WalkFileWithMeta(ByteSource& source, std::uint64_t at) {
  HeaderWalker walker(source);
  std::uint64_t datasetAt = 0;
  std::string syntax;
  if (!walker.WalkMeta(at, datasetAt, syntax)) return false;
  // Deflated data cannot be walked; an empty data set is a data set.
  if (syntax == "1.2.840.10008.1.2.1.99" || datasetAt == source.Size()) return true;
  BareEncoding declared = BareEncoding::ExplicitLittle;
  if (syntax == "1.2.840.10008.1.2") declared = BareEncoding::ImplicitLittle;
  if (syntax == "1.2.840.10008.1.2.2") declared = BareEncoding::ExplicitBig;
  if (walker.WalkDataset(datasetAt, EncodingOf(declared), false)) return true;
  for (BareEncoding other : kAllEncodings)
    if (other != declared && walker.WalkDataset(datasetAt, EncodingOf(other), false)) return true;
  return false;
}

ProbeResult Probe(ByteSource& source) {
  ProbeResult result;
  std::uint8_t start[kPreamble + 4];
  if (source.Read(0, sizeof start, start) && std::memcmp(start + kPreamble, "DICM", 4) == 0) {
    result.hasMetaHeader = WalkFileWithMeta(source, kPreamble + 4);
    return result;
  }
  // A meta group without the preamble.
  if (source.Read(0, 2, start) && start[0] == 0x02 && start[1] == 0x00) {
    result.hasMetaHeader = WalkFileWithMeta(source, 0);
    return result;
  }
  HeaderWalker walker(source);
  for (BareEncoding encoding : kAllEncodings)
    if (walker.WalkDataset(0, EncodingOf(encoding), true)) result.encodings.push_back(encoding);
  return result;
}

}  // namespace

ProbeResult ProbeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw DicomError(E_FAIL, path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw DicomError(E_FAIL, path + ": not a regular file");
  }
  ByteSource source(fd, static_cast<std::uint64_t>(st.st_size));
  ProbeResult result = Probe(source);
  ::close(fd);
  if (!result.IsDicom()) throw DicomError(E_NOTDICOM, path + ": not a DICOM file");
  return result;
}

}  // namespace dicom

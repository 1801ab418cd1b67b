#include "vantrel/components/DicomProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

// The bytes a walk reads: a file, or the inflated data set of a deflated one.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual bool Read(std::uint64_t at, std::size_t n, std::uint8_t* out) = 0;
  // Whether there are at least `end` bytes.
  virtual bool Reaches(std::uint64_t end) = 0;
  bool EndsAt(std::uint64_t at) { return Reaches(at) && !Reaches(at + 1); }
};

// Reads a file through a small window, so that walking headers costs a few system calls; its
// size comes from fstat, so no value is ever read to learn whether it fits.
class FileBytes final : public Bytes {
 public:
  FileBytes(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  int Fd() const { return m_fd; }
  std::uint64_t Size() const { return m_size; }
  bool Reaches(std::uint64_t end) override { return end <= m_size; }

  bool Read(std::uint64_t at, std::size_t n, std::uint8_t* out) override {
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

// The data set of a deflated file, inflated as the walk goes: its size is known only once it has
// all been inflated, so a claimed length is checked by inflating up to its end (values pass
// through a small window and are dropped). A step back starts the stream again.
class InflatedBytes final : public Bytes {
 public:
  InflatedBytes(int fd, std::uint64_t from, std::uint64_t fileSize)
      : m_fd(fd), m_from(from), m_fileSize(fileSize) {
    m_ready = inflateInit2(&m_z, -MAX_WBITS) == Z_OK;  // raw deflate, without a zlib header
    m_inAt = m_from;
  }
  ~InflatedBytes() override {
    if (m_ready) inflateEnd(&m_z);
  }
  InflatedBytes(const InflatedBytes&) = delete;
  InflatedBytes& operator=(const InflatedBytes&) = delete;

  bool Read(std::uint64_t at, std::size_t n, std::uint8_t* out) override {
    if (!Hold(at, n)) return false;
    std::memcpy(out, m_window + (at - m_start), n);
    return true;
  }
  bool Reaches(std::uint64_t end) override { return end == 0 || Hold(end - 1, 1); }

 private:
  // Bytes kept behind the one asked for, so that the walk's short looks back need no restart.
  static constexpr std::size_t kBehind = 256;

  bool Restart() {
    if (!m_ready || inflateReset(&m_z) != Z_OK) return false;
    m_z.avail_in = 0;
    m_inAt = m_from;
    m_start = 0;
    m_length = 0;
    m_ended = false;
    return true;
  }

  // Makes bytes [at, at + n) (n at most a header) lie in the window.
  bool Hold(std::uint64_t at, std::size_t n) {
    if (!m_ready || (at < m_start && !Restart())) return false;
    while (at + n > m_start + m_length) {
      const std::uint64_t keepFrom = at > kBehind ? at - kBehind : 0;
      if (keepFrom > m_start) {
        const std::size_t drop =
            static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - m_start, m_length));
        std::memmove(m_window, m_window + drop, m_length - drop);
        m_start += drop;
        m_length -= drop;
      }
      if (!InflateMore()) return false;
    }
    return true;
  }

  // Appends what the stream gives next; false at its end, or where it stops being deflate data.
  bool InflateMore() {
    if (m_ended) return false;
    const std::size_t room = sizeof m_window - m_length;
    m_z.next_out = m_window + m_length;
    m_z.avail_out = static_cast<uInt>(room);
    for (;;) {
      if (m_z.avail_in == 0 && m_inAt < m_fileSize) {
        const ssize_t got = ::pread(m_fd, m_in, sizeof m_in, static_cast<off_t>(m_inAt));
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
          m_z.next_in = m_in;
          m_z.avail_in = static_cast<uInt>(got);
          m_inAt += static_cast<std::uint64_t>(got);
        } else {
          m_inAt = m_fileSize;
        }
      }
      const int rc = inflate(&m_z, Z_NO_FLUSH);
      const std::size_t produced = room - m_z.avail_out;
      const bool inputGone = m_z.avail_in == 0 && m_inAt >= m_fileSize;
      // The stream's end, data that is no deflate stream, or a stream cut short: nothing follows.
      if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR) ||
          (rc == Z_BUF_ERROR && inputGone))
        m_ended = true;
      if (produced > 0) {
        m_length += produced;
        return true;
      }
      if (m_ended) return false;
    }
  }

  int m_fd;
  std::uint64_t m_from;
  std::uint64_t m_fileSize;
  z_stream m_z{};
  bool m_ready = false;
  bool m_ended = false;
  std::uint64_t m_inAt = 0;
  std::uint64_t m_start = 0;
  std::size_t m_length = 0;
  std::uint8_t m_in[16384];
  std::uint8_t m_window[65536];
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
  bool sequenceLike = false;     // may hold items: SQ, UN, or any undefined length in implicit VR
  bool implicitInside = false;   // an undefined-length UN holds implicit VR little endian
  bool definedSequence = false;  // an explicit SQ of defined length: its items are walked too
};

class HeaderWalker {
 public:
  // walkTail: whether the pixel data and what follows it are walked too. A file's parser holds
  // those lengths to the file's size itself; a deflated stream has no size it could hold them to.
  HeaderWalker(Bytes& source, bool walkTail) : m_source(source), m_walkTail(walkTail) {}

  // Walks a data set from `at` to the pixel data or, walkTail, to its end (from the pixel data
  // on only the claimed lengths).
  bool WalkDataset(std::uint64_t at, Encoding encoding, bool strictFirstTag) {
    m_elements = 0;
    return WalkElements(at, kDataEnd, false, encoding, 0, strictFirstTag);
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
          !m_source.Reaches(e.valueAt + e.length))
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
  // The limit of a level that runs to the end of the data.
  static constexpr std::uint64_t kDataEnd = ~std::uint64_t{0};

  std::uint16_t U16(const std::uint8_t* p, bool big) const {
    return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
               : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t U32(const std::uint8_t* p, bool big) const {
    return big ? static_cast<std::uint32_t>(U16(p, true)) << 16 | U16(p + 2, true)
               : static_cast<std::uint32_t>(U16(p + 2, false)) << 16 | U16(p, false);
  }

  // Whether a value ending at `stop` stays within `limit`: a parser would otherwise ask for
  // memory for bytes that are not there.
  bool Within(std::uint64_t stop, std::uint64_t limit) {
    return limit == kDataEnd ? m_source.Reaches(stop) : stop <= limit;
  }

  bool ReadElementHeader(std::uint64_t at, Encoding encoding, Element& e) {
    std::uint8_t h[12];
    if (!m_source.Read(at, 8, h)) return false;
    e.tag = static_cast<std::uint32_t>(U16(h, encoding.bigEndian)) << 16 |
            U16(h + 2, encoding.bigEndian);
    e.definedSequence = false;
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
    e.definedSequence = sq && e.length != kUndefinedLength;
    return true;
  }

  // Elements of one level, tags rising, from `at` up to `limit` (a defined length, or the end of
  // the data) or, untilDelimiter, up to the item delimiter and never past `limit`. `at` ends
  // behind the level.
  bool WalkElements(std::uint64_t& at, std::uint64_t limit, bool untilDelimiter, Encoding encoding,
                    int depth, bool strictFirstTag) {
    if (depth > kMaxDepth) return false;
    std::uint32_t previous = 0;
    bool first = true;
    for (;;) {
      if (!untilDelimiter && (limit == kDataEnd ? m_source.EndsAt(at) : at == limit))
        return depth > 0 || !first;
      if (++m_elements > kMaxElements) return false;
      Element e;
      if (!ReadElementHeader(at, encoding, e)) return false;
      if (untilDelimiter && e.tag == kItemEndTag) {
        at = e.valueAt;
        return e.length == 0 && Within(at, limit);
      }
      if ((e.tag >> 16) == 0xFFFE) return false;  // a stray item or delimiter
      if (!first && e.tag <= previous) return false;
      if (first && strictFirstTag && ((e.tag >> 16) > 0x0028 || (e.tag >> 16) % 2 != 0))
        return false;
      if ((e.tag & 0xFFFF) == 0 && e.length != 4) return false;  // group lengths are one UL
      if (depth == 0 && e.tag >= kPixelDataTag) return !m_walkTail || WalkTail(at, encoding);
      if (!WalkValue(at, e, limit, encoding, depth)) return false;
      previous = e.tag;
      first = false;
    }
  }

  // The value of `e`, whose header starts at `at`: its items when it holds any, else its claimed
  // length checked against `limit`. `at` ends behind it.
  bool WalkValue(std::uint64_t& at, const Element& e, std::uint64_t limit, Encoding encoding,
                 int depth) {
    if (e.length == kUndefinedLength) {
      if (!e.sequenceLike) return false;
      at = e.valueAt;
      const Encoding inside = e.implicitInside ? Encoding{false, false} : encoding;
      return WalkItems(at, 0, limit, inside, depth + 1, e.tag == kPixelDataTag);
    }
    const std::uint64_t end = e.valueAt + e.length;
    if (!Within(end, limit)) return false;
    at = e.valueAt;
    if (e.definedSequence && !WalkItems(at, end, end, encoding, depth + 1, false)) return false;
    at = end;
    return true;
  }

  // Items of a sequence: up to `end` (a defined length) or, end == 0, up to the sequence
  // delimiter, never past `limit`. Fragments of encapsulated pixel data are bytes, not data
  // sets. `at` ends behind the sequence.
  bool WalkItems(std::uint64_t& at, std::uint64_t end, std::uint64_t limit, Encoding encoding,
                 int depth, bool fragments) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      if (end != 0 && at == end) return true;
      if (++m_elements > kMaxElements) return false;
      Element item;
      if (!ReadElementHeader(at, Encoding{false, encoding.bigEndian}, item)) return false;
      at = item.valueAt;
      if (end == 0 && item.tag == kSequenceEndTag) return item.length == 0 && Within(at, limit);
      if (item.tag != kItemTag) return false;
      if (item.length == kUndefinedLength) {
        if (!WalkElements(at, limit, true, encoding, depth, false)) return false;
      } else {
        const std::uint64_t itemEnd = item.valueAt + item.length;
        if (!Within(itemEnd, limit)) return false;
        if (!fragments && !WalkElements(at, itemEnd, false, encoding, depth, false)) return false;
        at = itemEnd;
      }
      if (end != 0 && at > end) return false;
    }
  }

  // From the pixel data on, what follows is read by the parsers only when the picture is; the
  // walk holds each claimed length to the end of the data, and leaves bytes that are no element
  // header (trailing padding) to the parser as before.
  bool WalkTail(std::uint64_t at, Encoding encoding) {
    for (;;) {
      if (m_source.EndsAt(at)) return true;
      if (++m_elements > kMaxElements) return false;
      Element e;
      if (!ReadElementHeader(at, encoding, e)) return true;
      if (e.length == kUndefinedLength && !e.sequenceLike) return true;
      if (!WalkValue(at, e, kDataEnd, encoding, 1)) return false;
    }
  }

  Bytes& m_source;
  bool m_walkTail;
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
bool WalkFileWithMeta(FileBytes& file, std::uint64_t at) {
  HeaderWalker metaWalker(file, false);
  std::uint64_t datasetAt = 0;
  std::string syntax;
  if (!metaWalker.WalkMeta(at, datasetAt, syntax)) return false;
  if (datasetAt == file.Size()) return true;  // an empty data set is a data set
  BareEncoding declared = BareEncoding::ExplicitLittle;
  if (syntax == "1.2.840.10008.1.2") declared = BareEncoding::ImplicitLittle;
  if (syntax == "1.2.840.10008.1.2.2") declared = BareEncoding::ExplicitBig;
  // A deflated data set is walked as it inflates: the file's size says nothing of its own.
  std::unique_ptr<InflatedBytes> inflated;
  if (syntax == "1.2.840.10008.1.2.1.99")
    inflated = std::make_unique<InflatedBytes>(file.Fd(), datasetAt, file.Size());
  HeaderWalker walker(inflated ? static_cast<Bytes&>(*inflated) : file, inflated != nullptr);
  const std::uint64_t start = inflated ? 0 : datasetAt;
  if (walker.WalkDataset(start, EncodingOf(declared), false)) return true;
  for (BareEncoding other : kAllEncodings)
    if (other != declared && walker.WalkDataset(start, EncodingOf(other), false)) return true;
  return false;
}

ProbeResult Probe(FileBytes& source) {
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
  HeaderWalker walker(source, false);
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
  FileBytes source(fd, static_cast<std::uint64_t>(st.st_size));
  ProbeResult result = Probe(source);
  ::close(fd);
  if (!result.IsDicom()) throw DicomError(E_NOTDICOM, path + ": not a DICOM file");
  return result;
}

}  // namespace dicom

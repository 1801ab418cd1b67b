#include "vantrel/components/DicomDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dicom {

namespace {

// Read as a plain byte stream in one pass, keeping of each record only its offset, its two links
// and its file ID: a CD's directory of ten thousand records would take tens of megabytes as a
// library's element tree (and DCMTK's own DICOMDIR class links records in time that grows with
// the square of their number, and writes a directory it modified back).

constexpr char kDirectoryStorage[] = "1.2.840.10008.1.3.10";
constexpr char kExplicitLittle[] = "1.2.840.10008.1.2.1";
constexpr char kImplicitLittle[] = "1.2.840.10008.1.2";
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;
// Sequences inside a record (an icon image's, say) nest a few levels; a file nesting deeper is
// refused rather than followed down.
constexpr int kMaxDepth = 16;

constexpr std::uint32_t Tag(std::uint16_t group, std::uint16_t element) {
  return static_cast<std::uint32_t>(group) << 16 | element;
}
constexpr std::uint32_t kItem = Tag(0xFFFE, 0xE000);
constexpr std::uint32_t kItemEnd = Tag(0xFFFE, 0xE00D);
constexpr std::uint32_t kSequenceEnd = Tag(0xFFFE, 0xE0DD);
constexpr std::uint32_t kRootOffset = Tag(0x0004, 0x1200);
constexpr std::uint32_t kRecords = Tag(0x0004, 0x1220);
constexpr std::uint32_t kNextOffset = Tag(0x0004, 0x1400);
constexpr std::uint32_t kLowerOffset = Tag(0x0004, 0x1420);
constexpr std::uint32_t kFileId = Tag(0x0004, 0x1500);
constexpr std::uint32_t kSopClass = Tag(0x0002, 0x0002);
constexpr std::uint32_t kTransferSyntax = Tag(0x0002, 0x0010);

// The file read forward through a buffer; every length it is asked for is checked against the
// file's size first, so that no claimed length makes it allocate or seek past the end.
class ByteReader {
 public:
  explicit ByteReader(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}

  std::uint64_t Position() const { return m_start + m_at; }
  std::uint64_t Left() const { return m_size - Position(); }

  bool Read(void* out, std::uint64_t count) {
    if (count > Left()) return false;
    auto* to = static_cast<unsigned char*>(out);
    while (count > 0) {
      if (m_at == m_length && !Fill()) return false;
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, m_length - m_at));
      std::memcpy(to, m_buffer + m_at, take);
      m_at += take;
      to += take;
      count -= take;
    }
    return true;
  }

  bool Skip(std::uint64_t count) {
    if (count > Left()) return false;
    if (count <= m_length - m_at) {
      m_at += static_cast<std::size_t>(count);
    } else {
      m_start = Position() + count;
      m_at = m_length = 0;
    }
    return true;
  }

  // Back or forth to a position already reached, or within the file.
  void Seek(std::uint64_t position) {
    if (position >= m_start && position <= m_start + m_length) {
      m_at = static_cast<std::size_t>(position - m_start);
    } else {
      m_start = std::min(position, m_size);
      m_at = m_length = 0;
    }
  }

  bool U16(std::uint16_t& value) {
    unsigned char bytes[2];
    if (!Read(bytes, 2)) return false;
    value = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
  }

  bool U32(std::uint32_t& value) {
    unsigned char bytes[4];
    if (!Read(bytes, 4)) return false;
    value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
  }

 private:
  bool Fill() {
    m_start += m_length;
    m_at = m_length = 0;
    for (;;) {
      const ssize_t got = ::pread(m_fd, m_buffer, sizeof m_buffer, static_cast<off_t>(m_start));
      if (got > 0) {
        m_length = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int m_fd;
  std::uint64_t m_size;
  std::uint64_t m_start = 0;  // file offset of m_buffer[0]
  std::size_t m_at = 0;
  std::size_t m_length = 0;
  unsigned char m_buffer[64 * 1024];
};

struct Header {
  std::uint32_t tag = 0;
  char vr[2] = {0, 0};
  std::uint32_t length = 0;
};

// An element's tag, VR (explicit encoding only) and length.
bool ReadHeader(ByteReader& in, bool explicitVr, Header& header) {
  std::uint16_t group, element;
  if (!in.U16(group) || !in.U16(element)) return false;
  header.tag = Tag(group, element);
  // Item and delimiter tags carry a length only, in either encoding.
  if (group == 0xFFFE || !explicitVr) {
    header.vr[0] = header.vr[1] = 0;
    return in.U32(header.length);
  }
  if (!in.Read(header.vr, 2)) return false;
  if (!std::isupper(static_cast<unsigned char>(header.vr[0])) ||
      !std::isupper(static_cast<unsigned char>(header.vr[1]))) {
    return false;
  }
  static const char* const kLongForms[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                           "SV", "UC", "UN", "UR", "UT", "UV"};
  const bool longForm =
      std::any_of(std::begin(kLongForms), std::end(kLongForms),
                  [&](const char* vr) { return std::memcmp(vr, header.vr, 2) == 0; });
  if (!longForm) {
    std::uint16_t length;
    if (!in.U16(length)) return false;
    header.length = length;
    return true;
  }
  std::uint16_t reserved;
  return in.U16(reserved) && in.U32(header.length);
}

// One directory record as far as the listing needs it.
struct Record {
  std::uint32_t offset = 0;  // of its item in the file
  std::uint32_t next = 0;
  std::uint32_t lower = 0;
  std::uint32_t idAt = 0, idLength = 0;  // its file ID in the text of all of them
};

class DirectoryParser {
 public:
  DirectoryParser(ByteReader& in, bool explicitVr) : m_in(in), m_explicit(explicitVr) {}

  // The data set's elements up to the end of the record sequence.
  bool ReadDataSet() {
    for (;;) {
      if (m_in.Left() == 0) return m_sawRecords;
      Header header;
      if (!ReadHeader(m_in, m_explicit, header)) return false;
      if (header.tag == kRootOffset) {
        if (!ReadOffset(header, m_root)) return false;
      } else if (header.tag == kRecords) {
        // The rest of the file holds nothing the listing needs.
        m_sawRecords = true;
        return ReadRecords(header);
      } else if (!SkipValue(header, 0)) {
        return false;
      }
    }
  }

  std::uint32_t Root() const { return m_root; }
  const std::vector<Record>& Records() const { return m_records; }
  const std::string& FileIdText() const { return m_ids; }

 private:
  bool ReadOffset(const Header& header, std::uint32_t& offset) {
    if (header.length == kUndefined) return false;
    offset = 0;
    if (header.length < 4) return m_in.Skip(header.length);
    return m_in.U32(offset) && m_in.Skip(header.length - 4);
  }

  // A value passed over; one of undefined length (a sequence, or a value in items) is passed over
  // item by item up to its delimiter.
  bool SkipValue(const Header& header, int depth) {
    if (header.length != kUndefined) return m_in.Skip(header.length);
    if (depth >= kMaxDepth) return false;
    // An unknown value of undefined length holds its items in the implicit encoding.
    const bool wasExplicit = m_explicit;
    if (std::memcmp(header.vr, "UN", 2) == 0) m_explicit = false;
    const bool skipped = SkipItems(depth);
    m_explicit = wasExplicit;
    return skipped;
  }

  bool SkipItems(int depth) {
    for (;;) {
      Header item;
      if (!ReadHeader(m_in, m_explicit, item)) return false;
      if (item.tag == kSequenceEnd) return true;
      if (item.tag != kItem) return false;
      if (item.length != kUndefined) {
        if (!m_in.Skip(item.length)) return false;
      } else if (!SkipItemElements(depth + 1)) {
        return false;
      }
    }
  }

  // The elements of an item of undefined length, up to and with its delimiter.
  bool SkipItemElements(int depth) {
    for (;;) {
      Header header;
      if (!ReadHeader(m_in, m_explicit, header)) return false;
      if (header.tag == kItemEnd) return true;
      if (!SkipValue(header, depth)) return false;
    }
  }

  bool ReadRecords(const Header& sequence) {
    const bool bounded = sequence.length != kUndefined;
    if (bounded && sequence.length > m_in.Left()) return false;
    const std::uint64_t end = m_in.Position() + (bounded ? sequence.length : 0);
    for (;;) {
      if (bounded && m_in.Position() == end) return true;
      const std::uint64_t at = m_in.Position();
      Header item;
      if (!ReadHeader(m_in, m_explicit, item)) return false;
      if (!bounded && item.tag == kSequenceEnd) return true;
      if (item.tag != kItem || at > 0xFFFFFFFFu) return false;
      Record record;
      record.offset = static_cast<std::uint32_t>(at);
      if (!ReadRecord(item, record)) return false;
      if (bounded && m_in.Position() > end) return false;
      m_records.push_back(record);
    }
  }

  bool ReadRecord(const Header& item, Record& record) {
    const bool bounded = item.length != kUndefined;
    if (bounded && item.length > m_in.Left()) return false;
    const std::uint64_t end = m_in.Position() + (bounded ? item.length : 0);
    for (;;) {
      if (bounded && m_in.Position() >= end) return m_in.Position() == end;
      Header header;
      if (!ReadHeader(m_in, m_explicit, header)) return false;
      if (!bounded && header.tag == kItemEnd) return true;
      if (header.tag == kNextOffset) {
        if (!ReadOffset(header, record.next)) return false;
      } else if (header.tag == kLowerOffset) {
        if (!ReadOffset(header, record.lower)) return false;
      } else if (header.tag == kFileId) {
        if (header.length == kUndefined) return false;
        record.idAt = static_cast<std::uint32_t>(m_ids.size());
        record.idLength = header.length;
        if (header.length > m_in.Left()) return false;
        m_ids.resize(m_ids.size() + header.length);
        if (!m_in.Read(&m_ids[record.idAt], header.length)) return false;
      } else if (!SkipValue(header, 1)) {
        return false;
      }
    }
  }

  ByteReader& m_in;
  bool m_explicit;
  bool m_sawRecords = false;
  std::uint32_t m_root = 0;
  std::vector<Record> m_records;  // in file order, so by offset
  std::string m_ids;
};

// A text value without the blanks and NULs that pad it.
std::string Trimmed(const std::string& value) {
  const auto padding = [](char c) { return c == ' ' || c == '\0'; };
  std::size_t first = 0, last = value.size();
  while (first < last && padding(value[first])) ++first;
  while (last > first && padding(value[last - 1])) --last;
  return value.substr(first, last - first);
}

// The components of a Referenced File ID, blanks around each taken off.
FileId SplitFileId(const char* text, std::size_t length) {
  FileId components;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < length && text[end] != '\\') ++end;
    components.push_back(Trimmed(std::string(text + start, end - start)));
    if (end == length) break;
    start = end + 1;
  }
  return components;
}

// The meta header (group 0002, always explicit little endian): false unless it names a
// directory in a little endian transfer syntax, the one a directory is written in or the implicit
// one some old writers used. Leaves in at the data set's first tag.
bool ReadMetaHeader(ByteReader& in, bool& explicitVr) {
  char magic[4];
  if (!in.Skip(128) || !in.Read(magic, 4) || std::memcmp(magic, "DICM", 4) != 0) return false;
  std::string sopClass, syntax = kExplicitLittle;
  for (;;) {
    const std::uint64_t at = in.Position();
    std::uint16_t group;
    if (!in.U16(group)) return false;
    in.Seek(at);
    if (group != 0x0002) break;
    Header header;
    if (!ReadHeader(in, true, header) || header.length == kUndefined) return false;
    if (header.tag == kSopClass || header.tag == kTransferSyntax) {
      // UIDs are short; a longer value is no UID of either.
      if (header.length > 64) return false;
      std::string value(header.length, '\0');
      if (!in.Read(value.data(), header.length)) return false;
      (header.tag == kSopClass ? sopClass : syntax) = Trimmed(value);
    } else if (!in.Skip(header.length)) {
      return false;
    }
  }
  if (sopClass != kDirectoryStorage) return false;
  explicitVr = syntax == kExplicitLittle;
  return explicitVr || syntax == kImplicitLittle;
}

std::optional<std::vector<FileId>> ReadFileIds(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto in = std::make_unique<ByteReader>(fd, static_cast<std::uint64_t>(info.st_size));
  bool explicitVr = true;
  if (!ReadMetaHeader(*in, explicitVr)) return std::nullopt;
  DirectoryParser parser(*in, explicitVr);
  if (!parser.ReadDataSet()) return std::nullopt;

  // Depth first through the record tree, children in their order: patients, studies, series,
  // instances. A record without a file ID (a patient, a study, a series) only leads further down.
  // Each record is visited once: a link to no record, or back to a visited one, is broken.
  const std::vector<Record>& records = parser.Records();
  const std::string& text = parser.FileIdText();
  std::vector<FileId> ids;
  std::vector<char> visited(records.size(), 0);
  std::vector<std::size_t> stack;  // records still to visit, the next one on top
  const auto push = [&](std::uint32_t offset) {
    if (offset == 0) return true;
    const auto at = std::lower_bound(records.begin(), records.end(), offset,
                                     [](const Record& r, std::uint32_t o) { return r.offset < o; });
    if (at == records.end() || at->offset != offset) return false;
    stack.push_back(static_cast<std::size_t>(at - records.begin()));
    return true;
  };
  if (!push(parser.Root())) return std::nullopt;
  while (!stack.empty()) {
    const std::size_t index = stack.back();
    stack.pop_back();
    if (visited[index]) return std::nullopt;
    visited[index] = 1;
    const Record& record = records[index];
    if (record.idLength > 0) {
      FileId id = SplitFileId(text.data() + record.idAt, record.idLength);
      // A value of blanks only names no file.
      if (!(id.size() == 1 && id.front().empty())) ids.push_back(std::move(id));
    }
    // The next sibling comes after everything below this record.
    if (!push(record.next) || !push(record.lower)) return std::nullopt;
  }
  return ids;
}

}  // namespace

std::optional<std::vector<FileId>> ReadDicomDirFileIds(const std::string& path) {
  try {
    return ReadFileIds(path);
  } catch (const std::bad_alloc&) {  // a directory too large for memory: none to follow
    return std::nullopt;
  }
}

}  // namespace dicom

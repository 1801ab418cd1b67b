#include "vantrel/components/DicomProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vantrel/components/DicomObjects.h"

namespace dicom {
namespace {

constexpr std::size_t kProbeBytes = 4096;
constexpr std::size_t kPreamble = 128;
constexpr int kElementsToCheck = 4;

bool IsKnownVr(char a, char b) {
  static const char* const kVrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD",
                                     "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV", "OW",
                                     "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC",
                                     "UI", "UL", "UN", "UR", "US", "UT", "UV"};
  for (const char* vr : kVrs)
    if (vr[0] == a && vr[1] == b) return true;
  return false;
}

// VRs whose length field has 4 bytes after 2 reserved ones in explicit VR.
bool HasLongLength(char a, char b) {
  static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                      "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* vr : kLong)
    if (vr[0] == a && vr[1] == b) return true;
  return false;
}

struct Reader {
  const std::uint8_t* data;
  bool bigEndian;
  std::uint16_t U16(std::size_t at) const {
    return bigEndian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                     : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
  }
  std::uint32_t U32(std::size_t at) const {
    return bigEndian ? static_cast<std::uint32_t>(U16(at)) << 16 | U16(at + 2)
                     : static_cast<std::uint32_t>(U16(at + 2)) << 16 | U16(at);
  }
};

// Walks the first elements as the encoding would have them: tags rising, known VRs, lengths
// inside the file. Random bytes, zeros and other formats fail within the first element or two.
bool LooksLikeDataset(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize,
                      BareEncoding encoding) {
  const bool explicitVr = encoding != BareEncoding::ImplicitLittle;
  const Reader in{data, encoding == BareEncoding::ExplicitBig};
  std::size_t at = 0;
  std::uint32_t previousTag = 0;
  for (int n = 0; n < kElementsToCheck; ++n) {
    if (at == fileSize && n > 0) return true;  // a whole, small data set
    if (at + 8 > size) return n > 0 && at + 8 <= fileSize;
    const std::uint16_t group = in.U16(at);
    const std::uint16_t element = in.U16(at + 2);
    const std::uint32_t tag = static_cast<std::uint32_t>(group) << 16 | element;
    if (n == 0 && (group > 0x0028 || group % 2 != 0)) return false;
    if (n > 0 && tag <= previousTag) return false;
    previousTag = tag;
    std::uint64_t length = 0;
    std::size_t header = 8;
    bool undefinedAllowed = true;
    if (explicitVr) {
      const char a = static_cast<char>(data[at + 4]);
      const char b = static_cast<char>(data[at + 5]);
      if (!IsKnownVr(a, b)) return false;
      if (HasLongLength(a, b)) {
        if (at + 12 > size) return n > 0 && at + 12 <= fileSize;
        length = in.U32(at + 8);
        header = 12;
        undefinedAllowed = (a == 'S' && b == 'Q') || (a == 'U' && b == 'N') || a == 'O';
      } else {
        length = in.U16(at + 6);
        undefinedAllowed = false;
      }
    } else {
      length = in.U32(at + 4);
    }
    if (length == 0xFFFFFFFFu) return undefinedAllowed;  // a sequence or encapsulated value
    if (element == 0x0000 && length != 4) return false;  // group lengths are one UL
    if (at + header + length > fileSize) return false;
    at += header + static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace

ProbeResult ProbeBytes(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize) {
  ProbeResult result;
  if (size >= kPreamble + 4 && std::memcmp(data + kPreamble, "DICM", 4) == 0) {
    result.hasMetaHeader = true;
    return result;
  }
  // A meta group without the preamble: always explicit VR little endian.
  if (size >= 8 && data[0] == 0x02 && data[1] == 0x00 &&
      LooksLikeDataset(data, size, fileSize, BareEncoding::ExplicitLittle)) {
    result.hasMetaHeader = true;
    return result;
  }
  for (BareEncoding encoding :
       {BareEncoding::ExplicitLittle, BareEncoding::ImplicitLittle, BareEncoding::ExplicitBig}) {
    if (LooksLikeDataset(data, size, fileSize, encoding)) result.encodings.push_back(encoding);
  }
  return result;
}

ProbeResult ProbeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw DicomError(E_FAIL, path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw DicomError(E_FAIL, path + ": not a regular file");
  }
  std::uint8_t buffer[kProbeBytes];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw DicomError(E_FAIL, path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ProbeResult result = ProbeBytes(buffer, got, static_cast<std::uint64_t>(st.st_size));
  if (!result.IsDicom()) throw DicomError(E_NOTDICOM, path + ": not a DICOM file");
  return result;
}

}  // namespace dicom

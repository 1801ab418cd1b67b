#include "platform/sys/Cp932.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace sys {
namespace {

// One converter per direction and thread: opening iconv costs far more than a name.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
    if (m_cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(m_cd); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in, replacing each input character the target cannot take (or that is invalid) by
  // substitute, after skipping skipLength(in) bytes of it.
  template <typename Skip>
  std::string Convert(std::string_view in, const std::string& substitute, Skip skipLength) {
    std::string out;
    out.reserve(in.size() * 2 + 8);
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: an unconvertible, invalid or cut character.
      size_t skip = skipLength(std::string_view(src, srcLeft));
      if (skip == 0 || skip > srcLeft) skip = srcLeft < 1 ? srcLeft : 1;
      out += substitute;
      src += skip;
      srcLeft -= skip;
      iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    return out;
  }

 private:
  iconv_t m_cd;
};

size_t Utf8CharLength(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // Never step over bytes that do not continue the character.
  for (size_t i = 1; i < n; ++i) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return i;
  }
  return n;
}

size_t Cp932CharLength(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  return (ismbblead(c) && s.size() >= 2) ? 2 : 1;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8) {
  thread_local Converter conv("CP932", "UTF-8");
  return conv.Convert(utf8, "\x81\xAC", Utf8CharLength);
}

std::string Cp932ToUtf8(std::string_view cp932) {
  thread_local Converter conv("UTF-8", "CP932");
  return conv.Convert(cp932, "\xEF\xBF\xBD", Cp932CharLength);
}

unsigned int mbcjistojms(unsigned int jis) {
  unsigned int j1 = (jis >> 8) & 0xFF;
  unsigned int j2 = jis & 0xFF;
  if (jis > 0xFFFF || j1 < 0x21 || j1 > 0x7E || j2 < 0x21 || j2 > 0x7E) return 0;
  unsigned int s1 = ((j1 - 0x21) >> 1) + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  unsigned int s2;
  if (j1 & 1) {
    s2 = j2 + (j2 <= 0x5F ? 0x1F : 0x20);
  } else {
    s2 = j2 + 0x7E;
  }
  return (s1 << 8) | s2;
}

int ismbblead(unsigned int c) {
  c &= 0xFF;
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace sys

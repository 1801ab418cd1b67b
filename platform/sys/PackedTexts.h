#pragma once
// Texts kept one after another in one string, each after its length (seven bits a byte, the last
// byte below 128): ten thousand rows of a dozen texts take one allocation each, not a dozen.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

inline void AppendPackedText(std::string& packed, std::string_view text) {
  std::size_t length = text.size();
  do {
    const unsigned char low = length & 0x7F;
    length >>= 7;
    packed.push_back(static_cast<char>(length ? low | 0x80 : low));
  } while (length);
  packed.append(text.data(), text.size());
}

// The text that starts at `at`, which moves behind it; a length that claims more than is left is
// cut to what is left. Call only while at < packed.size().
inline std::string_view NextPackedText(std::string_view packed, std::size_t& at) {
  std::size_t length = 0;
  for (int shift = 0; at < packed.size(); shift += 7) {
    const unsigned char byte = static_cast<unsigned char>(packed[at++]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  length = std::min(length, packed.size() - at);
  const std::string_view text = packed.substr(at, length);
  at += length;
  return text;
}

}  // namespace sys

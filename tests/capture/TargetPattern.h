#pragma once
// The picture the capture target shows in its top-level window and the colour of its child
// window: the test programs compute what a capture must hold from the same functions.
#include <cstdint>

namespace capture_target {

// Every pixel differs from its neighbours, so a shifted or cut capture shows.
inline std::uint32_t PatternRgb(int x, int y) {
  const std::uint32_t r = static_cast<std::uint32_t>(x * 7 + y * 3) & 0xff;
  const std::uint32_t g = static_cast<std::uint32_t>(x ^ (y * 5)) & 0xff;
  const std::uint32_t b = static_cast<std::uint32_t>(x * y + 40) & 0xff;
  return (r << 16) | (g << 8) | b;
}

constexpr std::uint32_t kChildRgb = 0x2080ff;

}  // namespace capture_target

#include <gtest/gtest.h>

#include "platform/sys/Cp932.h"

namespace {

TEST(Cp932, RoundTripsJapaneseText) {
  const std::string utf8 = "山田 太郎 やまだ ﾔﾏﾀﾞ ① ～ ー ABC";
  std::string cp = sys::Utf8ToCp932(utf8);
  EXPECT_EQ(cp.substr(0, 4), "\x8E\x52\x93\x63");  // 山田
  EXPECT_EQ(sys::Cp932ToUtf8(cp), utf8);
}

TEST(Cp932, UnmappableCharactersBecomeVisibleSubstitutes) {
  // U+20BB7 (𠮷) and Hangul are outside CP932: each becomes one geta mark, nothing is cut.
  EXPECT_EQ(sys::Utf8ToCp932("a\xF0\xA0\xAE\xB7" "b"), "a\x81\xAC" "b");
  EXPECT_EQ(sys::Utf8ToCp932("x한y"), "x\x81\xACy");
  // Invalid UTF-8 bytes likewise.
  EXPECT_EQ(sys::Utf8ToCp932("a\xFF" "b"), "a\x81\xAC" "b");
  // Invalid CP932 (a lead byte without its partner at the end) becomes U+FFFD.
  EXPECT_EQ(sys::Cp932ToUtf8("ab\x82"), "ab\xEF\xBF\xBD");
  EXPECT_EQ(sys::Cp932ToUtf8(""), "");
}

struct JisCase {
  unsigned int jis;
  unsigned int sjis;
};

TEST(Cp932, JisToShiftJisArithmetic) {
  const JisCase cases[] = {
      {0x2121, 0x8140},  // ideographic space
      {0x3B33, 0x8E52},  // 山
      {0x4544, 0x9363},  // 田
      {0x2421, 0x829F},  // ぁ
      {0x2560, 0x8380},  // odd j1, j2 >= 0x60
      {0x5D21, 0x9F40},  // first byte 0x9F: no further shift
      {0x5F21, 0xE040},  // first byte past 0x9F moves up by 0x40
      {0x6021, 0xE09F},  // even j1
      {0x7E7E, 0xEFFC},  // last pair
      {0x2020, 0},       // outside the range
      {0x217F, 0},
      {0x7F21, 0},
      {0x1B24, 0},       // an escape taken as a pair
  };
  for (const JisCase& c : cases) {
    EXPECT_EQ(sys::mbcjistojms(c.jis), c.sjis) << std::hex << c.jis;
  }
}

TEST(Cp932, LeadBytes) {
  for (unsigned int c = 0; c < 256; ++c) {
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    EXPECT_EQ(sys::ismbblead(c) != 0, lead) << c;
  }
}

}  // namespace

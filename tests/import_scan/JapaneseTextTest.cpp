/*
 * Tests the Japanese name handling: DecodeJis turns ISO 2022 escape-sequence text into code page
 * 932 bytes, SplitNameGroups cuts a stored name at '=' into groups classed by character type, and
 * ChooseNameAndKana picks the shown name and kana from those groups. Expected values are written
 * in UTF-8 and passed through Utf8ToCp932 or Cp932ToUtf8, so each test compares code page 932
 * results against readable literals. Iso2022Jp from test support builds the escape-sequence
 * inputs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "TestSupport.h"
#include "platform/sys/Cp932.h"
#include "vantrel/engine/JapaneseText.h"

namespace {

using sys::Cp932ToUtf8;
using sys::Utf8ToCp932;
using testing_support::Iso2022Jp;

const std::string kJis = "\x1B$B";    // ISO 2022 IR 87
const std::string kAscii = "\x1B(B";  // back to ASCII
const std::string kRoman = "\x1B(J";  // JIS X 0201 Roman
const std::string kKana = "\x1B)I";   // JIS X 0201 katakana (ISO 2022 IR 13)

TEST(DecodeJis, MatchesTheSystemDecoderOnIso2022Names) {
  const char* const names[] = {
      "YAMADA^TARO=山田^太郎=やまだ^たろう",
      "ヤマダ^タロー",
      "高橋^一郎=たかはし^いちろう",
      "山田　花子",  // ideographic space
      "ＡＢＣ〒",
  };
  for (const char* name : names) {
    std::string jis = Iso2022Jp(name);
    // This guard makes sure the input really holds a two-byte run, so the check below exercises
    // decoding rather than a plain copy.
    ASSERT_NE(jis.find(kJis), std::string::npos) << name;
    // DecodeJis yields code page 932, so converting it back to UTF-8 must give the original name.
    EXPECT_EQ(Cp932ToUtf8(DecodeJis(jis.c_str())), name);
  }
}

// what labels a failing case; in and out are raw byte strings, compared without any conversion.
struct DecodeCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(DecodeJis, EscapeSequencesAndPairs) {
  const DecodeCase cases[] = {
      {"no escape: ASCII unchanged", "YAMADA^TARO", "YAMADA^TARO"},
      {"no escape: Shift_JIS bytes unchanged", "\x8E\x52\x93\x63=\xD4\xCF\xC0\xDE",
       "\x8E\x52\x93\x63=\xD4\xCF\xC0\xDE"},
      {"empty", "", ""},
      {"two-byte run", kJis + ";3ED" + kAscii + "^", "\x8E\x52\x93\x63^"},
      {"ESC ( J ends a run", kJis + ";3" + kRoman + "A",
       "\x8E\x52"
       "A"},
      {"ESC ) I ends a run, half-width kana copied", kJis + ";3" + kKana + "\xD4\xCF\xC0\xDE",
       "\x8E\x52\xD4\xCF\xC0\xDE"},
      {"ESC $ B in two-byte mode changes nothing", kJis + ";3" + kJis + "ED", "\x8E\x52\x93\x63"},
      {"ESC ( B in single-byte mode is dropped", "A" + kAscii + "B", "AB"},
      {"last pair of the table", kJis + "~~", "\xEF\xFC"},
      {"cut sequence at the end, single-byte: ESC $", "A\x1B$", "A\x1B$"},
      {"cut sequence at the end, single-byte: ESC", "A\x1B", "A\x1B"},
      {"unknown sequence, single-byte: copied", "A\x1B(ZB", "A\x1B(ZB"},
      {"unknown sequence, two-byte: a pair that cuts", kJis + ";3\x1B(Z;3", "\x8E\x52"},
      {"cut sequence at the end, two-byte: a pair that cuts", kJis + ";3\x1B(", "\x8E\x52"},
      {"pair outside 0x21-0x7E cuts (high byte)",
       kJis + ";3\x7F\x21"
              "ED",
       "\x8E\x52"},
      {"pair outside 0x21-0x7E cuts (low byte)",
       kJis + "\x21\x20"
              ";3",
       ""},
      {"half-width byte in two-byte mode cuts", kJis + ";3\xB1\xB2", "\x8E\x52"},
      {"last byte without partner dropped", kJis + ";3E", "\x8E\x52"},
  };
  for (const DecodeCase& c : cases) {
    // The input goes in as a C string, so decoding ends at the first NUL; the "empty" case covers
    // zero length.
    EXPECT_EQ(DecodeJis(c.in.c_str()), c.out) << c.what;
  }
  // A null pointer gives an empty result instead of failing.
  EXPECT_EQ(DecodeJis(nullptr), "");
}

struct SplitCase {
  const char* stored;  // column "Name", UTF-8 here, code page 932 in the list
  const char* name;
  const char* kana;
};

TEST(SplitName, ChoosesNameAndKana) {
  const SplitCase cases[] = {
      // Romaji, kanji and hiragana groups.
      {"YAMADA^TARO=山田^太郎=やまだ^たろう", "山田 太郎", "やまだ たろう"},
      // Half-width kana win the kana column over full-width kana.
      {"山田^太郎=やまだ^たろう=ﾔﾏﾀﾞ^ﾀﾛｳ", "山田 太郎", "ﾔﾏﾀﾞ ﾀﾛｳ"},
      {"ﾔﾏﾀﾞ^ﾀﾛｳ", "ﾔﾏﾀﾞ ﾀﾛｳ", "ﾔﾏﾀﾞ ﾀﾛｳ"},
      {"YAMADA^TARO", "YAMADA TARO", ""},
      // The long vowel sign is no kana: the group counts as kanji.
      {"ヤマダ^タロー", "ヤマダ タロー", ""},
      {"ヤマダ^タロウ", "ヤマダ タロウ", "ヤマダ タロウ"},
      // Carets and spaces: trailing ones kept, groups of them alone empty.
      {"YAMADA^TARO^^", "YAMADA TARO  ", ""},
      {"^^=山田", "山田", ""},
      {"　^ =やまだ", "やまだ", "やまだ"},
      {" YAMADA ^TARO", " YAMADA  TARO", ""},
      {"=YAMADA", "YAMADA", ""},
      // A kanji group stays kanji for kana that follow; mixed classes lose to single classes.
      {"山田やまだ=ﾀﾛｳ", "山田やまだ", "ﾀﾛｳ"},
      {"ﾔﾏﾀﾞTARO", "ﾔﾏﾀﾞTARO", ""},
      {"ﾔﾏﾀﾞ=やまだ", "やまだ", "ﾔﾏﾀﾞ"},
      {"", "", ""},
  };
  for (const SplitCase& c : cases) {
    // The splitter works on code page 932 bytes, so the UTF-8 literal is converted first, and both
    // chosen texts are converted back for comparison.
    NameAndKana got = ChooseNameAndKana(SplitNameGroups(Utf8ToCp932(c.stored)));
    EXPECT_EQ(Cp932ToUtf8(got.name), c.name) << c.stored;
    EXPECT_EQ(Cp932ToUtf8(got.kana), c.kana) << c.stored;
  }
}

TEST(SplitName, GroupsAndTheirClasses) {
  // Ten pieces lie between the '=' signs, but only nine groups are expected: the empty piece after
  // the last '=' makes no group, while the empty one between "==" does. Carets come back as
  // spaces.
  NameGroups groups = SplitNameGroups(Utf8ToCp932(
      "YAMADA^TARO=山田^太郎=やまだ^たろう=ﾔﾏﾀﾞ^ﾀﾛｳ=ヤマダ^タロー=ﾔﾏﾀﾞTARO=^^　==カナ山="));
  // "ヤマダ^タロー" classes as kanji because of its long vowel sign, and a group of only carets and
  // spaces classes as ctNone.
  const CharType types[] = {ctSingleByte, ctKanji, ctFullKana, ctHalfKana, ctKanji,
                            ctMixed,      ctNone,  ctNone,     ctKanji};
  const char* const texts[] = {
      "YAMADA TARO", "山田 太郎", "やまだ たろう", "ﾔﾏﾀﾞ ﾀﾛｳ", "ヤマダ タロー", "ﾔﾏﾀﾞTARO", "", "",
      "カナ山"};
  ASSERT_EQ(groups.types.size(), std::size(types));
  ASSERT_EQ(groups.texts.size(), std::size(types));
  for (size_t i = 0; i < std::size(types); ++i) {
    EXPECT_EQ(groups.types[i], types[i]) << i;
    EXPECT_EQ(Cp932ToUtf8(groups.texts[i]), texts[i]) << i;
  }
}

TEST(SplitName, LeadByteWithoutPartnerEndsTheName) {
  // The last byte has no partner, so the name ends before it and the group keeps only "AB".
  NameGroups groups = SplitNameGroups("AB\x82");
  ASSERT_EQ(groups.texts.size(), 1u);
  EXPECT_EQ(groups.texts[0], "AB");
  EXPECT_EQ(groups.types[0], ctSingleByte);
}

}  // namespace

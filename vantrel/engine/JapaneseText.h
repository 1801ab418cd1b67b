#pragma once
// Japanese patient names: ISO 2022 (JIS) escape sequences to code page 932, and the choice of the
// name and the kana reading among the "="-separated component groups of a DICOM Person Name.
// Byte-level on code page 932 text.
#include <string>
#include <vector>

// The class of one component group of a name.
enum CharType {
  ctNone = 0,    // nothing but separators and spaces
  ctSingleByte,  // single-byte characters other than half-width katakana
  ctHalfKana,    // half-width katakana only
  ctFullKana,    // full-width hiragana or katakana only
  ctKanji,       // a double-byte character outside the two kana ranges
  ctMixed,       // characters of more than one class
};

// Decodes a name whose JIS X 0208 parts are written between ESC $ B and ESC ( B / ESC ( J /
// ESC ) I into code page 932. Null counts as empty. A pair outside JIS X 0208 ends the name.
std::string DecodeJis(const char* text);

// The component groups of a decoded name, in order: their texts ("^" and spaces as " ", groups
// of spaces only emptied) and their classes, index for index.
struct NameGroups {
  std::vector<std::string> texts;
  std::vector<CharType> types;
};
NameGroups SplitNameGroups(const std::string& name);

// The name (kanji preferred) and the kana reading chosen among the groups.
struct NameAndKana {
  std::string name;
  std::string kana;
};
NameAndKana ChooseNameAndKana(const NameGroups& groups);

#include "vantrel/engine/JapaneseText.h"

#include <initializer_list>
#include <string_view>

#include "platform/sys/Cp932.h"

namespace {

enum class Designation { None, TwoByte, SingleByte };

// The designation an escape sequence at the start of s makes; only sequences whose three bytes
// all lie within the text count.
Designation EscapeAt(std::string_view s) {
  if (s.size() < 3 || s[0] != '\x1B') return Designation::None;
  if (s[1] == '$' && s[2] == 'B') return Designation::TwoByte;                      // JIS X 0208
  if (s[1] == '(' && (s[2] == 'B' || s[2] == 'J')) return Designation::SingleByte;  // ASCII, Roman
  if (s[1] == ')' && s[2] == 'I') return Designation::SingleByte;  // JIS X 0201 katakana
  return Designation::None;
}

unsigned int Byte(char c) { return static_cast<unsigned char>(c); }

// The class of a group after a character of class added.
CharType Merge(CharType group, CharType added) {
  return (group == ctNone || group == added) ? added : ctMixed;
}

bool IsFullWidthKana(unsigned int code) {
  return (code > 0x829E && code < 0x82F2)        // hiragana ぁ to ん
         || (code >= 0x8340 && code <= 0x8396);  // katakana ァ to ヶ
}

void AddGroup(std::string_view piece, NameGroups& groups) {
  std::string text;
  CharType type = ctNone;
  for (size_t i = 0; i < piece.size();) {
    unsigned int c = Byte(piece[i]);
    if (c == '^' || c == ' ') {
      text += ' ';
      i += 1;
    } else if (c == 0x81 && i + 1 < piece.size() && Byte(piece[i + 1]) == 0x40) {
      text += ' ';  // the ideographic space
      i += 2;
    } else if (c >= 0xA1 && c <= 0xDF) {
      text += piece[i];
      type = Merge(type, ctHalfKana);
      i += 1;
    } else if (sys::ismbblead(c)) {
      if (i + 1 >= piece.size()) break;  // a lead byte without its partner is dropped
      unsigned int code = (c << 8) | Byte(piece[i + 1]);
      if (!IsFullWidthKana(code)) {
        type = ctKanji;
      } else if (type != ctKanji) {
        type = Merge(type, ctFullKana);
      }
      text.append(piece.substr(i, 2));
      i += 2;
    } else {
      text += piece[i];
      type = Merge(type, ctSingleByte);
      i += 1;
    }
  }
  // Every character but a space sets a class, so a group still without one holds only spaces.
  if (type == ctNone) text.clear();
  groups.texts.push_back(std::move(text));
  groups.types.push_back(type);
}

// The text of the first non-empty group whose class is one of wanted; null when there is none.
const std::string* FirstGroup(const NameGroups& groups, std::initializer_list<CharType> wanted) {
  for (size_t i = 0; i < groups.texts.size(); ++i) {
    if (groups.texts[i].empty()) continue;
    for (CharType type : wanted) {
      if (groups.types[i] == type) return &groups.texts[i];
    }
  }
  return nullptr;
}

}  // namespace

std::string DecodeJis(const char* text) {
  std::string out;
  if (!text) return out;
  std::string_view in(text);
  bool twoByte = false;
  size_t i = 0;
  while (i < in.size()) {
    Designation designation = EscapeAt(in.substr(i));
    if (designation != Designation::None) {
      twoByte = designation == Designation::TwoByte;
      i += 3;
    } else if (!twoByte) {
      out += in[i];
      i += 1;
    } else {
      if (i + 1 >= in.size()) break;  // a last byte without partner is dropped
      unsigned int sjis = sys::mbcjistojms((Byte(in[i]) << 8) | Byte(in[i + 1]));
      // A pair outside JIS X 0208 converts to 0, which ends the text for every later use.
      if (sjis == 0) break;
      out += static_cast<char>(sjis >> 8);
      out += static_cast<char>(sjis & 0xFF);
      i += 2;
    }
  }
  return out;
}

NameGroups SplitNameGroups(const std::string& name) {
  NameGroups groups;
  std::string_view rest(name);
  // Each "=" ends a group; what follows the last one is a group only when it is not empty.
  for (size_t eq = rest.find('='); eq != std::string_view::npos; eq = rest.find('=')) {
    AddGroup(rest.substr(0, eq), groups);
    rest.remove_prefix(eq + 1);
  }
  if (!rest.empty()) AddGroup(rest, groups);
  return groups;
}

NameAndKana ChooseNameAndKana(const NameGroups& groups) {
  NameAndKana result;
  const std::string* name = FirstGroup(groups, {ctKanji});
  if (!name) name = FirstGroup(groups, {ctFullKana});
  if (!name) name = FirstGroup(groups, {ctSingleByte, ctMixed});
  if (!name) name = FirstGroup(groups, {ctHalfKana});
  if (name) result.name = *name;
  const std::string* kana = FirstGroup(groups, {ctHalfKana});
  if (!kana) kana = FirstGroup(groups, {ctFullKana});
  if (kana) result.kana = *kana;
  return result;
}

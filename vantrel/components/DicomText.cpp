#include "vantrel/components/DicomText.h"

#include <dcmtk/dcmdata/dcspchrs.h>

#include <algorithm>
#include <vector>

#include "platform/sys/Cp932.h"

namespace dicom {
namespace {

std::vector<std::string_view> CharacterSetTerms(std::string_view value) {
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find('\\', start);
    if (end == std::string_view::npos) end = value.size();
    terms.push_back(TrimPadding(value.substr(start, end - start), true));
    start = end + 1;
  }
  return terms;
}

bool IsPlainAscii(std::string_view raw) {
  return std::all_of(raw.begin(), raw.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != 0x1B;
  });
}

}  // namespace

std::string_view TrimPadding(std::string_view value, bool leadingToo) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.remove_suffix(1);
  if (leadingToo)
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

std::string TextToCp932(std::string_view raw, std::string_view specificCharacterSet,
                        std::string_view delimiters) {
  // ASCII without escapes reads the same in every set this function meets.
  if (IsPlainAscii(raw)) return std::string(raw);

  const std::vector<std::string_view> terms = CharacterSetTerms(specificCharacterSet);
  bool declared = false;
  for (std::string_view term : terms) {
    if (term == "ISO 2022 IR 87" || term == "ISO 2022 IR 13" || term == "ISO 2022 IR 159")
      return std::string(raw);
    if (!term.empty() && term != "ISO_IR 6" && term != "ISO 2022 IR 6") declared = true;
  }
  // Nothing beyond ASCII declared, yet other bytes present: such files come from devices that
  // write the practice's own code page without saying so, so the bytes are kept as they are.
  if (!declared) return std::string(raw);
  // JIS X 0201 single bytes coincide with code page 932's ASCII and half-width katakana.
  if (terms.size() == 1 && terms[0] == "ISO_IR 13") return std::string(raw);

  DcmSpecificCharacterSet converter;
  OFString utf8;
  if (converter
          .selectCharacterSet(OFString(specificCharacterSet.data(), specificCharacterSet.size()),
                              "ISO_IR 192")
          .bad() ||
      converter
          .convertString(raw.data(), raw.size(), utf8,
                         OFString(delimiters.data(), delimiters.size()))
          .bad()) {
    // An unknown set or bytes that break it: keep the bytes rather than lose the text.
    return std::string(raw);
  }
  return sys::Utf8ToCp932(std::string_view(utf8.c_str(), utf8.length()));
}

}  // namespace dicom

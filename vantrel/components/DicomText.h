#pragma once
// Patient texts from the bytes of a DICOM file to code page 932.
#include <string>
#include <string_view>

namespace dicom {

// Converts a text value to code page 932 under the file's Specific Character Set (0008,0005),
// given as stored (values separated by backslashes). When the set uses the Japanese ISO 2022
// code elements (IR 87, IR 13, IR 159) the bytes are handed over unchanged, escape sequences
// included, for the import code's own decoder. `delimiters` are the characters at which ISO 2022
// code extensions return to the initial state ("^=\\" for person names).
std::string TextToCp932(std::string_view raw, std::string_view specificCharacterSet,
                        std::string_view delimiters);

// Removes DICOM padding: trailing spaces and NULs, and leading spaces when asked.
std::string_view TrimPadding(std::string_view value, bool leadingToo);

}  // namespace dicom

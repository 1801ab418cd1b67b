#pragma once
// Code page 932 (Shift_JIS as Windows extends it): the encoding of every patient text and record.
// Conversion to and from the system's UTF-8 happens only through these functions.
#include <string>
#include <string_view>

namespace sys {

// A character CP932 cannot hold becomes the geta mark "〓" (0x81AC), never a silent cut.
std::string Utf8ToCp932(std::string_view utf8);
// A byte sequence that is not valid CP932 becomes U+FFFD.
std::string Cp932ToUtf8(std::string_view cp932);

// The C run time's _mbcjistojms: a JIS X 0208 code (high byte j1, low byte j2) to Shift_JIS,
// or 0 when either byte lies outside 0x21-0x7E.
unsigned int mbcjistojms(unsigned int jis);
// The C run time's _ismbblead under code page 932: non-zero for a lead byte.
int ismbblead(unsigned int c);

}  // namespace sys

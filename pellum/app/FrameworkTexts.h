#pragma once
// The framework's own texts (print preview, page set-up, standard buttons) in Japanese, from the
// framework's installed catalogue. Only texts are translated: the C library's locale, on which
// number parsing and printing rely, is left as it is.

namespace pellum {

// Installs the Japanese catalogue for the framework's texts; false, with the English texts kept,
// when the catalogue is not installed.
bool UseJapaneseFrameworkTexts();

}  // namespace pellum

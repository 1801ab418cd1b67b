#pragma once
// Every message the programs show goes through here, so tests can answer it without a person.
#include <functional>
#include <string>

namespace sys {

// Button sets and results, numbered as the platform numbers them.
constexpr unsigned int MB_OK = 0x0;
constexpr unsigned int MB_OKCANCEL = 0x1;
constexpr unsigned int MB_YESNOCANCEL = 0x3;
constexpr unsigned int MB_ICONEXCLAMATION = 0x30;
constexpr unsigned int MB_ICONQUESTION = 0x20;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows text (UTF-8) modally; returns IDOK or IDCANCEL, or for MB_YESNOCANCEL IDYES, IDNO or
// IDCANCEL.
int MessageBox(const std::string& text, unsigned int type = MB_OK);

// Loads the framework's Japanese catalogue ("wxstd"), so that its own windows and buttons (print
// preview, stock buttons, file dialogs) speak Japanese as the programs do, whatever the locale.
// False when the catalogue is not installed; the framework's English texts stay then.
bool UseJapaneseFrameworkTexts();

using MessageBoxResponder = std::function<int(const std::string& text, unsigned int type)>;
// Installs a responder that answers in place of the real box; an empty one restores the box.
void SetMessageBoxResponder(MessageBoxResponder responder);

}  // namespace sys

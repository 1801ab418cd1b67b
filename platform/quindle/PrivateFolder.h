#pragma once
#include <string>

namespace quindle {

// Makes path a folder that only this user can enter (0700) when it is missing, and accepts an
// existing one only when it is a folder (not a link) of this user's with mode 0700 exactly. In a
// shared place such as /tmp another user could otherwise have made it first, to read or plant
// what is kept there. When the folder is refused, *refusal (when given) says why in Japanese,
// naming the folder, for the user's message.
bool EnsurePrivateFolder(const std::string& path, std::string* refusal = nullptr);

// Where the private temp folder goes when the settings name none: "morvath" in the user's
// runtime folder ($XDG_RUNTIME_DIR) when that exists, else /tmp/morvath-<uid>.
std::string DefaultPrivateFolder();

}  // namespace quindle

#pragma once
#include <string>

namespace quindle {

// Makes path a folder that only this user can enter (0700), creating it when missing. A folder
// of that name that belongs to someone else, a symbolic link or a file is refused (false): in a
// shared place such as /tmp another user could otherwise read or plant what is kept there.
bool EnsurePrivateFolder(const std::string& path);

}  // namespace quindle

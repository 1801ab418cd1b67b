#pragma once
// What a program says about itself on the command line ("--version", "--help"): answered in
// main() before the toolkit starts, so no window opens and no display is needed.
#include <optional>
#include <string>
#include <vector>

namespace sys {

struct ProgramInfo {
  std::string name;   // the command's name, "pellum"
  std::string usage;  // the text "--help" prints, ending with a line end
};

// The version of this build, the one the package carries.
const char* ProgramVersion();

// The text to print when args (without the program's name) hold "--version" or "--help" (the
// first of them counts); nothing when the program should start as usual.
std::optional<std::string> InfoOptionReply(const std::vector<std::string>& args,
                                           const ProgramInfo& info);

// Prints the reply to standard output and returns true when the command line asked for one.
bool AnswerInfoOption(int argc, char** argv, const ProgramInfo& info);

}  // namespace sys

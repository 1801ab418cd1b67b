#pragma once
// What a program says about itself on the command line ("--version", "--help", a word it does not
// know): answered in main() before the toolkit starts, so no window opens and no display is needed.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sys {

// One option of the program besides "--help" and "--version".
struct ProgramOption {
  std::string name;         // as typed: "--import", "-p"
  bool takesValue = false;  // the next argument (or what follows "=") is its value
};

struct ProgramInfo {
  ProgramInfo(std::string name, std::string usage, std::vector<ProgramOption> options = {})
      : name(std::move(name)), usage(std::move(usage)), options(std::move(options)) {}

  std::string name;   // the command's name, "pellum"
  std::string usage;  // the text "--help" prints, ending with a line end
  std::vector<ProgramOption> options;
  // Options match in any letter case, as the platform's own switches do ("-P").
  bool optionsIgnoreCase = false;
  // "/p" is a switch as "-p" is; a "/" argument holding a further "/" stays an absolute path.
  bool slashSwitches = false;
};

// Exit statuses of the command line's own answers.
constexpr int kExitUsage = 2;

// The version of this build, the one the package carries ("2.0.0").
const char* ProgramVersion();
// The version as the version boxes show it: major and minor ("2.0").
std::string ProgramVersionShort();

// The text to print when args (without the program's name) hold "--version" or "--help" (the
// first of them counts); nothing when the program should start as usual.
std::optional<std::string> InfoOptionReply(const std::vector<std::string>& args,
                                           const ProgramInfo& info);

// The complaint about the first argument that is an option the program does not know, or an
// option that lacks its value, followed by the usage; nothing when every option is known.
// Arguments after "--" are never options.
std::optional<std::string> UsageError(const std::vector<std::string>& args,
                                      const ProgramInfo& info);

// What main() does first. "--help" and "--version" print their reply to standard output (status
// 0); an unknown option prints UsageError to standard error (status kExitUsage). Returns the
// status to end the program with, or nothing when the program should start.
std::optional<int> AnswerCommandLine(int argc, char** argv, const ProgramInfo& info);

// Prints the reply to standard output and returns true when the command line asked for one.
// Unknown options are not looked at: AnswerCommandLine does both.
bool AnswerInfoOption(int argc, char** argv, const ProgramInfo& info);

}  // namespace sys

/*
 * Answers "--version" and "--help" and rejects unknown options before a program starts. Args drops
 * the program name, then InfoOptionReply is checked before UsageError. UsageError walks the
 * arguments and matches each option against info.options, optionally ignoring case and accepting
 * "/" as "-". It skips the value that follows an option taking one.
 */
#include "platform/sys/ProgramInfo.h"

#include <cctype>
#include <cstdio>

namespace sys {
namespace {

// Compares byte by byte; with ignoreCase both bytes pass through std::tolower, so "-P" matches
// "-p" only then.
bool SameName(const std::string& a, const std::string& b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ignoreCase ? std::tolower(ca) != std::tolower(cb) : ca != cb) return false;
  }
  return true;
}

bool IsOption(const std::string& arg, const ProgramInfo& info) {
  // With slashSwitches, "/p" counts as an option but "/tmp/x" does not, because it holds a second
  // slash.
  if (arg.size() > 1 && arg[0] == '-') return true;  // "-" alone names standard input
  return info.slashSwitches && arg.size() > 1 && arg[0] == '/' &&
         arg.find('/', 1) == std::string::npos;
}

std::vector<std::string> Args(int argc, char** argv) {
  // argv[0] is the program's name and is skipped; with argc of 0 the list is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace

const char* ProgramVersion() { return MORVATH_VERSION; }

std::string ProgramVersionShort() {
  const std::string version = ProgramVersion();
  // Example "2.0.0": the first dot is at 1, the next at 3, so the result is "2.0". With only one
  // dot, substr runs to the end and the whole string comes back.
  const std::size_t firstDot = version.find('.');
  if (firstDot == std::string::npos) return version;
  return version.substr(0, version.find('.', firstDot + 1));
}

std::optional<std::string> InfoOptionReply(const std::vector<std::string>& args,
                                           const ProgramInfo& info) {
  // Scans every argument, even after "--"; whichever of the two comes first decides the reply.
  for (const std::string& arg : args) {
    if (arg == "--version") return info.name + " " + ProgramVersion() + "\n";
    if (arg == "--help") return info.usage;
  }
  return std::nullopt;
}

std::optional<std::string> UsageError(const std::vector<std::string>& args,
                                      const ProgramInfo& info) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "--version" || !IsOption(arg, info)) continue;
    // Only "--" options split at "=": "--import=a" gives the name "--import", while "-p=a" stays
    // whole and must match as written.
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    std::string name = arg.substr(0, equals);
    // name has at least two characters here, because IsOption demanded it.
    if (name[0] == '/') name[0] = '-';  // "/p" is "-p" written the platform's way
    const ProgramOption* known = nullptr;
    for (const ProgramOption& option : info.options) {
      // No break: when two options match, the last one listed is the one used.
      if (SameName(option.name, name, info.optionsIgnoreCase)) known = &option;
    }
    if (!known || (!known->takesValue && equals != std::string::npos)) {
      return info.name + ": 不明なオプションです: " + arg + "\n\n" + info.usage;
    }
    if (known->takesValue && equals == std::string::npos) {
      if (i + 1 == args.size()) {
        return info.name + ": オプション " + arg + " には値が必要です\n\n" + info.usage;
      }
      // Skipping the value keeps something like "-x" from being judged as an option itself.
      ++i;  // the value, whatever it looks like
    }
  }
  return std::nullopt;
}

std::optional<int> AnswerCommandLine(int argc, char** argv, const ProgramInfo& info) {
  const std::vector<std::string> args = Args(argc, argv);
  // Info replies come first, so "--help --bogus" prints the help and ends with status 0.
  if (const std::optional<std::string> reply = InfoOptionReply(args, info)) {
    std::fputs(reply->c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (const std::optional<std::string> error = UsageError(args, info)) {
    std::fputs(error->c_str(), stderr);
    return kExitUsage;
  }
  return std::nullopt;
}

bool AnswerInfoOption(int argc, char** argv, const ProgramInfo& info) {
  const std::optional<std::string> reply = InfoOptionReply(Args(argc, argv), info);
  if (!reply) return false;
  std::fputs(reply->c_str(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace sys

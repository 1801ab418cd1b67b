/*
 * Parses vantrel's arguments in one pass into a CommandLine, then checks how the options combine.
 * Any error returns nullopt with a Japanese message in why, and ParseMask turns a --match value
 * into a 16-bit mask.
 */
#include "vantrel/app/CommandLine.h"

#include <cstdlib>

namespace vantrel {

namespace {

// A matching mask as the settings hold it: a number from 0 to 65535.
std::optional<std::uint16_t> ParseMask(const std::string& text) {
  // Up to five characters, all digits: this refuses the empty string, signs and spaces, which
  // strtoul would otherwise accept or read as 0; "99999" passes here and is refused below, while
  // "00012" gives 12.
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string& why) {
  CommandLine line;
  bool importOptions = false;
  // Cleared by every import option but --verbose, so "--receive --verbose" remains allowed.
  bool onlyVerbose = true;  // of the import's options, --verbose alone also goes with --receive
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Any following argument counts as the value, so "--import --verbose" takes "--verbose" as the
    // folder.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--import") {
      // A second --import is refused, as is --import with no folder after it.
      if (!hasValue || line.mode == CommandLine::Mode::kImport) {
        why = "--import にはフォルダを一つ指定してください。";
        return std::nullopt;
      }
      if (line.mode == CommandLine::Mode::kReceive) {
        why = "--import と --receive は一緒に指定できません。";
        return std::nullopt;
      }
      line.mode = CommandLine::Mode::kImport;
      line.folder = args[++i];
    } else if (arg == "--receive") {
      // A --receive after --import, or a second --receive, fails here.
      if (line.mode != CommandLine::Mode::kDialog) {
        why = "--import と --receive は一緒に指定できません。";
        return std::nullopt;
      }
      line.mode = CommandLine::Mode::kReceive;
    } else if (arg == "--subdir") {
      line.subfolders = importOptions = true;
      onlyVerbose = false;
    } else if (arg == "--delete-sources") {
      line.deleteSources = importOptions = true;
      onlyVerbose = false;
    } else if (arg == "--verbose") {
      line.verbose = importOptions = true;
    } else if (arg == "--match") {
      // A --match that is the last argument, or is followed by an invalid number, ends parsing
      // with an error.
      line.matchMask = hasValue ? ParseMask(args[++i]) : std::nullopt;
      if (!line.matchMask) {
        why = "--match には 0 から 65535 までの数を指定してください。";
        return std::nullopt;
      }
      importOptions = true;
      onlyVerbose = false;
    } else {
      why = "不明なオプションです: " + arg;
      return std::nullopt;
    }
  }
  if (line.mode == CommandLine::Mode::kReceive && importOptions && !onlyVerbose) {
    why = "--receive と一緒に指定できるのは --verbose だけです。";
    return std::nullopt;
  }
  // Import options without a mode fail, for example "--verbose" alone; the receive check above
  // runs first.
  if (importOptions && line.mode == CommandLine::Mode::kDialog) {
    why = "--subdir、--match、--delete-sources、--verbose は --import と一緒に指定してください。";
    return std::nullopt;
  }
  return line;
}

}  // namespace vantrel

#pragma once
// vantrel's own command line: no argument opens the dialog; "--import FOLDER" files a folder
// without a display, for scripts and for folders an X-ray device exports to; "--receive" runs
// the DICOM receiver that files what the devices send.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct CommandLine {
  enum class Mode { kDialog, kImport, kReceive };
  Mode mode = Mode::kDialog;
  std::string folder;                      // --import FOLDER
  bool subfolders = false;                 // --subdir
  std::optional<std::uint16_t> matchMask;  // --match N
  bool deleteSources = false;              // --delete-sources
  bool verbose = false;                    // --verbose
};

// The command line of args (without the program's name); nullopt with why set when it is not
// one vantrel understands.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& why);

}  // namespace vantrel

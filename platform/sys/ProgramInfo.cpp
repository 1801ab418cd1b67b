#include "platform/sys/ProgramInfo.h"

#include <cstdio>

namespace sys {

const char* ProgramVersion() { return MORVATH_VERSION; }

std::optional<std::string> InfoOptionReply(const std::vector<std::string>& args,
                                           const ProgramInfo& info) {
  for (const std::string& arg : args) {
    if (arg == "--version") return info.name + " " + ProgramVersion() + "\n";
    if (arg == "--help") return info.usage;
  }
  return std::nullopt;
}

bool AnswerInfoOption(int argc, char** argv, const ProgramInfo& info) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::optional<std::string> reply = InfoOptionReply(args, info);
  if (!reply) return false;
  std::fputs(reply->c_str(), stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace sys

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sys/ProgramInfo.h"

namespace {

const sys::ProgramInfo kInfo = {"tool", "usage: tool [file]\n"};

struct ReplyCase {
  std::vector<std::string> args;
  std::optional<std::string> reply;
};

TEST(ProgramInfo, OnlyHelpAndVersionAreAnswered) {
  const std::string version = std::string("tool ") + sys::ProgramVersion() + "\n";
  const ReplyCase cases[] = {
      {{}, std::nullopt},
      {{"--version"}, version},
      {{"--help"}, "usage: tool [file]\n"},
      {{"picture.bmp"}, std::nullopt},
      {{"/p", "picture.bmp"}, std::nullopt},
      {{"-pt", "picture.bmp", "office/duplex"}, std::nullopt},
      {{"-version"}, std::nullopt},   // single-dash words stay the program's own switches
      {{"--VERSION"}, std::nullopt},  // exact spelling only
      {{"--help=all"}, std::nullopt},
      {{"picture.bmp", "--version"}, version},            // anywhere on the line
      {{"--help", "--version"}, "usage: tool [file]\n"},  // the first one counts
  };
  for (const ReplyCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(sys::InfoOptionReply(c.args, kInfo), c.reply);
  }
}

TEST(ProgramInfo, VersionIsDottedNumbers) {
  const std::string version = sys::ProgramVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_NE(version.find('.'), std::string::npos) << version;
}

}  // namespace

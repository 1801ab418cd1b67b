/*
 * Tests the command-line helpers. InfoOptionReply answers only the exact spellings --help and
 * --version, wherever they stand. UsageError checks arguments against a ProgramInfo's options and
 * returns the complaint, a blank line and the usage. AnswerCommandLine combines both, and an
 * answer wins over a complaint. The last two tests check the shape of the version strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/ProgramInfo.h"

namespace {

// Lists no options of its own, so only help and version are recognised here.
const sys::ProgramInfo kInfo = {"tool", "usage: tool [file]\n"};

struct ReplyCase {
  std::vector<std::string> args;
  std::optional<std::string> reply;
};

TEST(ProgramInfo, OnlyHelpAndVersionAreAnswered) {
  // The version reply is the program name, a space, the version and a line end.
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
    // The arguments are joined only to label a failing case.
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(sys::InfoOptionReply(c.args, kInfo), c.reply);
  }
}

// A program with options of its own, of both kinds, as vantrel's command line has them.
const sys::ProgramInfo kImporter = {
    "importer",
    "usage: importer [--import FOLDER]\n",
    {{"--import", true}, {"--match", true}, {"--subdir"}, {"--verbose"}}};

// pellum's switches: "-p" and "/p" in any letter case.
sys::ProgramInfo Switches() {
  // The two flags let "/P" stand for -p; "/tmp/picture.bmp" still passes as a file, and an unknown
  // "/x" is refused.
  sys::ProgramInfo info{"viewer", "usage: viewer [/p] file\n", {{"-p"}, {"-pt"}}};
  info.optionsIgnoreCase = true;
  info.slashSwitches = true;
  return info;
}

struct UsageCase {
  // A reference, so the cases must not outlive kImporter and the local switches object.
  const sys::ProgramInfo& info;
  std::vector<std::string> args;
  const char* complaint;  // the first line printed, or null when the line is fine
};

TEST(ProgramInfo, UnknownOptionsAndMissingValuesAreRefusedWithTheUsage) {
  const sys::ProgramInfo switches = Switches();
  const UsageCase cases[] = {
      {kImporter, {}, nullptr},
      {kImporter, {"--import", "/media/cd", "--subdir", "--match", "3", "--verbose"}, nullptr},
      {kImporter, {"--import=/media/cd", "--match=2"}, nullptr},
      {kImporter, {"--import", "-odd-folder-name"}, nullptr},  // a value, whatever it looks like
      {kImporter, {"--", "--not-an-option"}, nullptr},
      {kImporter, {"-"}, nullptr},
      {kImporter, {"--bogus"}, "importer: 不明なオプションです: --bogus\n"},
      {kImporter, {"--SUBDIR"}, "importer: 不明なオプションです: --SUBDIR\n"},
      {kImporter, {"--subdir=1"}, "importer: 不明なオプションです: --subdir=1\n"},
      {kImporter, {"-x", "--bogus"}, "importer: 不明なオプションです: -x\n"},  // the first
      {kImporter, {"--import"}, "importer: オプション --import には値が必要です\n"},
      {kImporter, {"/p"}, nullptr},  // a file, for a program without slash switches
      {switches, {"/P", "picture.bmp"}, nullptr},
      {switches, {"-pt", "picture.bmp", "office"}, nullptr},
      {switches, {"/tmp/picture.bmp"}, nullptr},
      {switches, {"/x", "picture.bmp"}, "viewer: 不明なオプションです: /x\n"},
      {switches, {"-version"}, "viewer: 不明なオプションです: -version\n"},
  };
  for (const UsageCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const std::optional<std::string> error = sys::UsageError(c.args, c.info);
    if (!c.complaint) {
      EXPECT_EQ(error, std::nullopt);
      continue;
    }
    ASSERT_TRUE(error);
    // The expected text is the complaint, an extra line end giving a blank line, then the
    // program's usage.
    EXPECT_EQ(*error, c.complaint + std::string("\n") + c.info.usage);
  }
}

TEST(ProgramInfo, AnswersComeBeforeComplaints) {
  // argv entries are char*, so writable arrays are used instead of string literals.
  char program[] = "importer", bogus[] = "--bogus", help[] = "--help";
  char* withHelp[] = {program, bogus, help};
  char* withoutHelp[] = {program, bogus};
  char* plain[] = {program};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // --help after an unknown --bogus still wins: exit 0, usage on standard output, no complaint.
  EXPECT_EQ(sys::AnswerCommandLine(3, withHelp, kImporter), 0);
  EXPECT_EQ(sys::AnswerCommandLine(2, withoutHelp, kImporter), sys::kExitUsage);
  // No answer or complaint gives nullopt, meaning the program goes on to run.
  EXPECT_EQ(sys::AnswerCommandLine(1, plain, kImporter), std::nullopt);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kImporter.usage);
  EXPECT_EQ(err, "importer: 不明なオプションです: --bogus\n\n" + kImporter.usage);
}

TEST(ProgramInfo, VersionBoxesShowMajorAndMinor) {
  const std::string full = sys::ProgramVersion();
  const std::string shown = sys::ProgramVersionShort();
  // rfind with position 0 is a prefix test: for a full version 1.4.2, shown must be 1.4.
  EXPECT_EQ(full.rfind(shown + ".", 0), 0u) << full << " / " << shown;
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '.'), 1) << shown;
}

TEST(ProgramInfo, VersionIsDottedNumbers) {
  const std::string version = sys::ProgramVersion();
  ASSERT_FALSE(version.empty());
  // Only digits and dots may appear, and at least one dot.
  EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
  EXPECT_NE(version.find('.'), std::string::npos) << version;
}

}  // namespace

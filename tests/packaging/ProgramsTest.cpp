#include <gtest/gtest.h>
#include <sys/wait.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "packaging/PixelArt.h"
#include "pellum/res/Icons.h"
#include "platform/sys/ProgramInfo.h"
#include "vantrel/res/Icons.h"

using testing_support::TempDir;

namespace {

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit by itself
  std::string output;
};

// Runs command through the shell with no display at all, and home, settings and temp folders
// inside home: anything the program opens or writes would show up there.
RunResult RunWithoutDisplay(const std::string& command, const TempDir& home) {
  const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.str() +
                           "' XDG_CONFIG_HOME='" + home.str() + "/config' MORVATH_INI='" +
                           home.str() + "/morvath.ini' TMPDIR='" + home.str() + "' " + command +
                           " 2>&1";
  RunResult result;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

bool IsEmptyFolder(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

struct InfoCase {
  const char* program;
  const char* name;
  const char* args;
  std::vector<std::string> expected;  // texts the answer holds
};

TEST(Programs, AnswerVersionAndHelpWithoutWindowOrDisplay) {
  const std::string version = sys::ProgramVersion();
  const InfoCase cases[] = {
      {VANTREL_PROGRAM, "vantrel", "--version", {"vantrel " + version + "\n"}},
      {PELLUM_PROGRAM, "pellum", "--version", {"pellum " + version + "\n"}},
      {VANTREL_PROGRAM,
       "vantrel",
       "--help",
       {"使い方: vantrel [--import フォルダ", "--version", "MORVATH_INI"}},
      {PELLUM_PROGRAM,
       "pellum",
       "--help",
       {"使い方: pellum [ファイル]\n", "pellum /p ファイル\n", "pellum /pt ファイル プリンタ\n",
        "--version"}},
      // A file and a print switch beside it change nothing: nothing is opened or printed.
      {PELLUM_PROGRAM, "pellum", "/p missing.bmp --version", {"pellum " + version + "\n"}},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    TempDir home;
    const RunResult result = RunWithoutDisplay(std::string("'") + c.program + "' " + c.args, home);
    EXPECT_EQ(result.status, 0) << result.output;
    for (const std::string& text : c.expected) {
      EXPECT_NE(result.output.find(text), std::string::npos) << result.output;
    }
    if (std::string(c.args) == "--version") {
      EXPECT_EQ(result.output, c.expected.front());
    }
    // Short enough for one screen, and the program's start-up never ran: no settings file,
    // no folders, no temp files.
    EXPECT_LE(std::count(result.output.begin(), result.output.end(), '\n'), 24);
    EXPECT_TRUE(IsEmptyFolder(home.path()));
  }
}

TEST(Programs, WithoutInfoOptionsTheToolkitStarts) {
  // No display here: the toolkit's start fails, which shows the command line went on to it.
  const std::pair<const char*, const char*> lines[] = {
      {VANTREL_PROGRAM, ""}, {PELLUM_PROGRAM, ""}, {PELLUM_PROGRAM, "/P missing.bmp"}};
  for (const auto& [program, args] : lines) {
    SCOPED_TRACE(std::string(program) + " " + args);
    TempDir home;
    const RunResult result = RunWithoutDisplay(std::string("'") + program + "' " + args, home);
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE(result.status, 2) << result.output;
    EXPECT_NE(result.output.find("DISPLAY"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(sys::ProgramVersion()), std::string::npos) << result.output;
  }
}

// An option the program does not know ends it with the usage and status 2, before any window,
// as the command-line tools of the field do.
TEST(Programs, UnknownOptionsExitWithUsage) {
  struct Line {
    const char* program;
    const char* args;
    const char* usage;  // the start of the usage printed with the complaint
  };
  const Line lines[] = {
      {PELLUM_PROGRAM, "--bogus", "使い方: pellum"},
      {PELLUM_PROGRAM, "-version", "使い方: pellum"},
      {PELLUM_PROGRAM, "/x file.bmp", "使い方: pellum"},
      {VANTREL_PROGRAM, "--bogus", "使い方: vantrel"},
      {VANTREL_PROGRAM, "-version", "使い方: vantrel"},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(std::string(line.program) + " " + line.args);
    TempDir home;
    const RunResult result =
        RunWithoutDisplay(std::string("'") + line.program + "' " + line.args, home);
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find("不明なオプションです"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(line.usage), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("DISPLAY"), std::string::npos) << result.output;
    EXPECT_TRUE(IsEmptyFolder(home.path()));
  }
}

// The installed icons are the programs' own drawings, pixel for pixel.
TEST(ExportIcons, WritesTheProgramsDrawingsAtEverySize) {
  wxInitializer initializer;
  ASSERT_TRUE(initializer.IsOk());
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  const int sizes[] = {16, 48, 256};
  const wxImage pellumArt(pellum::kProgramIconXpm);
  for (const char* program : {"vantrel", "pellum"}) {
    SCOPED_TRACE(program);
    TempDir out;
    const RunResult result = RunWithoutDisplay(
        std::string("'") + EXPORT_ICONS_PROGRAM + "' " + program + " '" + out.str() + "' 16 48 256",
        out);
    ASSERT_EQ(result.status, 0) << result.output;
    for (int size : sizes) {
      SCOPED_TRACE(size);
      const std::string folder = std::to_string(size) + "x" + std::to_string(size);
      const wxImage written((out / folder / "apps" / (std::string(program) + ".png")).string(),
                            wxBITMAP_TYPE_PNG);
      ASSERT_TRUE(written.IsOk());
      ASSERT_TRUE(written.HasAlpha());
      const wxImage drawn = std::string(program) == "vantrel"
                                ? vantrel::DrawProgramIcon(size)
                                : packaging::ScalePixelArt(pellumArt, size);
      ASSERT_EQ(written.GetSize(), drawn.GetSize());
      const size_t n = static_cast<size_t>(size) * size;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.GetData()), n * 3),
                std::string(reinterpret_cast<const char*>(drawn.GetData()), n * 3));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.GetAlpha()), n),
                std::string(reinterpret_cast<const char*>(drawn.GetAlpha()), n));
    }
    const std::string svg =
        testing_support::ReadFile(out / "scalable" / "apps" / (std::string(program) + ".svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
  }
}

}  // namespace

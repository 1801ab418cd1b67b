// The practice-wide settings file beneath each user's: read first, overridden key by key by the
// user's file, never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/sys/IniFile.h"
#include "platform/tool/MorvathPaths.h"
#include "platform/tool/Tools.h"

using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

void Put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, text);
}

// A workstation whose practice-wide folders and home all lie in one private folder.
struct Workstation {
  TempDir dir;
  std::string practice = (dir / "xdg").string();
  std::string vendor = (dir / "vendor").string();
  ScopedEnv configDirs{"XDG_CONFIG_DIRS", practice + ":relative/ignored:" + vendor};
  ScopedEnv configHome{"XDG_CONFIG_HOME", (dir / "home").string()};
  ScopedEnv noPrivateFile{"MORVATH_INI", ""};
  std::string practiceFile = practice + "/morvath/morvath.ini";
  std::string vendorFile = vendor + "/morvath/morvath.ini";
  std::string userFile = (dir / "home" / "morvath" / "morvath.ini").string();
};

TEST(SystemSettings, FilesFollowXdgConfigDirsInOrder) {
  Workstation ws;
  EXPECT_EQ(sys::SystemSettingsFiles(), (std::vector<std::string>{ws.practiceFile, ws.vendorFile}));
  ScopedEnv unset("XDG_CONFIG_DIRS", "");
  EXPECT_EQ(sys::SystemSettingsFiles(), std::vector<std::string>{"/etc/xdg/morvath/morvath.ini"});
}

TEST(SystemSettings, UserKeysWinAndWritesNeverReachThePracticeFile) {
  Workstation ws;
  const std::string practiceText =
      "; set once per workstation\n[MORVATH]\nDATABASE=/srv/practice.db\nIMAGE_STORE=images\n"
      "[VANTREL]\nSUBDIR=1\nMTFLG=3\n";
  Put(ws.practiceFile, practiceText);
  Put(ws.vendorFile, "[MORVATH]\nDATABASE=/vendor.db\nTEMP=/vendor/tmp\n");
  Put(ws.userFile, "[VANTREL]\nMTFLG=0\n");

  ASSERT_EQ(CTools::GetIniFileName(0), ws.userFile);
  const sys::IniFile ini(ws.userFile);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"MORVATH", "DATABASE", "/srv/practice.db"},  // the practice's file before the vendor's
      {"MORVATH", "TEMP", "/vendor/tmp"},           // only the last file holds it
      {"VANTREL", "MTFLG", "0"},                    // the user's own value wins
      {"VANTREL", "SUBDIR", "1"},
      {"VANTREL", "NONE", "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.expected);
  }
  EXPECT_EQ(ini.GetInt("VANTREL", "MTFLG", 9), 0u);
  // A relative store is taken from the folder of the file that names it.
  EXPECT_EQ(tool::MorvathPathSetting("IMAGE_STORE", "fallback"), ws.practice + "/morvath/images");

  // The program changes a practice-wide key: only the user's file takes it, and it wins.
  sys::SetProfileName(CTools::GetIniFileName(0));
  ASSERT_TRUE(sys::WriteProfileString("MORVATH", "DATABASE", "/home/me/own.db"));
  ASSERT_TRUE(sys::WriteProfileInt("VANTREL", "SUBDIR", 0));
  EXPECT_EQ(sys::GetProfileString("MORVATH", "DATABASE"), "/home/me/own.db");
  EXPECT_EQ(sys::GetProfileInt("VANTREL", "SUBDIR", 1), 0u);
  EXPECT_EQ(ReadFile(ws.practiceFile), practiceText);
  EXPECT_EQ(ReadFile(ws.userFile),
            "[VANTREL]\nMTFLG=0\nSUBDIR=0\n[MORVATH]\nDATABASE=/home/me/own.db\n");
}

// A file named by MORVATH_INI is the whole of the settings: a test or the demo must not pick up
// the workstation's practice database.
TEST(SystemSettings, PrivateSettingsFileReadsNothingBeneathIt) {
  Workstation ws;
  Put(ws.practiceFile, "[MORVATH]\nDATABASE=/srv/practice.db\n");
  const std::string privateFile = (ws.dir / "private.ini").string();
  Put(privateFile, "[VANTREL]\nSUBDIR=1\n");
  ScopedEnv named("MORVATH_INI", privateFile);
  ASSERT_EQ(CTools::GetIniFileName(0), privateFile);
  EXPECT_EQ(sys::IniFile(privateFile).GetString("MORVATH", "DATABASE", "none"), "none");
  EXPECT_EQ(tool::MorvathPathSetting("DATABASE", "fallback"), "fallback");
}

}  // namespace

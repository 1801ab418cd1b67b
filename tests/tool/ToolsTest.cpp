/*
 * Tests the CTools helpers against the real environment and file system. They cover how the
 * settings file name is chosen from MORVATH_INI, XDG_CONFIG_HOME and HOME, how dates convert
 * between the slashed and eight-digit forms (with Japanese era names when a CJapEra is passed),
 * and how files are copied, folders made and files removed. Each file test works in a TempDir of
 * its own, and the environment cases depend on ScopedEnv values holding only for their block.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "TestSupport.h"
#include "platform/tool/JapEra.h"
#include "platform/tool/Tools.h"

using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The order is a nonempty MORVATH_INI, then XDG_CONFIG_HOME, then HOME/.config. An empty value
// counts as unset, which is why each later case first empties the variable that would win.
TEST(Tools, IniFileNameFollowsEnvironment) {
  {
    ScopedEnv ini("MORVATH_INI", "/x/y.ini");
    EXPECT_EQ(CTools::GetIniFileName(0), "/x/y.ini");
  }
  ScopedEnv ini("MORVATH_INI", "");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(CTools::GetIniFileName(0), "/cfg/morvath/morvath.ini");
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(CTools::GetIniFileName(0), "/home/u/.config/morvath/morvath.ini");
}

TEST(Tools, RelativeIniFileNameKeepsNamingTheFileAfterTheFolderChanges) {
  // The test program has not moved yet: its folder now is the one it started in.
  const std::filesystem::path started = std::filesystem::current_path();
  // The ".." is folded away, and the result is still started/settings.ini after the working folder
  // moves.
  ScopedEnv ini("MORVATH_INI", "conf/../settings.ini");
  EXPECT_EQ(CTools::GetIniFileName(0), (started / "settings.ini").string());
  TempDir elsewhere;
  testing_support::ScopedCwd moved(elsewhere.path());
  EXPECT_EQ(CTools::GetIniFileName(0), (started / "settings.ini").string());
}

// Only YYYYMMDD with "/" or "." used for both separators, or eight bare digits, is accepted.
// Single-digit fields, "-", mixed separators, nine digits, letters and null all give "".
TEST(Tools, MakeDateR) {
  const std::pair<const char*, const char*> cases[] = {
      {"1970/01/02", "19700102"}, {"19700102", "19700102"},
      {"1970.01.02", "19700102"}, {"", ""},
      {"1970/1/2", ""},           {"1970-01-02", ""},
      {"1970/01.02", ""},         {"197001021", ""},
      {"abcdefgh", ""},           {"1970/0a/02", ""},
  };
  for (auto& c : cases) EXPECT_EQ(CTools::MakeDateR(c.first), c.second) << c.first;
  EXPECT_EQ(CTools::MakeDateR(nullptr), "");
}

TEST(Tools, MakeDate) {
  EXPECT_EQ(CTools::MakeDate("19700102", 0, nullptr), "1970/01/02");
  EXPECT_EQ(CTools::MakeDate("", 0, nullptr), "");
  EXPECT_EQ(CTools::MakeDate("1970010", 0, nullptr), "");
  EXPECT_EQ(CTools::MakeDate(nullptr, 0, nullptr), "");
  CJapEra era;
  // 1989-01-08 is the first day of 平成 and the day before is still 昭和64, with era years zero-padded
  // to two digits.
  EXPECT_EQ(CTools::MakeDate("19890108", 1, &era), "平成01/01/08");
  EXPECT_EQ(CTools::MakeDate("19890107", 1, &era), "昭和64/01/07");
  EXPECT_EQ(CTools::MakeDate("20190501", 1, &era), "令和01/05/01");
  EXPECT_EQ(CTools::MakeDate("18000101", 1, &era), "1800/01/01");  // before every era
}

TEST(Tools, FilesCopyAtomicallyAndReportFailure) {
  // Flags 0 wait for the disk, kCopyNoWait does not; the copies are the same.
  for (int flags : {0, CTools::kCopyNoWait}) {
    SCOPED_TRACE(flags);
    TempDir dir;
    // The odd size over 3 MiB and the NUL byte in the middle show the whole file is copied byte
    // for byte, not cut short as a C string.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    big[12345] = '\0';
    WriteFile(dir / "src.dcm", big);
    ASSERT_EQ(CTools::MkDir((dir / "a" / "b" / "c").c_str()), 0);
    EXPECT_EQ(CTools::MkDir((dir / "a" / "b" / "c").c_str()), 0);  // already there
    std::string dst = (dir / "a" / "b" / "c" / "1.dcm").string();
    EXPECT_EQ(CTools::fCopyNonrFile((dir / "src.dcm").c_str(), dst.c_str(), flags), 0);
    EXPECT_EQ(ReadFile(dst), big);
    WriteFile(dir / "src2", "new");
    EXPECT_EQ(CTools::fCopyNonrFile((dir / "src2").c_str(), dst.c_str(), flags), 0);  // replaces
    EXPECT_EQ(ReadFile(dst), "new");

    // A missing source, a folder as the source and a target folder that does not exist all fail.
    EXPECT_NE(CTools::fCopyNonrFile((dir / "missing").c_str(), dst.c_str(), flags), 0);
    EXPECT_NE(CTools::fCopyNonrFile(dir.path().c_str(), dst.c_str(), flags), 0);  // a folder
    EXPECT_NE(CTools::fCopyNonrFile((dir / "src2").c_str(), (dir / "nodir" / "x").c_str(), flags),
              0);
    // Failed copies leave the earlier target untouched.
    EXPECT_EQ(ReadFile(dst), "new");

    EXPECT_NE(CTools::ExistFile(dst.c_str()), 0);
    EXPECT_EQ(CTools::FileRemove(dst.c_str()), 0);
    EXPECT_EQ(CTools::ExistFile(dst.c_str()), 0);
    // Removing a file that is already gone reports a nonzero result.
    EXPECT_NE(CTools::FileRemove(dst.c_str()), 0);
    // No temporary names are left in the target folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "a" / "b" / "c"));
  }
}

// Patient data is shared through a group and a umask, never by modes forced on the files: a new
// copy and a new folder take the process's umask, a replaced copy keeps the mode it had.
TEST(Tools, CopiesAndFoldersTakeTheUmask) {
  // Expected modes are 0666 and 0777 masked by the umask; for example, 0666 & ~022 gives 0644 and
  // 0777 & ~007 gives 0770.
  const struct {
    mode_t umask;
    unsigned file, folder;
  } cases[] = {{022, 0644, 0755}, {007, 0660, 0770}, {077, 0600, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    TempDir dir;
    WriteFile(dir / "src", "data");
    // The umask is restored before any ASSERT, so a failing case cannot leave the process with a
    // changed umask.
    const mode_t before = ::umask(c.umask);
    const int made = CTools::MkDir((dir / "patient").c_str());
    const int copied =
        CTools::fCopyNonrFile((dir / "src").c_str(), (dir / "patient" / "1.dcm").c_str(), 0);
    WriteFile(dir / "patient" / "kept.dcm", "old");
    ::chmod((dir / "patient" / "kept.dcm").c_str(), 0640);
    const int replaced = CTools::fCopyNonrFile(
        (dir / "src").c_str(), (dir / "patient" / "kept.dcm").c_str(), CTools::kCopyNoWait);
    ::umask(before);
    ASSERT_EQ(made, 0);
    ASSERT_EQ(copied, 0);
    ASSERT_EQ(replaced, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "patient").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folder);
    ASSERT_EQ(::stat((dir / "patient" / "1.dcm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    ASSERT_EQ(::stat((dir / "patient" / "kept.dcm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir / "patient" / "kept.dcm"), "data");
  }
}

TEST(Tools, AFailedCopyLeavesItsReasonInErrno) {
  TempDir dir;
  WriteFile(dir / "src", "data");
  WriteFile(dir / "file", "not a folder");
  const struct {
    std::filesystem::path to;
    int reason;
  } cases[] = {{dir / "nodir" / "x", ENOENT}, {dir / "file" / "x", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // Clearing errno first makes the value checked come from the failed copy. ENOENT means the
    // target folder is missing; ENOTDIR means a component of the path is a file.
    errno = 0;
    EXPECT_NE(CTools::fCopyNonrFile((dir / "src").c_str(), c.to.c_str(), 0), 0);
    EXPECT_EQ(errno, c.reason);
  }
}

TEST(Tools, CopyIntoReadOnlyFolderFailsWithoutLeftovers) {
  // As root the 0555 folder would not stop the copy.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  TempDir dir;
  WriteFile(dir / "src", "data");
  std::filesystem::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0555);
  EXPECT_NE(CTools::fCopyNonrFile((dir / "src").c_str(), (dir / "ro" / "x").c_str(), 0), 0);
  ::chmod((dir / "ro").c_str(), 0755);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "ro"));
}

}  // namespace

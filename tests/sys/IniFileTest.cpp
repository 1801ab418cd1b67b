/*
 * Tests the INI reader and writer on files in a temporary folder. Reads match names without regard
 * to case and let the first section and the first key win. Integers are read from their leading
 * digits, and absent entries fall back to the default. Writes change only the one key line, append
 * new keys and sections, and refuse names or values holding line ends or NUL. The file is replaced
 * whole, so a reader holding it open and a failed write both keep the old copy, and its mode
 * stays. One test pins down when a parsed file is reused and when it is read again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "TestSupport.h"
#include "platform/sys/IniFile.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each case is a file's content and what GetInt returns for VANTREL/MT_FLG with default 42, so an
// expected 42 means the default was taken.
struct IntCase {
  const char* file;
  unsigned int expected;
};

TEST(IniFileRead, IntegersAreReadAsWindowsReadsThem) {
  const IntCase cases[] = {
      {"[VANTREL]\nMT_FLG=65537\n", 65537u},  // the caller narrows: 65537 -> 1
      {"[VANTREL]\nMT_FLG=12abc\n", 12u},     // leading digits only
      {"[VANTREL]\nMT_FLG=word\n", 0u},       // a word reads as 0, not as the default
      {"[VANTREL]\nMT_FLG=\n", 0u},           // empty value: 0
      {"[VANTREL]\nMT_FLG = 7 \n", 7u},       // blanks around names and values
      {"[vantrel]\nmt_flg=9\n", 9u},          // names are case-insensitive
      {"[VANTREL]\nOTHER=1\n", 42u},          // absent key: default
      {"[OTHER]\nMT_FLG=3\n", 42u},           // absent section: default
      {"[VANTREL]\r\nMT_FLG=5\r\n", 5u},      // CRLF line ends
      {"; comment\n\n[VANTREL]\n;MT_FLG=8\nMT_FLG=6\n", 6u},  // comments are no keys
      {"[VANTREL]\nMT_FLG=1\nMT_FLG=2\n", 1u},                // first key wins
      {"[VANTREL]\nX=1\n[VANTREL]\nMT_FLG=4\n", 42u},         // only the first section is read
      {"\xEF\xBB\xBF[VANTREL]\nMT_FLG=3\n", 3u},              // byte order mark
  };
  TempDir dir;
  for (const IntCase& c : cases) {
    WriteFile(dir / "a.ini", c.file);
    sys::IniFile ini((dir / "a.ini").string());
    EXPECT_EQ(ini.GetInt("VANTREL", "MT_FLG", 42u), c.expected) << c.file;
  }
  // These casts show the narrowing the first case leaves to the caller: 65537 is 0x10001, so as
  // uint16 it is 1; 256 as uint8 is 0.
  EXPECT_EQ(static_cast<std::uint16_t>(65537u), 1);
  EXPECT_EQ(static_cast<std::uint8_t>(256u), 0);
}

TEST(IniFileRead, MissingFileGivesDefaults) {
  TempDir dir;
  sys::IniFile ini((dir / "none.ini").string());
  EXPECT_EQ(ini.GetString("VANTREL", "FOLDER", "def"), "def");
  EXPECT_EQ(ini.GetInt("VANTREL", "IMG_GET", 1u), 1u);
  // Reading a missing file gives the defaults and must not create the file.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.ini"));  // reading creates nothing
}

TEST(IniFileRead, StringsLoseBlanksAndOnePairOfQuotes) {
  TempDir dir;
  // A loses its outer blanks; B loses one pair of quotes but keeps the blank inside; C, with only
  // an opening quote, keeps it; D splits at the first "=" only.
  WriteFile(dir / "a.ini", "[S]\nA=  hello world  \nB=\"quoted \"\nC=\"open\nD=x=y\n");
  sys::IniFile ini((dir / "a.ini").string());
  EXPECT_EQ(ini.GetString("S", "A", ""), "hello world");
  EXPECT_EQ(ini.GetString("S", "B", ""), "quoted ");
  EXPECT_EQ(ini.GetString("S", "C", ""), "\"open");
  EXPECT_EQ(ini.GetString("S", "D", ""), "x=y");
}

TEST(IniFileWrite, KeepsEveryOtherLineInPlace) {
  TempDir dir;
  // The file has CRLF ends, comments, a key spelled "Folder" and a second VANTREL section with its
  // own FOLDER, so a write that rewrites or reorders anything shows.
  const std::string before =
      "; shared settings\r\n[MORVATH]\r\nDATABASE=/db\r\n\r\n[VANTREL]\r\n; folder last used\r\n"
      "Folder=/old\r\nMT_FLG=1\r\n\r\n[VANTREL]\r\nFOLDER=/second\r\n[PELLUM]\r\nX=1\r\n";
  WriteFile(dir / "a.ini", before);
  sys::IniFile ini((dir / "a.ini").string());
  // The section given in lower case still finds [VANTREL], and FOLDER finds "Folder" there. The
  // line keeps its spelling with the new value, and the second section's FOLDER stays /second.
  ASSERT_TRUE(ini.WriteString("vantrel", "FOLDER", "/new"));
  // A new key goes after the section's last key line, before the blank line, with CRLF like its
  // neighbours; a new section is appended at the very end.
  ASSERT_TRUE(ini.WriteInt("VANTREL", "IMG_DEL", 1));
  ASSERT_TRUE(ini.WriteInt("NEWSEC", "K", 3));
  EXPECT_EQ(
      ReadFile(dir / "a.ini"),
      "; shared settings\r\n[MORVATH]\r\nDATABASE=/db\r\n\r\n[VANTREL]\r\n; folder last used\r\n"
      "Folder=/new\r\nMT_FLG=1\r\nIMG_DEL=1\r\n\r\n[VANTREL]\r\nFOLDER=/second\r\n[PELLUM]\r\n"
      "X=1\r\n[NEWSEC]\r\nK=3\r\n");
  EXPECT_EQ(ini.GetString("VANTREL", "FOLDER", ""), "/new");
}

TEST(IniFileWrite, CreatesFileAndFolderAndRoundTripsJapanesePaths) {
  TempDir dir;
  // The folder "sub" does not exist yet; the write creates it and the file, with LF ends since no
  // existing line sets them.
  sys::IniFile ini((dir / "sub" / "morvath.ini").string());
  const std::string folder = "/home/医院/画像 フォルダ";
  ASSERT_TRUE(ini.WriteString("VANTREL", "FOLDER", folder));
  EXPECT_EQ(ReadFile(dir / "sub" / "morvath.ini"), "[VANTREL]\nFOLDER=" + folder + "\n");
  EXPECT_EQ(ini.GetString("VANTREL", "FOLDER", ""), folder);
}

TEST(IniFileWrite, LastLineWithoutLineEndGetsOne) {
  TempDir dir;
  // The last line has no line end; one is added before B=2, so the new key never joins A=1's line.
  WriteFile(dir / "a.ini", "[VANTREL]\nA=1");
  sys::IniFile ini((dir / "a.ini").string());
  ASSERT_TRUE(ini.WriteInt("VANTREL", "B", 2));
  EXPECT_EQ(ReadFile(dir / "a.ini"), "[VANTREL]\nA=1\nB=2\n");
}

TEST(IniFileWrite, RefusesValuesThatWouldForgeLines) {
  TempDir dir;
  sys::IniFile ini((dir / "a.ini").string());
  // A value with line ends would add a [MORVATH] section of its own; the write is refused before
  // the file is even created.
  EXPECT_FALSE(ini.WriteString("VANTREL", "FOLDER", "/x\n[MORVATH]\nDATABASE=/evil"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.ini"));
}

TEST(IniFileWrite, RefusesNulInValuesAndNames) {
  TempDir dir;
  sys::IniFile ini((dir / "a.ini").string());
  ASSERT_TRUE(ini.WriteString("S", "A", "kept"));
  // Built with its length 3 so the NUL stays inside; a plain literal would end at it.
  const std::string nul("x\0y", 3);
  EXPECT_FALSE(ini.WriteString("S", "A", nul));
  EXPECT_FALSE(ini.WriteString("S", nul, "v"));
  EXPECT_FALSE(ini.WriteString(nul, "A", "v"));
  EXPECT_FALSE(ini.WriteString("S", "K\nX", "v"));
  // Every refused write, including a line end inside a key name, leaves the file as the first
  // write made it.
  EXPECT_EQ(ReadFile(dir / "a.ini"), "[S]\nA=kept\n");
}

// Reads come from the parsed file for as long as its inode, size and modification time stay;
// any change of them, as another program's edit makes, is read again.
TEST(IniFileRead, ParsedFileIsKeptUntilItChangesOnDisk) {
  TempDir dir;
  const std::string path = (dir / "a.ini").string();
  // Sets access and modification time to a whole second, so the test controls the stamp the cache
  // compares.
  const auto setModified = [&](time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // Opening for in and out neither truncates nor replaces the file, so the inode stays; content of
  // equal length keeps the size too.
  const auto rewriteInPlace = [&](const std::string& content) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f << content;
  };
  const time_t longAgo = 1577836800;  // 2020-01-01
  WriteFile(path, "[S]\nA=1\n");
  setModified(longAgo);
  sys::IniFile ini(path);
  EXPECT_EQ(ini.GetString("S", "A", ""), "1");

  // The same bytes count and time: the file is not read again.
  rewriteInPlace("[S]\nA=2\n");
  // Inode, size and time now match what was parsed, so the cached "1" is returned although the
  // file holds 2.
  setModified(longAgo);
  EXPECT_EQ(ini.GetString("S", "A", ""), "1");
  // A second IniFile on the same path also gets 1, so the parsed copy is shared by objects of the
  // same path.
  EXPECT_EQ(sys::IniFile(path).GetInt("S", "A", 9), 1u);

  setModified(longAgo + 60);  // an edit in place
  EXPECT_EQ(ini.GetString("S", "A", ""), "2");

  // The rename gives the path a new inode while size and time match, so only the inode shows the
  // change.
  WriteFile(dir / "b.ini", "[S]\nA=3\n");  // replaced by a rename, same size and time
  ::rename((dir / "b.ini").c_str(), path.c_str());
  setModified(longAgo + 60);
  EXPECT_EQ(ini.GetString("S", "A", ""), "3");

  WriteFile(path, "[S]\nA=44\n");  // another size
  setModified(longAgo + 60);
  EXPECT_EQ(ini.GetString("S", "A", ""), "44");

  // After this object's own write the next read gives 5 without the test touching the time.
  ASSERT_TRUE(ini.WriteString("S", "A", "5"));  // our own write
  EXPECT_EQ(ini.GetString("S", "A", ""), "5");

  // A file changed just now may change again under the same stamp: it is read every time.
  rewriteInPlace("[S]\nA=6\n");
  // The modification time is left at now, and equal-sized contents still read fresh each time.
  EXPECT_EQ(ini.GetString("S", "A", ""), "6");
  rewriteInPlace("[S]\nA=7\n");
  EXPECT_EQ(ini.GetString("S", "A", ""), "7");

  std::filesystem::remove(path);
  // Once the file is gone, reads give the default again rather than the cached value.
  EXPECT_EQ(ini.GetString("S", "A", "gone"), "gone");
}

TEST(IniFileRead, FileThatIsNoRegularFileGivesDefaults) {
  TempDir dir;
  const std::string fifo = (dir / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Only regular files are read: a FIFO and /dev/zero both give the default, and writing over the
  // FIFO fails.
  EXPECT_EQ(sys::IniFile(fifo).GetString("S", "A", "def"), "def");
  EXPECT_FALSE(sys::IniFile(fifo).WriteString("S", "A", "v"));
  EXPECT_EQ(sys::IniFile("/dev/zero").GetInt("S", "A", 7), 7u);
}

TEST(IniFileWrite, FailedWriteLeavesOldFileWhole) {
  TempDir dir;
  std::filesystem::create_directories(dir / "ro");
  WriteFile(dir / "ro" / "a.ini", "[VANTREL]\nFOLDER=/keep\n");
  sys::IniFile ini((dir / "ro" / "a.ini").string());
  // A path whose target is a folder cannot be replaced by rename.
  std::filesystem::create_directories(dir / "asdir.ini");
  sys::IniFile broken((dir / "asdir.ini").string());
  // The rename cannot replace a folder, so the write fails and the folder is left standing.
  EXPECT_FALSE(broken.WriteString("VANTREL", "FOLDER", "/new"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "asdir.ini"));

  // Root ignores folder permissions, so the read-only folder case runs only for other users.
  if (::geteuid() != 0) {
    ::chmod((dir / "ro").c_str(), 0555);
    // With the folder at 0555 no new file can be created in it, so the write fails and the old
    // content stays whole.
    EXPECT_FALSE(ini.WriteString("VANTREL", "FOLDER", "/new"));
    ::chmod((dir / "ro").c_str(), 0755);
    EXPECT_EQ(ReadFile(dir / "ro" / "a.ini"), "[VANTREL]\nFOLDER=/keep\n");
  }
  // No temporary files are left behind.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    // Any name containing ".tmp" in the test folder counts as a leftover temporary.
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(IniFileWrite, FileHeldOpenByAnotherReaderIsReplacedWhole) {
  TempDir dir;
  WriteFile(dir / "a.ini", "[VANTREL]\nFOLDER=/a\n");
  std::ifstream holder(dir / "a.ini");
  sys::IniFile ini((dir / "a.ini").string());
  ASSERT_TRUE(ini.WriteString("VANTREL", "FOLDER", "/b"));
  std::string held((std::istreambuf_iterator<char>(holder)), std::istreambuf_iterator<char>());
  // The stream opened before the write still reads the old bytes, so the write made a new file
  // rather than rewriting the old one in place.
  EXPECT_EQ(held, "[VANTREL]\nFOLDER=/a\n");  // the reader keeps a whole old copy
  EXPECT_EQ(ReadFile(dir / "a.ini"), "[VANTREL]\nFOLDER=/b\n");
}

TEST(IniFileWrite, KeepsFilePermissions) {
  TempDir dir;
  WriteFile(dir / "a.ini", "[S]\nA=1\n");
  ::chmod((dir / "a.ini").c_str(), 0600);
  sys::IniFile ini((dir / "a.ini").string());
  ASSERT_TRUE(ini.WriteInt("S", "A", 2));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a.ini").c_str(), &st), 0);
  // The replaced file keeps 0600 rather than taking a mode from the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace

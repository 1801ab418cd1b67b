/*
 * Tests the durable write and copy helpers, each inside a fresh temporary folder that the fixture
 * owns. They check that whole files appear under names of up to 255 bytes with no temporary left
 * beside them, and that a fill callback's errno becomes the result and leaves the old file as it
 * was. Further checks: new files follow the umask while existing ones keep their mode, copies are
 * byte-exact, and a folder or missing source is refused with an errno and creates nothing.
 */
#include "platform/sys/DurableFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts every entry of the folder; the tests use it to prove that nothing besides the target is
// left behind.
std::size_t EntriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

class DurableFileTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
};

TEST_F(DurableFileTest, WritesWholeFilesUnderNamesUpToTheLimit) {
  // The lengths reach 255, the usual limit for one name component, so the write must still work
  // when the target name leaves no room to spare.
  for (const std::size_t length : {1u, 200u, 250u, 255u}) {
    const fs::path target = dir.path() / std::string(length, 'n');
    ASSERT_EQ(sys::WriteFileDurably(target.string(), "picture bytes"), 0) << length;
    EXPECT_EQ(ReadAll(target), "picture bytes");
    fs::remove(target);
  }
  EXPECT_EQ(EntriesIn(dir.path()), 0u);  // no temporary left behind
}

TEST_F(DurableFileTest, AFailedFillLeavesTheOldFileAndNoTemporary) {
  const fs::path target = dir.path() / "kept.png";
  ASSERT_EQ(sys::WriteFileDurably(target.string(), "old"), 0);
  // The callback form lets the test fail the fill itself; its nonzero return comes back unchanged
  // as the result.
  EXPECT_EQ(sys::WriteFileDurably(target.string(), [](int) { return ENOSPC; }), ENOSPC);
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST_F(DurableFileTest, NewFilesFollowTheUmaskAndExistingOnesKeepTheirMode) {
  // umask is process-wide, so both writes run under 007 and it is restored before any ASSERT can
  // leave the test early; new files must then come out 0660.
  const mode_t before = ::umask(007);
  const fs::path fresh = dir.path() / "fresh";
  const fs::path existing = dir.path() / "existing";
  std::ofstream(existing) << "x";
  fs::permissions(existing, fs::perms(0600));
  const int freshResult = sys::WriteFileDurably(fresh.string(), "a");
  const int existingResult = sys::WriteFileDurably(existing.string(), "b");
  ::umask(before);
  ASSERT_EQ(freshResult, 0);
  ASSERT_EQ(existingResult, 0);
  EXPECT_EQ(static_cast<int>(fs::status(fresh).permissions() & fs::perms::all), 0660);
  EXPECT_EQ(static_cast<int>(fs::status(existing).permissions() & fs::perms::all), 0600);
}

TEST_F(DurableFileTest, CopiesAreByteExactAndRefuseWhatIsNotAFile) {
  const fs::path source = dir.path() / "source.dcm";
  std::string bytes(3 << 20, '\0');
  // i * 7 with 7 odd runs through all 256 byte values before repeating, NULs included, so any
  // dropped or shifted byte shows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(source, std::ios::binary) << bytes;
  const fs::path copy = dir.path() / "copy.dcm";
  ASSERT_EQ(sys::CopyFileDurably(source.string(), copy.string(), {false, true}), 0);
  EXPECT_EQ(ReadAll(copy), bytes);
  EXPECT_EQ(sys::FlushPath(copy.string()), 0);
  // A folder as source gives EINVAL and a missing source ENOENT; neither creates the destination,
  // as the last check shows.
  EXPECT_EQ(sys::CopyFileDurably(dir.path().string(), (dir.path() / "x").string()), EINVAL);
  EXPECT_EQ(sys::CopyFileDurably((dir.path() / "missing").string(), copy.string()), ENOENT);
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

}  // namespace

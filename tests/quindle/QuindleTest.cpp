#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "platform/quindle/PrivateFolder.h"
#include "platform/quindle/Quindle.h"

using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

TEST(Quindle, StorePathsAreBuiltFromDigitsOnly) {
  TestSettings settings;
  const std::string store = (settings.dir() / "store").string();
  const std::string store2 = (settings.dir() / "copy").string();
  settings.Write("[MORVATH]\nIMAGE_STORE=" + store + "\nIMAGE_STORE2=" + store2 + "\n");
  struct Case {
    const char* regNo;
    const char* photoNo;
    int kind;
    const char* expected;  // under the store's root; nullptr: ""
  } const cases[] = {
      {"0000000001", "0000000002", 1, "/0000000001/0000000002.png"},
      {"7", "12", 1, "/7/12.png"},
      {"", "0000000001", 1, nullptr},
      {"0000000001", "", 1, nullptr},
      {nullptr, "0000000001", 1, nullptr},
      {"0000000001", nullptr, 1, nullptr},
      {"../0000000001", "0000000001", 1, nullptr},
      {"0000000001", "../../x", 1, nullptr},
      {"0000000001", "-000000001", 1, nullptr},
      {"12a", "1", 1, nullptr},
      {"1", "1 ", 1, nullptr},
      {"1", "1/2", 1, nullptr},
      {"1", "1", 0, nullptr},
      {"1", "1", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.regNo ? c.regNo : "(null)") + " " +
                 (c.photoNo ? c.photoNo : "(null)"));
    EXPECT_EQ(CQuindle::GetPhotoFile(c.regNo, c.photoNo, c.kind),
              c.expected ? store + c.expected : "");
    EXPECT_EQ(CQuindle::GetDoublePhotoFile(c.regNo, c.photoNo, c.kind),
              c.expected ? store2 + c.expected : "");
  }
}

TEST(Quindle, StoreRootsComeFromTheSettings) {
  TestSettings settings;
  const fs::path dir = settings.dir().path();
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  const std::string longRoot = "/" + std::string(252, 'a');
  struct Case {
    std::string ini;
    std::string photo;
    std::string copy;
  } const cases[] = {
      {"", (dir / "data/morvath/images/1/2.png").string(), ""},
      {"[MORVATH]\nIMAGE_STORE=\nIMAGE_STORE2=\n", (dir / "data/morvath/images/1/2.png").string(),
       ""},
      {"[MORVATH]\nIMAGE_STORE=/srv/images/\nIMAGE_STORE2=/mnt/b//\n", "/srv/images/1/2.png",
       "/mnt/b/1/2.png"},
      // Relative roots lie beside the settings file, wherever the program's current folder is.
      {"[MORVATH]\nIMAGE_STORE=img\nIMAGE_STORE2=copy/img\n", (dir / "img/1/2.png").string(),
       (dir / "copy/img/1/2.png").string()},
      // A path that the callers' 260-byte buffers could not hold is no path.
      {"[MORVATH]\nIMAGE_STORE=" + longRoot + "\nIMAGE_STORE2=" + longRoot.substr(0, 200) + "\n",
       "", longRoot.substr(0, 200) + "/1/2.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    settings.Write(c.ini);
    EXPECT_EQ(CQuindle::GetPhotoFile("1", "2", 1), c.photo);
    EXPECT_EQ(CQuindle::GetDoublePhotoFile("1", "2", 1), c.copy);
  }
}

// Roots the settings name are never made, only patient folders below them; the default root is
// made at first use.
TEST(Quindle, OnlyTheDefaultStoreRootIsEverMade) {
  TestSettings settings;
  const fs::path dir = settings.dir().path();
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  const fs::path named = dir / "share" / "images";
  settings.Write("[MORVATH]\nIMAGE_STORE=" + named.string() + "/\nIMAGE_STORE2=\n");
  std::vector<CQuindle::StoreRoot> roots = CQuindle::GetStoreRoots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_STREQ(roots[0].key, "IMAGE_STORE");
  EXPECT_EQ(roots[0].folder, named.string());
  EXPECT_TRUE(roots[0].named);
  EXPECT_STREQ(roots[1].key, "IMAGE_STORE2");
  EXPECT_EQ(roots[1].folder, "");  // no second copy
  EXPECT_EQ(CQuindle::CheckStoreRoot(roots[0]), CQuindle::kStoreMissing);
  EXPECT_NE(CQuindle::MakeStoreFolder((named / "7").string()), 0);
  EXPECT_FALSE(fs::exists(dir / "share"));
  fs::create_directories(named);
  EXPECT_EQ(CQuindle::CheckStoreRoot(roots[0]), CQuindle::kStoreReady);
  EXPECT_EQ(CQuindle::MakeStoreFolder((named / "7").string() + "/"), 0);
  EXPECT_TRUE(fs::is_directory(named / "7"));
  EXPECT_EQ(CQuindle::MakeStoreFolder((named / "7").string()), 0);  // there already

  settings.Write("[MORVATH]\n");
  roots = CQuindle::GetStoreRoots();
  const fs::path fallback = dir / "data" / "morvath" / "images";
  EXPECT_EQ(roots[0].folder, fallback.string());
  EXPECT_FALSE(roots[0].named);
  EXPECT_EQ(CQuindle::MakeStoreFolder((fallback / "8").string()), 0);
  EXPECT_TRUE(fs::is_directory(fallback / "8"));
  EXPECT_EQ(CQuindle::CheckStoreRoot(roots[0]), CQuindle::kStoreReady);
}

TEST(Quindle, TheTempFolderEndsWithASeparatorAndExists) {
  TestSettings settings;
  const fs::path dir = settings.dir().path();
  const struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {(dir / "qtemp").string(), (dir / "qtemp").string() + "/"},
      {(dir / "a" / "b").string() + "/", (dir / "a" / "b").string() + "/"},
      {"rel", (dir / "rel").string() + "/"},
  };
  for (const auto& c : cases) {
    settings.Write("[MORVATH]\nTEMP=" + c.value + "\n");
    EXPECT_EQ(CQuindle::GetTempFolder(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
  // By default a folder of this user's own under /tmp.
  settings.Write("");
  const std::string own = "/tmp/morvath-" + std::to_string(::geteuid()) + "/";
  EXPECT_EQ(CQuindle::GetTempFolder(), own);
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Quindle, APrivateFolderIsNeverOneSomebodyElseCanReach) {
  TempDir dir;
  fs::create_directory(dir / "target");
  fs::create_symlink(dir / "target", dir / "link");
  WriteFile(dir / "file", "x");
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0777));
  const fs::perms targetMode = fs::status(dir / "target").permissions();
  struct {
    const char* name;
    bool accepted;
  } const cases[] = {
      {"new", true},    // made, 0700
      {"open", true},   // ours, closed to 0700
      {"link", false},  // a link, even to a folder of ours
      {"file", false}, {"missing/new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    EXPECT_EQ(quindle::EnsurePrivateFolder(path.string()), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms(0700));
    }
  }
  EXPECT_EQ(fs::status(dir / "target").permissions(), targetMode);  // the link's target untouched
}

TEST(Quindle, AFolderOfAnotherUserIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  TempDir dir;
  const fs::path path = dir / "theirs";
  fs::create_directory(path);
  fs::permissions(path, fs::perms(0777));
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(quindle::EnsurePrivateFolder(path.string()));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0777));
}

}  // namespace

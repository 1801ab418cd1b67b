#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "TestSupport.h"
#include "platform/quindle/PrivateFolder.h"
#include "platform/quindle/Quindle.h"
#include "platform/quindle/StoreFiles.h"

using testing_support::ReadFile;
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
  // By default a folder of this user's own in the user's runtime folder, else under /tmp.
  settings.Write("");
  fs::create_directory(dir / "run");
  const std::string tmp = "/tmp/morvath-" + std::to_string(::geteuid()) + "/";
  const struct {
    std::string runtime;
    std::string expected;
  } defaults[] = {
      {(dir / "run").string(), (dir / "run" / "morvath").string() + "/"},
      {(dir / "run").string() + "/", (dir / "run" / "morvath").string() + "/"},
      {"", tmp},
      {(dir / "gone").string(), tmp},  // a runtime folder that does not exist
      {"run", tmp},                    // nor one that is not absolute
  };
  for (const auto& c : defaults) {
    SCOPED_TRACE(c.runtime);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(CQuindle::GetTempFolder(), c.expected);
    struct stat st {};
    ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

// A default temp folder somebody else prepared is refused with a message naming it, not used.
TEST(Quindle, ARefusedTempFolderIsNamedToTheUser) {
  TestSettings settings;
  settings.Write("");
  const fs::path run = settings.dir() / "run";
  fs::create_directory(run);
  ScopedEnv runtime("XDG_RUNTIME_DIR", run.string());
  fs::create_directory(run / "morvath");
  fs::permissions(run / "morvath", fs::perms(0755));
  std::string refusal;
  EXPECT_EQ(CQuindle::GetTempFolder(&refusal), "");
  EXPECT_EQ(refusal, "一時フォルダ " + (run / "morvath").string() +
                         " を使用できません。アクセス権が 0700 ではありません（0755）。");
  EXPECT_EQ(fs::status(run / "morvath").permissions(), fs::perms(0755));  // left as it was
}

TEST(Quindle, APrivateFolderIsNeverOneSomebodyElseCanReach) {
  TempDir dir;
  fs::create_directory(dir / "target");
  fs::permissions(dir / "target", fs::perms(0700));
  fs::create_symlink(dir / "target", dir / "link");
  WriteFile(dir / "file", "x");
  for (const char* name : {"open", "group", "closed", "ours"}) fs::create_directory(dir / name);
  fs::permissions(dir / "open", fs::perms(0777));
  fs::permissions(dir / "group", fs::perms(0750));
  fs::permissions(dir / "closed", fs::perms(0500));
  fs::permissions(dir / "ours", fs::perms(0700));
  struct {
    const char* name;
    const char* refusal;  // nullptr: accepted
    unsigned mode;        // afterwards
  } const cases[] = {
      {"new", nullptr, 0700},  // made
      {"ours", nullptr, 0700},
      // A folder of this user's that was ever open to others may hold what others put there.
      {"open", "アクセス権が 0700 ではありません（0777）。", 0777},
      {"group", "アクセス権が 0700 ではありません（0750）。", 0750},
      {"closed", "アクセス権が 0700 ではありません（0500）。", 0500},
      {"link", "フォルダではありません（リンクかファイルです）。",
       0700},  // even to a folder of ours
      {"file", "フォルダではありません（リンクかファイルです）。", 0},
      {"missing/new", "作成できません: No such file or directory", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    std::string refusal;
    EXPECT_EQ(quindle::EnsurePrivateFolder(path.string(), &refusal), c.refusal == nullptr);
    EXPECT_EQ(refusal,
              c.refusal ? "一時フォルダ " + path.string() + " を使用できません。" + c.refusal : "");
    if (c.mode) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms(c.mode));
    }
  }
}

// A umask that takes the owner's own bits still gives a folder made just now that the user can
// use.
TEST(Quindle, AFolderMadeUnderAStrangeUmaskIsSetRight) {
  TempDir dir;
  const mode_t before = ::umask(0277);
  const bool made = quindle::EnsurePrivateFolder((dir / "new").string());
  ::umask(before);
  EXPECT_TRUE(made);
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0700));
}

TEST(Quindle, AFolderOfAnotherUserIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  TempDir dir;
  const fs::path path = dir / "theirs";
  fs::create_directory(path);
  fs::permissions(path, fs::perms(0777));
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  std::string refusal;
  EXPECT_FALSE(quindle::EnsurePrivateFolder(path.string(), &refusal));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0777));
  // Not even when it looks private.
  fs::permissions(path, fs::perms(0700));
  EXPECT_FALSE(quindle::EnsurePrivateFolder(path.string(), &refusal));
  EXPECT_EQ(refusal,
            "一時フォルダ " + path.string() + " を使用できません。他のユーザーのフォルダです。");
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Files one picture (a patient folder and a file in it) as the store's writers do; "" when it
// worked, else the error the store gives.
std::string FilePicture(const fs::path& source, const fs::path& folder, const std::string& leaf) {
  std::set<std::string> toFlush, parents;
  std::string error;
  if (quindle::MakeFolder(folder.string(), toFlush, parents, &error) != 0) return error;
  if (!quindle::CopyStoreFile(source.string(), (folder / leaf).string(), sys::DurableOptions(),
                              &error)) {
    return error;
  }
  return "";
}

// Patient data is kept from other accounts by the practice's group and umask, never by modes the
// program forces: the store's folders and files take the umask, and the store folder's setgid
// bit passes on to the patient folders.
TEST(Quindle, StoreFoldersAndFilesTakeTheUmask) {
  TempDir dir;
  WriteFile(dir / "picture", "png");
  const struct {
    mode_t umask;
    unsigned root;  // the store folder as the practice set it up
    unsigned folder, file;
  } cases[] = {
      {022, 0755, 0755, 0644},
      {007, 0770, 0770, 0660},
      {007, 02770, 02770, 0660},
      {077, 02750, 02700, 0600},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path root = dir / ("store" + std::to_string(n++));
    SCOPED_TRACE(root);
    fs::create_directory(root);
    ASSERT_EQ(::chmod(root.c_str(), c.root), 0);
    const mode_t before = ::umask(c.umask);
    const std::string error = FilePicture(dir / "picture", root / "0000000001", "1.png");
    ::umask(before);
    ASSERT_EQ(error, "");
    EXPECT_EQ(ModeOf(root / "0000000001"), c.folder);
    EXPECT_EQ(ModeOf(root / "0000000001" / "1.png"), c.file);
    EXPECT_EQ(ReadFile(root / "0000000001" / "1.png"), "png");
  }
}

// Runs work as another user of the given group under the umask, in a child process; what work
// returns comes back.
std::string RunAs(uid_t uid, gid_t gid, mode_t mask, const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string result = "could not become the user";
    if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0) {
      ::umask(mask);
      result = work();
    }
    (void)!::write(channel[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

// Two users of the practice's group file pictures of one patient: with the store folder setgid
// and umask 007 the second user files into the folder the first one made. Under umask 022 the
// second user cannot, and the failure names the folder and the reason.
TEST(Quindle, ASecondUserFilesIntoAPatientFolderTheFirstOneMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  constexpr gid_t kPractice = 60100;
  constexpr uid_t kFirst = 60101, kSecond = 60102;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  WriteFile(dir / "picture", "png");
  ASSERT_EQ(::chmod((dir / "picture").c_str(), 0644), 0);
  const fs::path store = dir / "store";
  fs::create_directory(store);
  ASSERT_EQ(::chown(store.c_str(), 0, kPractice), 0);
  ASSERT_EQ(::chmod(store.c_str(), 02770), 0);
  const struct {
    mode_t umask;
    const char* second;  // what the second user's filing gives
  } cases[] = {
      {007, ""},
      {022, ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const fs::path patient = store / ("000000000" + std::to_string(c.umask));
    const auto file = [&](const std::string& leaf) {
      return [&, leaf] { return FilePicture(dir / "picture", patient, leaf); };
    };
    EXPECT_EQ(RunAs(kFirst, kPractice, c.umask, file("1.png")), "");
    EXPECT_EQ(RunAs(kSecond, kPractice, c.umask, file("2.png")),
              *c.second ? patient.string() + c.second : "");
    struct stat st {};
    ASSERT_EQ(::stat(patient.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kFirst);
    EXPECT_EQ(st.st_gid, kPractice);
    EXPECT_EQ(fs::exists(patient / "2.png"), !*c.second);
  }
}

TEST(Quindle, StoreFailuresNameTheFolderAndTheReason) {
  TempDir dir;
  WriteFile(dir / "picture", "png");
  WriteFile(dir / "blocker", "a file where a folder would have to be");
  std::set<std::string> toFlush, parents;
  std::string error;
  EXPECT_EQ(quindle::MakeFolder((dir / "blocker" / "7").string() + "/", toFlush, parents, &error),
            ENOTDIR);
  EXPECT_EQ(error, (dir / "blocker" / "7").string() + ": Not a directory");
  EXPECT_FALSE(quindle::CopyStoreFile((dir / "picture").string(), (dir / "none" / "1.png").string(),
                                      sys::DurableOptions(), &error));
  EXPECT_EQ(error, (dir / "none").string() + ": No such file or directory");
  EXPECT_FALSE(quindle::FlushFolder((dir / "none").string(), &error));
  EXPECT_EQ(error, (dir / "none").string() + ": No such file or directory");
  EXPECT_FALSE(quindle::FlushFolder((dir / "blocker").string(), &error));
  EXPECT_EQ(error, (dir / "blocker").string() + ": Not a directory");
  EXPECT_FALSE(quindle::FlushFile((dir / "none" / "1.png").string(), &error));
  EXPECT_EQ(error, (dir / "none").string() + ": No such file or directory");

  // A fault set for a test fails the write it names with its reason, and nothing is left.
  quindle::SetStoreWriteFault([](const std::string& path) {
    return path.find("/2.png") != std::string::npos ? ENOSPC : 0;
  });
  EXPECT_TRUE(quindle::CopyStoreFile((dir / "picture").string(), (dir / "1.png").string(),
                                     sys::DurableOptions(), &error));
  EXPECT_FALSE(quindle::CopyStoreFile((dir / "picture").string(), (dir / "2.png").string(),
                                      sys::DurableOptions(), &error));
  quindle::SetStoreWriteFault(nullptr);
  EXPECT_EQ(error, dir.str() + ": No space left on device");
  EXPECT_FALSE(fs::exists(dir / "2.png"));
  EXPECT_EQ(ReadFile(dir / "1.png"), "png");
}

}  // namespace

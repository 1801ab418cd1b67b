// Storage that fails: files that are not ours, damaged files, folders that refuse writes, a full
// disk. The calls report non-zero and nothing stored before is lost or rewritten.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "FerroldTestSupport.h"
#include "TestSupport.h"

using ferrold_test::AddPatient;
using ferrold_test::AllRecords;
using ferrold_test::CheckDatabase;
using ferrold_test::ExpectTablesFail;
using ferrold_test::InsertingChild;
using ferrold_test::IntegrityCheck;
using ferrold_test::RunInChild;
using ferrold_test::SearchFrom;
using testing_support::ReadFile;
using testing_support::TestSettings;
using testing_support::WriteFile;
namespace fs = std::filesystem;

namespace {

// A settings file whose database lies in a folder of its own, "data".
class StorageTest : public ::testing::Test {
 public:
  // Makes the "data" folder, then points DATABASE at "data/practice.db", so each test starts with
  // an empty folder that holds only the database's own files.
  void SetUp() override {
    fs::create_directory(Folder());
    m_settings.Write("[MORVATH]\nDATABASE=" + Database() + "\n");
  }

  fs::path Folder() const { return m_settings.dir() / "data"; }
  // Derived from the settings folder: with the settings in "/tmp/t", this is
  // "/tmp/t/data/practice.db".
  std::string Database() const { return (Folder() / "practice.db").string(); }

  // Stores patients through the tables and returns their registration numbers.
  std::vector<std::string> StorePatients(int count) {
    // A failed Open is recorded as a test failure, but the loop still runs, so the returned vector
    // may hold empty numbers.
    CPatientDB patients;
    EXPECT_EQ(patients.Open(BtrNormal, 1), 0);
    std::vector<std::string> stored;
    for (int i = 0; i < count; ++i)
      stored.push_back(AddPatient(patients, "ID" + std::to_string(i)));
    return stored;
  }

  std::vector<std::string> StoredNumbers() {
    CPatientDB patients;
    EXPECT_EQ(patients.Open(BtrNormal, 1), 0);
    // Key 0 searched from the empty key yields every stored registration number, which the tests
    // compare with what StorePatients returned.
    return SearchFrom(patients, 0, "");
  }

  // Names of the files in the database's folder, each with its size and a hash of its bytes.
  std::map<std::string, std::string> FolderContents() const {
    // Size and hash together let map equality catch changed bytes, and the map's keys catch any
    // file added beside the database or taken away.
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(Folder())) {
      const std::string bytes = ReadFile(entry.path());
      contents[entry.path().filename().string()] = std::to_string(bytes.size()) + " bytes, hash " +
                                                   std::to_string(std::hash<std::string>()(bytes));
    }
    return contents;
  }

  TestSettings m_settings;
};

// Works on the file directly through SQLite, not through the tables; sqlite3_open creates the file
// if it is absent. A failed ASSERT returns from Exec only, not from the calling test.
void Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// The bounds check keeps the replacement inside the file: an offset of 0 and a count of 16
// overwrite the 16-byte header string of the SQLite file format.
void Overwrite(const std::string& path, std::size_t offset, std::size_t count, char byte) {
  std::string bytes = ReadFile(path);
  ASSERT_LE(offset + count, bytes.size());
  bytes.replace(offset, count, count, byte);
  WriteFile(path, bytes);
}

TEST_F(StorageTest, AFileThatIsNotADatabaseOfOursIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(StorageTest&)> make;
  } const cases[] = {
      {"a text file", [](StorageTest& t) { WriteFile(t.Database(), "patients.csv\n1,2,3\n"); }},
      {"an empty file", [](StorageTest& t) { WriteFile(t.Database(), ""); }},
      {"another program's database",
       [](StorageTest& t) {
         Exec(t.Database(), "CREATE TABLE patient (x); INSERT INTO patient VALUES (1)");
       }},
      {"an empty SQLite database",
       [](StorageTest& t) { Exec(t.Database(), "PRAGMA user_version = 3; VACUUM"); }},
      {"ours with its header damaged",
       [](StorageTest& t) {
         t.StorePatients(2);
         Overwrite(t.Database(), 0, 16, 'x');
       }},
      {"ours, of a newer schema",
       [](StorageTest& t) {
         t.StorePatients(2);
         Exec(t.Database(), "PRAGMA user_version = 99");
       }},
  };
  // The folder is emptied and made again for each case, so no file from an earlier case is taken
  // into its snapshot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Folder());
    fs::create_directory(Folder());
    c.make(*this);
    auto before = FolderContents();
    ExpectTablesFail();
    EXPECT_EQ(FolderContents(), before);  // not a byte changed, no journal left beside it
  }
}

// With 4096-byte pages, a 12288-byte file has bytes 4096 to 12287 set to 'Z', while page 1 still
// names the tables.
TEST_F(StorageTest, DamagedPagesAreReportedNotRepaired) {
  StorePatients(20);
  // Every page but the first (which names the tables) overwritten.
  const std::size_t size = fs::file_size(Database());
  Overwrite(Database(), 4096, size - 4096, 'Z');
  const std::string damaged = ReadFile(Database());
  CPatientDB patients;
  patients.Open(BtrNormal, 1);
  // A zeroed key buffer is the empty ID, so GetGREQ on key 3 has to read from the first record and
  // meets the damaged pages.
  char key[21] = {};
  patients.SetKey(3);
  patients.SetKeyBuffer(key, sizeof key);
  EXPECT_NE(patients.GetGREQ(), 0);
  EXPECT_NE(patients.IsEOF(), 0);
  std::strcpy(patients.GetRecord(), "0000000099");
  EXPECT_NE(patients.Insert(), 0);
  patients.Close();
  EXPECT_EQ(ReadFile(Database()), damaged);
}

TEST_F(StorageTest, AFolderThatCannotBeMadeFailsTheOpen) {
  // A plain file stands where a folder of the database's path must be made, so the folders
  // "file/db" cannot be created.
  WriteFile(m_settings.dir() / "file", "x");
  m_settings.Write("[MORVATH]\nDATABASE=" + (m_settings.dir() / "file" / "db" / "p.db").string() +
                   "\n");
  ExpectTablesFail();
  EXPECT_EQ(ReadFile(m_settings.dir() / "file"), "x");
}

// Hands the test's files to the unprivileged user when the tests run as root.
void GiveAway(const fs::path& root) {
  // Root is not held back by permission bits, so ownership goes to uid and gid 65534 for the modes
  // below to refuse writes; ordinary users need no change and could not chown anyway.
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
  }
}

TEST_F(StorageTest, ReadOnlyFilesAndFoldersRefuseWritesAndKeepTheirRecords) {
  const std::vector<std::string> stored = StorePatients(5);
  ASSERT_EQ(stored.size(), 5u);
  GiveAway(m_settings.dir().path());
  struct Case {
    const char* what;
    fs::perms folder;
    fs::perms file;
    bool fileThere;
  } const cases[] = {
      {"read-only folder", fs::perms(0555), fs::perms(0644), true},
      {"read-only file", fs::perms(0755), fs::perms(0444), true},
      {"both read-only", fs::perms(0555), fs::perms(0444), true},
      {"no database, read-only folder", fs::perms(0555), fs::perms(0644), false},
  };
  const std::string dbPath = Database();
  const std::string saved = ReadFile(dbPath);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fileThere) fs::rename(dbPath, dbPath + ".away");
    fs::permissions(dbPath + (c.fileThere ? "" : ".away"), c.file);
    fs::permissions(Folder(), c.folder);
    // Each non-zero code names the first call that succeeded where it should have failed: 4 an
    // open with no file, 5 a search with wrong results, 1 and 2 an insert, 3 a photo number.
    int result = RunInChild(
        [&] {
          CPatientDB patients;
          // Reading may work where the file can be read; it finds what is there.
          if (patients.Open(BtrNormal, 1) == 0) {
            if (!c.fileThere) return 4;
            if (SearchFrom(patients, 0, "") != stored) return 5;
          }
          if (!AddPatient(patients, "NEW").empty()) return 1;
          patients.ClearRecord();
          std::strcpy(patients.GetRecord(), "0000000100");
          if (patients.Insert() == 0) return 2;
          CPhotoDB photos;
          photos.Open(BtrNormal, 1);
          if (photos.GetNextPhotoNo("0000000001") >= 0) return 3;
          return 0;
        },
        true);
    EXPECT_EQ(result, 0);
    // Write permission on the folder comes back first, or renaming the database into place would
    // fail.
    fs::permissions(Folder(), fs::perms(0755));
    if (!c.fileThere) {
      EXPECT_FALSE(fs::exists(dbPath));
      fs::rename(dbPath + ".away", dbPath);
    }
    fs::permissions(dbPath, fs::perms(0644));
    EXPECT_EQ(StoredNumbers(), stored);
    EXPECT_EQ(IntegrityCheck(dbPath), "ok");
  }
}

TEST_F(StorageTest, AFullDiskFailsTheInsertAndKeepsEverythingStored) {
  InsertingChild first(0, 3);
  ASSERT_EQ(first.Wait(), 0);
  ASSERT_EQ(first.Stored().size(), 3u);
  // Files may grow only a little beyond the database's present size.
  const rlim_t limit = fs::file_size(Database()) + 512 * 1024;
  InsertingChild filling(1, 1000, [limit] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
  });
  EXPECT_EQ(filling.Wait(), 1);  // stopped by a failed call, not done, not crashed
  EXPECT_GT(filling.Stored().size(), 0u);
  EXPECT_LT(filling.Stored().size(), 1000u);

  EXPECT_EQ(IntegrityCheck(Database()), "ok");
  std::size_t patients = 0;
  std::size_t photos = 0;
  EXPECT_EQ(CheckDatabase(&patients, &photos), "");
  std::set<std::string> present;
  for (const std::string& r : StoredNumbers()) present.insert(r);
  // Every number a child reported as stored must be found exactly once, so the failed insert lost
  // nothing committed before it.
  for (const auto* child : {&first, &filling}) {
    for (const std::string& r : child->Stored()) EXPECT_EQ(present.count(r), 1u) << r;
  }
  // With room again, the database takes new records.
  CPatientDB table;
  // This test process has no file-size limit, so an insert here should succeed again.
  ASSERT_EQ(table.Open(BtrNormal, 1), 0);
  EXPECT_NE(AddPatient(table, "AFTER"), "");
}

}  // namespace

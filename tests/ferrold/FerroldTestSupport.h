#pragma once
// Records built from a (worker, index) pair so that any stored record can be checked byte for
// byte, patients added in one call, searches collected, and child processes for the tests that
// need several processes or a process that dies.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/ferrold/Ferrold.h"

namespace ferrold_test {

// Where the tables are stored: the embedded SQLite file, or a PostgreSQL server (a private one,
// shared by the tests of this program, a fresh database for each test).
enum class Storage { kSqlite, kPostgres };
std::string StorageName(Storage storage);

// A test's own settings file whose DATABASE names a new, empty database of one storage.
class TestDatabase {
 public:
  explicit TestDatabase(Storage storage);
  Storage storage() const { return m_storage; }
  const testing_support::TestSettings& settings() const { return m_settings; }
  // Whether the database is there; when not, whether the test should be skipped (the server
  // programs are not installed) or fail (they are, and did not work), and why.
  bool Available() const { return m_strWhy.empty(); }
  bool Skip() const { return m_bSkip; }
  const std::string& Why() const { return m_strWhy; }
  // The DATABASE value: the SQLite file's path or the server's connection URI.
  const std::string& Setting() const { return m_strSetting; }
  // Rows of a query on the database, each row's columns as text joined with "|".
  std::vector<std::string> Query(const std::string& sql) const;
  // Runs statements as another tool would (as the database's owner); false, and the database's
  // message in error, when one fails.
  bool Exec(const std::string& sql, std::string* error = nullptr) const;

 private:
  Storage m_storage;
  testing_support::TestSettings m_settings;
  std::string m_strSetting;
  std::string m_strDatabase;  // the server's database name
  std::string m_strWhy;
  bool m_bSkip = false;
};

// Tests run once on each storage.
class StorageTest : public ::testing::TestWithParam<Storage> {
 protected:
  void SetUp() override;
  std::unique_ptr<TestDatabase> m_db;
};

// Names the instances of a suite run on each storage.
std::string StorageParamName(const ::testing::TestParamInfo<Storage>& info);
inline auto AllStorages() { return ::testing::Values(Storage::kSqlite, Storage::kPostgres); }

// A whole patient record: the named fields from the arguments, every other byte (including those
// after each text's NUL) a pattern of worker and index, which are also written at offset 204.
std::string PatientRecord(int worker, int index, const std::string& regNo);
// A whole photo record of that patient likewise; worker and index at offset 80.
std::string PhotoRecord(int worker, int index, const std::string& regNo, long photoNo);
// Worker and index of a record built above, or false.
bool RecordOrigin(const char* record, std::size_t offset, int* worker, int* index);

// Fills the table's record from bytes (the record's size) and inserts it.
int InsertRecord(CBaseFerrold& table, const std::string& record);
// Allocates a registration number, stores a patient with that ID, UTF-8 name and mark byte, and
// returns the number ("" when anything failed).
std::string AddPatient(CPatientDB& table, const std::string& id, const std::string& nameUtf8 = "",
                       char mark = 0);

// The registration numbers met by SetKey, SetKeyBuffer (the 21-byte zero-filled key), GetGREQ and
// GetNEXT up to the end, as the search yields them.
std::vector<std::string> SearchFrom(CBaseFerrold& table, int key, const std::string& value);

// Every record of the table in the order of key.
std::vector<std::string> AllRecords(CBaseFerrold& table, int key);

// Runs body in a child process and returns its exit code (-signal when it was killed). With
// unprivileged set, a child of root gives up root first (to uid/gid 65534), so that file
// permissions bind it as they bind a user.
int RunInChild(const std::function<int()>& body, bool unprivileged = false);

// A child process that stores patients (each with one photo) until told to stop, it fails, or
// `count` are stored, and reports the registration number of each one it stored completely on a
// pipe, after both inserts returned 0.
class InsertingChild {
 public:
  // prepare runs in the child before the first insert (e.g. to limit file sizes). With deferSync
  // both tables commit without waiting for the disk (DeferSync).
  InsertingChild(int worker, int count, const std::function<void()>& prepare = {},
                 bool deferSync = false);
  ~InsertingChild();
  // Reads reports until `atLeast` numbers have come or the child closed the pipe.
  void ReadReports(std::size_t atLeast);
  void Kill();
  // Waits for the end; the exit code: 0 stored all, 1 a call failed, -signal when killed.
  int Wait();
  const std::vector<std::string>& Stored() const { return m_stored; }

 private:
  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_pending;
  std::vector<std::string> m_stored;
};

// Checks every patient and photo record of the database: each intact byte for byte, each
// (worker, index) at most once, registration numbers distinct. Returns "" or what is wrong, and
// counts the records.
std::string CheckDatabase(std::size_t* patients, std::size_t* photos);

// Opens both tables, which must fail, checks that every call then fails, and returns what the
// user is told (the same for both tables, never empty).
std::string ExpectTablesFail();

// Rows of a query on an SQLite file, each row's columns as text joined with "|".
std::vector<std::string> SqliteQuery(const std::string& path, const std::string& sql);

// The result of PRAGMA integrity_check on the file ("ok" when sound).
std::string IntegrityCheck(const std::string& path);

}  // namespace ferrold_test

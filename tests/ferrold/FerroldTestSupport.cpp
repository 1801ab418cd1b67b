/*
 * Builds patient and photo test records that can be regenerated exactly, sets up a per-test SQLite
 * file or PostgreSQL database, and checks table contents afterwards. Each record is a byte pattern
 * keyed by worker and index, with the named fields and an origin tag written over it.
 * CheckDatabase parses that tag, rebuilds the expected record and compares it byte for byte.
 * InsertingChild forks a writer that reports each registration number on a pipe after both of its
 * inserts succeed. Tests can kill that writer midway and then verify that every stored record is
 * intact, unique and matched to its patient.
 */
#include "FerroldTestSupport.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "PostgresServer.h"
#include "platform/sys/Cp932.h"

namespace ferrold_test {
namespace {

// Offsets of the origin tag in patient and photo records; the builders write it here and
// CheckDatabase reads it back from the same place.
constexpr std::size_t kPatientOrigin = 204;
constexpr std::size_t kPhotoOrigin = 80;

// Each byte is (j*131 + worker*7 + index*13) & 0xFF, e.g. worker 1, index 0 gives 7 then 138. The
// same inputs always give the same bytes, which is what lets CheckDatabase rebuild a record.
std::string Pattern(std::size_t size, int worker, int index) {
  std::string bytes(size, '\0');
  for (std::size_t j = 0; j < size; ++j) {
    bytes[j] = static_cast<char>(
        (j * 131 + static_cast<std::size_t>(worker) * 7 + static_cast<std::size_t>(index) * 13) &
        0xFF);
  }
  return bytes;
}

// Writes text and its terminating NUL at offset.
void Put(std::string& record, std::size_t offset, const std::string& text) {
  // The replaced and inserted counts are equal, so the record keeps its length only while offset +
  // size + 1 fits inside it.
  record.replace(offset, text.size() + 1, text.c_str(), text.size() + 1);
}

// Worker 2, index 15 gives "002:000015": 10 characters plus NUL, well within the 16-byte buffer.
std::string Origin(int worker, int index) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d:%06d", worker, index);
  return text;
}

// Stops at the first NUL or after 21 bytes, whichever comes first.
std::string Text(const char* record, std::size_t offset) {
  return std::string(record + offset, strnlen(record + offset, 21));
}

}  // namespace

std::string PatientRecord(int worker, int index, const std::string& regNo) {
  std::string record = Pattern(CPatientDB::kRecordSize, worker, index);
  Put(record, CPatientDB::kRegNo, regNo);
  Put(record, CPatientDB::kName,
      sys::Utf8ToCp932("患者" + std::to_string(worker) + "-" + std::to_string(index)));
  Put(record, CPatientDB::kKana, sys::Utf8ToCp932("ｶﾝｼﾞｬ"));
  // Sex alternates with the parity of index.
  Put(record, CPatientDB::kSex, index % 2 ? "1" : "0");
  Put(record, CPatientDB::kBirth, "19700101");
  Put(record, CPatientDB::kDate2, "20240102");
  record[CPatientDB::kMark] = '\0';
  // Ids repeat every 37 records per worker, e.g. indexes 0 and 37 both give "W1-0", so id searches
  // meet duplicates.
  Put(record, CPatientDB::kId, "W" + std::to_string(worker) + "-" + std::to_string(index % 37));
  // Written last so the tag is present for RecordOrigin when the table is checked.
  Put(record, kPatientOrigin, Origin(worker, index));
  return record;
}

std::string PhotoRecord(int worker, int index, const std::string& regNo, long photoNo) {
  std::string record = Pattern(CPhotoDB::kRecordSize, worker, index);
  char number[16];
  // Zero-padded to ten digits, e.g. 42 becomes "0000000042"; CheckDatabase parses it back with
  // stol and rebuilds the identical text.
  std::snprintf(number, sizeof number, "%010ld", photoNo);
  Put(record, CPhotoDB::kRegNo, regNo);
  Put(record, CPhotoDB::kPhotoNo, number);
  Put(record, CPhotoDB::kDate, "20240102");
  Put(record, CPhotoDB::kPhotoNo2, number);
  record[CPhotoDB::kFlag] = 1;
  Put(record, kPhotoOrigin, Origin(worker, index));
  return record;
}

std::string StorageName(Storage storage) {
  return storage == Storage::kSqlite ? "Sqlite" : "Postgres";
}

// Gives googletest a readable suffix per parameter, "Sqlite" or "Postgres".
std::string StorageParamName(const ::testing::TestParamInfo<Storage>& info) {
  return StorageName(info.param);
}

// On any failure the settings file is not written and m_strWhy holds the reason. m_bSkip is set
// only when the server is not installed, so StorageTest::SetUp skips that case and otherwise
// asserts with the reason.
TestDatabase::TestDatabase(Storage storage) : m_storage(storage) {
  if (storage == Storage::kSqlite) {
    m_strSetting = (m_settings.dir() / "practice.db").string();
  } else {
    testing_support::PostgresServer& server = testing_support::PostgresServer::Shared();
    if (!server.Available()) {
      m_strWhy = "no PostgreSQL server: " + server.Why();
      m_bSkip = !server.Installed();
      return;
    }
    m_strDatabase = server.CreateDatabase();
    if (m_strDatabase.empty()) {
      m_strWhy = "cannot create a database on the private server";
      return;
    }
    m_strSetting = server.Uri(m_strDatabase);
  }
  m_settings.Write("[MORVATH]\nDATABASE=" + m_strSetting +
                   "\nIMAGE_STORE=" + (m_settings.dir() / "store").string() +
                   "\nTEMP=" + (m_settings.dir() / "qtemp").string() + "\n");
}

// SQLite rows come back as '|'-joined text from SqliteQuery; PostgreSQL rows come from the shared
// server's Query.
std::vector<std::string> TestDatabase::Query(const std::string& sql) const {
  if (m_storage == Storage::kPostgres) {
    return testing_support::PostgresServer::Shared().Query(m_strDatabase, sql);
  }
  return SqliteQuery(m_strSetting, sql);
}

// Opens with create, so a missing SQLite file is made. Returns false if either the open or the
// statement fails.
bool TestDatabase::Exec(const std::string& sql, std::string* error) const {
  if (m_storage == Storage::kPostgres) {
    return testing_support::PostgresServer::Shared().Exec(m_strDatabase, sql, error);
  }
  sqlite3* db = nullptr;
  char* message = nullptr;
  const bool ok =
      sqlite3_open_v2(m_strSetting.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) == SQLITE_OK &&
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  // sqlite3_exec's own message is preferred; when only the open failed, the message is null and
  // the handle's error text is used.
  if (!ok && error) *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_close_v2(db);
  return ok;
}

// Opens read-only, with one callback per row that joins the columns with '|' and maps SQL NULL to
// empty, e.g. (1, NULL, 'a') becomes "1||a".
std::vector<std::string> SqliteQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int n, char** values, char**) {
        std::string row;
        for (int i = 0; i < n; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
      },
      &rows, nullptr);
  sqlite3_close_v2(db);
  return rows;
}

// Expects every table operation to fail while the tables cannot open. Both tables must report the
// same OpenError, and that text is returned for the caller to inspect.
std::string ExpectTablesFail() {
  CPatientDB patients;
  CPhotoDB photos;
  EXPECT_NE(patients.Open(BtrNormal, 1), 0);
  EXPECT_NE(photos.Open(BtrNormal, 1), 0);
  EXPECT_EQ(patients.IsOpen(), 0);
  char key[21] = {};
  patients.SetKey(3);
  patients.SetKeyBuffer(key, sizeof key);
  EXPECT_NE(patients.GetGREQ(), 0);
  EXPECT_NE(patients.GetNEXT(), 0);
  EXPECT_NE(patients.IsEOF(), 0);
  // Gives Insert a non-empty record so its failure comes from the unopened table.
  std::strcpy(patients.GetRecord(), "0000000001");
  EXPECT_NE(patients.Insert(), 0);
  EXPECT_EQ(patients.GetNextPatientID(), "");
  EXPECT_EQ(photos.GetNextPhotoNo("0000000001"), -1);
  EXPECT_NE(patients.OpenError(), "");
  EXPECT_EQ(photos.OpenError(), patients.OpenError());
  return patients.OpenError();
}

void StorageTest::SetUp() {
  m_db = std::make_unique<TestDatabase>(GetParam());
  if (m_db->Skip()) GTEST_SKIP() << m_db->Why();
  ASSERT_TRUE(m_db->Available()) << m_db->Why();
}

// True only when both numbers of the "www:iiiiii" tag parse.
bool RecordOrigin(const char* record, std::size_t offset, int* worker, int* index) {
  return std::sscanf(record + offset, "%3d:%6d", worker, index) == 2;
}

// A record of the wrong size returns -1 without touching the table buffer; otherwise this returns
// Insert's result.
int InsertRecord(CBaseFerrold& table, const std::string& record) {
  if (record.size() != table.RecordSize()) return -1;
  std::memcpy(table.GetRecord(), record.data(), record.size());
  return table.Insert();
}

// Returns the new registration number, or empty if numbering or Insert fails. Id and CP932 name
// are cut at 20 and 40 bytes and copied without their NUL.
std::string AddPatient(CPatientDB& table, const std::string& id, const std::string& nameUtf8,
                       char mark) {
  std::string regNo = table.GetNextPatientID();
  if (regNo.empty()) return regNo;
  table.ClearRecord();
  char* record = table.GetRecord();
  std::memcpy(record + CPatientDB::kRegNo, regNo.c_str(), regNo.size());
  std::memcpy(record + CPatientDB::kId, id.data(), std::min<std::size_t>(id.size(), 20));
  std::string name = sys::Utf8ToCp932(nameUtf8);
  std::memcpy(record + CPatientDB::kName, name.data(), std::min<std::size_t>(name.size(), 40));
  record[CPatientDB::kMark] = mark;
  return table.Insert() == 0 ? regNo : std::string();
}

// The key buffer is 21 zeroed bytes with value cut to fit. Walks GetGREQ then GetNEXT while they
// return 0, collecting the text at offset 0 of each record, and checks IsEOF stays clear during
// the walk and is set after.
std::vector<std::string> SearchFrom(CBaseFerrold& table, int key, const std::string& value) {
  char buffer[21] = {};
  std::memcpy(buffer, value.data(), std::min(value.size(), sizeof buffer));
  std::vector<std::string> found;
  table.SetKey(key);
  table.SetKeyBuffer(buffer, sizeof buffer);
  for (int r = table.GetGREQ(); r == 0; r = table.GetNEXT()) {
    EXPECT_EQ(table.IsEOF(), 0);
    found.push_back(Text(table.GetRecord(), 0));
  }
  EXPECT_NE(table.IsEOF(), 0);
  return found;
}

// Copies each record whole, RecordSize bytes, from GetGREQ with a zeroed key through GetNEXT until
// a call returns nonzero.
std::vector<std::string> AllRecords(CBaseFerrold& table, int key) {
  std::vector<std::string> records;
  char empty[21] = {};
  table.SetKey(key);
  table.SetKeyBuffer(empty, sizeof empty);
  for (int r = table.GetGREQ(); r == 0; r = table.GetNEXT()) {
    records.emplace_back(table.GetRecord(), table.RecordSize());
  }
  return records;
}

// Flushing first keeps buffered stdio output from being written again by the child. _exit skips
// the parent's exit handlers and destructors in the child.
int RunInChild(const std::function<int()>& body, bool unprivileged) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0) {
      // setgid has to come before setuid, since once the uid is dropped the process can no longer
      // change its gid; any failure exits with 99.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(99);
      }
    }
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
  // Returns the exit code, minus the signal number if killed, or -1000 if fork or waitpid failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

InsertingChild::InsertingChild(int worker, int count, const std::function<void()>& prepare,
                               bool deferSync) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::fflush(nullptr);
  // The child exits 1 on any database failure and 2 if the pipe write fails. A number is reported
  // only after both its patient and photo inserts returned 0.
  m_pid = ::fork();
  if (m_pid == 0) {
    ::close(fds[0]);
    if (prepare) prepare();
    CPatientDB patients;
    CPhotoDB photos;
    patients.Open(BtrNormal, 1);
    photos.Open(BtrNormal, 1);
    if (deferSync && (patients.DeferSync(true) != 0 || photos.DeferSync(true) != 0)) ::_exit(1);
    for (int i = 0; i < count; ++i) {
      std::string regNo = patients.GetNextPatientID();
      if (regNo.empty() || InsertRecord(patients, PatientRecord(worker, i, regNo)) != 0) {
        ::_exit(1);
      }
      long photoNo = photos.GetNextPhotoNo(regNo.c_str());
      if (photoNo < 0 || InsertRecord(photos, PhotoRecord(worker, i, regNo, photoNo)) != 0) {
        ::_exit(1);
      }
      std::string line = regNo + "\n";
      if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ::_exit(2);
      }
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The write end was closed above, so once the child exits read returns 0 instead of blocking.
  m_fd = fds[0];
}

// Kills and reaps a still-running child so it neither keeps writing nor lingers as a zombie.
InsertingChild::~InsertingChild() {
  if (m_pid > 0) {
    Kill();
    Wait();
  }
  if (m_fd >= 0) ::close(m_fd);
}

// Reads until atLeast complete lines are stored or the pipe ends or fails, retrying on EINTR. A
// partial line waits in m_pending, e.g. "0000000001\n00000" stores one number and keeps "00000".
void InsertingChild::ReadReports(std::size_t atLeast) {
  char buffer[4096];
  while (m_fd >= 0 && m_stored.size() < atLeast) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    m_pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
      m_stored.push_back(m_pending.substr(0, end));
      m_pending.erase(0, end + 1);
    }
  }
}

// Only sends the signal; Wait must still reap the child.
void InsertingChild::Kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

// m_pid is cleared before waiting, so a second Wait or the destructor does not wait on the same
// child again.
int InsertingChild::Wait() {
  if (m_pid <= 0) return -1000;
  int status = 0;
  pid_t pid = m_pid;
  m_pid = -1;
  if (::waitpid(pid, &status, 0) != pid) return -1000;
  // The child has ended and its write end is closed, so this drains to end of file rather than
  // blocking.
  ReadReports(static_cast<std::size_t>(-1));  // whatever it wrote before it ended
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Returns "" with both counts set, or the first problem found; counts are not written on an early
// return. Each photo must have a matching regNo, the same origin as its patient, and a unique
// regNo and photo number pair.
std::string CheckDatabase(std::size_t* patients, std::size_t* photos) {
  CPatientDB patientTable;
  CPhotoDB photoTable;
  if (patientTable.Open(BtrNormal, 1) != 0 || photoTable.Open(BtrNormal, 1) != 0) {
    return "cannot open";
  }
  std::map<std::string, std::pair<int, int>> patientOrigin;
  std::set<std::pair<int, int>> seen;
  for (const std::string& record : AllRecords(patientTable, 3)) {
    int worker = 0;
    int index = 0;
    std::string regNo = Text(record.data(), CPatientDB::kRegNo);
    if (!RecordOrigin(record.data(), kPatientOrigin, &worker, &index)) return "no origin " + regNo;
    if (record != PatientRecord(worker, index, regNo)) return "patient changed " + regNo;
    if (!seen.insert({worker, index}).second) return "patient twice " + Origin(worker, index);
    if (!patientOrigin.emplace(regNo, std::make_pair(worker, index)).second) {
      return "registration number twice " + regNo;
    }
  }
  *patients = patientOrigin.size();
  std::set<std::pair<std::string, std::string>> photoKeys;
  *photos = 0;
  for (const std::string& record : AllRecords(photoTable, 0)) {
    int worker = 0;
    int index = 0;
    std::string regNo = Text(record.data(), CPhotoDB::kRegNo);
    std::string photoNo = Text(record.data(), CPhotoDB::kPhotoNo);
    if (!RecordOrigin(record.data(), kPhotoOrigin, &worker, &index)) return "no origin " + regNo;
    if (record != PhotoRecord(worker, index, regNo, std::stol(photoNo))) {
      return "photo changed " + regNo;
    }
    auto owner = patientOrigin.find(regNo);
    if (owner == patientOrigin.end() || owner->second != std::make_pair(worker, index)) {
      return "photo of no patient " + regNo;
    }
    if (!photoKeys.insert({regNo, photoNo}).second) return "photo twice " + regNo;
    ++*photos;
  }
  return "";
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &result, nullptr);
  } else {
    result = "cannot open";
  }
  sqlite3_close_v2(db);
  return result;
}

}  // namespace ferrold_test

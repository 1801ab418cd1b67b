// The connections a program keeps to its server: tables opened one after another share one,
// tables open at once never do, a server that restarts or hangs is told from a missing record,
// and nothing of a failed write stays held. Each test has a server of its own, which it stops,
// restarts or freezes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FerroldTestSupport.h"
#include "PostgresServer.h"
#include "TestSupport.h"

using ferrold_test::AddPatient;
using ferrold_test::SearchFrom;
using testing_support::PostgresServer;
using testing_support::TestSettings;

namespace {

class FerroldConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Available()) {
      if (!m_server.Installed()) GTEST_SKIP() << m_server.Why();
      FAIL() << m_server.Why();
    }
    m_strDatabase = m_server.CreateDatabase();
    ASSERT_NE(m_strDatabase, "");
    UseDatabase(m_server.Uri(m_strDatabase) + "&connect_timeout=2");
  }

  void UseDatabase(const std::string& setting) {
    m_settings.Write("[MORVATH]\nDATABASE=" + setting + "\n");
  }

  // The server processes serving the database, other than the one asking.
  std::vector<std::string> Backends() {
    return m_server.Query(m_strDatabase,
                          "SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                          "AND pid <> pg_backend_pid() ORDER BY pid");
  }

  // Looks the ID up as the dialog's row match does: the result of GetGREQ (and the ID found).
  static int LookUp(CPatientDB& table, const std::string& id, std::string* found = nullptr) {
    table.SetKey(3);
    char key[CPatientDB::kIdWidth] = {};
    id.copy(key, sizeof key - 1);
    table.SetKeyBuffer(key, sizeof key);
    const int result = table.GetGREQ();
    if (found) *found = result == 0 ? table.GetRecord() + CPatientDB::kId : "";
    return result;
  }

  PostgresServer m_server;
  TestSettings m_settings;
  std::string m_strDatabase;
};

TEST_F(FerroldConnection, TablesOpenedOneAfterAnotherShareOneConnection) {
  std::vector<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
    ASSERT_NE(AddPatient(patients, "P" + std::to_string(i)), "");
    patients.Close();
    CPhotoDB photos;
    ASSERT_EQ(photos.Open(BtrNormal, 1), 0) << photos.OpenError();
    EXPECT_GT(photos.GetNextPhotoNo("0000000001"), 0);
    photos.Close();
    const std::vector<std::string> backends = Backends();
    ASSERT_EQ(backends.size(), 1u);
    if (seen.empty()) seen = backends;
    EXPECT_EQ(backends, seen);  // the same server process all along
  }
  // Tables open at the same time each have their own; closed, they stay for the next ones.
  {
    CPatientDB first, second;
    ASSERT_EQ(first.Open(BtrNormal, 1), 0);
    ASSERT_EQ(second.Open(BtrNormal, 1), 0);
    EXPECT_EQ(Backends().size(), 2u);
  }
  EXPECT_EQ(Backends().size(), 2u);
}

// Two threads opening, using and closing tables at once, as the import's two threads and a
// look-up do: each call sees its own table's results, every record arrives once.
TEST_F(FerroldConnection, TablesOnThreadsAtOnceNeverShareAConnection) {
  constexpr int kPerThread = 40;
  std::atomic<int> failures{0};
  const auto work = [&](int worker) {
    for (int i = 0; i < kPerThread; ++i) {
      CPatientDB patients;
      const std::string id = "W" + std::to_string(worker) + "-" + std::to_string(i);
      std::string found;
      if (patients.Open(BtrNormal, 1) != 0 || AddPatient(patients, id).empty() ||
          LookUp(patients, id, &found) != 0 || found != id) {
        ++failures;
      }
    }
  };
  std::thread one(work, 1), two(work, 2);
  work(3);
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(m_server.Query(m_strDatabase, "SELECT count(*), count(DISTINCT id) FROM patient"),
            std::vector<std::string>{"120|120"});
  EXPECT_LE(Backends().size(), 3u);
}

// A write that failed half-way and a write left open at Close leave no transaction and no lock
// on the connection the next table takes over.
TEST_F(FerroldConnection, NothingOfAFailedWriteIsHeld) {
  std::string regNo;
  {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    regNo = AddPatient(patients, "P001");
    ASSERT_NE(regNo, "");
    ASSERT_EQ(patients.BeginWrite("P001"), 0);
    EXPECT_EQ(SearchFrom(patients, 3, "P001").size(), 1u);  // the locks are taken
    // The same registration number again: refused by the server, the transaction failed there.
    EXPECT_EQ(ferrold_test::InsertRecord(patients, ferrold_test::PatientRecord(1, 1, regNo)),
              kFerroldDuplicate);
  }  // closed inside the write
  {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    ASSERT_EQ(patients.BeginWrite(), 0);
    EXPECT_EQ(SearchFrom(patients, 3, "P001").size(), 1u);
  }  // closed inside a write that holds the whole database's lock
  EXPECT_EQ(
      m_server.Query(m_strDatabase, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"),
      std::vector<std::string>{"0"});
  EXPECT_EQ(m_server.Query(m_strDatabase,
                           "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND state LIKE 'idle in transaction%'"),
            std::vector<std::string>{"0"});
  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  EXPECT_EQ(Backends().size(), 1u);  // the kept connection serves again
  EXPECT_NE(AddPatient(patients, "P002"), "");
}

// While the server is down a look-up says so instead of "no such patient"; when it is back the
// next Open connects anew, for a table that was open all along too.
TEST_F(FerroldConnection, AServerRestartIsToldFromAMissingPatientAndOutlived) {
  {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    ASSERT_NE(AddPatient(patients, "P001"), "");
    EXPECT_EQ(LookUp(patients, "P404"), kFerroldEndOfFile);  // no such patient
    EXPECT_FALSE(patients.IsUnreachable());
  }  // its connection is kept
  CPatientDB kept;
  ASSERT_EQ(kept.Open(BtrNormal, 1), 0);
  ASSERT_TRUE(m_server.Shutdown()) << m_server.Why();

  EXPECT_NE(LookUp(kept, "P001"), 0);
  EXPECT_TRUE(kept.IsUnreachable());
  for (int attempt = 0; attempt < 2; ++attempt) {  // the kept connection, then a new one
    CPatientDB patients;
    EXPECT_NE(patients.Open(BtrNormal, 1), 0);
    EXPECT_TRUE(patients.IsUnreachable());
    EXPECT_NE(patients.OpenError().find("に接続できません。"), std::string::npos)
        << patients.OpenError();
  }

  ASSERT_TRUE(m_server.StartAgain()) << m_server.Why();
  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
  EXPECT_FALSE(patients.IsUnreachable());
  std::string found;
  EXPECT_EQ(LookUp(patients, "P001", &found), 0);
  EXPECT_EQ(found, "P001");
  kept.Close();
  ASSERT_EQ(kept.Open(BtrNormal, 1), 0) << kept.OpenError();
  EXPECT_FALSE(kept.IsUnreachable());
  EXPECT_EQ(LookUp(kept, "P001"), 0);
}

// A server that hangs (it takes connections, answers nothing) is given up on after the setting's
// connect_timeout, on the connection kept and on a new one alike, and said to be unreachable.
TEST_F(FerroldConnection, AHungServerIsUnreachableAfterTheConnectTimeout) {
  {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    ASSERT_NE(AddPatient(patients, "P001"), "");
  }  // its connection is kept
  ASSERT_TRUE(m_server.Freeze()) << m_server.Why();
  for (int attempt = 0; attempt < 2; ++attempt) {  // the kept connection, then a new one
    SCOPED_TRACE(attempt);
    CPatientDB patients;
    EXPECT_NE(patients.Open(BtrNormal, 1), 0);
    EXPECT_TRUE(patients.IsUnreachable());
    EXPECT_NE(patients.OpenError().find("timeout expired"), std::string::npos)
        << patients.OpenError();
  }
  ASSERT_TRUE(m_server.Thaw()) << m_server.Why();
  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
  EXPECT_FALSE(patients.IsUnreachable());
  EXPECT_EQ(LookUp(patients, "P001"), 0);
}

// A database the role may not create tables in is reported with the server's own reason, not as
// a server that is not running; the first open of a new database costs the server's log no error.
TEST_F(FerroldConnection, TheServersOwnReasonIsShown) {
  ASSERT_TRUE(m_server.Exec("postgres", "CREATE ROLE receptionist LOGIN"));
  UseDatabase("postgresql:///" + m_strDatabase + "?host=" + m_server.SocketFolder() +
              "&user=receptionist");
  const std::string message = ferrold_test::ExpectTablesFail();
  EXPECT_NE(message.find("permission denied for schema public"), std::string::npos) << message;
  EXPECT_EQ(message.find("に接続できません"), std::string::npos) << message;
  CPatientDB refused;
  EXPECT_NE(refused.Open(BtrNormal, 1), 0);
  EXPECT_FALSE(refused.IsUnreachable());

  UseDatabase(m_server.Uri(m_strDatabase));
  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
  const std::string log =
      testing_support::ReadFile(std::filesystem::path(m_server.SocketFolder()) / "server.log");
  EXPECT_EQ(log.find("relation \"ferrold_schema\" does not exist"), std::string::npos) << log;
  EXPECT_NE(log.find("permission denied for schema public"), std::string::npos) << log;
}

// A database of a file is never "unreachable", whatever went wrong with it.
TEST(FerroldFileConnection, AFileIsNeverUnreachable) {
  TestSettings settings;
  const auto file = settings.dir() / "not-a-database";
  testing_support::WriteFile(file, "somebody else's file");
  settings.Write("[MORVATH]\nDATABASE=" + file.string() + "\n");
  CPatientDB patients;
  EXPECT_NE(patients.Open(BtrNormal, 1), 0);
  EXPECT_FALSE(patients.IsUnreachable());
}

}  // namespace

// The tables on a PostgreSQL server shared by several workstations: how the connection is chosen
// and refused, what the user is told, databases that are not ours, and workstations opening a new
// database at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "FerroldTestSupport.h"
#include "PostgresServer.h"
#include "TestSupport.h"

using ferrold_test::AddPatient;
using ferrold_test::ExpectTablesFail;
using ferrold_test::RunInChild;
using ferrold_test::SearchFrom;
using ferrold_test::Storage;
using ferrold_test::TestDatabase;
using testing_support::PostgresServer;
using testing_support::ScopedEnv;
using testing_support::TestSettings;
using testing_support::WriteFile;

namespace {

// The test server over the network: a relay on a loopback port that passes each connection on to
// the server's socket, as a router would, until the relay goes.
class NetworkRelay {
 public:
  explicit NetworkRelay(const std::string& socketPath) : m_strSocket(socketPath) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(m_listener, 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(m_stop, O_CLOEXEC) != 0) {
      return;
    }
    m_nPort = ntohs(address.sin_port);
    m_thread = std::thread([this] { Relay(); });
  }
  ~NetworkRelay() {
    if (m_thread.joinable()) {
      ::close(m_stop[1]);
      m_thread.join();
      ::close(m_stop[0]);
    }
    if (m_listener >= 0) ::close(m_listener);
  }
  NetworkRelay(const NetworkRelay&) = delete;
  NetworkRelay& operator=(const NetworkRelay&) = delete;

  int Port() const { return m_nPort; }

 private:
  void Relay() {
    std::map<int, int> peers;  // each end of a relayed connection to its other end
    for (;;) {
      std::vector<pollfd> waits{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
      for (const auto& [fd, other] : peers) waits.push_back({fd, POLLIN, 0});
      if (::poll(waits.data(), waits.size(), -1) < 0) continue;
      if (waits[0].revents) break;
      if (waits[1].revents & POLLIN) Accept(peers);
      for (std::size_t i = 2; i < waits.size(); ++i) {
        if (!waits[i].revents || !peers.count(waits[i].fd)) continue;
        char buffer[16384];
        const ssize_t got = ::read(waits[i].fd, buffer, sizeof buffer);
        const int other = peers[waits[i].fd];
        if (got <= 0 || ::write(other, buffer, static_cast<std::size_t>(got)) != got) {
          peers.erase(waits[i].fd);
          peers.erase(other);
          ::close(waits[i].fd);
          ::close(other);
        }
      }
    }
    for (const auto& [fd, other] : peers) ::close(fd);
  }

  void Accept(std::map<int, int>& peers) {
    const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_strSocket.c_str(), sizeof address.sun_path - 1);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    peers[client] = server;
    peers[server] = client;
  }

  std::string m_strSocket;
  int m_listener = -1;
  int m_stop[2] = {-1, -1};
  int m_nPort = 0;
  std::thread m_thread;
};

// This process's TCP connections to a port of the loopback.
std::set<int> ConnectionsTo(int port) {
  std::set<int> found;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      found.insert(fd);
    }
  }
  return found;
}

int SocketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

class FerroldServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Available()) {
      if (!m_server.Installed()) GTEST_SKIP() << m_server.Why();
      FAIL() << m_server.Why();
    }
  }

  void UseDatabase(const std::string& setting) {
    m_settings.Write("[MORVATH]\nDATABASE=" + setting + "\n");
  }

  // Whichever comes first: done is set, or something waits for a lock on the server (an
  // advisory lock not yet granted there). Whether it was the lock.
  bool WaitedForALock(const std::string& database, const std::atomic<bool>& done) {
    while (!done) {
      if (m_server.Query(database,
                         "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' "
                         "AND NOT granted") != std::vector<std::string>{"0"}) {
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  PostgresServer& m_server = PostgresServer::Shared();
  TestSettings m_settings;
};

TEST_F(FerroldServer, AConnectionTextHoldingAPasswordIsRefusedAndThePasswordNeverShown) {
  const std::string database = m_server.CreateDatabase();
  ASSERT_NE(database, "");
  const std::string host = m_server.SocketFolder();
  // The server would let every one of them in (it trusts the socket): they are refused before.
  const std::string uris[] = {
      "postgresql://postgres:s3cret-pw@/" + database + "?host=" + host,
      "postgres://postgres:s3cret-pw@/" + database + "?host=" + host,
      "postgresql:///" + database + "?host=" + host + "&user=postgres&password=s3cret-pw",
  };
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    UseDatabase(uri);
    const std::string message = ExpectTablesFail();
    EXPECT_NE(message.find("パスワード"), std::string::npos) << message;
    EXPECT_NE(message.find("~/.pgpass"), std::string::npos) << message;
    EXPECT_NE(message.find("PGPASSFILE"), std::string::npos) << message;
    EXPECT_NE(message.find(host + "/" + database), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
  // Nothing was created in the database.
  EXPECT_EQ(m_server.Query(database, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            std::vector<std::string>{"0"});
}

// Connection texts libpq cannot read still hold passwords: masked in every message, refused before
// anything is sent. The scheme is read in any case: a URI in capitals names the server too.
TEST_F(FerroldServer, ConnectionTextsAreReadInAnyCaseAndTheirPasswordsNeverShown) {
  const std::string database = m_server.CreateDatabase();
  ASSERT_NE(database, "");
  const std::string host = m_server.SocketFolder();
  struct Refused {
    std::string uri;
    std::string shown;  // the setting as the message names it
  } const refused[] = {
      {"postgres://root:secret-pw@[::1/x", "postgres://root:****@[::1/x"},
      {"postgresql://[::1/x?pass%77ord=secret-pw&user=root", "?pass%77ord=****&user=root"},
      {"POSTGRES://root:secret-pw@/" + database + "?host=" + host, host + "/" + database},
      {"PostgreSQL:///" + database + "?host=" + host + "&password=secret-pw",
       host + "/" + database},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.uri);
    UseDatabase(c.uri);
    const std::string message = ExpectTablesFail();
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_NE(message.find("~/.pgpass"), std::string::npos) << message;
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
  }
  EXPECT_EQ(m_server.Query(database, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
            std::vector<std::string>{"0"});

  const std::string accepted[] = {
      "POSTGRESQL:///" + database + "?host=" + host + "&user=postgres",
      "Postgres:///" + database + "?host=" + host + "&user=postgres",
  };
  for (const std::string& uri : accepted) {
    SCOPED_TRACE(uri);
    UseDatabase(uri);
    EXPECT_TRUE(CBaseFerrold::OnServer());
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
    EXPECT_NE(AddPatient(patients, "A"), "");
  }
  EXPECT_EQ(m_server.Query(database, "SELECT count(*) FROM patient"),
            std::vector<std::string>{"2"});
  for (const char* folder : {"POSTGRESQL:", "Postgres:"}) {
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }
}

// libpq ignores a password file others may read and says so only on the standard error: the
// program's message says it too, naming the file, instead of only "no password supplied".
TEST_F(FerroldServer, APasswordFileOthersMayReadIsNamed) {
  ASSERT_TRUE(m_server.Exec("postgres", "CREATE ROLE nurse LOGIN PASSWORD 'pw-of-nurse'"));
  const std::string database = m_server.CreateDatabase("nurse");
  ASSERT_NE(database, "");
  ASSERT_TRUE(m_server.RequirePassword("nurse"));
  const auto passFile = m_settings.dir() / "pgpass";
  WriteFile(passFile, "*:*:" + database + ":nurse:pw-of-nurse\n");
  ScopedEnv pass("PGPASSFILE", passFile.string());
  UseDatabase("postgresql:///" + database + "?host=" + m_server.SocketFolder() + "&user=nurse");
  struct Case {
    mode_t mode;
    bool opens;
  } const cases[] = {{0644, false}, {0640, false}, {0600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(passFile.c_str(), c.mode), 0);
    CPatientDB patients;
    EXPECT_EQ(patients.Open(BtrNormal, 1) == 0, c.opens) << patients.OpenError();
    const std::string& message = patients.OpenError();
    EXPECT_EQ(message.find("パスワードファイル " + passFile.string()) != std::string::npos,
              !c.opens)
        << message;
    EXPECT_EQ(message.find("chmod 600") != std::string::npos, !c.opens) << message;
  }
}

TEST_F(FerroldServer, AServerThatDoesNotAnswerIsNamedInTheMessage) {
  struct Case {
    std::string uri;
    std::string named;
  } const cases[] = {
      {"postgresql:///practice?host=/nonexistent/morvath-socket", "/nonexistent/morvath-socket"},
      {"postgresql://127.0.0.1:1/practice?connect_timeout=10", "127.0.0.1:1/practice"},
      {"postgres://clerk@127.0.0.1:1/practice", "127.0.0.1:1/practice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    UseDatabase(c.uri);
    const std::string message = ExpectTablesFail();
    EXPECT_NE(message.find("データベースサーバー " + c.named), std::string::npos) << message;
    EXPECT_NE(message.find("に接続できません。"), std::string::npos) << message;
  }
  // Anything that is not a connection URI stays an SQLite file, even when named like a server.
  const std::string file = (m_settings.dir() / "postgresql:" / "practice.db").string();
  UseDatabase(file);
  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
  EXPECT_EQ(patients.OpenError(), "");
  EXPECT_NE(AddPatient(patients, "A"), "");
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A server that takes the connection and then never answers (hung, or half there) is given up on
// after the setting's connect_timeout, or after a time of the program's own when it sets none,
// and named; a workstation does not hang on it.
TEST_F(FerroldServer, AServerThatNeverAnswersIsGivenUpOn) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the system takes connections; nobody answers them
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/practice";
  for (const std::string& uri :
       {"postgresql://" + server + "?connect_timeout=2", "postgresql://" + server}) {
    SCOPED_TRACE(uri);
    UseDatabase(uri);
    CPatientDB patients;
    EXPECT_NE(patients.Open(BtrNormal, 1), 0);
    const std::string& message = patients.OpenError();
    EXPECT_NE(message.find("データベースサーバー " + server), std::string::npos) << message;
    EXPECT_NE(message.find("に接続できません。"), std::string::npos) << message;
    EXPECT_NE(message.find("timeout expired"), std::string::npos) << message;
  }
  ::close(listener);
}

// A server across the network that goes silent without ending the connection (switched off, its
// cable pulled) is given up on within a minute, not after TCP's two hours; what the setting says
// about it holds.
TEST_F(FerroldServer, ASilentServerAcrossTheNetworkIsGivenUpOnSoon) {
  const std::string database = m_server.CreateDatabase();
  ASSERT_NE(database, "");
  NetworkRelay relay(m_server.SocketFolder() + "/.s.PGSQL.5432");
  ASSERT_GT(relay.Port(), 0);
  const std::string uri = "postgresql://127.0.0.1:" + std::to_string(relay.Port()) + "/" +
                          database + "?user=postgres&sslmode=disable";
  // A table opened on a setting, and its connection's socket (-1 when none was found): the one
  // made for it (the connections of the settings before stay, kept for later tables).
  struct Opened {
    CPatientDB table;
    int fd = -1;
  };
  const auto open = [&](const std::string& setting) {
    UseDatabase(setting);
    const std::set<int> before = ConnectionsTo(relay.Port());
    auto opened = std::make_unique<Opened>();
    EXPECT_EQ(opened->table.Open(BtrNormal, 1), 0) << opened->table.OpenError();
    for (const int fd : ConnectionsTo(relay.Port())) {
      if (!before.count(fd)) opened->fd = fd;
    }
    return opened;
  };
  {
    const auto opened = open(uri);
    const int fd = opened->fd;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SocketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = SocketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval = SocketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    const int probes = SocketOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    ASSERT_GT(idle, 0);
    ASSERT_GT(interval, 0);
    ASSERT_GT(probes, 0);
    EXPECT_LE(idle + interval * probes, 60);
    const int unacknowledged = SocketOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_GT(unacknowledged, 0);
    EXPECT_LE(unacknowledged, 60000);
    EXPECT_NE(AddPatient(opened->table, "P001"), "");  // the connection works as any other
  }
  {
    const auto opened = open(uri + "&keepalives_idle=120&tcp_user_timeout=90000");
    ASSERT_GE(opened->fd, 0);
    EXPECT_EQ(SocketOption(opened->fd, IPPROTO_TCP, TCP_KEEPIDLE), 120);
    EXPECT_EQ(SocketOption(opened->fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 90000);
  }
  {
    const auto opened = open(uri + "&keepalives=0");
    ASSERT_GE(opened->fd, 0);
    EXPECT_EQ(SocketOption(opened->fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(SocketOption(opened->fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
  }
  {
    const auto serviceFile = m_settings.dir() / "pg_service.conf";
    WriteFile(serviceFile, "[practice]\nhost=127.0.0.1\nport=" + std::to_string(relay.Port()) +
                               "\ndbname=" + database +
                               "\nuser=postgres\nsslmode=disable\nkeepalives_idle=45\n");
    ScopedEnv service("PGSERVICEFILE", serviceFile.string());
    const auto opened = open("postgresql://?service=practice");
    ASSERT_GE(opened->fd, 0);
    EXPECT_EQ(SocketOption(opened->fd, IPPROTO_TCP, TCP_KEEPIDLE), 45);
    EXPECT_GT(SocketOption(opened->fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
  }
}

TEST_F(FerroldServer, ADatabaseThatIsNotOursIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::function<void(PostgresServer&, const std::string&)> make;
    const char* told;
  } const cases[] = {
      {"another program's patient table",
       [](PostgresServer& s, const std::string& db) {
         ASSERT_TRUE(s.Exec(db, "CREATE TABLE patient (x int); INSERT INTO patient VALUES (1)"));
       },
       "このシステムのものではない"},
      {"an unrelated view",
       [](PostgresServer& s, const std::string& db) {
         ASSERT_TRUE(s.Exec(db, "CREATE VIEW numbers AS SELECT 1 AS n"));
       },
       "このシステムのものではない"},
      {"a schema table of another application",
       [](PostgresServer& s, const std::string& db) {
         ASSERT_TRUE(s.Exec(db,
                            "CREATE TABLE ferrold_schema (application_id integer, version "
                            "integer); INSERT INTO ferrold_schema VALUES (7, 1)"));
       },
       "このシステムのものではない"},
      {"ours, of a newer schema",
       [](PostgresServer& s, const std::string& db) {
         ASSERT_TRUE(s.Exec(db, "UPDATE ferrold_schema SET version = 99"));
       },
       "新しい版"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string database = m_server.CreateDatabase();
    ASSERT_NE(database, "");
    UseDatabase(m_server.Uri(database));
    if (std::string(c.what).find("ours") == 0) {
      CPatientDB patients;
      ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
      ASSERT_NE(AddPatient(patients, "A"), "");
    }
    c.make(m_server, database);
    // Every table, view and row as it was, before and after.
    auto dump = [&] {
      std::vector<std::string> rows;
      for (const std::string& relation : m_server.Query(
               database,
               "SELECT c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = "
               "c.relnamespace WHERE n.nspname = 'public' ORDER BY 1")) {
        rows.push_back(relation);
        const std::string name = relation.substr(0, relation.find('|'));
        if (relation.back() == 'r' || relation.back() == 'v') {
          for (const std::string& content :
               m_server.Query(database,
                              "SELECT count(*), md5(string_agg(t::text, ',' ORDER BY "
                              "t::text)) FROM " +
                                  name + " t")) {
            rows.push_back(name + ": " + content);
          }
        }
      }
      return rows;
    };
    const std::vector<std::string> before = dump();
    ASSERT_FALSE(before.empty());
    const std::string message = ExpectTablesFail();
    EXPECT_NE(message.find(c.told), std::string::npos) << message;
    EXPECT_NE(message.find(database), std::string::npos) << message;
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(FerroldServer, LibpqsOwnPasswordAndServiceFilesServe) {
  ASSERT_TRUE(m_server.Exec("postgres", "CREATE ROLE clerk LOGIN PASSWORD 'pw-of-clerk'"));
  const std::string database = m_server.CreateDatabase("clerk");
  ASSERT_NE(database, "");
  ASSERT_TRUE(m_server.RequirePassword("clerk"));
  const std::string host = m_server.SocketFolder();
  const std::string uri = "postgresql:///" + database + "?host=" + host + "&user=clerk";
  const auto passFile = m_settings.dir() / "pgpass";
  WriteFile(passFile, "*:*:" + database + ":clerk:pw-of-clerk\n");
  ASSERT_EQ(::chmod(passFile.c_str(), 0600), 0);

  // Without a password file the server refuses the clerk; the message says so.
  {
    ScopedEnv none("PGPASSFILE", (m_settings.dir() / "absent").string());
    UseDatabase(uri);
    const std::string message = ExpectTablesFail();
    EXPECT_NE(message.find("データベースサーバー " + host + "/" + database), std::string::npos)
        << message;
  }
  ScopedEnv pass("PGPASSFILE", passFile.string());
  const auto serviceFile = m_settings.dir() / "pg_service.conf";
  WriteFile(serviceFile, "[practice]\nhost=" + host + "\ndbname=" + database + "\nuser=clerk\n");
  ScopedEnv service("PGSERVICEFILE", serviceFile.string());
  for (const std::string& setting : {uri, std::string("postgresql://?service=practice")}) {
    SCOPED_TRACE(setting);
    UseDatabase(setting);
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
    EXPECT_NE(AddPatient(patients, "A"), "");
  }
  EXPECT_EQ(m_server.Query(database, "SELECT count(*) FROM patient"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(
      m_server.Query(database, "SELECT tableowner FROM pg_tables WHERE tablename = 'patient'"),
      std::vector<std::string>{"clerk"});
}

// A write under a lock name waits for a write of the same name, or one without a name, that holds
// its lock; writes of other names go on. Seen on the server: a write that has to wait shows there
// as a lock not yet granted.
TEST_F(FerroldServer, AWriteWaitsOnlyForWritesOfItsLockNameOrOfTheWholeDatabase) {
  struct Case {
    const char* held;
    const char* wanted;
    bool waits;
  };
  const Case cases[] = {
      {"P001", "P002", false},
      {"P001", "P001", true},
      {"P001", "", true},
      {"", "P002", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("held '") + c.held + "', wanted '" + c.wanted + "'");
    const std::string database = m_server.CreateDatabase();
    ASSERT_NE(database, "");
    UseDatabase(m_server.Uri(database));
    CPatientDB holder;
    CPatientDB writer;
    ASSERT_EQ(holder.Open(BtrNormal, 1), 0);
    ASSERT_EQ(writer.Open(BtrNormal, 1), 0);
    const std::string regNo = writer.GetNextPatientID();
    ASSERT_EQ(holder.BeginWrite(c.held), 0);
    EXPECT_EQ(SearchFrom(holder, 3, "P001"), std::vector<std::string>{});  // the locks are taken

    std::atomic<bool> done{false};
    std::atomic<int> stored{-1};
    std::thread write([&] {
      int result = writer.BeginWrite(c.wanted);
      if (result == 0) {
        const std::string record = ferrold_test::PatientRecord(1, 1, regNo);
        result = ferrold_test::InsertRecord(writer, record);
        result = result == 0 ? writer.CommitWrite() : result;
      }
      stored = result;
      done = true;
    });
    EXPECT_EQ(WaitedForALock(database, done), c.waits);
    EXPECT_EQ(done.load(), !c.waits);  // still waiting while the lock is held
    EXPECT_EQ(holder.CommitWrite(), 0);
    write.join();
    EXPECT_EQ(stored.load(), 0);
    EXPECT_EQ(m_server.Query(database, "SELECT count(*) FROM patient"),
              std::vector<std::string>{"1"});
  }
}

// Opening a table of a database that is ours and up to date takes no lock: a workstation that
// starts, or looks a patient up, while another writes goes on at once. Seen on the server as for
// the writes above.
// A server that ends the connection after Open (restarted, or the network went): the calls fail
// and the table says which server it lost; a table that still reaches its database says nothing.
TEST_F(FerroldServer, AConnectionTheServerEndsIsNamed) {
  const std::string database = m_server.CreateDatabase();
  ASSERT_NE(database, "");
  UseDatabase(m_server.Uri(database));
  CPatientDB patients, kept;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  ASSERT_EQ(kept.Open(BtrNormal, 1), 0);
  EXPECT_EQ(patients.ConnectionError(), "");
  const std::vector<std::string> pids =
      m_server.Query(database, "SELECT pid FROM pg_stat_activity WHERE datname = '" + database +
                                   "' AND pid <> pg_backend_pid() ORDER BY backend_start LIMIT 1");
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_TRUE(m_server.Exec(database, "SELECT pg_terminate_backend(" + pids[0] + ")"));

  patients.SetKey(3);
  patients.SetKeyBuffer("P001", 4);
  EXPECT_EQ(patients.GetGREQ(), kFerroldStorage);
  const std::string message = patients.ConnectionError();
  EXPECT_NE(message.find("データベースサーバー "), std::string::npos) << message;
  EXPECT_NE(message.find("/" + database + " との接続が切れました。"), std::string::npos) << message;
  EXPECT_EQ(kept.ConnectionError(), "");
  EXPECT_NE(AddPatient(kept, "P001"), "");

  UseDatabase((m_settings.dir() / "practice.db").string());
  CPatientDB file;
  ASSERT_EQ(file.Open(BtrNormal, 1), 0);
  EXPECT_EQ(file.ConnectionError(), "");
}

TEST_F(FerroldServer, OpeningAnUpToDateDatabaseDoesNotWaitForAWrite) {
  const std::string database = m_server.CreateDatabase();
  ASSERT_NE(database, "");
  UseDatabase(m_server.Uri(database));
  CPatientDB holder;
  ASSERT_EQ(holder.Open(BtrNormal, 1), 0);
  ASSERT_EQ(holder.BeginWrite(), 0);  // the whole database's lock
  EXPECT_EQ(SearchFrom(holder, 3, "P001"), std::vector<std::string>{});  // the lock is taken

  std::atomic<bool> done{false};
  std::atomic<int> opened{-1};
  std::thread open([&] {
    CPhotoDB photos;
    opened = photos.Open(BtrNormal, 1);
    done = true;
  });
  EXPECT_FALSE(WaitedForALock(database, done));
  EXPECT_EQ(holder.AbortWrite(), 0);
  open.join();
  EXPECT_EQ(opened.load(), 0);
}

TEST_F(FerroldServer, WorkstationsOpeningANewDatabaseAtOnceCreateItOnce) {
  const std::string database = m_server.CreateDatabase();
  ASSERT_NE(database, "");
  UseDatabase(m_server.Uri(database));
  constexpr int kWorkstations = 6;
  std::vector<std::unique_ptr<ferrold_test::InsertingChild>> children;
  for (int w = 0; w < kWorkstations; ++w) {
    children.push_back(std::make_unique<ferrold_test::InsertingChild>(w, 20));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(m_server.Query(database, "SELECT application_id, version FROM ferrold_schema"),
            std::vector<std::string>{"1297241672|3"});
  std::size_t patients = 0;
  std::size_t photos = 0;
  EXPECT_EQ(ferrold_test::CheckDatabase(&patients, &photos), "");
  EXPECT_EQ(patients, kWorkstations * 20u);
  EXPECT_EQ(photos, kWorkstations * 20u);
}

}  // namespace

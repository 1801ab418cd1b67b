#pragma once
// A private PostgreSQL server for tests and benchmarks: a fresh cluster in a temporary folder,
// listening only on a Unix socket in that folder, run as an unprivileged user when the caller is
// root, and stopped when the object goes (or, should the process die, by a watcher process).
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PostgresServer {
 public:
  // Starts the server; Available() tells whether it runs, Why() why not. A server that need not
  // be durable (tests) does not wait for its disk at all, which makes creating databases cheap.
  explicit PostgresServer(bool durable = false);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // One server for the whole test program, started at first use and stopped at its exit.
  static PostgresServer& Shared();

  bool Available() const { return m_bRunning; }
  // Why the server is not available: the binaries are missing, or what failed.
  const std::string& Why() const { return m_strWhy; }
  // True when the server binaries were found (a missing server is a reason to skip; a server
  // that is there and fails to start is a failure).
  bool Installed() const { return !m_strBinaries.empty(); }
  const std::string& SocketFolder() const { return m_strFolder; }

  // A connection URI for database as the superuser "postgres" over the socket.
  std::string Uri(const std::string& database) const;
  // Creates a new empty database owned by owner ("" for the superuser) and returns its name.
  std::string CreateDatabase(const std::string& owner = "");
  // Runs statements without parameters on database; false (and the server's message in error)
  // when one fails.
  bool Exec(const std::string& database, const std::string& sql, std::string* error = nullptr);
  // Makes the server ask user for a password when connecting over the socket (every other user
  // is trusted), effective at once.
  bool RequirePassword(const std::string& user);
  // Rows of a query, each row's columns (as text) joined with "|".
  std::vector<std::string> Query(const std::string& database, const std::string& sql);

  // Shuts the server down (its databases stay) and starts it again, as an administrator would
  // for an update; false (and why in Why()) when it did not go or come back.
  bool Shutdown();
  bool StartAgain();
  // Stops every process of the server where it stands (SIGSTOP), as a server that hangs: it still
  // takes connections on its socket but answers nothing, until Thaw.
  bool Freeze();
  bool Thaw();

 private:
  bool Start();
  bool StartPostmaster();
  void Stop();
  // The postmaster and its children, the postmaster first; empty when it is not running.
  std::vector<pid_t> ServerProcesses() const;
  bool Signal(int signal);

  std::string m_strBinaries;  // the folder of initdb, pg_ctl and postgres
  std::string m_strFolder;    // the cluster's folder, also the socket's
  std::string m_strWhy;
  bool m_bDurable;
  bool m_bRunning = false;
  int m_nDatabases = 0;
  pid_t m_watcher = -1;  // stops the server when this process goes
  int m_watcherPipe = -1;
};

}  // namespace testing_support

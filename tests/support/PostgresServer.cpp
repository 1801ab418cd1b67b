/*
 * Runs a throw-away PostgreSQL cluster. Start makes a temporary folder, runs initdb, appends
 * socket-only settings, spawns a shell watcher tied to a pipe and starts the postmaster through
 * pg_ctl. Every program goes through Run, prefixed by AsServerUser when the process is root. Exec,
 * Query and CreateDatabase each open a fresh libpq connection over the folder's socket. Stop
 * closes the pipe, which makes the watcher stop the server and delete the folder, then reaps the
 * watcher.
 */
#include "PostgresServer.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivileged = 65534;  // nobody: the server refuses to run as root

// The folder of the newest installed server's programs, or "".
std::string FindBinaries() {
  if (const char* dir = std::getenv("MORVATH_PG_BIN"); dir && *dir) return dir;
  std::string best;
  int bestVersion = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (!fs::exists(bin / "initdb") || !fs::exists(bin / "pg_ctl") ||
        !fs::exists(bin / "postgres")) {
      continue;
    }
    // The folder name is read as a major version, so "16" beats "15". A name atoi cannot read
    // counts as 0, which still beats the starting -1.
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion) {
      bestVersion = version;
      best = bin.string();
    }
  }
  return best;
}

// The command line, run as the unprivileged user when we are root.
std::vector<std::string> AsServerUser(std::vector<std::string> args) {
  // Only root gets the setpriv prefix. It switches both user and group ids to kUnprivileged and
  // drops supplementary groups before running args.
  if (::geteuid() != 0) return args;
  std::vector<std::string> line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kUnprivileged),
                                   "--regid=" + std::to_string(kUnprivileged), "--clear-groups",
                                   "--"};
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

// Runs a program with its output appended to log; its exit status (-1 when it did not run).
int Run(const std::vector<std::string>& args, const std::string& log, const std::string& cwd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // stdout is the log, opened for append so successive runs keep earlier output; stderr is then
  // duplicated onto it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The programs complain when the current folder is not theirs to read.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn, a failed wait and death by a signal all read as -1, so callers only compare
  // with 0.
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // Quotes for /bin/sh: each ' inside becomes '\'' (close, escaped quote, reopen), e.g. it's
  // becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

PostgresServer::PostgresServer(bool durable) : m_strBinaries(FindBinaries()), m_bDurable(durable) {
  if (m_strBinaries.empty()) {
    m_strWhy =
        "the PostgreSQL server programs (initdb, pg_ctl, postgres) are not installed "
        "under /usr/lib/postgresql/*/bin (Debian package postgresql)";
    return;
  }
  m_bRunning = Start();
}

PostgresServer::~PostgresServer() { Stop(); }

PostgresServer& PostgresServer::Shared() {
  static PostgresServer server;
  return server;
}

bool PostgresServer::Start() {
  char name[] = "/tmp/morvath-pg-XXXXXX";  // short: a socket's path has room for 107 bytes
  if (!::mkdtemp(name)) {
    m_strWhy = "cannot make a temporary folder";
    return false;
  }
  m_strFolder = name;
  // As root the folder is handed over so the unprivileged server can create its data folder and
  // socket in it.
  if (::geteuid() == 0 && ::chown(name, kUnprivileged, kUnprivileged) != 0) {
    m_strWhy = "cannot hand the temporary folder to the unprivileged user";
    return false;
  }
  const std::string data = m_strFolder + "/data";
  const std::string log = m_strFolder + "/server.log";
  const std::string initLog = m_strFolder + "/initdb.log";
  // trust authentication over the socket lets Exec connect as postgres without a password, and
  // --no-sync skips flushing the new cluster to disk.
  if (Run(AsServerUser({m_strBinaries + "/initdb", "-D", data, "-U", "postgres", "-A", "trust",
                        "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"}),
          initLog, m_strFolder) != 0) {
    m_strWhy = "initdb failed: " + Tail(initLog);
    return false;
  }
  {
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    // An empty listen_addresses turns off TCP, so the socket in m_strFolder is the only way in.
    // Appended lines come after initdb's, so they take effect.
    conf << "\nlisten_addresses = ''\nunix_socket_directories = '" << m_strFolder
         << "'\nshared_buffers = 32MB\nmax_connections = 200\n";
    if (!m_bDurable) conf << "fsync = off\n";
  }
  // Stops the server and removes its folder when the pipe closes: at Stop, or when this process
  // dies without one.
  int fds[2];
  // O_CLOEXEC keeps the write end out of every program spawned later, so only this process holds
  // it. The watcher gets the read end through dup2, which clears the flag on its stdin.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    m_strWhy = "no pipe";
    return false;
  }
  std::string stop;
  for (const std::string& a :
       AsServerUser({m_strBinaries + "/pg_ctl", "-D", data, "-m", "fast", "-w", "stop"})) {
    stop += Quoted(a) + " ";
  }
  // A server left frozen by a test goes on first, so that it can stop.
  const std::string pidFile = Quoted(data + "/postmaster.pid");
  // The watcher blocks in cat until its stdin reaches end of file, which happens once the write
  // end closes. It then resumes the frozen processes, stops the server and removes the folder.
  const std::string script =
      "cat >/dev/null; p=$(head -n 1 " + pidFile +
      " 2>/dev/null); [ -n \"$p\" ] && kill -CONT $p $(ps -o pid= --ppid $p) >/dev/null 2>&1; " +
      stop + ">/dev/null 2>&1; rm -rf " + Quoted(m_strFolder);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  const int spawned = posix_spawn(&m_watcher, "/bin/sh", &actions, nullptr,
                                  const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (spawned != 0) {
    ::close(fds[1]);
    m_watcher = -1;
    m_strWhy = "cannot start the watcher";
    return false;
  }
  m_watcherPipe = fds[1];
  return StartPostmaster();
}

bool PostgresServer::StartPostmaster() {
  const std::string data = m_strFolder + "/data";
  const std::string log = m_strFolder + "/server.log";
  // -w with -t 120 waits up to two minutes for connections. pg_ctl's own output goes to pg_ctl.log
  // and the server's to server.log, which is the one the error quotes.
  if (Run(AsServerUser(
              {m_strBinaries + "/pg_ctl", "-D", data, "-l", log, "-w", "-t", "120", "start"}),
          m_strFolder + "/pg_ctl.log", m_strFolder) != 0) {
    m_strWhy = "the server did not start: " + Tail(log);
    return false;
  }
  return true;
}

bool PostgresServer::Shutdown() {
  // The folder and the watcher stay, so StartAgain brings the same data back.
  if (Run(AsServerUser({m_strBinaries + "/pg_ctl", "-D", m_strFolder + "/data", "-m", "fast", "-w",
                        "-t", "120", "stop"}),
          m_strFolder + "/pg_ctl.log", m_strFolder) != 0) {
    m_strWhy = "the server did not stop: " + Tail(m_strFolder + "/pg_ctl.log");
    return false;
  }
  return true;
}

bool PostgresServer::StartAgain() { return StartPostmaster(); }

std::vector<pid_t> PostgresServer::ServerProcesses() const {
  std::ifstream pidFile(m_strFolder + "/data/postmaster.pid");
  pid_t postmaster = -1;
  // The first line of postmaster.pid is the postmaster's pid; a missing file or an unreadable
  // number means no server.
  if (!(pidFile >> postmaster) || postmaster <= 0) return {};
  // Each backend is a child of the postmaster in a session of its own.
  std::vector<pid_t> processes{postmaster};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // The command name in /proc/<pid>/stat may hold spaces or parentheses, so fields are read
    // after the last ')': state, then parent pid. Entries without a stat file are skipped.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = -1;
    if (fields >> state >> parent && parent == postmaster) {
      processes.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
  }
  return processes;
}

bool PostgresServer::Signal(int signal) {
  const std::vector<pid_t> processes = ServerProcesses();
  bool ok = !processes.empty();
  // Every process is signalled even after a failure; ok stays true only if the list was non-empty
  // and each kill succeeded.
  for (const pid_t pid : processes) ok = ::kill(pid, signal) == 0 && ok;
  if (!ok) m_strWhy = "cannot signal the server's processes";
  return ok;
}

bool PostgresServer::Freeze() { return Signal(SIGSTOP); }

bool PostgresServer::Thaw() { return Signal(SIGCONT); }

void PostgresServer::Stop() {
  if (m_watcherPipe >= 0) {
    ::close(m_watcherPipe);
    m_watcherPipe = -1;
  }
  // Waiting for the watcher means the server is stopped and the folder gone when Stop returns.
  // Without a watcher the folder is removed here instead.
  if (m_watcher > 0) {
    int status = 0;
    ::waitpid(m_watcher, &status, 0);
    m_watcher = -1;
  } else if (!m_strFolder.empty()) {
    std::error_code ec;
    fs::remove_all(m_strFolder, ec);
  }
  m_bRunning = false;
}

std::string PostgresServer::Uri(const std::string& database) const {
  // The URI has no host part, and the host parameter is a folder path, which libpq takes as the
  // socket directory.
  return "postgresql:///" + database + "?host=" + m_strFolder + "&user=postgres";
}

std::string PostgresServer::CreateDatabase(const std::string& owner) {
  // Unique within this server, e.g. t4711_3 for the third call in process 4711.
  const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++m_nDatabases);
  if (!Exec("postgres", "CREATE DATABASE " + name + (owner.empty() ? "" : " OWNER " + owner))) {
    return "";
  }
  return name;
}

bool PostgresServer::Exec(const std::string& database, const std::string& sql, std::string* error) {
  PGconn* connection = PQconnectdb(Uri(database).c_str());
  bool ok = PQstatus(connection) == CONNECTION_OK;
  if (ok) {
    PGresult* result = PQexec(connection, sql.c_str());
    // Commands without rows and queries with rows both count as success; any other status is a
    // failure.
    ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
  }
  if (!ok && error) *error = PQerrorMessage(connection);
  PQfinish(connection);
  return ok;
}

bool PostgresServer::RequirePassword(const std::string& user) {
  const std::string path = m_strFolder + "/data/pg_hba.conf";
  std::ifstream in(path);
  const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  {
    std::ofstream out(path, std::ios::trunc);
    // The new rule goes first because pg_hba.conf is read top to bottom and the first matching
    // line wins. The old trust rules stay below for every other user.
    out << "local all " << user << " scram-sha-256\n" << rules;
    if (!out) return false;
  }
  if (!Exec("postgres", "SELECT pg_reload_conf()")) return false;
  // The server reloads on its own time: wait until it asks the user for a password.
  const std::string probe = "postgresql:///postgres?host=" + m_strFolder + "&user=" + user +
                            "&passfile=" + m_strFolder + "/no-passfile&password=";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    PGconn* connection = PQconnectdb(probe.c_str());
    const bool asked = PQstatus(connection) != CONNECTION_OK;
    PQfinish(connection);
    if (asked) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> PostgresServer::Query(const std::string& database,
                                               const std::string& sql) {
  std::vector<std::string> rows;
  PGconn* connection = PQconnectdb(Uri(database).c_str());
  if (PQstatus(connection) == CONNECTION_OK) {
    PGresult* result = PQexec(connection, sql.c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
      for (int r = 0; r < PQntuples(result); ++r) {
        std::string row;
        for (int c = 0; c < PQnfields(result); ++c) {
          // Columns are joined with | and no escaping, e.g. a row (1, 'a') gives "1|a"; NULL
          // columns come out as empty text.
          row += (c ? "|" : "") + std::string(PQgetvalue(result, r, c));
        }
        rows.push_back(row);
      }
    }
    PQclear(result);
  }
  PQfinish(connection);
  return rows;
}

}  // namespace testing_support

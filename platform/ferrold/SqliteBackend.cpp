// SQLite as the storage of the tables: one connection per open table, WAL so that readers never
// wait for a writer, a busy timeout so that writers of several processes queue instead of failing,
// and full synchronisation so that what a call reported as stored survives a power cut.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Schema.h"

namespace ferrold {
namespace {

constexpr int kBusyTimeoutMs = 15000;
// Pages of log after which a commit checkpoints: SQLite's default, and while commits are deferred.
// The deferred one is kept moderate: closing the last connection reads the whole log into the
// database and deletes it, which for a 64 MB log of an import took longer than two checkpoints.
constexpr int kCheckpointPages = 1000;
constexpr int kDeferredCheckpointPages = 4096;

// The first 100 bytes of every SQLite file: its magic text, and at offset 68 the application id
// (big-endian) that marks the file as ours.
constexpr std::size_t kHeaderSize = 100;
constexpr char kMagic[] = "SQLite format 3";
constexpr std::size_t kApplicationIdOffset = 68;

// One connection, closed with the object.
// The words of the last statement that failed on this thread: a transaction's rollback clears
// the connection's own message before anybody asks for it.
std::string& LastStepError() {
  thread_local std::string text;
  return text;
}

class Connection {
 public:
  Connection(const std::string& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(m_db);
      m_db = nullptr;
    }
  }
  ~Connection() { sqlite3_close_v2(m_db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool IsOpen() const { return m_db != nullptr; }
  sqlite3* Handle() const { return m_db; }

  // Runs statements that take no parameters (pragmas, transaction control, our own DDL).
  bool Exec(const std::string& sql) {
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The first column of the first row of a statement without parameters.
  bool QueryInt(const char* sql, std::int64_t* value) {
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) *value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return ok;
  }
  bool InTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

 private:
  sqlite3* m_db = nullptr;
};

// One prepared statement, finalised with the object.
class SqliteStatement : public Statement {
 public:
  explicit SqliteStatement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~SqliteStatement() override { sqlite3_finalize(m_stmt); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // An empty value is bound as an empty BLOB or text, never as NULL.
  void BindBlob(int index, std::string_view bytes) override {
    sqlite3_bind_blob64(m_stmt, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
  }
  void BindText(int index, std::string_view text) override {
    sqlite3_bind_text64(m_stmt, index, text.empty() ? "" : text.data(), text.size(),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  void BindInt(int index, std::int64_t value) override { sqlite3_bind_int64(m_stmt, index, value); }
  StepResult Step() override {
    switch (sqlite3_step(m_stmt) & 0xFF) {
      case SQLITE_ROW:
        return StepResult::kRow;
      case SQLITE_DONE:
        return StepResult::kDone;
      case SQLITE_CONSTRAINT:
        LastStepError() = sqlite3_errmsg(sqlite3_db_handle(m_stmt));
        return StepResult::kConstraint;
      default:
        LastStepError() = sqlite3_errmsg(sqlite3_db_handle(m_stmt));
        return StepResult::kError;
    }
  }
  std::string_view ColumnBytes(int index) const override {
    const void* data = sqlite3_column_blob(m_stmt, index);
    int size = sqlite3_column_bytes(m_stmt, index);
    return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string_view();
  }
  std::int64_t ColumnInt(int index) const override { return sqlite3_column_int64(m_stmt, index); }
  void Reset() override { sqlite3_reset(m_stmt); }
  // Nothing to gain by waiting: each run goes at once.
  void Queue() override {
    StepResult result = Step();
    while (result == StepResult::kRow) result = Step();
    Reset();
    m_queued.push_back(result);
  }
  std::vector<StepResult> RunQueued() override {
    std::vector<StepResult> runs;
    runs.swap(m_queued);
    return runs;
  }

 private:
  sqlite3_stmt* m_stmt;
  std::vector<StepResult> m_queued;
};

// Databases this process has open, by file identity. Closing any descriptor of a file ends every
// POSIX lock the process holds on it, SQLite's included; another process may then take the last
// connection's part, checkpoint and reset the log under connections still writing here, and
// their commits are lost. So a file that is open here already is never opened again merely to
// look at its header.
using FileId = std::pair<dev_t, ino_t>;

std::recursive_mutex& OpenDatabasesMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::map<FileId, int>& OpenDatabases() {
  static std::map<FileId, int> files;
  return files;
}

bool IdentifyFile(const std::string& path, FileId* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = FileId(st.st_dev, st.st_ino);
  return true;
}

// Counts one open connection to the file for as long as it lives.
class OpenDatabase {
 public:
  explicit OpenDatabase(FileId id) : m_id(id) {
    std::lock_guard<std::recursive_mutex> lock(OpenDatabasesMutex());
    ++OpenDatabases()[m_id];
  }
  ~OpenDatabase() {
    std::lock_guard<std::recursive_mutex> lock(OpenDatabasesMutex());
    if (--OpenDatabases()[m_id] <= 0) OpenDatabases().erase(m_id);
  }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

 private:
  FileId m_id;
};

class SqliteBackend : public Backend {
 public:
  SqliteBackend(std::unique_ptr<OpenDatabase> open, std::unique_ptr<Connection> connection)
      : m_open(std::move(open)), m_connection(std::move(connection)) {}

  std::unique_ptr<Statement> Prepare(const std::string& sql) override {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(m_connection->Handle(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return nullptr;
    }
    return std::make_unique<SqliteStatement>(stmt);
  }

  Dialect SqlDialect() const override { return Dialect::kSqlite; }

  std::string LastError() const override { return LastStepError(); }

  // SQLite has one write lock for the whole file: a lock name changes nothing.
  bool Begin(std::string_view /*lockName*/) override {
    return m_connection->Exec("BEGIN IMMEDIATE");
  }

  bool Commit() override {
    if (m_connection->Exec("COMMIT")) return true;
    Rollback();  // a commit that failed can leave the transaction open
    return false;
  }

  // The runs went when they were queued, inside the transaction.
  bool CommitWith(Statement& queued, std::vector<StepResult>* runs) override {
    *runs = queued.RunQueued();
    for (const StepResult run : *runs) {
      if (run != StepResult::kDone) {
        Rollback();
        return false;
      }
    }
    return Commit();
  }

  void Rollback() override {
    if (m_connection->InTransaction()) m_connection->Exec("ROLLBACK");
  }

  bool Allocate(std::string_view name, std::string_view scope, std::int64_t* value) override {
    if (!m_allocate) {
      m_allocate = Prepare(
          "INSERT INTO counter (name, scope, value) VALUES (?1, ?2, 1) "
          "ON CONFLICT (name, scope) DO UPDATE SET value = value + 1 RETURNING value");
      if (!m_allocate) return false;
    }
    Transaction transaction(*this);
    if (!transaction.IsActive()) return false;
    m_allocate->Reset();
    m_allocate->BindText(1, name);
    m_allocate->BindText(2, scope);
    bool ok = m_allocate->Step() == StepResult::kRow;
    std::int64_t next = ok ? m_allocate->ColumnInt(0) : 0;
    ok = ok && m_allocate->Step() == StepResult::kDone;
    m_allocate->Reset();
    if (!ok || !transaction.Commit()) return false;
    *value = next;
    return true;
  }

  // NORMAL in WAL mode appends each commit to the log without flushing it; SQLite still flushes
  // the log before every checkpoint, so the database file never runs ahead of it. Checkpoints,
  // which wait for the disk twice, come less often meanwhile: the log may grow to 16 MB.
  bool SetSyncDeferred(bool deferred) override {
    return m_connection->Exec(deferred
                                  ? "PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = " +
                                        std::to_string(kDeferredCheckpointPages)
                                  : "PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = " +
                                        std::to_string(kCheckpointPages));
  }

  // Flushes the log and the database file through SQLite's own handles of them (the log holds
  // the commits of every connection, in order).
  bool Sync() override {
    for (int op : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
      sqlite3_file* file = nullptr;
      if (sqlite3_file_control(m_connection->Handle(), "main", op, &file) != SQLITE_OK) {
        return false;
      }
      if (file && file->pMethods && file->pMethods->xSync(file, SQLITE_SYNC_FULL) != SQLITE_OK) {
        return false;
      }
    }
    return true;
  }

  // A descriptor of the log of our own: SQLite locks the database file and the shared-memory
  // file, never the log, so closing it ends no lock.
  void StartSync() override {
    const char* database = sqlite3_db_filename(m_connection->Handle(), "main");
    const char* log = database ? sqlite3_filename_wal(database) : nullptr;
    if (!log || !*log) return;
    const int fd = ::open(log, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
  }

  // Brings an older schema of ours to the current version; fails for a newer one.
  bool Migrate() {
    std::int64_t version = 0;
    if (!m_connection->QueryInt("PRAGMA user_version", &version)) return false;
    if (version == SchemaVersion()) return true;
    if (version > SchemaVersion()) return false;
    Transaction transaction(*this);
    // Another process may have done it while this one waited for the lock.
    if (!transaction.IsActive() || !m_connection->QueryInt("PRAGMA user_version", &version)) {
      return false;
    }
    if (!RunSteps(*m_connection, static_cast<int>(version))) return false;
    return transaction.Commit();
  }

  // Runs the migration steps from version on and records the version reached.
  static bool RunSteps(Connection& connection, int version) {
    const auto& steps = Migrations(Dialect::kSqlite);
    if (version < 0 || version > static_cast<int>(steps.size())) return false;
    for (std::size_t i = static_cast<std::size_t>(version); i < steps.size(); ++i) {
      for (const std::string& sql : steps[i]) {
        if (!connection.Exec(sql)) return false;
      }
    }
    return connection.Exec("PRAGMA user_version = " + std::to_string(steps.size()));
  }

 private:
  std::unique_ptr<OpenDatabase> m_open;      // outlives the connection
  std::unique_ptr<Connection> m_connection;  // destroyed after the statements
  std::unique_ptr<Statement> m_allocate;
};

bool IsOurHeader(const char* header) {
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  const auto* id = reinterpret_cast<const unsigned char*>(header + kApplicationIdOffset);
  std::uint32_t value = (std::uint32_t{id[0]} << 24) | (std::uint32_t{id[1]} << 16) |
                        (std::uint32_t{id[2]} << 8) | std::uint32_t{id[3]};
  return value == static_cast<std::uint32_t>(kApplicationId);
}

enum class FileState { kMissing, kOurs, kOther };

// Looks at the file with plain reads, so that a file of anybody else is never touched by SQLite
// (which might create its journal files or replay a journal into it).
FileState InspectFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileState::kMissing : FileState::kOther;
  char header[kHeaderSize];
  ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof header) && IsOurHeader(header) ? FileState::kOurs
                                                                           : FileState::kOther;
}

bool SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Gives the finished file its name unless a file of that name exists already (then that one
// wins and true is returned). A hard link first; a rename that refuses to replace where the file
// system has no hard links.
bool LinkIntoPlace(const char* temp, const std::string& path) {
  if (::link(temp, path.c_str()) == 0 || errno == EEXIST) return true;
  if (::renameat2(AT_FDCWD, temp, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  return errno == EEXIST;
}

// Builds a complete database under a temporary name beside path and links it into place, so that
// the file at path carries our mark from its first byte on and no one sees it half made. When
// another process got there first, its database stays and this one is thrown away.
bool CreateDatabase(const std::string& path) {
  std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);

  // Made with the process's umask (and the folder's group and default ACL): who may read the
  // patients is the practice's choice, not ours.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = ::close(fd) == 0;
  if (ok) {
    Connection connection(temp.c_str(), SQLITE_OPEN_READWRITE);
    ok = connection.IsOpen() && connection.Exec("PRAGMA synchronous = FULL") &&
         connection.Exec("BEGIN IMMEDIATE") &&
         connection.Exec("PRAGMA application_id = " + std::to_string(kApplicationId)) &&
         SqliteBackend::RunSteps(connection, 0) && connection.Exec("COMMIT") &&
         connection.Exec("PRAGMA journal_mode = WAL");
  }
  if (ok) ok = LinkIntoPlace(temp.c_str(), path);
  ::unlink(temp.c_str());
  return ok && SyncFolder(target.parent_path());
}

}  // namespace

std::unique_ptr<Backend> OpenSqliteBackend(const std::string& path) {
  if (path.empty()) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(OpenDatabasesMutex());
  FileId id;
  const bool openHere = IdentifyFile(path, &id) && OpenDatabases().count(id) > 0;
  FileState state = openHere ? FileState::kOurs : InspectFile(path);
  if (state == FileState::kMissing) {
    if (!CreateDatabase(path)) return nullptr;
    state = InspectFile(path);
  }
  if (state != FileState::kOurs || !IdentifyFile(path, &id)) return nullptr;
  auto open = std::make_unique<OpenDatabase>(id);

  auto connection = std::make_unique<Connection>(path, SQLITE_OPEN_READWRITE);
  if (!connection->IsOpen()) return nullptr;
  sqlite3_busy_timeout(connection->Handle(), kBusyTimeoutMs);
  // The journal mode is kept in the file; setting it again repairs a change made by another tool.
  connection->Exec("PRAGMA journal_mode = WAL");
  if (!connection->Exec("PRAGMA synchronous = FULL")) return nullptr;
  auto backend = std::make_unique<SqliteBackend>(std::move(open), std::move(connection));
  if (!backend->Migrate()) return nullptr;
  return backend;
}

}  // namespace ferrold

#pragma once
// The storage under the tables: a connection that prepares statements, runs transactions and hands
// out numbers. The tables speak only to this interface, so that another database (a server for
// several workstations) can take SQLite's place without touching them or their callers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ferrold/Schema.h"

namespace ferrold {

enum class StepResult {
  kRow,         // a result row is ready
  kDone,        // the statement ran to its end
  kConstraint,  // refused: a value that must not repeat already exists, or a check failed
  kError,       // the storage failed: busy too long, full, read-only, corrupt, I/O
};

// A prepared statement. Parameters are numbered from 1, result columns from 0. Values of a row
// stay valid until the next Step or Reset.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void BindBlob(int index, std::string_view bytes) = 0;
  virtual void BindText(int index, std::string_view text) = 0;
  virtual void BindInt(int index, std::int64_t value) = 0;
  virtual StepResult Step() = 0;
  virtual std::string_view ColumnBytes(int index) const = 0;
  virtual std::int64_t ColumnInt(int index) const = 0;
  // Ends the current run (releasing what it holds) so the statement can run again.
  virtual void Reset() = 0;
  // Runs sent together, for long runs of writes: Queue keeps the parameters bound so far as one
  // run (a backend may run it at once), RunQueued runs the rest and gives how every run ended, in
  // order (kDone when it ran to its end, whatever rows it gave), emptying the queue. Each run
  // stands alone, as if stepped to its end: one refused leaves the others stored. A server gets
  // them all in one round trip.
  virtual void Queue() = 0;
  virtual std::vector<StepResult> RunQueued() = 0;
};

// One open database.
class Backend {
 public:
  virtual ~Backend() = default;
  // nullptr when the statement cannot be prepared (e.g. a table is missing).
  virtual std::unique_ptr<Statement> Prepare(const std::string& sql) = 0;
  // Starts a write transaction whose write lock is held (waiting for other writers) before
  // anything inside it is read, so that nothing read can go stale before it writes; a server
  // takes it with the first statement, in one round trip. With a lock name, only transactions of
  // the same name (and those without one) wait for each other: enough when all the transaction
  // reads and writes concerns that name, e.g. the records of one patient ID. A backend with one
  // lock for the whole database may take that instead.
  virtual bool Begin(std::string_view lockName) = 0;
  virtual bool Commit() = 0;
  // Commits with the runs queued on queued (a statement of this backend) going first, in the
  // same round trip on a server: should any of them be refused, nothing of the transaction is
  // stored and false. Their ends, in order, in runs.
  virtual bool CommitWith(Statement& queued, std::vector<StepResult>* runs) = 0;
  virtual void Rollback() = 0;
  // The next value of the counter (name, scope), starting at 1, committed before it is returned:
  // never handed out twice, across processes, whatever happens to it afterwards.
  virtual bool Allocate(std::string_view name, std::string_view scope, std::int64_t* value) = 0;
  // With deferred set, commits no longer wait for the disk: they are seen by every connection and
  // survive the process, but a power cut may take back those since the last Sync (the last ones
  // only, never a part of one). Sync waits until every commit so far is on the disk.
  virtual bool SetSyncDeferred(bool deferred) = 0;
  virtual bool Sync() = 0;
  // Starts writing the commits so far to the disk and returns at once: Sync has less to wait for.
  virtual void StartSync() = 0;
  // The connection ends with the statements about to go: nothing need be sent for them.
  virtual void Closing() {}
  // The SQL the backend speaks.
  virtual Dialect SqlDialect() const = 0;
  // True once the connection is gone (a server that ended it or went away): every further call
  // fails.
  virtual bool ConnectionLost() const { return false; }
  // The storage's own words for the last failure on this connection ("database or disk is full",
  // a server's message); "" when it has none.
  virtual std::string LastError() const { return std::string(); }
};

// A write transaction that is rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Backend& backend) : m_backend(backend), m_bActive(backend.Begin({})) {}
  ~Transaction() {
    if (m_bActive) m_backend.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool IsActive() const { return m_bActive; }
  bool Commit() {
    if (!m_bActive) return false;
    m_bActive = false;
    return m_backend.Commit();
  }

 private:
  Backend& m_backend;
  bool m_bActive;
};

// Why a database could not be opened, for the message that tells the user.
enum class OpenResult {
  kOpen,
  kUnreachable,        // no connection, or the storage failed
  kRefused,            // the server answered, but refused what opening needs (its reason in detail)
  kNotOurs,            // a database of somebody else's, left as it is
  kNewer,              // ours, of a newer schema than this program knows
  kPasswordInSetting,  // a connection text that holds a password: refused before connecting
};

// Opens the SQLite database at path, creating it (and its folder) with the current schema when
// no file is there, and bringing an older schema of ours up to date. Any other file, a database
// of a newer schema among them, is left exactly as it is: nullptr.
std::unique_ptr<Backend> OpenSqliteBackend(const std::string& path);

// A database setting that is a libpq connection URI ("postgresql://...", "postgres://...", the
// scheme in any case) rather than an SQLite file.
bool IsServerDatabase(const std::string& setting);
// The setting as libpq reads it: the scheme in small letters.
std::string CanonicalUri(const std::string& setting);
// Whether the connection text carries a password (in its user part or as an option), also when
// libpq cannot read the rest of it.
bool ConnectionHoldsPassword(const std::string& uri);
// The connection text with every password in it replaced by "****".
std::string MaskedUri(const std::string& uri);
// text (a message that may quote the connection text) with uri's passwords masked.
std::string WithoutPassword(const std::string& text, const std::string& uri);
// The server and database a connection text names, for people: never its password.
std::string ServerName(const std::string& uri);
// Connects to the PostgreSQL database uri names, creating the schema in an empty database and
// bringing an older schema of ours up to date; any other database is left as it is: nullptr, with
// the reason in why and libpq's or the server's own words, when there are any, in detail (with a
// password file libpq ignored named first). A uri that holds a password is refused before
// anything is sent: passwords belong in libpq's password file. Connections are kept for the
// program's life: one that served a table closed since serves the next one opened on the same
// setting once the server has answered on it (a broken one is replaced), so that a server sees
// one connection per table open at a time.
std::unique_ptr<Backend> OpenPostgresBackend(const std::string& uri, OpenResult* why,
                                             std::string* detail);

}  // namespace ferrold

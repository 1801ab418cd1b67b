// PostgreSQL as the storage of the tables, for a practice whose workstations share one database
// server: connections kept for the program's life (one per table open at a time, handed to the
// next table opened when it closes), statements prepared on the server once per connection with
// their parameters sent apart from the SQL, write transactions that take one advisory lock of ours
// at once, and counters updated in one statement under the row's lock.
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Schema.h"

namespace ferrold {
namespace {

// What a result's column of these types holds in binary form.
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr int kBinary = 1;
constexpr int kTextFormat = 0;

// Write transactions without a lock name take the database's write lock by this key: one at a
// time, on every workstation. Those with a name hold it shared and take the name's own lock
// (this class and the name's hash), so that different names go on side by side.
constexpr long long kWriteLockKey = kApplicationId;
constexpr std::int32_t kNamedLockClass = kApplicationId;

// FNV-1a: the same 32 bits for a name on every workstation; two names that share them only wait
// for each other.
std::int32_t LockNameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::int32_t>(hash);
}

std::string LockSql(std::string_view lockName) {
  if (lockName.empty())
    return "SELECT pg_advisory_xact_lock(" + std::to_string(kWriteLockKey) + ")";
  return "SELECT pg_advisory_xact_lock_shared(" + std::to_string(kWriteLockKey) +
         "), pg_advisory_xact_lock(" + std::to_string(kNamedLockClass) + ", " +
         std::to_string(LockNameHash(lockName)) + ")";
}

// ?N placeholders into $N, outside quoted text and names.
std::string ServerPlaceholders(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      out += '$';
      continue;
    }
    out += c;
  }
  return out;
}

bool StartsWithWord(const std::string& sql, const char* word) {
  std::size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n')) ++i;
  return sql.compare(i, std::strlen(word), word) == 0;
}

std::int64_t BigEndian(const char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  // Sign-extend the shorter integers.
  if (size < 8 && size > 0 && (static_cast<unsigned char>(bytes[0]) & 0x80)) {
    value |= ~std::uint64_t{0} << (8 * size);
  }
  return static_cast<std::int64_t>(value);
}

// One result, cleared with the object.
class Result {
 public:
  explicit Result(PGresult* result = nullptr) : m_result(result) {}
  ~Result() { PQclear(m_result); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
  Result& operator=(Result&& other) noexcept {
    std::swap(m_result, other.m_result);
    return *this;
  }

  PGresult* get() const { return m_result; }
  ExecStatusType Status() const { return m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR; }
  bool Ok() const { return Status() == PGRES_COMMAND_OK || Status() == PGRES_TUPLES_OK; }
  // Integrity constraint violations (unique, check, not null) are SQLSTATE class 23.
  bool IsConstraint() const {
    const char* state = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
    return state && std::strncmp(state, "23", 2) == 0;
  }

 private:
  PGresult* m_result;
};

// A statement's parameters, each with its format (text or binary).
struct Parameters {
  std::vector<std::string> values;
  std::vector<int> formats;
};

// An integer column of a result: binary for the integer types, else text.
std::int64_t IntValue(const PGresult* result, int row, int column) {
  const char* value = PQgetvalue(result, row, column);
  const int size = PQgetlength(result, row, column);
  const Oid type = PQftype(result, column);
  if (type == kInt8Oid || type == kInt4Oid || type == kInt2Oid) return BigEndian(value, size);
  return std::strtoll(std::string(value, static_cast<std::size_t>(size)).c_str(), nullptr, 10);
}

// How a queued run ended, from its result.
StepResult EndOf(const Result& result) {
  if (result.Ok()) return StepResult::kDone;
  return result.IsConstraint() ? StepResult::kConstraint : StepResult::kError;
}

// Seconds to wait for a server that does not answer when the setting (the URI or the service
// file it names) sets no connect_timeout: without one, libpq would wait as long as the network
// does, and a workstation whose server is off would hang at every look-up.
constexpr int kDefaultConnectSeconds = 10;

// The connection's options as libpq chose them, by keyword.
std::map<std::string, std::string> ChosenOptions(PGconn* connection) {
  std::map<std::string, std::string> chosen;
  if (PQconninfoOption* options = PQconninfo(connection)) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (o->val && *o->val) chosen[o->keyword] = o->val;
    }
    PQconninfoFree(options);
  }
  return chosen;
}

// How long to wait for the server: the setting's connect_timeout, else kDefaultConnectSeconds.
int ConnectSeconds(PGconn* connection) {
  const std::map<std::string, std::string> chosen = ChosenOptions(connection);
  const auto timeout = chosen.find("connect_timeout");
  if (timeout != chosen.end() && std::atoi(timeout->second.c_str()) > 0) {
    return std::max(2, std::atoi(timeout->second.c_str()));  // libpq's own least
  }
  return kDefaultConnectSeconds;
}

// Waits until the socket is ready for events or the deadline passes; false on the deadline or an
// error.
bool WaitForSocket(PGconn* connection, short events,
                   std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd wait{PQsocket(connection), events, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// One connection to the server with the statements prepared on it; ended with the object.
class ServerConnection {
 public:
  explicit ServerConnection(PGconn* connection) : m_connection(connection), m_owner(::getpid()) {
    // The server's notices (e.g. a ROLLBACK with nothing to roll back) are not for the user.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
  }
  ~ServerConnection() {
    // A process forked off this one holds a copy of the socket: ending the connection from there
    // would end it for the parent too. It lets go of its copy only.
    if (::getpid() != m_owner) ForgetSocket();
    PQfinish(m_connection);
  }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  PGconn* Handle() const { return m_connection; }

  // The name sql is prepared under on this connection, or "".
  std::string PreparedName(const std::string& sql) const {
    const auto found = m_prepared.find(sql);
    return found == m_prepared.end() ? std::string() : found->second;
  }
  std::string NewStatementName() { return "ferrold_" + std::to_string(++m_nStatements); }
  void Prepared(const std::string& sql, const std::string& name) { m_prepared[sql] = name; }

  // The database was found ours and up to date over this connection: it may serve later tables.
  void Ready() { m_bReady = true; }

  enum class Check {
    kAnswers,  // the database is still ours and up to date
    kChanged,  // the server answers, but the database is no longer as it was found
    kBroken,   // the connection is gone
    kSilent,   // the server did not answer in time
  };
  // Whether the server still answers on it, and the database is as it was found, waiting no
  // longer than for a new connection.
  Check Answers() {
    if (PQstatus(m_connection) != CONNECTION_OK ||
        PQsendQuery(m_connection, "SELECT application_id, version FROM ferrold_schema") != 1) {
      return Check::kBroken;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(ConnectSeconds(m_connection));
    for (;;) {
      const int unsent = PQflush(m_connection);
      if (unsent < 0) return Check::kBroken;
      if (unsent == 0 && !PQisBusy(m_connection)) break;
      if (!WaitForSocket(m_connection, unsent ? POLLIN | POLLOUT : POLLIN, deadline)) {
        return Check::kSilent;
      }
      if (PQconsumeInput(m_connection) != 1) return Check::kBroken;
    }
    bool current = false;
    while (PGresult* result = PQgetResult(m_connection)) {
      current = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10) == kApplicationId &&
                std::atoi(PQgetvalue(result, 0, 1)) == SchemaVersion();
      PQclear(result);
    }
    if (PQstatus(m_connection) != CONNECTION_OK) return Check::kBroken;
    return current ? Check::kAnswers : Check::kChanged;
  }

  // Brings the connection back to where the next table can take it over: out of any transaction
  // (whose locks would otherwise stay held). False when it cannot serve again.
  bool Idle() {
    if (!m_bReady || PQstatus(m_connection) != CONNECTION_OK ||
        PQpipelineStatus(m_connection) != PQ_PIPELINE_OFF) {
      return false;
    }
    PGTransactionStatusType state = PQtransactionStatus(m_connection);
    if (state == PQTRANS_INTRANS || state == PQTRANS_INERROR) {
      PQclear(PQexec(m_connection, "ROLLBACK"));
      state = PQtransactionStatus(m_connection);
    }
    return state == PQTRANS_IDLE;
  }

 private:
  void ForgetSocket() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (PQsocket(m_connection) >= 0) ::dup3(null, PQsocket(m_connection), O_CLOEXEC);
    ::close(null);
  }

  PGconn* m_connection;
  pid_t m_owner;                                  // the process that connected
  std::map<std::string, std::string> m_prepared;  // name by statement text
  int m_nStatements = 0;
  bool m_bReady = false;
};

// The connections the program keeps for its life, idle between tables, by setting: a table
// opened takes one of them, and gives it back when it closes, so that a server sees one backend
// per table open at a time, not one for every table opened. Tables open at the same time (on
// different threads too) never share one.
class ConnectionPool {
 public:
  // Never destroyed: tables that close while the program ends still give theirs back.
  static ConnectionPool& Instance() {
    static ConnectionPool* pool = new ConnectionPool;
    return *pool;
  }

  std::unique_ptr<ServerConnection> Take(const std::string& key) {
    std::unique_ptr<ServerConnection> taken;
    std::vector<std::unique_ptr<ServerConnection>> inherited;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      inherited = Inherited();
      auto idle = m_idle.find(key);
      if (idle != m_idle.end() && !idle->second.empty()) {
        taken = std::move(idle->second.back());
        idle->second.pop_back();
      }
    }
    return taken;
  }

  void GiveBack(const std::string& key, std::unique_ptr<ServerConnection> connection) {
    if (!connection || !connection->Idle()) return;
    std::vector<std::unique_ptr<ServerConnection>> inherited;
    std::lock_guard<std::mutex> lock(m_mutex);
    inherited = Inherited();
    auto& idle = m_idle[key];
    if (idle.size() < kIdleConnections) idle.push_back(std::move(connection));
  }

  // Ends every idle connection of the key: they went with the server.
  void Drop(const std::string& key) {
    std::vector<std::unique_ptr<ServerConnection>> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto idle = m_idle.find(key);
    if (idle != m_idle.end()) dropped.swap(idle->second);
  }

 private:
  // Tables open at once in one program are few (the import's two threads, a look-up): more idle
  // connections than that are ended.
  static constexpr std::size_t kIdleConnections = 8;

  // In a process forked off this one, the connections kept are the parent's: taken out to be let
  // go of, never used.
  std::vector<std::unique_ptr<ServerConnection>> Inherited() {
    std::vector<std::unique_ptr<ServerConnection>> inherited;
    if (m_owner == ::getpid()) return inherited;
    m_owner = ::getpid();
    for (auto& [key, idle] : m_idle) {
      for (auto& connection : idle) inherited.push_back(std::move(connection));
    }
    m_idle.clear();
    return inherited;
  }

  std::mutex m_mutex;
  pid_t m_owner = ::getpid();
  std::map<std::string, std::vector<std::unique_ptr<ServerConnection>>> m_idle;
};

class PostgresBackend;

class PostgresStatement : public Statement {
 public:
  PostgresStatement(PostgresBackend& backend, std::string name, bool writes)
      : m_backend(backend), m_name(std::move(name)), m_bWrites(writes) {}

  void BindBlob(int index, std::string_view bytes) override { Bind(index, bytes, kBinary); }
  void BindText(int index, std::string_view text) override { Bind(index, text, kTextFormat); }
  void BindInt(int index, std::int64_t value) override {
    Bind(index, std::to_string(value), kTextFormat);
  }
  StepResult Step() override;
  std::string_view ColumnBytes(int index) const override {
    if (!HasColumn(index) || PQgetisnull(m_result.get(), m_nRow, index)) return {};
    return std::string_view(PQgetvalue(m_result.get(), m_nRow, index),
                            static_cast<std::size_t>(PQgetlength(m_result.get(), m_nRow, index)));
  }
  std::int64_t ColumnInt(int index) const override {
    if (!HasColumn(index) || PQgetisnull(m_result.get(), m_nRow, index)) return 0;
    return IntValue(m_result.get(), m_nRow, index);
  }
  void Reset() override {
    m_result = Result();
    m_bExecuted = false;
    m_nRow = -1;
  }
  // Kept until RunQueued sends them all at once.
  void Queue() override { m_queue.push_back(m_parameters); }
  std::vector<StepResult> RunQueued() override;
  std::vector<Parameters> TakeQueue() {
    std::vector<Parameters> queue;
    queue.swap(m_queue);
    return queue;
  }
  const std::string& Name() const { return m_name; }

 private:
  void Bind(int index, std::string_view value, int format) {
    if (index < 1) return;
    const auto i = static_cast<std::size_t>(index - 1);
    if (m_parameters.values.size() <= i) {
      m_parameters.values.resize(i + 1);
      m_parameters.formats.resize(i + 1, kTextFormat);
    }
    m_parameters.values[i].assign(value.data(), value.size());
    m_parameters.formats[i] = format;
  }
  bool HasColumn(int index) const {
    return m_result.get() && m_nRow >= 0 && m_nRow < PQntuples(m_result.get()) && index >= 0 &&
           index < PQnfields(m_result.get());
  }

  PostgresBackend& m_backend;
  std::string m_name;
  bool m_bWrites;  // an INSERT, UPDATE or DELETE: its commit is deferred while the backend is
  Parameters m_parameters;
  std::vector<Parameters> m_queue;
  Result m_result;
  bool m_bExecuted = false;
  int m_nRow = -1;
};

class PostgresBackend : public Backend {
 public:
  PostgresBackend(std::string setting, std::unique_ptr<ServerConnection> connection)
      : m_strSetting(std::move(setting)),
        m_pConnection(std::move(connection)),
        m_connection(m_pConnection->Handle()) {}
  // The connection goes on serving the program: the next table opened on the same setting
  // takes it, unless it is broken or cannot be brought back out of a transaction.
  ~PostgresBackend() override {
    m_allocate.reset();
    ConnectionPool::Instance().GiveBack(m_strSetting, std::move(m_pConnection));
  }
  PostgresBackend(const PostgresBackend&) = delete;
  PostgresBackend& operator=(const PostgresBackend&) = delete;

  // A statement is prepared once per connection and kept with it: a table opened again on a
  // kept connection prepares nothing.
  std::unique_ptr<Statement> Prepare(const std::string& sql) override {
    // A WITH of ours writes (a photo filed with its instance).
    const bool writes = StartsWithWord(sql, "INSERT") || StartsWithWord(sql, "UPDATE") ||
                        StartsWithWord(sql, "DELETE") || StartsWithWord(sql, "WITH");
    std::string name = m_pConnection->PreparedName(sql);
    if (name.empty()) {
      name = m_pConnection->NewStatementName();
      Result prepared(
          PQprepare(m_connection, name.c_str(), ServerPlaceholders(sql).c_str(), 0, nullptr));
      if (!prepared.Ok()) return nullptr;
      m_pConnection->Prepared(sql, name);
    }
    return std::make_unique<PostgresStatement>(*this, std::move(name), writes);
  }

  // The advisory locks are held to the transaction's end: write transactions of every workstation
  // queue here, as SQLite's writers queue for its one write lock. They are taken together with
  // the transaction's first statement, in the same round trip, so that statement already runs
  // under them.
  bool Begin(std::string_view lockName) override {
    if (m_bInTransaction) return false;
    m_bInTransaction = true;
    m_strPendingLock = LockSql(lockName);
    return true;
  }

  // A transaction that failed part way is rolled back by the server at COMMIT, which then answers
  // "ROLLBACK": that is no commit.
  bool Commit() override {
    if (!m_bInTransaction) return false;
    m_bInTransaction = false;
    if (!m_strPendingLock.empty()) {
      m_strPendingLock.clear();  // nothing was sent: nothing to store
      return true;
    }
    Result result(PQexec(m_connection, "COMMIT"));
    if (result.Ok() && std::strcmp(PQcmdStatus(result.get()), "COMMIT") == 0) return true;
    Exec("ROLLBACK");
    return false;
  }

  bool CommitWith(Statement& queued, std::vector<StepResult>* runs) override;

  void Rollback() override {
    if (!m_bInTransaction) return;
    m_bInTransaction = false;
    if (!m_strPendingLock.empty()) {
      m_strPendingLock.clear();
      return;
    }
    Exec("ROLLBACK");
  }

  // One statement under the counter row's lock: concurrent callers on any workstation wait for
  // each other and each sees the value the other committed.
  bool Allocate(std::string_view name, std::string_view scope, std::int64_t* value) override {
    if (!m_allocate) {
      m_allocate = Prepare(
          "INSERT INTO counter (name, scope, value) VALUES (?1, ?2, 1) "
          "ON CONFLICT (name, scope) DO UPDATE SET value = counter.value + 1 RETURNING value");
      if (!m_allocate) return false;
    }
    m_allocate->Reset();
    m_allocate->BindText(1, name);
    m_allocate->BindText(2, scope);
    const bool ok = m_allocate->Step() == StepResult::kRow;
    const std::int64_t next = ok ? m_allocate->ColumnInt(0) : 0;
    m_allocate->Reset();
    if (!ok) return false;
    *value = next;
    return true;
  }

  // Deferred commits do not wait for the server's log to reach its disk; set per transaction,
  // never for the server or the session, so nothing else of the server changes.
  bool SetSyncDeferred(bool deferred) override {
    m_bDeferred = deferred;
    return true;
  }

  // A transaction with a number of its own writes a commit record, and with synchronous_commit
  // on it waits until the log up to that record, every earlier commit included, is on the disk.
  bool Sync() override {
    if (m_bInTransaction) return false;
    if (Exec("BEGIN; SET LOCAL synchronous_commit = on; SELECT txid_current(); COMMIT")) {
      return true;
    }
    Exec("ROLLBACK");
    return false;
  }

  // The server's log writer flushes deferred commits on its own within a fraction of a second.
  void StartSync() override {}

  // Runs a statement; one that writes outside a transaction of the caller's runs, while
  // deferred, in a transaction of its own that does not wait for the disk.
  Result ExecPrepared(const std::string& name, bool writes, const Parameters& parameters) {
    const PreparedCall call(name, parameters);
    if (!m_strPendingLock.empty()) {
      // The transaction's first statement: BEGIN and its locks go with it.
      std::vector<std::string> before{"BEGIN", m_strPendingLock};
      if (m_bDeferred) before.emplace_back("SET LOCAL synchronous_commit = off");
      m_strPendingLock.clear();
      return ExecPipelined(before, call, {});
    }
    if (writes && m_bDeferred && !m_bInTransaction) {
      // A transaction of its own that does not wait for the disk. Should a part fail, nothing of
      // it is stored and the transaction it began is ended.
      Result result =
          ExecPipelined({"BEGIN", "SET LOCAL synchronous_commit = off"}, call, {"COMMIT"});
      if (!result.Ok()) Exec("ROLLBACK");
      return result;
    }
    return Result(PQexecPrepared(m_connection, name.c_str(), call.Count(), call.pointers.data(),
                                 call.lengths.data(), parameters.formats.data(), kBinary));
  }

  // Runs a statement once for each set of parameters, each run on its own, and gives their
  // results in order. Writes outside a transaction of the caller's, while deferred, go in one
  // transaction and one round trip; should any of them be refused, nothing of that is kept and
  // each run goes again on its own, so that only the refused ones fail.
  std::vector<Result> ExecEach(const std::string& name, bool writes,
                               const std::vector<Parameters>& runs) {
    std::vector<Result> results;
    if (runs.size() > 1 && writes && m_bDeferred && !m_bInTransaction) {
      std::vector<PreparedCall> calls;
      calls.reserve(runs.size());
      for (const Parameters& run : runs) calls.emplace_back(name, run);
      std::vector<Part> parts{Part{"BEGIN"}, Part{"SET LOCAL synchronous_commit = off"}};
      for (const PreparedCall& call : calls) parts.push_back(Part{{}, &call});
      parts.push_back(Part{"COMMIT"});
      std::vector<Result> all;
      if (RunPipeline(parts, &all) && std::strcmp(PQcmdStatus(all.back().get()), "COMMIT") == 0) {
        for (std::size_t i = 0; i < runs.size(); ++i) results.push_back(std::move(all[2 + i]));
        return results;
      }
      Exec("ROLLBACK");
    }
    for (const Parameters& run : runs) results.push_back(ExecPrepared(name, writes, run));
    return results;
  }

  // A prepared statement's name and its parameters as libpq takes them.
  struct PreparedCall {
    PreparedCall(const std::string& statement, const Parameters& parameters)
        : name(statement), formats(parameters.formats) {
      for (const std::string& value : parameters.values) {
        pointers.push_back(value.data());
        lengths.push_back(static_cast<int>(value.size()));
      }
    }
    int Count() const { return static_cast<int>(pointers.size()); }

    const std::string& name;
    const std::vector<int>& formats;
    std::vector<const char*> pointers;
    std::vector<int> lengths;
  };

  // A part of a pipeline: a statement's text, or else a prepared statement's call.
  struct Part {
    std::string sql;
    const PreparedCall* call = nullptr;
  };

  // The statements before, the prepared one and those after sent together in one pipeline: one
  // round trip to the server instead of one each. The prepared statement's result, or a failed
  // one when any part failed.
  Result ExecPipelined(const std::vector<std::string>& before, const PreparedCall& call,
                       const std::vector<std::string>& after) {
    std::vector<Part> parts;
    for (const std::string& sql : before) parts.push_back(Part{sql});
    parts.push_back(Part{{}, &call});
    for (const std::string& sql : after) parts.push_back(Part{sql});
    std::vector<Result> results;
    const bool ok = RunPipeline(parts, &results);
    if (results.size() <= before.size()) return Result();
    Result statement = std::move(results[before.size()]);
    if (ok) return statement;
    return statement.Ok() ? Result() : std::move(statement);
  }

  // Sends the parts in one pipeline and collects a result for each (a part after a failed one is
  // skipped by the server, and its result is not Ok). Whether every part and the pipeline's end
  // came back Ok.
  bool RunPipeline(const std::vector<Part>& parts, std::vector<Result>* results) {
    results->clear();
    if (PQenterPipelineMode(m_connection) != 1) return false;
    bool sent = true;
    for (const Part& part : parts) {
      if (!sent) break;
      sent = part.call
                 ? PQsendQueryPrepared(m_connection, part.call->name.c_str(), part.call->Count(),
                                       part.call->pointers.data(), part.call->lengths.data(),
                                       part.call->formats.data(), kBinary) == 1
                 : PQsendQueryParams(m_connection, part.sql.c_str(), 0, nullptr, nullptr, nullptr,
                                     nullptr, 0) == 1;
    }
    sent = sent && PQpipelineSync(m_connection) == 1;
    bool ok = sent;
    if (sent) {
      // Each part gives its result and a null; then the end of the pipeline.
      for (std::size_t i = 0; i < parts.size(); ++i) {
        results->emplace_back(PQgetResult(m_connection));
        ok = ok && results->back().Ok();
        while (PGresult* more = PQgetResult(m_connection)) PQclear(more);
      }
      Result sync(PQgetResult(m_connection));
      ok = ok && sync.Status() == PGRES_PIPELINE_SYNC;
    }
    PQexitPipelineMode(m_connection);
    return ok;
  }

  bool ConnectionLost() const override { return PQstatus(m_connection) == CONNECTION_BAD; }

  Dialect SqlDialect() const override { return Dialect::kPostgres; }

  std::string LastError() const override {
    std::string text = PQerrorMessage(m_connection);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  bool Exec(const std::string& sql) {
    Result result(PQexec(m_connection, sql.c_str()));
    if (!result.Ok()) Failed(result);
    return result.Ok();
  }

  // The first column of the first row of a statement without parameters, as text.
  bool QueryText(const char* sql, std::string* value, bool* isNull = nullptr) {
    Result result(PQexec(m_connection, sql));
    if (result.Status() != PGRES_TUPLES_OK || PQntuples(result.get()) < 1) {
      Failed(result);
      return false;
    }
    if (isNull) *isNull = PQgetisnull(result.get(), 0, 0) != 0;
    *value = PQgetvalue(result.get(), 0, 0);
    return true;
  }

  // The server's own words for the last statement of Migrate that failed.
  const std::string& MigrationError() const { return m_strLastError; }

  // Creates the schema in a database that holds no tables yet, brings an older schema of ours up
  // to date, and leaves any other database as it is. Under the write lock, so that workstations
  // opening a new database at once create it once.
  OpenResult Migrate() {
    // Ours and up to date, as nearly always: no lock, so that a workstation opening a table does
    // not hold up the others' writes. The catalog says whether our table is there, so that a new
    // database costs the server no failed statement (and its log no error).
    std::string ours;
    if (!QueryText("SET client_encoding = 'UTF8'; "
                   "SELECT to_regclass('ferrold_schema') IS NOT NULL",
                   &ours)) {
      return Failure();
    }
    if (ours == "t") {
      Result current(PQexec(m_connection, "SELECT application_id, version FROM ferrold_schema"));
      if (current.Status() == PGRES_TUPLES_OK && PQntuples(current.get()) == 1 &&
          std::strtoll(PQgetvalue(current.get(), 0, 0), nullptr, 10) == kApplicationId &&
          std::atoi(PQgetvalue(current.get(), 0, 1)) == SchemaVersion()) {
        m_pConnection->Ready();
        return OpenResult::kOpen;
      }
    }
    if (!Exec("BEGIN; " + LockSql({}))) {
      const OpenResult failure = Failure();
      Exec("ROLLBACK");
      return failure;
    }
    m_bInTransaction = true;
    const OpenResult result = MigrateLocked();
    if (result != OpenResult::kOpen) {
      Rollback();
      return result;
    }
    if (!Commit()) return Failure();
    m_pConnection->Ready();
    return OpenResult::kOpen;
  }

 private:
  // What a failure of the server's answers: the connection went, or the server refused.
  void Failed(const Result& result) {
    const char* message = result.get() ? PQresultErrorMessage(result.get()) : "";
    m_strLastError = *message ? message : PQerrorMessage(m_connection);
  }
  OpenResult Failure() const {
    return PQstatus(m_connection) == CONNECTION_BAD ? OpenResult::kUnreachable
                                                    : OpenResult::kRefused;
  }

  OpenResult MigrateLocked() {
    std::string schema;
    bool noSchema = false;
    if (!QueryText("SELECT current_schema()", &schema, &noSchema)) return Failure();
    if (noSchema) return OpenResult::kNotOurs;
    std::string ours;
    bool missing = false;
    if (!QueryText("SELECT to_regclass('ferrold_schema')::text", &ours, &missing)) {
      return Failure();
    }
    int version = 0;
    if (missing) {
      // Only an empty database becomes ours: any table or view there belongs to somebody else.
      std::string tables;
      if (!QueryText("SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                     "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() "
                     "AND c.relkind IN ('r', 'p', 'v', 'm', 'f')",
                     &tables)) {
        return Failure();
      }
      if (tables != "0") return OpenResult::kNotOurs;
    } else {
      Result result(PQexec(m_connection, "SELECT application_id, version FROM ferrold_schema"));
      if (result.Status() != PGRES_TUPLES_OK || PQntuples(result.get()) != 1 ||
          std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10) != kApplicationId) {
        return OpenResult::kNotOurs;
      }
      version = std::atoi(PQgetvalue(result.get(), 0, 1));
      if (version == SchemaVersion()) return OpenResult::kOpen;
      if (version > SchemaVersion() || version < 1) return OpenResult::kNewer;
    }
    const auto& steps = Migrations(Dialect::kPostgres);
    for (std::size_t i = static_cast<std::size_t>(version); i < steps.size(); ++i) {
      for (const std::string& sql : steps[i]) {
        if (!Exec(sql)) return Failure();
      }
    }
    const std::string record =
        version == 0
            ? "INSERT INTO ferrold_schema (application_id, version) VALUES (" +
                  std::to_string(kApplicationId) + ", " + std::to_string(SchemaVersion()) + ")"
            : "UPDATE ferrold_schema SET version = " + std::to_string(SchemaVersion());
    return Exec(record) ? OpenResult::kOpen : Failure();
  }

  std::string m_strSetting;
  std::unique_ptr<ServerConnection> m_pConnection;
  PGconn* m_connection;  // m_pConnection's
  std::string m_strLastError;
  bool m_bInTransaction = false;
  bool m_bDeferred = false;
  // The locks of a transaction begun but not yet sent: they go with its first statement.
  std::string m_strPendingLock;
  std::unique_ptr<Statement> m_allocate;
};

StepResult PostgresStatement::Step() {
  if (!m_bExecuted) {
    m_bExecuted = true;
    m_nRow = -1;
    m_result = m_backend.ExecPrepared(m_name, m_bWrites, m_parameters);
    if (!m_result.Ok())
      return m_result.IsConstraint() ? StepResult::kConstraint : StepResult::kError;
  }
  if (m_result.Status() != PGRES_TUPLES_OK) return StepResult::kDone;
  if (m_nRow + 1 < PQntuples(m_result.get())) {
    ++m_nRow;
    return StepResult::kRow;
  }
  m_nRow = PQntuples(m_result.get());
  return StepResult::kDone;
}

std::vector<StepResult> PostgresStatement::RunQueued() {
  const std::vector<Parameters> queue = TakeQueue();
  Reset();
  std::vector<StepResult> runs;
  for (const Result& result : m_backend.ExecEach(m_name, m_bWrites, queue)) {
    runs.push_back(EndOf(result));
  }
  return runs;
}

// The runs, then COMMIT, in one pipeline; with the transaction's BEGIN and locks first when
// nothing of it was sent yet.
bool PostgresBackend::CommitWith(Statement& queued, std::vector<StepResult>* runs) {
  auto& statement = static_cast<PostgresStatement&>(queued);
  const std::vector<Parameters> queue = statement.TakeQueue();
  runs->clear();
  if (!m_bInTransaction) return false;
  if (queue.empty()) return Commit();
  m_bInTransaction = false;
  std::vector<Part> parts;
  if (!m_strPendingLock.empty()) {
    parts.push_back(Part{"BEGIN"});
    parts.push_back(Part{m_strPendingLock});
    if (m_bDeferred) parts.push_back(Part{"SET LOCAL synchronous_commit = off"});
    m_strPendingLock.clear();
  }
  const std::size_t first = parts.size();
  std::vector<PreparedCall> calls;
  calls.reserve(queue.size());
  for (const Parameters& run : queue) calls.emplace_back(statement.Name(), run);
  for (const PreparedCall& call : calls) parts.push_back(Part{{}, &call});
  parts.push_back(Part{"COMMIT"});
  std::vector<Result> results;
  const bool ok = RunPipeline(parts, &results);
  for (std::size_t i = first; i < first + queue.size(); ++i) {
    runs->push_back(i < results.size() ? EndOf(results[i]) : StepResult::kError);
  }
  if (ok && std::strcmp(PQcmdStatus(results.back().get()), "COMMIT") == 0) return true;
  Exec("ROLLBACK");
  return false;
}

// What the pool keeps a connection under: the URI and the environment libpq reads besides it
// (PGSERVICEFILE, PGPASSFILE, PGHOST ...), which may name another server for the same URI.
std::string PoolKey(const std::string& uri) {
  std::string key = uri;
  for (char** variable = environ; variable && *variable; ++variable) {
    if (std::strncmp(*variable, "PG", 2) == 0) key += std::string("\n") + *variable;
  }
  return key;
}

// libpq ignores a password file that others may read, saying so only on the standard error
// (not to the program): the words for the user when that is the case.
std::string IgnoredPasswordFile(PGconn* connection) {
  if (!connection) return std::string();
  const std::map<std::string, std::string> chosen = ChosenOptions(connection);
  const auto file = chosen.find("passfile");
  struct stat st {};
  if (file == chosen.end() || ::stat(file->second.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
    return std::string();
  }
  return "パスワードファイル " + file->second +
         " は他のユーザーも読めるため、PostgreSQLに無視されました。chmod 600 " + file->second +
         " で本人だけが読めるようにしてください。\n"
         "WARNING: password file \"" +
         file->second + "\" has group or world access; permissions should be u=rw (0600) or less\n";
}

// A server that goes silent without ending the connection (switched off, its cable pulled) would
// hold a call for hours: TCP's own probes start after two hours idle. Unless the setting or its
// service file chooses otherwise, a silent server is given up on after about half a minute: probes
// after 10 s of quiet, 3 of them 5 s apart, and at most 30 s for the server to take what was sent.
constexpr int kKeepaliveIdleSeconds = 10;
constexpr int kKeepaliveIntervalSeconds = 5;
constexpr int kKeepaliveProbes = 3;
constexpr int kUnacknowledgedMs = 30000;

void LimitSilentServerWait(PGconn* connection) {
  const int socket = PQsocket(connection);
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (socket < 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
    return;  // a Unix socket: the server runs on this computer
  }
  std::map<std::string, std::string> chosen = ChosenOptions(connection);
  if (chosen.count("keepalives") && std::atoi(chosen["keepalives"].c_str()) == 0) return;
  const struct {
    int name, value;
    const char* keyword;
  } defaults[] = {
      {TCP_KEEPIDLE, kKeepaliveIdleSeconds, "keepalives_idle"},
      {TCP_KEEPINTVL, kKeepaliveIntervalSeconds, "keepalives_interval"},
      {TCP_KEEPCNT, kKeepaliveProbes, "keepalives_count"},
      {TCP_USER_TIMEOUT, kUnacknowledgedMs, "tcp_user_timeout"},
  };
  for (const auto& d : defaults) {
    if (!chosen.count(d.keyword))
      ::setsockopt(socket, IPPROTO_TCP, d.name, &d.value, sizeof d.value);
  }
}

// Connects as PQconnectdb does, but gives up after the setting's connect_timeout or, when it sets
// none, kDefaultConnectSeconds: then nullptr, and timedOut says so.
PGconn* Connect(const std::string& uri, std::string* timedOut) {
  PGconn* connection = PQconnectStart(uri.c_str());
  if (!connection || PQstatus(connection) == CONNECTION_BAD) return connection;
  const int seconds = ConnectSeconds(connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    const short event = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    pollfd wait{PQsocket(connection), event, 0};
    const int ready = left > 0 ? ::poll(&wait, 1, static_cast<int>(left)) : 0;
    if (ready == 0) {
      *timedOut = "timeout expired after " + std::to_string(seconds) + " seconds\n";
      PQfinish(connection);
      return nullptr;
    }
    if (ready < 0 && errno != EINTR) break;
    state = PQconnectPoll(connection);
  }
  if (state == PGRES_POLLING_OK) LimitSilentServerWait(connection);
  return connection;
}

}  // namespace

std::unique_ptr<Backend> OpenPostgresBackend(const std::string& setting, OpenResult* why,
                                             std::string* detail) {
  OpenResult ignored;
  if (!why) why = &ignored;
  std::string unused;
  if (!detail) detail = &unused;
  if (ConnectionHoldsPassword(setting)) {
    *why = OpenResult::kPasswordInSetting;
    return nullptr;
  }
  const std::string uri = CanonicalUri(setting);
  const std::string key = PoolKey(uri);
  ConnectionPool& pool = ConnectionPool::Instance();
  while (std::unique_ptr<ServerConnection> kept = pool.Take(key)) {
    switch (kept->Answers()) {
      case ServerConnection::Check::kAnswers:
        *why = OpenResult::kOpen;
        return std::make_unique<PostgresBackend>(key, std::move(kept));
      case ServerConnection::Check::kSilent:
        // The server holds the connections it has but answers none: a new one would wait as long.
        *detail = "timeout expired after " + std::to_string(ConnectSeconds(kept->Handle())) +
                  " seconds\n";
        pool.Drop(key);
        *why = OpenResult::kUnreachable;
        return nullptr;
      case ServerConnection::Check::kBroken:   // the server restarted, or the network went
      case ServerConnection::Check::kChanged:  // a newer program, or somebody, changed it
        pool.Drop(key);                        // the others are so too: a new one finds out
        break;
    }
  }
  std::string timedOut;
  PGconn* connection = Connect(uri, &timedOut);
  if (!connection || PQstatus(connection) != CONNECTION_OK) {
    *detail = IgnoredPasswordFile(connection) +
              WithoutPassword(connection ? PQerrorMessage(connection) : timedOut, setting);
    PQfinish(connection);
    *why = OpenResult::kUnreachable;
    return nullptr;
  }
  auto backend =
      std::make_unique<PostgresBackend>(key, std::make_unique<ServerConnection>(connection));
  *why = backend->Migrate();
  if (*why != OpenResult::kOpen) {
    *detail = WithoutPassword(backend->MigrationError(), setting);
    return nullptr;
  }
  return backend;
}

}  // namespace ferrold

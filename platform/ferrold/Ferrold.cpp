#include "platform/ferrold/Ferrold.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Schema.h"
#include "platform/sys/IniFile.h"
#include "platform/tool/MorvathPaths.h"
#include "platform/tool/Tools.h"

using ferrold::StepResult;

namespace {

// Both numbers are written with ten digits: the registration number by us, the photo number by
// the callers as "%010ld".
constexpr std::int64_t kLargestNumber = 9999999999;
constexpr std::size_t kRegNoMax = 20;
// Rows a search asks for at a time: the records of the key value and one after them, as a match
// reads those; then twice as many as the page before, up to the largest. A search that reads on
// a little further does not pay for a large page it leaves unread.
constexpr std::int64_t kAfterMatches = 1;
constexpr std::int64_t kSmallestPage = 4;
constexpr std::int64_t kLargestPage = 128;

// What a write that ended so tells its caller.
int WriteResult(StepResult result) {
  switch (result) {
    case StepResult::kDone:
      return kFerroldOk;
    case StepResult::kConstraint:
      return kFerroldDuplicate;
    default:
      return kFerroldStorage;
  }
}

// A server's connection URI as written, or the SQLite file's full path.
std::string ReadDatabaseSetting() {
  const std::string value =
      sys::IniFile(CTools::GetIniFileName(0)).GetString("MORVATH", "DATABASE", "");
  if (ferrold::IsServerDatabase(value)) return value;
  return tool::MorvathPathSetting("DATABASE", tool::MorvathDataFolder() + "/practice.db");
}

// What the user is told when the database cannot be opened: which one, and what to do.
std::string OpenErrorText(const std::string& setting, ferrold::OpenResult why,
                          const std::string& detail) {
  using ferrold::OpenResult;
  if (!ferrold::IsServerDatabase(setting)) {
    return "データベース " + setting + " を開けません。";
  }
  const std::string server = "データベースサーバー " + ferrold::ServerName(setting);
  std::string text;
  switch (why) {
    case OpenResult::kPasswordInSetting:
      return "設定ファイルのDATABASEにパスワードが書かれているため、" + server +
             " に接続しません。\nパスワードは設定ファイルから消し、PostgreSQLのパスワードファイル"
             "（~/.pgpass、または環境変数PGPASSFILEが指すファイル）に書いてください。";
    case OpenResult::kNotOurs:
      text = server + " のデータベースは、このシステムのものではないため使用しません。";
      break;
    case OpenResult::kNewer:
      text =
          server + " のデータベースは、より新しい版のプログラムで作られているため使用できません。";
      break;
    case OpenResult::kRefused:
      text = server +
             " がデータベースの使用を拒否しました。\nサーバーの理由を確かめてください"
             "（データベースの所有者と権限など）。";
      break;
    default:
      text = server +
             " に接続できません。\nサーバーが動いているか、ネットワークと設定ファイルの"
             "DATABASEを確かめてください。";
      break;
  }
  std::string reason = detail;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return ferrold::WithoutPassword(reason.empty() ? text : text + "\n\n" + reason, setting);
}

}  // namespace

struct CBaseFerrold::Impl {
  explicit Impl(const ferrold::Table* table)
      : m_pTable(table), m_nKey(table ? table->defaultKey : -1) {}

  const ferrold::Table* m_pTable;
  std::unique_ptr<ferrold::Backend> m_pBackend;  // declared first: the statements go before it
  std::unique_ptr<ferrold::Statement> m_pInsert;
  std::unique_ptr<ferrold::Statement> m_pRemove;
  // Photos only: the insert that files a record with its image's instance UID, which takes the
  // queued records, and the look-up of a UID filed before.
  std::unique_ptr<ferrold::Statement> m_pFiling;
  std::unique_ptr<ferrold::Statement> m_pFindInstance;
  std::string m_strInstanceUid;                              // for the next QueueInsert
  std::vector<std::unique_ptr<ferrold::Statement>> m_seek;   // one per key, as the table's keys
  std::vector<std::unique_ptr<ferrold::Statement>> m_after;  // likewise

  int m_nKey;
  std::string m_strKey;

  // The place in key order of the current record, or of the last one when there is none now:
  // its key value and insertion number.
  bool m_bPosition = false;
  bool m_bCurrent = false;
  std::string m_strPositionKey;
  std::int64_t m_nPositionSeq = 0;
  // A search still running, whose next row is the one after the position. It holds a read
  // snapshot, so it is ended before every write and re-seeked from the position when needed.
  ferrold::Statement* m_pCursor = nullptr;
  std::int64_t m_nPage = 0;          // rows the running search asked for, -1 when the server chose
  std::int64_t m_nPageRows = 0;      // rows it has given
  bool m_bDeferred = false;          // commits do not wait for the disk until Sync
  std::string m_strOpenError;        // why the last Open failed, for the user
  bool m_bUnreachable = false;       // the last Open failed for want of a connection
  std::string m_strServer;           // the server's name, for the user ("" for a file)
  std::string m_strDatabase;         // the database file's path, for the user ("" for a server)
  bool m_bWriting = false;           // inside BeginWrite .. CommitWrite
  std::size_t m_nQueuedInserts = 0;  // records queued since the last InsertQueued

  bool Open(const std::string& setting) {
    if (!m_pTable) return false;
    ferrold::OpenResult why = ferrold::OpenResult::kUnreachable;
    std::string detail;
    m_pBackend = ferrold::IsServerDatabase(setting)
                     ? ferrold::OpenPostgresBackend(setting, &why, &detail)
                     : ferrold::OpenSqliteBackend(setting);
    if (!m_pBackend) {
      m_strOpenError = OpenErrorText(setting, why, detail);
      m_bUnreachable =
          ferrold::IsServerDatabase(setting) && why == ferrold::OpenResult::kUnreachable;
      return false;
    }
    m_strOpenError.clear();
    m_bUnreachable = false;
    m_strServer = ferrold::IsServerDatabase(setting) ? ferrold::ServerName(setting) : "";
    m_strDatabase = ferrold::IsServerDatabase(setting) ? "" : setting;
    m_pInsert = m_pBackend->Prepare(ferrold::InsertSql(*m_pTable, m_pBackend->SqlDialect()));
    m_pRemove = m_pBackend->Prepare(ferrold::DeleteSql(*m_pTable));
    bool ok = m_pInsert && m_pRemove;
    if (m_pTable == &ferrold::PhotoTable()) {
      m_pFiling = m_pBackend->Prepare(ferrold::FilingSql(m_pBackend->SqlDialect()));
      m_pFindInstance = m_pBackend->Prepare(ferrold::FindInstanceSql());
      ok = ok && m_pFiling && m_pFindInstance;
    }
    for (const ferrold::Key& key : m_pTable->keys) {
      m_seek.push_back(m_pBackend->Prepare(ferrold::SeekSql(*m_pTable, key)));
      m_after.push_back(m_pBackend->Prepare(ferrold::AfterSql(*m_pTable, key)));
      ok = ok && m_seek.back() && m_after.back();
    }
    if (!ok) {
      Close();
      m_strOpenError = OpenErrorText(setting, ferrold::OpenResult::kUnreachable, "");
    }
    return ok;
  }

  void Close() {
    EndCursor();
    // Records queued are stored as they would have been, then the writing ends as it would.
    if (m_nQueuedInserts > 0 && m_pInsert) Queueing().RunQueued();
    m_nQueuedInserts = 0;
    if (m_bWriting && m_pBackend) m_pBackend->Rollback();
    m_bWriting = false;
    if (m_bDeferred && m_pBackend) m_pBackend->Sync();
    m_bDeferred = false;
    if (m_pBackend) m_pBackend->Closing();
    m_seek.clear();
    m_after.clear();
    m_pInsert.reset();
    m_pRemove.reset();
    m_pFiling.reset();
    m_pFindInstance.reset();
    m_pBackend.reset();
    m_bCurrent = false;
    m_bPosition = false;
  }

  // The statement that takes the queued records.
  ferrold::Statement& Queueing() { return m_pFiling ? *m_pFiling : *m_pInsert; }

  void EndCursor() {
    if (m_pCursor) m_pCursor->Reset();
    m_pCursor = nullptr;
  }

  // Index of the current key in the table's keys, or -1.
  int KeyIndex() const {
    for (std::size_t i = 0; i < m_pTable->keys.size(); ++i) {
      if (m_pTable->keys[i].number == m_nKey) return static_cast<int>(i);
    }
    return -1;
  }

  // Starts the search from the key value on, its first page the records of that value and one
  // more.
  void StartSeek(int index) {
    m_pCursor = m_seek[index].get();
    m_pCursor->Reset();
    ferrold::BindKey(*m_pCursor, 1, *m_pTable, m_pTable->keys[index], m_strKey);
    m_pCursor->BindInt(2, kAfterMatches);
    m_nPage = -1;
    m_nPageRows = 0;
  }

  // Starts the search after the position, page rows at a time.
  void StartAfter(int index, std::int64_t page) {
    m_pCursor = m_after[index].get();
    m_pCursor->Reset();
    ferrold::BindKey(*m_pCursor, 1, *m_pTable, m_pTable->keys[index], m_strPositionKey);
    m_pCursor->BindInt(2, m_nPositionSeq);
    m_nPage = page;
    m_pCursor->BindInt(3, m_nPage);
    m_nPageRows = 0;
  }

  // Steps the running search, on to the next page at the end of a full one, and makes its row
  // the current record.
  int Fetch(std::vector<char>& record) {
    StepResult result = m_pCursor->Step();
    // A page that gave fewer rows than it asked for ended at the last record. The first page's
    // size is the server's count, so after it the next page is always asked for.
    if (result == StepResult::kDone && (m_nPage < 0 || m_nPageRows == m_nPage) && m_bPosition) {
      StartAfter(KeyIndex(), std::clamp(2 * m_nPageRows, kSmallestPage, kLargestPage));
      result = m_pCursor->Step();
    }
    if (result == StepResult::kRow) {
      ++m_nPageRows;
      std::string_view bytes = m_pCursor->ColumnBytes(2);
      if (bytes.size() == record.size()) {
        std::memcpy(record.data(), bytes.data(), bytes.size());
        m_strPositionKey.assign(m_pCursor->ColumnBytes(1));
        m_nPositionSeq = m_pCursor->ColumnInt(0);
        m_bPosition = true;
        m_bCurrent = true;
        return kFerroldOk;
      }
      result = StepResult::kError;
    }
    m_bCurrent = false;
    EndCursor();
    return result == StepResult::kDone ? kFerroldEndOfFile : kFerroldStorage;
  }

  bool Allocate(std::string_view name, std::string_view scope, std::int64_t* value) {
    if (!m_pBackend || m_bWriting) return false;
    EndCursor();
    return m_pBackend->Allocate(name, scope, value) && *value <= kLargestNumber;
  }
};

CBaseFerrold::CBaseFerrold(const char* table, std::size_t recordSize)
    : m_impl(std::make_unique<Impl>(ferrold::FindTable(table))), m_record(recordSize, '\0') {}

CBaseFerrold::~CBaseFerrold() { Close(); }

int CBaseFerrold::Open(BtrOpenMode mode, int flags) { return Open(mode, flags, DatabaseSetting()); }

int CBaseFerrold::Open(BtrOpenMode /*mode*/, int /*flags*/, const std::string& database) {
  if (IsOpen()) return kFerroldOk;
  return m_impl->Open(database) ? kFerroldOk : kFerroldStorage;
}

std::string CBaseFerrold::DatabaseSetting() { return ReadDatabaseSetting(); }

bool CBaseFerrold::IsServer(const std::string& database) {
  return ferrold::IsServerDatabase(database);
}

bool CBaseFerrold::OnServer() { return ferrold::IsServerDatabase(DatabaseSetting()); }

int CBaseFerrold::IsOpen() const { return m_impl->m_pBackend ? 1 : 0; }

const std::string& CBaseFerrold::OpenError() const { return m_impl->m_strOpenError; }

bool CBaseFerrold::IsUnreachable() const {
  const Impl& impl = *m_impl;
  return impl.m_pBackend ? impl.m_pBackend->ConnectionLost() : impl.m_bUnreachable;
}

std::string CBaseFerrold::ConnectionError() const {
  const Impl& impl = *m_impl;
  if (!impl.m_pBackend || !impl.m_pBackend->ConnectionLost()) return std::string();
  return "データベースサーバー " + impl.m_strServer + " との接続が切れました。";
}

std::string CBaseFerrold::WriteError() const {
  const Impl& impl = *m_impl;
  if (!impl.m_pBackend) return std::string();
  const std::string lost = ConnectionError();
  if (!lost.empty()) return lost;
  const std::string name = impl.m_strServer.empty() ? "データベース " + impl.m_strDatabase
                                                    : "データベースサーバー " + impl.m_strServer;
  const std::string reason = impl.m_pBackend->LastError();
  return name + " に書き込めません" + (reason.empty() ? std::string("。") : "（" + reason + "）。");
}

int CBaseFerrold::Close() {
  m_impl->Close();
  return kFerroldOk;
}

int CBaseFerrold::DeferSync(bool defer) {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  if (defer == impl.m_bDeferred) return kFerroldOk;
  // Ending the deferral flushes first, so no earlier change stays behind the durable ones.
  if (!defer && !impl.m_pBackend->Sync()) return kFerroldStorage;
  if (!impl.m_pBackend->SetSyncDeferred(defer)) return kFerroldStorage;
  impl.m_bDeferred = defer;
  return kFerroldOk;
}

int CBaseFerrold::Sync() {
  if (!IsOpen()) return kFerroldNotOpen;
  return m_impl->m_pBackend->Sync() ? kFerroldOk : kFerroldStorage;
}

int CBaseFerrold::StartSync() {
  if (!IsOpen()) return kFerroldNotOpen;
  m_impl->m_pBackend->StartSync();
  return kFerroldOk;
}

int CBaseFerrold::BeginWrite(std::string_view lockName) {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  // Records queued outside go with InsertQueued, which tells how each of them went.
  if (impl.m_bWriting || impl.m_nQueuedInserts > 0) return kFerroldStorage;
  impl.EndCursor();  // a search under way holds an older snapshot
  if (!impl.m_pBackend->Begin(lockName)) return kFerroldStorage;
  impl.m_bWriting = true;
  return kFerroldOk;
}

int CBaseFerrold::CommitWrite() {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  if (!impl.m_bWriting) return kFerroldStorage;
  impl.EndCursor();
  impl.m_bWriting = false;
  if (impl.m_nQueuedInserts == 0) return impl.m_pBackend->Commit() ? kFerroldOk : kFerroldStorage;
  impl.m_nQueuedInserts = 0;
  std::vector<StepResult> runs;
  if (impl.m_pBackend->CommitWith(impl.Queueing(), &runs)) return kFerroldOk;
  const bool refused = std::find(runs.begin(), runs.end(), StepResult::kConstraint) != runs.end();
  return WriteResult(refused ? StepResult::kConstraint : StepResult::kError);
}

int CBaseFerrold::AbortWrite() {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  impl.EndCursor();
  if (impl.m_bWriting) {
    // Records queued inside go where the rest of the write goes.
    if (impl.m_nQueuedInserts > 0) impl.Queueing().RunQueued();
    impl.m_nQueuedInserts = 0;
    impl.m_pBackend->Rollback();
  }
  impl.m_bWriting = false;
  return kFerroldOk;
}

int CBaseFerrold::SetKey(int keyNumber) {
  Impl& impl = *m_impl;
  impl.EndCursor();
  impl.m_nKey = keyNumber;
  impl.m_bPosition = false;
  impl.m_bCurrent = false;
  return impl.m_pTable && impl.KeyIndex() >= 0 ? kFerroldOk : kFerroldBadKey;
}

int CBaseFerrold::SetKeyBuffer(const char* key, unsigned long length) {
  m_impl->m_strKey = key ? std::string(ferrold::FieldText(key, 0, length)) : std::string();
  return kFerroldOk;
}

int CBaseFerrold::GetGREQ() {
  Impl& impl = *m_impl;
  impl.EndCursor();
  impl.m_bCurrent = false;
  impl.m_bPosition = false;
  if (!IsOpen()) return kFerroldNotOpen;
  int index = impl.KeyIndex();
  if (index < 0) return kFerroldBadKey;
  impl.StartSeek(index);
  return impl.Fetch(m_record);
}

int CBaseFerrold::GetNEXT() {
  Impl& impl = *m_impl;
  if (!IsOpen()) {
    impl.m_bCurrent = false;
    return kFerroldNotOpen;
  }
  int index = impl.KeyIndex();
  if (index < 0) return kFerroldBadKey;
  if (!impl.m_bPosition) {
    impl.m_bCurrent = false;
    return kFerroldEndOfFile;
  }
  if (!impl.m_pCursor) impl.StartAfter(index, kSmallestPage);
  return impl.Fetch(m_record);
}

int CBaseFerrold::IsEOF() const { return m_impl->m_bCurrent ? 0 : 1; }

int CBaseFerrold::Insert() {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  if (!ferrold::RecordIsValid(*impl.m_pTable, m_record.data())) return kFerroldBadRecord;
  impl.EndCursor();
  ferrold::Statement& insert = *impl.m_pInsert;
  insert.Reset();
  ferrold::BindRecord(insert, *impl.m_pTable, impl.m_pBackend->SqlDialect(), m_record.data());
  StepResult result = insert.Step();
  std::int64_t seq = 0;
  if (result == StepResult::kRow) {
    seq = insert.ColumnInt(0);
    result = insert.Step();  // the change is committed when the statement completes
  } else if (result == StepResult::kDone) {
    result = StepResult::kError;  // stored without telling where: cannot happen
  }
  insert.Reset();
  if (result != StepResult::kDone) return WriteResult(result);
  // The stored record becomes the current one, in its place in the order of the current key.
  int index = impl.KeyIndex();
  impl.m_bPosition = index >= 0;
  if (impl.m_bPosition) {
    const ferrold::Column* column = impl.m_pTable->FindColumn(impl.m_pTable->keys[index].column);
    impl.m_strPositionKey.assign(
        ferrold::FieldText(m_record.data(), column->offset, column->width));
  }
  impl.m_nPositionSeq = seq;
  impl.m_bCurrent = true;
  return kFerroldOk;
}

int CBaseFerrold::QueueInsert() {
  Impl& impl = *m_impl;
  // The UID goes with this record or with none.
  std::string instanceUid;
  instanceUid.swap(impl.m_strInstanceUid);
  if (!IsOpen()) return kFerroldNotOpen;
  if (!ferrold::RecordIsValid(*impl.m_pTable, m_record.data())) return kFerroldBadRecord;
  impl.EndCursor();
  impl.m_bCurrent = false;
  impl.m_bPosition = false;
  ferrold::Statement& insert = impl.Queueing();
  insert.Reset();
  const ferrold::Dialect dialect = impl.m_pBackend->SqlDialect();
  ferrold::BindRecord(insert, *impl.m_pTable, dialect, m_record.data());
  if (impl.m_pFiling) {
    // After the bound columns and the record.
    int index = 2;
    for (const ferrold::Column& c : impl.m_pTable->columns) index += ferrold::IsBound(dialect, c);
    insert.BindText(index, instanceUid);
  }
  insert.Queue();
  ++impl.m_nQueuedInserts;
  return kFerroldOk;
}

std::vector<int> CBaseFerrold::InsertQueued() {
  Impl& impl = *m_impl;
  std::vector<int> results;
  if (!IsOpen()) {
    results.assign(impl.m_nQueuedInserts, kFerroldNotOpen);
    impl.m_nQueuedInserts = 0;
    return results;
  }
  impl.EndCursor();
  impl.m_bCurrent = false;
  impl.m_bPosition = false;
  impl.m_nQueuedInserts = 0;
  for (const StepResult run : impl.Queueing().RunQueued()) results.push_back(WriteResult(run));
  return results;
}

int CBaseFerrold::Delete() {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  if (!impl.m_bCurrent) return kFerroldEndOfFile;
  impl.EndCursor();
  ferrold::Statement& remove = *impl.m_pRemove;
  remove.Reset();
  remove.BindInt(1, impl.m_nPositionSeq);
  StepResult result = remove.Step();
  bool removed = result == StepResult::kRow;
  if (removed) result = remove.Step();
  remove.Reset();
  if (result != StepResult::kDone) return kFerroldStorage;
  // The position stays, so GetNEXT goes on with the record after the removed one.
  impl.m_bCurrent = false;
  return removed ? kFerroldOk : kFerroldEndOfFile;
}

void CBaseFerrold::ClearRecord() { std::fill(m_record.begin(), m_record.end(), '\0'); }

CPatientDB::CPatientDB() : CBaseFerrold("patient", kRecordSize) {}

std::string CPatientDB::GetNextPatientID() {
  std::int64_t value = 0;
  if (!m_impl->Allocate("patient", "", &value)) return std::string();
  char text[24];
  std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(value));
  return text;
}

CPhotoDB::CPhotoDB() : CBaseFerrold("photo", kRecordSize) {}

std::string CPhotoDB::FormatPhotoNo(long photoNo) {
  char text[32];
  std::snprintf(text, sizeof text, "%010ld", photoNo);
  return text;
}

void CPhotoDB::FillNewPhoto(const std::string& regNo, const std::string& date,
                            const std::string& photoNo) {
  char* record = GetRecord();
  std::memset(record, 0, kNewPhotoBytes);
  // Each text keeps the NUL that ends it inside its field.
  const auto put = [record](std::size_t offset, std::size_t width, const std::string& text) {
    std::memcpy(record + offset, text.data(), std::min(text.size(), width - 1));
  };
  put(kRegNo, kRegNoWidth, regNo);
  put(kPhotoNo, kPhotoNoWidth, photoNo);
  put(kDate, kDateWidth, date);
  put(kPhotoNo2, kPhotoNo2Width, photoNo);
  record[kFlag] = 1;
}

long CPhotoDB::GetNextPhotoNo(const char* regNo) {
  std::string_view patient = regNo ? std::string_view(regNo) : std::string_view();
  if (patient.size() > kRegNoMax || !ferrold::IsDigits(patient)) return -1;
  std::int64_t value = 0;
  if (!m_impl->Allocate("photo", patient, &value)) return -1;
  return static_cast<long>(value);
}

void CPhotoDB::SetInstanceUid(std::string uid) { m_impl->m_strInstanceUid = std::move(uid); }

long CPhotoDB::FindFiledInstance(const std::string& regNo, const std::string& uid) {
  Impl& impl = *m_impl;
  if (!IsOpen() || !impl.m_pFindInstance || uid.empty()) return -1;
  impl.EndCursor();
  ferrold::Statement& find = *impl.m_pFindInstance;
  find.Reset();
  find.BindText(1, regNo);
  find.BindText(2, uid);
  long photoNo = -1;
  if (find.Step() == StepResult::kRow) {
    const std::string text(find.ColumnBytes(0));
    if (ferrold::IsDigits(text)) photoNo = std::strtol(text.c_str(), nullptr, 10);
  }
  find.Reset();
  return photoNo;
}

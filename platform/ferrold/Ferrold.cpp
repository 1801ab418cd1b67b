#include "platform/ferrold/Ferrold.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Schema.h"
#include "platform/tool/MorvathPaths.h"

using ferrold::StepResult;

namespace {

// Both numbers are written with ten digits: the registration number by us, the photo number by
// the callers as "%010ld".
constexpr std::int64_t kLargestNumber = 9999999999;
constexpr std::size_t kRegNoMax = 20;

std::string DatabasePath() {
  return tool::MorvathPathSetting("DATABASE", tool::MorvathDataFolder() + "/practice.db");
}

}  // namespace

struct CBaseFerrold::Impl {
  explicit Impl(const ferrold::Table* t) : table(t), keyNumber(t ? t->defaultKey : -1) {}

  const ferrold::Table* table;
  std::unique_ptr<ferrold::Backend> backend;  // declared first: the statements go before it
  std::unique_ptr<ferrold::Statement> insert;
  std::unique_ptr<ferrold::Statement> remove;
  std::vector<std::unique_ptr<ferrold::Statement>> seek;   // one per key, as table->keys
  std::vector<std::unique_ptr<ferrold::Statement>> after;  // likewise

  int keyNumber;
  std::string keyValue;

  // The place in key order of the current record, or of the last one when there is none now:
  // its key value and insertion number.
  bool hasPosition = false;
  bool current = false;
  std::string positionKey;
  std::int64_t positionSeq = 0;
  // A search still running, whose next row is the one after the position. It holds a read
  // snapshot, so it is ended before every write and re-seeked from the position when needed.
  ferrold::Statement* cursor = nullptr;

  bool Open() {
    if (!table) return false;
    backend = ferrold::OpenSqliteBackend(DatabasePath());
    if (!backend) return false;
    insert = backend->Prepare(ferrold::InsertSql(*table));
    remove = backend->Prepare(ferrold::DeleteSql(*table));
    bool ok = insert && remove;
    for (const ferrold::Key& key : table->keys) {
      seek.push_back(backend->Prepare(ferrold::SeekSql(*table, key)));
      after.push_back(backend->Prepare(ferrold::AfterSql(*table, key)));
      ok = ok && seek.back() && after.back();
    }
    if (!ok) Close();
    return ok;
  }

  void Close() {
    EndCursor();
    seek.clear();
    after.clear();
    insert.reset();
    remove.reset();
    backend.reset();
    current = false;
    hasPosition = false;
  }

  void EndCursor() {
    if (cursor) cursor->Reset();
    cursor = nullptr;
  }

  // Index of the current key in table->keys, or -1.
  int KeyIndex() const {
    for (std::size_t i = 0; i < table->keys.size(); ++i) {
      if (table->keys[i].number == keyNumber) return static_cast<int>(i);
    }
    return -1;
  }

  // Steps the running search and makes its row the current record.
  int Fetch(std::vector<char>& record) {
    StepResult result = cursor->Step();
    if (result == StepResult::kRow) {
      std::string_view bytes = cursor->ColumnBytes(2);
      if (bytes.size() == record.size()) {
        std::memcpy(record.data(), bytes.data(), bytes.size());
        positionKey.assign(cursor->ColumnBytes(1));
        positionSeq = cursor->ColumnInt(0);
        hasPosition = true;
        current = true;
        return kFerroldOk;
      }
      result = StepResult::kError;
    }
    current = false;
    EndCursor();
    return result == StepResult::kDone ? kFerroldEndOfFile : kFerroldStorage;
  }

  bool Allocate(std::string_view name, std::string_view scope, std::int64_t* value) {
    if (!backend) return false;
    EndCursor();
    return backend->Allocate(name, scope, value) && *value <= kLargestNumber;
  }
};

CBaseFerrold::CBaseFerrold(const char* table, std::size_t recordSize)
    : m_impl(std::make_unique<Impl>(ferrold::FindTable(table))), m_record(recordSize, '\0') {}

CBaseFerrold::~CBaseFerrold() { Close(); }

int CBaseFerrold::Open(BtrOpenMode /*mode*/, int /*flags*/) {
  if (IsOpen()) return kFerroldOk;
  return m_impl->Open() ? kFerroldOk : kFerroldStorage;
}

int CBaseFerrold::IsOpen() const { return m_impl->backend ? 1 : 0; }

int CBaseFerrold::Close() {
  m_impl->Close();
  return kFerroldOk;
}

int CBaseFerrold::SetKey(int keyNumber) {
  Impl& impl = *m_impl;
  impl.EndCursor();
  impl.keyNumber = keyNumber;
  impl.hasPosition = false;
  impl.current = false;
  return impl.table && impl.KeyIndex() >= 0 ? kFerroldOk : kFerroldBadKey;
}

int CBaseFerrold::SetKeyBuffer(const char* key, unsigned long length) {
  m_impl->keyValue = key ? std::string(ferrold::FieldText(key, 0, length)) : std::string();
  return kFerroldOk;
}

int CBaseFerrold::GetGREQ() {
  Impl& impl = *m_impl;
  impl.EndCursor();
  impl.current = false;
  impl.hasPosition = false;
  if (!IsOpen()) return kFerroldNotOpen;
  int index = impl.KeyIndex();
  if (index < 0) return kFerroldBadKey;
  impl.cursor = impl.seek[index].get();
  impl.cursor->Reset();
  ferrold::BindKey(*impl.cursor, 1, *impl.table, impl.table->keys[index], impl.keyValue);
  return impl.Fetch(m_record);
}

int CBaseFerrold::GetNEXT() {
  Impl& impl = *m_impl;
  if (!IsOpen()) {
    impl.current = false;
    return kFerroldNotOpen;
  }
  int index = impl.KeyIndex();
  if (index < 0) return kFerroldBadKey;
  if (!impl.hasPosition) {
    impl.current = false;
    return kFerroldEndOfFile;
  }
  if (!impl.cursor) {
    impl.cursor = impl.after[index].get();
    impl.cursor->Reset();
    ferrold::BindKey(*impl.cursor, 1, *impl.table, impl.table->keys[index], impl.positionKey);
    impl.cursor->BindInt(2, impl.positionSeq);
  }
  return impl.Fetch(m_record);
}

int CBaseFerrold::IsEOF() const { return m_impl->current ? 0 : 1; }

int CBaseFerrold::Insert() {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  if (!ferrold::RecordIsValid(*impl.table, m_record.data())) return kFerroldBadRecord;
  impl.EndCursor();
  ferrold::Statement& insert = *impl.insert;
  insert.Reset();
  ferrold::BindRecord(insert, *impl.table, m_record.data());
  StepResult result = insert.Step();
  std::int64_t seq = 0;
  if (result == StepResult::kRow) {
    seq = insert.ColumnInt(0);
    result = insert.Step();  // the change is committed when the statement completes
  } else if (result == StepResult::kDone) {
    result = StepResult::kError;  // stored without telling where: cannot happen
  }
  insert.Reset();
  if (result != StepResult::kDone) {
    return result == StepResult::kConstraint ? kFerroldDuplicate : kFerroldStorage;
  }
  // The stored record becomes the current one, in its place in the order of the current key.
  int index = impl.KeyIndex();
  impl.hasPosition = index >= 0;
  if (impl.hasPosition) {
    const ferrold::Column* column = impl.table->FindColumn(impl.table->keys[index].column);
    impl.positionKey.assign(ferrold::FieldText(m_record.data(), column->offset, column->width));
  }
  impl.positionSeq = seq;
  impl.current = true;
  return kFerroldOk;
}

int CBaseFerrold::Delete() {
  Impl& impl = *m_impl;
  if (!IsOpen()) return kFerroldNotOpen;
  if (!impl.current) return kFerroldEndOfFile;
  impl.EndCursor();
  ferrold::Statement& remove = *impl.remove;
  remove.Reset();
  remove.BindInt(1, impl.positionSeq);
  StepResult result = remove.Step();
  bool removed = result == StepResult::kRow;
  if (removed) result = remove.Step();
  remove.Reset();
  if (result != StepResult::kDone) return kFerroldStorage;
  // The position stays, so GetNEXT goes on with the record after the removed one.
  impl.current = false;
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

long CPhotoDB::GetNextPhotoNo(const char* regNo) {
  std::string_view patient = regNo ? std::string_view(regNo) : std::string_view();
  if (patient.size() > kRegNoMax || !ferrold::IsDigits(patient)) return -1;
  std::int64_t value = 0;
  if (!m_impl->Allocate("photo", patient, &value)) return -1;
  return static_cast<long>(value);
}

#include "platform/ferrold/Schema.h"

#include <cstring>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/sys/Cp932.h"

namespace ferrold {
namespace {

// Version 1. A released step is never edited: a later schema adds a step. The indexes, the same
// in both dialects, follow the tables.
const char* const kIndexesVersion1[] = {
    "CREATE INDEX patient_key0 ON patient (regno, seq)",
    "CREATE INDEX patient_key3 ON patient (id_raw, seq)",
    "CREATE INDEX patient_id ON patient (id)",
    "CREATE INDEX patient_name ON patient (name)",
    "CREATE INDEX patient_kana ON patient (kana)",
    "CREATE INDEX patient_birth ON patient (birth)",
    "CREATE INDEX photo_key0 ON photo (regno, seq)",
    "CREATE INDEX photo_date ON photo (photo_date)",
};

const char* const kCreateVersion1[] = {
    R"(CREATE TABLE patient (
  seq         INTEGER PRIMARY KEY,          -- insertion order
  regno       TEXT    NOT NULL,             -- registration number, offset 0
  id_raw      BLOB    NOT NULL,             -- ID as stored (code page 932), offset 183: key 3
  id          TEXT    NOT NULL,             -- the same ID as UTF-8
  name        TEXT    NOT NULL,             -- offset 21, as UTF-8
  kana        TEXT    NOT NULL,             -- offset 62, as UTF-8
  sex         TEXT    NOT NULL,             -- offset 103: "1" male, "0" female, "" otherwise
  birth       TEXT    NOT NULL,             -- offset 105, YYYYMMDD
  second_date TEXT    NOT NULL,             -- offset 114, YYYYMMDD
  mark        INTEGER NOT NULL,             -- offset 156
  record      BLOB    NOT NULL CHECK (length(record) = 3600),  -- every byte of the record
  UNIQUE (regno)
))",
    R"(CREATE TABLE photo (
  seq         INTEGER PRIMARY KEY,          -- insertion order
  regno       TEXT    NOT NULL,             -- the patient's registration number, offset 0: key 0
  photo_no    TEXT    NOT NULL,             -- offset 21, "%010ld"
  photo_date  TEXT    NOT NULL,             -- offset 32, YYYYMMDD
  record      BLOB    NOT NULL CHECK (length(record) = 256),   -- every byte of the record
  UNIQUE (regno, photo_no)
))",
    R"(CREATE TABLE counter (
  name        TEXT    NOT NULL,             -- what is counted: "patient", "photo"
  scope       TEXT    NOT NULL,             -- "" or the registration number a photo count is of
  value       INTEGER NOT NULL,             -- the last number handed out
  PRIMARY KEY (name, scope)
) WITHOUT ROWID)",
};

// The same version 1 on a PostgreSQL server: bytea for the raw bytes (compared byte by byte),
// the numbers' texts in byte order whatever the server's locale, an identity for the insertion
// order, and a table of its own for what SQLite keeps in the file's header.
const char* const kCreateVersion1Postgres[] = {
    R"(CREATE TABLE ferrold_schema (
  application_id integer NOT NULL,          -- kApplicationId: the database is ours
  version        integer NOT NULL           -- the schema version reached
))",
    R"(CREATE TABLE patient (
  seq         bigint  GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  regno       text    COLLATE "C" NOT NULL,
  id_raw      bytea   NOT NULL,
  id          text    NOT NULL,
  name        text    NOT NULL,
  kana        text    NOT NULL,
  sex         text    NOT NULL,
  birth       text    COLLATE "C" NOT NULL,
  second_date text    COLLATE "C" NOT NULL,
  mark        integer NOT NULL,
  record      bytea   NOT NULL CHECK (octet_length(record) = 3600),
  UNIQUE (regno)
))",
    R"(CREATE TABLE photo (
  seq         bigint  GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  regno       text    COLLATE "C" NOT NULL,
  photo_no    text    COLLATE "C" NOT NULL,
  photo_date  text    COLLATE "C" NOT NULL,
  record      bytea   NOT NULL CHECK (octet_length(record) = 256),
  UNIQUE (regno, photo_no)
))",
    R"(CREATE TABLE counter (
  name        text    COLLATE "C" NOT NULL,
  scope       text    COLLATE "C" NOT NULL,
  value       bigint  NOT NULL,
  PRIMARY KEY (name, scope)
))",
};

// The released schema checks the records' lengths in its own text.
static_assert(CPatientDB::kRecordSize == 3600 && CPhotoDB::kRecordSize == 256,
              "a record of another size needs a schema step of its own");

Table MakePatientTable() {
  using P = CPatientDB;
  return Table{"patient",
               P::kRecordSize,
               {
                   {"regno", ColumnKind::kDigits, P::kRegNo, P::kRegNoWidth},
                   {"id_raw", ColumnKind::kKeyBytes, P::kId, P::kIdWidth},
                   {"id", ColumnKind::kText, P::kId, P::kIdWidth},
                   {"name", ColumnKind::kText, P::kName, P::kNameWidth},
                   {"kana", ColumnKind::kText, P::kKana, P::kKanaWidth},
                   {"sex", ColumnKind::kText, P::kSex, P::kSexWidth},
                   {"birth", ColumnKind::kText, P::kBirth, P::kBirthWidth},
                   {"second_date", ColumnKind::kText, P::kDate2, P::kDate2Width},
                   {"mark", ColumnKind::kByte, P::kMark, P::kMarkWidth},
               },
               {{0, "regno"}, {3, "id_raw"}},
               3};
}

Table MakePhotoTable() {
  using P = CPhotoDB;
  return Table{"photo",
               P::kRecordSize,
               {
                   {"regno", ColumnKind::kDigits, P::kRegNo, P::kRegNoWidth},
                   {"photo_no", ColumnKind::kDigits, P::kPhotoNo, P::kPhotoNoWidth},
                   {"photo_date", ColumnKind::kText, P::kDate, P::kDateWidth},
               },
               {{0, "regno"}},
               0};
}

std::string SelectFrom(const Table& table, const Key& key) {
  return std::string("SELECT seq, ") + key.column + ", record FROM " + table.name;
}

std::string OrderBy(const Key& key) { return std::string(" ORDER BY ") + key.column + ", seq"; }

}  // namespace

const Column* Table::FindColumn(const char* column) const {
  for (const Column& c : columns) {
    if (std::strcmp(c.name, column) == 0) return &c;
  }
  return nullptr;
}

const Table& PatientTable() {
  static const Table table = MakePatientTable();
  return table;
}

const Table& PhotoTable() {
  static const Table table = MakePhotoTable();
  return table;
}

const Table* FindTable(std::string_view name) {
  for (const Table* table : {&PatientTable(), &PhotoTable()}) {
    if (name == table->name) return table;
  }
  return nullptr;
}

bool IsReadableCopy(const Column& column) {
  return column.kind == ColumnKind::kText || column.kind == ColumnKind::kByte;
}

bool IsBound(Dialect dialect, const Column& column) {
  return dialect == Dialect::kSqlite || !IsReadableCopy(column);
}

namespace {

// A step: the tables of one dialect, then the indexes.
template <std::size_t N>
std::vector<std::string> Step(const char* const (&tables)[N]) {
  std::vector<std::string> step(std::begin(tables), std::end(tables));
  step.insert(step.end(), std::begin(kIndexesVersion1), std::end(kIndexesVersion1));
  return step;
}

// Version 2 on a server: the readable copies are made by the server from the record, so that
// they always say what the record says and cannot be changed apart from it. convert_from is only
// stable (it follows the server's conversion settings), so a function of ours that the columns
// may use says it is immutable; bytes that are not CP932 become U+FFFD, as in the programs.
const char kFieldTextFunction[] = R"(CREATE FUNCTION ferrold_field_text(record bytea,
    field_offset integer, width integer) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE AS $body$
DECLARE
  field bytea := substring(record FROM field_offset + 1 FOR width);
  nul integer := position('\x00'::bytea IN field);
  readable text := '';
  i integer := 1;
  size integer;
BEGIN
  IF nul > 0 THEN
    field := substring(field FROM 1 FOR nul - 1);
  END IF;
  BEGIN
    RETURN convert_from(field, 'SJIS');
  EXCEPTION WHEN OTHERS THEN
    NULL;  -- not all of it CP932: character by character below
  END;
  WHILE i <= length(field) LOOP
    size := CASE WHEN i < length(field) AND (get_byte(field, i - 1) BETWEEN 129 AND 159
                                            OR get_byte(field, i - 1) BETWEEN 224 AND 252)
                 THEN 2 ELSE 1 END;
    BEGIN
      readable := readable || convert_from(substring(field FROM i FOR size), 'SJIS');
    EXCEPTION WHEN OTHERS THEN
      readable := readable || U&'\FFFD';
    END;
    i := i + size;
  END LOOP;
  RETURN readable;
END
$body$)";

// The readable copies of a table dropped and added again as columns the server makes, with the
// indexes that went with them.
std::vector<std::string> GeneratedCopies(const Table& table) {
  std::string drop;
  std::string add;
  for (const Column& c : table.columns) {
    if (!IsReadableCopy(c)) continue;
    const std::string offset = std::to_string(c.offset);
    const std::string made = c.kind == ColumnKind::kByte ? "get_byte(record, " + offset + ")"
                                                         : "ferrold_field_text(record, " + offset +
                                                               ", " + std::to_string(c.width) + ")";
    const bool dateOrder = std::strcmp(c.name, "birth") == 0 ||
                           std::strcmp(c.name, "second_date") == 0 ||
                           std::strcmp(c.name, "photo_date") == 0;
    drop += std::string(drop.empty() ? "" : ", ") + "DROP COLUMN " + c.name;
    add += std::string(", ADD COLUMN ") + c.name +
           (c.kind == ColumnKind::kByte ? " integer" : " text") +
           (dateOrder ? " COLLATE \"C\"" : "") + " NOT NULL GENERATED ALWAYS AS (" + made +
           ") STORED";
  }
  std::vector<std::string> step{std::string("ALTER TABLE ") + table.name + " " + drop + add};
  const std::string prefix = std::string("CREATE INDEX ") + table.name + "_";
  for (const char* index : kIndexesVersion1) {
    const std::string sql = index;
    if (sql.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t open = sql.find('(');
    const std::string column = sql.substr(open + 1, sql.find_first_of(",)", open) - open - 1);
    const Column* c = table.FindColumn(column.c_str());
    if (c && IsReadableCopy(*c)) step.push_back(sql);
  }
  return step;
}

std::vector<std::string> Version2Postgres() {
  std::vector<std::string> step{kFieldTextFunction};
  for (const Table* table : {&PatientTable(), &PhotoTable()}) {
    for (std::string& sql : GeneratedCopies(*table)) step.push_back(std::move(sql));
  }
  return step;
}

// Version 2 in a file: SQLite cannot convert CP932, so the programs keep writing the copies; the
// rows are refused any change from outside, which could only set a copy apart from its record.
const char* const kVersion2Sqlite[] = {
    "CREATE TRIGGER patient_written_by_the_programs BEFORE UPDATE ON patient BEGIN "
    "SELECT RAISE(ABORT, 'patient rows are written by the programs only: every column but "
    "record is a copy of the record'); END",
    "CREATE TRIGGER photo_written_by_the_programs BEFORE UPDATE ON photo BEGIN "
    "SELECT RAISE(ABORT, 'photo rows are written by the programs only: every column but "
    "record is a copy of the record'); END",
};

// Version 3: the SOP Instance UIDs of the filed images, in a table beside the photo records
// (whose layout stays), so that an image already filed for a patient is not filed again. Its
// photo_no names the photo the image became.
const char* const kVersion3Sqlite[] = {
    R"(CREATE TABLE photo_instance (
  regno        TEXT    NOT NULL,            -- the patient's registration number
  instance_uid TEXT    NOT NULL,            -- SOP Instance UID of the filed image
  photo_no     TEXT    NOT NULL,            -- the photo it was filed as, "%010ld"
  PRIMARY KEY (regno, instance_uid)
) WITHOUT ROWID)",
    // A photo and its instance go in one statement, so that neither is stored without the other:
    // SQLite has no inserts in a WITH clause, a view's trigger does both at once.
    R"(CREATE VIEW photo_filing (regno, photo_no, photo_date, record, instance_uid) AS
  SELECT regno, photo_no, photo_date, record, '' FROM photo WHERE 0)",
    R"(CREATE TRIGGER photo_filing_insert INSTEAD OF INSERT ON photo_filing BEGIN
  INSERT INTO photo (regno, photo_no, photo_date, record)
    VALUES (NEW.regno, NEW.photo_no, NEW.photo_date, NEW.record);
  INSERT OR REPLACE INTO photo_instance (regno, instance_uid, photo_no)
    SELECT NEW.regno, NEW.instance_uid, NEW.photo_no WHERE NEW.instance_uid <> '';
END)",
};

const char* const kVersion3Postgres[] = {
    R"(CREATE TABLE photo_instance (
  regno        text    COLLATE "C" NOT NULL,
  instance_uid text    COLLATE "C" NOT NULL,
  photo_no     text    COLLATE "C" NOT NULL,
  PRIMARY KEY (regno, instance_uid)
))",
};

}  // namespace

const std::vector<std::vector<std::string>>& Migrations(Dialect dialect) {
  static const std::vector<std::vector<std::string>> sqlite = {
      Step(kCreateVersion1),
      std::vector<std::string>(std::begin(kVersion2Sqlite), std::end(kVersion2Sqlite)),
      std::vector<std::string>(std::begin(kVersion3Sqlite), std::end(kVersion3Sqlite))};
  static const std::vector<std::vector<std::string>> postgres = {
      Step(kCreateVersion1Postgres), Version2Postgres(),
      std::vector<std::string>(std::begin(kVersion3Postgres), std::end(kVersion3Postgres))};
  return dialect == Dialect::kPostgres ? postgres : sqlite;
}

int SchemaVersion() { return static_cast<int>(Migrations(Dialect::kSqlite).size()); }

std::string InsertSql(const Table& table, Dialect dialect) {
  std::string names;
  std::string params;
  int index = 1;
  for (const Column& c : table.columns) {
    if (!IsBound(dialect, c)) continue;
    names += std::string(c.name) + ", ";
    params += "?" + std::to_string(index++) + ", ";
  }
  return std::string("INSERT INTO ") + table.name + " (" + names + "record) VALUES (" + params +
         "?" + std::to_string(index) + ") RETURNING seq";
}

std::string FilingSql(Dialect dialect) {
  const Table& table = PhotoTable();
  std::string names;
  std::string params;
  int index = 1;
  for (const Column& c : table.columns) {
    if (!IsBound(dialect, c)) continue;
    names += std::string(c.name) + ", ";
    params += "?" + std::to_string(index++) + ", ";
  }
  params += "?" + std::to_string(index++);
  const std::string uid = "?" + std::to_string(index);
  if (dialect == Dialect::kSqlite) {
    return "INSERT INTO photo_filing (" + names + "record, instance_uid) VALUES (" + params + ", " +
           uid + ")";
  }
  // A data-modifying WITH runs whether or not the outer statement takes a row from it.
  return "WITH filed AS (INSERT INTO photo (" + names + "record) VALUES (" + params +
         ") RETURNING regno, photo_no) INSERT INTO photo_instance (regno, instance_uid, "
         "photo_no) SELECT regno, " +
         uid + "::text, photo_no FROM filed WHERE " + uid +
         "::text <> '' ON CONFLICT (regno, instance_uid) DO UPDATE SET photo_no = "
         "EXCLUDED.photo_no";
}

std::string FindInstanceSql() {
  // Only a photo still stored counts: one deleted since may be filed again.
  return "SELECT i.photo_no FROM photo_instance i JOIN photo p ON p.regno = i.regno AND "
         "p.photo_no = i.photo_no WHERE i.regno = ?1 AND i.instance_uid = ?2";
}

std::string DeleteSql(const Table& table) {
  return std::string("DELETE FROM ") + table.name + " WHERE seq = ?1 RETURNING seq";
}

std::string SeekSql(const Table& table, const Key& key) {
  return SelectFrom(table, key) + " WHERE " + key.column + " >= ?1" + OrderBy(key) +
         " LIMIT (SELECT count(*) FROM " + table.name + " WHERE " + key.column + " = ?1) + ?2";
}

std::string AfterSql(const Table& table, const Key& key) {
  return SelectFrom(table, key) + " WHERE (" + key.column + ", seq) > (?1, ?2)" + OrderBy(key) +
         " LIMIT ?3";
}

std::string_view FieldText(const char* record, std::size_t offset, std::size_t width) {
  const char* start = record + offset;
  const void* nul = std::memchr(start, '\0', width);
  return std::string_view(start, nul ? static_cast<const char*>(nul) - start : width);
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool RecordIsValid(const Table& table, const char* record) {
  for (const Column& c : table.columns) {
    if (c.kind == ColumnKind::kDigits && !IsDigits(FieldText(record, c.offset, c.width))) {
      return false;
    }
  }
  return true;
}

void BindRecord(Statement& statement, const Table& table, Dialect dialect, const char* record) {
  int index = 1;
  for (const Column& c : table.columns) {
    if (!IsBound(dialect, c)) continue;
    std::string_view text = FieldText(record, c.offset, c.width);
    switch (c.kind) {
      case ColumnKind::kKeyBytes:
        statement.BindBlob(index, text);
        break;
      case ColumnKind::kDigits:
        statement.BindText(index, text);
        break;
      case ColumnKind::kText:
        statement.BindText(index, sys::Cp932ToUtf8(text));
        break;
      case ColumnKind::kByte:
        statement.BindInt(index, static_cast<unsigned char>(record[c.offset]));
        break;
    }
    ++index;
  }
  statement.BindBlob(index, std::string_view(record, table.recordSize));
}

void BindKey(Statement& statement, int index, const Table& table, const Key& key,
             std::string_view value) {
  const Column* column = table.FindColumn(key.column);
  if (column && column->kind == ColumnKind::kKeyBytes) {
    statement.BindBlob(index, value);
  } else {
    statement.BindText(index, value);
  }
}

}  // namespace ferrold

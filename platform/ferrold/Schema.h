#pragma once
// The database's schema in one place: the tables, their columns taken from the records, their
// keys, the statements run on them, and the version with the steps that lead to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrold {

class Statement;

// The SQL spoken by the storage. Statements are written with ?1, ?2 ... for their parameters in
// both; the server backend turns them into its own $1, $2 ...
enum class Dialect { kSqlite, kPostgres };

// Written into the file's header so that a database of ours is told from any other.
constexpr std::int32_t kApplicationId = 0x4D525648;  // "MRVH"

enum class ColumnKind {
  kKeyBytes,  // BLOB: the raw code page 932 bytes of a text field, ordered byte by byte
  kDigits,    // TEXT: a number as decimal digits, never empty
  kText,      // TEXT: a code page 932 text field as UTF-8, for other tools and people
  kByte,      // INTEGER: one byte of the record
};
// The kText and kByte columns are copies for people: a server makes them from the record itself
// (generated columns); in a file the programs write them, and no row may be changed afterwards.

struct Column {
  const char* name;
  ColumnKind kind;
  std::size_t offset;
  std::size_t width;
};

// A search key: records in order of the column's value, then in the order they were inserted.
struct Key {
  int number;
  const char* column;
};

struct Table {
  const char* name;
  std::size_t recordSize;
  std::vector<Column> columns;  // besides seq (insertion order) and record (all its bytes)
  std::vector<Key> keys;
  int defaultKey;  // the key searched until SetKey chooses another

  const Column* FindColumn(const char* column) const;
};

// Whether the column is a copy for people (kText, kByte), and whether an insert in the dialect
// sends it (a server makes the copies itself).
bool IsReadableCopy(const Column& column);
bool IsBound(Dialect dialect, const Column& column);

const Table& PatientTable();
const Table& PhotoTable();
const Table* FindTable(std::string_view name);

// Schema versions: step i of the migrations brings a database of version i to version i + 1;
// step 0 creates every table in an empty database. Both dialects have the same steps.
int SchemaVersion();
const std::vector<std::vector<std::string>>& Migrations(Dialect dialect);

// Statements on one table. A search statement returns seq, the key column and the record.
std::string InsertSql(const Table& table, Dialect dialect);  // returns seq
std::string DeleteSql(const Table& table);                   // by seq; returns seq when a row went
// A photo record (bound as BindRecord binds it) stored with the SOP Instance UID of its image,
// bound after it, in one statement: both or neither. An empty UID stores the record alone; a UID
// filed before for the patient then names the new photo.
std::string FilingSql(Dialect dialect);
// The photo number text (column 0) a stored photo of the patient (?1) was filed under for a SOP
// Instance UID (?2); no row when there is none.
std::string FindInstanceSql();
// Searches return at most a page of rows: a server sends a statement's whole result at once, so a
// search from the first record goes on page by page. The first page holds every record of the key
// value and the given number (?2) after them, so that matching a value mostly takes one page that
// holds no more records than it needs; later pages hold the number given last.
std::string SeekSql(const Table& table, const Key& key);   // from a key value on
std::string AfterSql(const Table& table, const Key& key);  // after a (key value, seq) position

// The bytes of a text field up to its terminating NUL (at most the field's width).
std::string_view FieldText(const char* record, std::size_t offset, std::size_t width);
// Non-zero-length decimal digits only.
bool IsDigits(std::string_view text);
// False when a column of kind kDigits does not hold digits: such a record is not stored.
bool RecordIsValid(const Table& table, const char* record);
// Binds the columns of the record the dialect sends and the record itself to a statement made by
// InsertSql.
void BindRecord(Statement& statement, const Table& table, Dialect dialect, const char* record);
// Binds a key value as the key's column holds it.
void BindKey(Statement& statement, int index, const Table& table, const Key& key,
             std::string_view value);

}  // namespace ferrold

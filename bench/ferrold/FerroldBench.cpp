// The practice database measured against bare SQLite on the same file in the same run:
// - the patient search as the matching does it (SetKey, SetKeyBuffer, GetGREQ, IsEOF, the ID
//   compared, GetNEXT through every record of the ID) against one prepared SELECT by ID;
// - the insert of one patient, one durable transaction each, against one prepared INSERT of the
//   same row.
// Usage: bench_ferrold [patients] [searches] [inserts]
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ferrold/Backend.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/ferrold/Schema.h"
#include "platform/sys/Cp932.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Fail(const char* what) {
  std::fprintf(stderr, "bench_ferrold: %s\n", what);
  std::exit(1);
}

std::string Number(long long n) {
  char text[24];
  std::snprintf(text, sizeof text, "%010lld", n);
  return text;
}

std::string PatientId(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "P%07d", n);
  return text;
}

// A patient record as the import fills it.
std::string MakePatient(const std::string& regNo, const std::string& id, std::mt19937& random) {
  static const char* const family[] = {"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤"};
  static const char* const given[] = {"太郎", "花子", "一郎", "美咲", "健", "陽子"};
  std::string record(CPatientDB::kRecordSize, '\0');
  auto put = [&](std::size_t offset, const std::string& text) {
    record.replace(offset, text.size(), text);
  };
  put(CPatientDB::kRegNo, regNo);
  put(CPatientDB::kName,
      sys::Utf8ToCp932(std::string(family[random() % 6]) + "　" + given[random() % 6]));
  put(CPatientDB::kKana, sys::Utf8ToCp932("ﾔﾏﾀﾞ ﾀﾛｳ"));
  put(CPatientDB::kSex, random() % 2 ? "1" : "0");
  put(CPatientDB::kBirth, "19" + std::to_string(40 + random() % 60) + "0101");
  put(CPatientDB::kDate2, "20240102");
  put(CPatientDB::kId, id);
  return record;
}

class BareSqlite {
 public:
  explicit BareSqlite(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Fail("bare open");
    }
    sqlite3_busy_timeout(m_db, 15000);
    sqlite3_exec(m_db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    Prepare("SELECT record FROM patient WHERE id_raw = ?1 ORDER BY seq", &m_select);
    Prepare(
        "INSERT INTO patient (regno, id_raw, id, name, kana, sex, birth, second_date, mark, record)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        &m_insert);
  }
  ~BareSqlite() {
    sqlite3_finalize(m_select);
    sqlite3_finalize(m_insert);
    sqlite3_close_v2(m_db);
  }

  // The records of one ID into buffer; their count.
  int Lookup(const std::string& id, char* buffer) {
    sqlite3_bind_blob(m_select, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    int found = 0;
    while (sqlite3_step(m_select) == SQLITE_ROW) {
      std::memcpy(buffer, sqlite3_column_blob(m_select, 0),
                  static_cast<std::size_t>(sqlite3_column_bytes(m_select, 0)));
      ++found;
    }
    sqlite3_reset(m_select);
    return found;
  }

  // The row's columns as the tables store them, worked out before the clock runs.
  struct Row {
    std::string regNo, idRaw, id, name, kana, sex, birth, date2, record;
    int mark;
  };
  static Row MakeRow(const std::string& record) {
    auto text = [&](std::size_t offset, std::size_t width) {
      return std::string(ferrold::FieldText(record.data(), offset, width));
    };
    return Row{text(CPatientDB::kRegNo, 21),
               text(CPatientDB::kId, 21),
               sys::Cp932ToUtf8(text(CPatientDB::kId, 21)),
               sys::Cp932ToUtf8(text(CPatientDB::kName, 41)),
               sys::Cp932ToUtf8(text(CPatientDB::kKana, 41)),
               text(CPatientDB::kSex, 2),
               text(CPatientDB::kBirth, 9),
               text(CPatientDB::kDate2, 9),
               record,
               record[CPatientDB::kMark]};
  }

  void Insert(const Row& row) {
    int i = 1;
    BindText(i++, row.regNo);
    sqlite3_bind_blob(m_insert, i++, row.idRaw.data(), static_cast<int>(row.idRaw.size()),
                      SQLITE_STATIC);
    for (const std::string* s : {&row.id, &row.name, &row.kana, &row.sex, &row.birth, &row.date2}) {
      BindText(i++, *s);
    }
    sqlite3_bind_int(m_insert, i++, row.mark);
    sqlite3_bind_blob(m_insert, i++, row.record.data(), static_cast<int>(row.record.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(m_insert) != SQLITE_DONE) Fail("bare insert");
    sqlite3_reset(m_insert);
  }

 private:
  void Prepare(const char* sql, sqlite3_stmt** stmt) {
    if (sqlite3_prepare_v2(m_db, sql, -1, stmt, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(m_db));
  }
  void BindText(int i, const std::string& s) {
    sqlite3_bind_text(m_insert, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  }

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_select = nullptr;
  sqlite3_stmt* m_insert = nullptr;
};

// The search of the matching: every record bearing the ID, in key order.
int Search(CPatientDB& table, const std::string& id) {
  char key[21] = {};
  std::memcpy(key, id.data(), id.size());
  table.ClearRecord();
  table.SetKey(3);
  table.SetKeyBuffer(key, sizeof key);
  int found = 0;
  for (int r = table.GetGREQ(); r == 0; r = table.GetNEXT()) {
    if (table.IsEOF() || std::strcmp(table.GetRecord() + CPatientDB::kId, key) != 0) break;
    ++found;
  }
  return found;
}

// The patients stored in one transaction through the library's own statement and columns: the
// set-up, not what is measured.
void Fill(const std::string& path, int patients, int idRange, std::mt19937& random) {
  auto backend = ferrold::OpenSqliteBackend(path);
  if (!backend) Fail("open for filling");
  const ferrold::Table& table = ferrold::PatientTable();
  auto insert = backend->Prepare(ferrold::InsertSql(table));
  ferrold::Transaction transaction(*backend);
  for (int n = 1; n <= patients; ++n) {
    std::string record =
        MakePatient(Number(n), PatientId(static_cast<int>(random() % idRange)), random);
    insert->Reset();
    ferrold::BindRecord(*insert, table, record.data());
    while (insert->Step() == ferrold::StepResult::kRow) {
    }
  }
  insert->Reset();
  insert.reset();
  if (!transaction.Commit()) Fail("fill");
}

}  // namespace

int main(int argc, char** argv) {
  const int patients = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int searches = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int inserts = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int idRange = patients * 4 / 5;  // some IDs twice or more, some not at all
  constexpr int kRounds = 10;            // the two sides take turns, so neither has the warm cache

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-ferrold-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) Fail("mkdtemp");
  const std::filesystem::path dir(tmpl);
  const std::string db = (dir / "practice.db").string();
  std::ofstream(dir / "morvath.ini") << "[MORVATH]\nDATABASE=" << db << "\n";
  ::setenv("MORVATH_INI", (dir / "morvath.ini").c_str(), 1);

  std::mt19937 random(20240102);
  auto start = Clock::now();
  Fill(db, patients, idRange, random);
  std::printf("ferrold: %d patients stored in %.1f s (set-up, one transaction)\n", patients,
              Seconds(Clock::now() - start));

  CPatientDB table;
  if (table.Open(BtrNormal, 1) != 0) Fail("open");
  BareSqlite bare(db);
  std::vector<char> buffer(CPatientDB::kRecordSize);

  // Search.
  std::vector<std::string> ids;
  for (int i = 0; i < searches; ++i)
    ids.push_back(PatientId(static_cast<int>(random() % patients)));
  long foundOurs = 0;
  long foundBare = 0;
  for (const std::string& id : ids) {  // warm both caches alike
    Search(table, id);
    bare.Lookup(id, buffer.data());
  }
  Clock::duration ours{};
  Clock::duration peer{};
  const std::size_t perRound = (ids.size() + kRounds - 1) / kRounds;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t from = round * perRound;
    const std::size_t to = std::min(ids.size(), from + perRound);
    auto runOurs = [&] {
      auto t = Clock::now();
      for (std::size_t i = from; i < to; ++i) foundOurs += Search(table, ids[i]);
      ours += Clock::now() - t;
    };
    auto runBare = [&] {
      auto t = Clock::now();
      for (std::size_t i = from; i < to; ++i) foundBare += bare.Lookup(ids[i], buffer.data());
      peer += Clock::now() - t;
    };
    if (round % 2) {
      runBare();
      runOurs();
    } else {
      runOurs();
      runBare();
    }
  }
  if (foundOurs != foundBare) Fail("the two searches found different records");
  std::printf(
      "search: %d IDs, %ld records found: ferrold %.1f ms (%.1f us/ID), bare SQLite %.1f ms "
      "(%.1f us/ID), ratio %.2f (target <= 2)\n",
      searches, foundOurs, Seconds(ours) * 1e3, Seconds(ours) * 1e6 / searches, Seconds(peer) * 1e3,
      Seconds(peer) * 1e6 / searches, Seconds(ours) / Seconds(peer));

  // Insert: new patients with numbers above the stored ones, half through each side.
  std::vector<std::string> records;
  for (int i = 0; i < inserts; ++i) {
    records.push_back(MakePatient(Number(patients + 1 + i),
                                  PatientId(static_cast<int>(random() % idRange)), random));
  }
  std::vector<BareSqlite::Row> rows;
  for (const std::string& r : records) rows.push_back(BareSqlite::MakeRow(r));
  ours = {};
  peer = {};
  const int insertsPerRound = inserts / 2 / kRounds;
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto runOurs = [&] {
      auto t = Clock::now();
      for (int i = 0; i < insertsPerRound; ++i, ++next) {
        std::memcpy(table.GetRecord(), records[next].data(), CPatientDB::kRecordSize);
        if (table.Insert() != 0) Fail("insert");
      }
      ours += Clock::now() - t;
    };
    auto runBare = [&] {
      auto t = Clock::now();
      for (int i = 0; i < insertsPerRound; ++i, ++next) bare.Insert(rows[next]);
      peer += Clock::now() - t;
    };
    if (round % 2) {
      runBare();
      runOurs();
    } else {
      runOurs();
      runBare();
    }
  }
  const int each = insertsPerRound * kRounds;
  std::printf(
      "insert: %d patients each, one transaction each, synchronous FULL: ferrold %.1f ms "
      "(%.2f ms each), bare SQLite %.1f ms (%.2f ms each), ratio %.2f (target <= 2)\n",
      each, Seconds(ours) * 1e3, Seconds(ours) * 1e3 / each, Seconds(peer) * 1e3,
      Seconds(peer) * 1e3 / each, Seconds(ours) / Seconds(peer));

  table.Close();
  std::filesystem::remove_all(dir);
  return 0;
}

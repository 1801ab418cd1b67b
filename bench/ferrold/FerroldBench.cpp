// The practice database measured against its bare storage on the same data in the same run, on
// SQLite (the same file) and on PostgreSQL (a private server on the same machine, started here,
// reached over its Unix socket; skipped when the server programs are missing):
// - the patient search as the matching does it (SetKey, SetKeyBuffer, GetGREQ, IsEOF, the ID
//   compared, GetNEXT through every record of the ID) against one prepared SELECT by ID;
// - the insert of one patient, one durable transaction each, against one prepared INSERT of the
//   same row;
// - on the server, a row's look-up with the table opened and closed around it (on a connection
//   the program keeps) against a connection made for each look-up.
// Usage: bench_ferrold [patients] [searches] [inserts]
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PostgresServer.h"
#include "bench/BenchStats.h"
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

// The row's columns as the tables store them, worked out before the clock runs.
struct Row {
  std::string regNo, idRaw, id, name, kana, sex, birth, date2, record;
  int mark;
};

Row MakeRow(const std::string& record) {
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

// The storage used bare, without the library: the peer of the measurements.
class BarePeer {
 public:
  virtual ~BarePeer() = default;
  // The records of one ID into buffer; their count.
  virtual int Lookup(const std::string& id, char* buffer) = 0;
  virtual void Insert(const Row& row) = 0;
};

class BareSqlite : public BarePeer {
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

  int Lookup(const std::string& id, char* buffer) override {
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

  void Insert(const Row& row) override {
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

// libpq on the same server: the same statements, prepared once, parameters and results binary
// where the library sends them so.
class BarePostgres : public BarePeer {
 public:
  explicit BarePostgres(const std::string& uri) : m_connection(PQconnectdb(uri.c_str())) {
    if (PQstatus(m_connection) != CONNECTION_OK) Fail("bare connect");
    Prepare("select", "SELECT record FROM patient WHERE id_raw = $1 ORDER BY seq");
    // The server makes the readable copies from the record, for the library's inserts too.
    Prepare("insert", "INSERT INTO patient (regno, id_raw, record) VALUES ($1, $2, $3)");
  }
  ~BarePostgres() override { PQfinish(m_connection); }

  int Lookup(const std::string& id, char* buffer) override {
    const char* values[] = {id.data()};
    const int lengths[] = {static_cast<int>(id.size())};
    const int formats[] = {1};
    PGresult* result = PQexecPrepared(m_connection, "select", 1, values, lengths, formats, 1);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail("bare select");
    const int found = PQntuples(result);
    for (int r = 0; r < found; ++r) {
      std::memcpy(buffer, PQgetvalue(result, r, 0),
                  static_cast<std::size_t>(PQgetlength(result, r, 0)));
    }
    PQclear(result);
    return found;
  }

  void Insert(const Row& row) override {
    const std::string* texts[] = {&row.regNo, &row.idRaw, &row.record};
    const char* values[3];
    int lengths[3];
    const int formats[3] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
      values[i] = texts[i]->data();
      lengths[i] = static_cast<int>(texts[i]->size());
    }
    PGresult* result = PQexecPrepared(m_connection, "insert", 3, values, lengths, formats, 1);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) Fail("bare insert");
    PQclear(result);
  }

 private:
  void Prepare(const char* name, const char* sql) {
    PGresult* result = PQprepare(m_connection, name, sql, 0, nullptr);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) Fail(PQerrorMessage(m_connection));
    PQclear(result);
  }

  PGconn* m_connection;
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
void Fill(ferrold::Backend& backend, int patients, int reserved, int idRange,
          std::mt19937& random) {
  const ferrold::Table& table = ferrold::PatientTable();
  auto insert = backend.Prepare(ferrold::InsertSql(table, backend.SqlDialect()));
  if (!insert) Fail("prepare for filling");
  ferrold::Transaction transaction(backend);
  for (int n = 1; n <= patients; ++n) {
    std::string record =
        MakePatient(Number(n), PatientId(static_cast<int>(random() % idRange)), random);
    insert->Reset();
    ferrold::BindRecord(*insert, table, backend.SqlDialect(), record.data());
    while (insert->Step() == ferrold::StepResult::kRow) {
    }
  }
  insert->Reset();
  insert.reset();
  // Registration numbers handed out later start after those stored here and by the inserts.
  auto counter =
      backend.Prepare("INSERT INTO counter (name, scope, value) VALUES ('patient', '', ?1)");
  if (!counter) Fail("prepare the counter");
  counter->BindInt(1, reserved);
  if (counter->Step() != ferrold::StepResult::kDone) Fail("counter");
  counter.reset();
  if (!transaction.Commit()) Fail("fill");
}

// Per-round times of the two sides, reported as the ratio of the totals and the median and
// spread of the rounds' ratios.
struct Rounds {
  Clock::duration ours{}, peer{};
  std::vector<double> ratios;

  void Add(Clock::duration o, Clock::duration p) {
    ours += o;
    peer += p;
    ratios.push_back(Seconds(o) / Seconds(p));
  }
  std::string Ratio() {
    std::sort(ratios.begin(), ratios.end());
    char text[128];
    std::snprintf(text, sizeof text, "ratio %.2f (rounds: median %.2f, %.2f to %.2f)",
                  Seconds(ours) / Seconds(peer), ratios[ratios.size() / 2], ratios.front(),
                  ratios.back());
    return text;
  }
};

// Runs a and b in turn, each first in every other round, so neither always has the warm cache.
void Interleave(int round, const std::function<Clock::duration()>& ours,
                const std::function<Clock::duration()>& peer, Rounds& rounds) {
  Clock::duration o{}, p{};
  if (round % 2) {
    p = peer();
    o = ours();
  } else {
    o = ours();
    p = peer();
  }
  rounds.Add(o, p);
}

// A row's look-up as the dialog makes it (the patient table opened, the ID searched, the table
// closed) against a bare connection made for each look-up, as every table opened made one before
// the program kept its connections, on the server the settings name.
void MeasureLookUps(const std::string& uri, int count, int idRange, std::mt19937& random) {
  constexpr int kRounds = 5;
  const int each = std::max(1, count / kRounds);
  Rounds rounds;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> ids;
    for (int i = 0; i < each; ++i) ids.push_back(PatientId(static_cast<int>(random() % idRange)));
    int ours = 0, peer = 0;
    Interleave(
        round,
        [&] {
          const auto start = Clock::now();
          for (const std::string& id : ids) {
            CPatientDB table;
            if (table.Open(BtrNormal, 1) != 0) Fail(table.OpenError().c_str());
            ours += Search(table, id);
          }
          return Clock::now() - start;
        },
        [&] {
          const auto start = Clock::now();
          for (const std::string& id : ids) {
            PGconn* connection = PQconnectdb(uri.c_str());
            if (PQstatus(connection) != CONNECTION_OK) Fail("bare connection");
            const char* value = id.c_str();
            PGresult* result = PQexecParams(
                connection, "SELECT record FROM patient WHERE id_raw = $1::bytea ORDER BY seq", 1,
                nullptr, &value, nullptr, nullptr, 1);
            peer += PQntuples(result);
            PQclear(result);
            PQfinish(connection);
          }
          return Clock::now() - start;
        },
        rounds);
    if (ours != peer) Fail("the look-ups found different records");
  }
  std::printf(
      "PostgreSQL: look-up of a row (table opened, ID searched, closed), %d: ours %.0f us each, "
      "a connection for each look-up %.0f us each (%.0f times ours); %s\n",
      each * kRounds, Seconds(rounds.ours) * 1e6 / (each * kRounds),
      Seconds(rounds.peer) * 1e6 / (each * kRounds), Seconds(rounds.peer) / Seconds(rounds.ours),
      rounds.Ratio().c_str());
}

// The search and the insert through the tables against the bare storage, on the database that
// the settings name, filled already.
void Measure(const char* storage, BarePeer& bare, int patients, int searches, int inserts,
             int idRange, std::mt19937& random) {
  constexpr int kRounds = 10;
  CPatientDB table;
  if (table.Open(BtrNormal, 1) != 0) Fail(table.OpenError().c_str());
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
  Rounds search;
  const std::size_t perRound = (ids.size() + kRounds - 1) / kRounds;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t from = round * perRound;
    const std::size_t to = std::min(ids.size(), from + perRound);
    Interleave(
        round,
        [&] {
          auto t = Clock::now();
          for (std::size_t i = from; i < to; ++i) foundOurs += Search(table, ids[i]);
          return Clock::now() - t;
        },
        [&] {
          auto t = Clock::now();
          for (std::size_t i = from; i < to; ++i) foundBare += bare.Lookup(ids[i], buffer.data());
          return Clock::now() - t;
        },
        search);
  }
  if (foundOurs != foundBare) Fail("the two searches found different records");
  std::printf(
      "%s search: %d IDs, %ld records found: ferrold %.1f ms (%.1f us/ID), bare %.1f ms "
      "(%.1f us/ID), %s (target <= 2)\n",
      storage, searches, foundOurs, Seconds(search.ours) * 1e3,
      Seconds(search.ours) * 1e6 / searches, Seconds(search.peer) * 1e3,
      Seconds(search.peer) * 1e6 / searches, search.Ratio().c_str());

  // Insert: new patients with numbers above the stored ones, half through each side.
  std::vector<std::string> records;
  for (int i = 0; i < inserts; ++i) {
    records.push_back(MakePatient(Number(patients + 1 + i),
                                  PatientId(static_cast<int>(random() % idRange)), random));
  }
  std::vector<Row> rows;
  for (const std::string& r : records) rows.push_back(MakeRow(r));
  Rounds insert;
  const int insertsPerRound = inserts / 2 / kRounds;
  int next = 0;
  for (int round = 0; round < kRounds; ++round) {
    Interleave(
        round,
        [&] {
          auto t = Clock::now();
          for (int i = 0; i < insertsPerRound; ++i, ++next) {
            std::memcpy(table.GetRecord(), records[next].data(), CPatientDB::kRecordSize);
            if (table.Insert() != 0) Fail("insert");
          }
          return Clock::now() - t;
        },
        [&] {
          auto t = Clock::now();
          for (int i = 0; i < insertsPerRound; ++i, ++next) bare.Insert(rows[next]);
          return Clock::now() - t;
        },
        insert);
  }
  const int each = insertsPerRound * kRounds;
  std::printf(
      "%s insert: %d patients each, one durable transaction each: ferrold %.1f ms "
      "(%.2f ms each), bare %.1f ms (%.2f ms each), %s (target <= 2)\n",
      storage, each, Seconds(insert.ours) * 1e3, Seconds(insert.ours) * 1e3 / each,
      Seconds(insert.peer) * 1e3, Seconds(insert.peer) * 1e3 / each, insert.Ratio().c_str());
  table.Close();
}

// The import's database work for one new patient with one image, as the run does it: the search
// by ID, the registration number, the search again and the insert under the lock of that ID, the
// photo number and the photo record, queued to go with those of other images.
bool RegisterWithPhoto(CPatientDB& patients, CPhotoDB& photos, const std::string& id,
                       std::mt19937& random) {
  if (Search(patients, id) != 0) return false;
  const std::string regNo = patients.GetNextPatientID();
  if (regNo.empty() || patients.BeginWrite(id) != 0) return false;
  if (Search(patients, id) != 0) return false;
  const std::string record = MakePatient(regNo, id, random);
  std::memcpy(patients.GetRecord(), record.data(), record.size());
  if (patients.QueueInsert() != 0 || patients.CommitWrite() != 0) return false;
  const long photoNo = photos.GetNextPhotoNo(regNo.c_str());
  if (photoNo < 0) return false;
  const std::string number = Number(photoNo);
  photos.ClearRecord();
  char* photo = photos.GetRecord();
  std::memcpy(photo + CPhotoDB::kRegNo, regNo.data(), regNo.size());
  std::memcpy(photo + CPhotoDB::kPhotoNo, number.data(), number.size());
  std::memcpy(photo + CPhotoDB::kDate, "20240102", 8);
  std::memcpy(photo + CPhotoDB::kPhotoNo2, number.data(), number.size());
  photo[CPhotoDB::kFlag] = 1;
  return photos.QueueInsert() == 0;
}

// The photo records queued, stored together as the import stores those of a batch of images.
bool StoreQueuedPhotos(CPhotoDB& photos) {
  for (const int result : photos.InsertQueued()) {
    if (result != 0) return false;
  }
  return true;
}

// count new patients with an image each, split over that many processes (workstations) started
// at once, commits deferred and synced at the end as the import does; the seconds until the
// last one ended.
double RegisterAtOnce(int workstations, int count, const std::string& prefix) {
  std::fflush(nullptr);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int w = 0; w < workstations; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::mt19937 random(static_cast<unsigned>(w));
      CPatientDB patients;
      CPhotoDB photos;
      if (patients.Open(BtrNormal, 1) != 0 || photos.Open(BtrNormal, 1) != 0 ||
          patients.DeferSync(true) != 0 || photos.DeferSync(true) != 0) {
        ::_exit(1);
      }
      constexpr int kBatchImages = 16;  // the import's batch
      int queued = 0;
      for (int i = w; i < count; i += workstations) {
        if (!RegisterWithPhoto(patients, photos, prefix + std::to_string(i), random)) ::_exit(1);
        if (++queued == kBatchImages && !StoreQueuedPhotos(photos)) ::_exit(1);
        queued %= kBatchImages;
      }
      ::_exit(StoreQueuedPhotos(photos) && patients.Sync() == 0 && photos.Sync() == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  if (!ok) Fail("a workstation failed");
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const int patients = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int searches = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int inserts = argc > 3 ? std::atoi(argv[3]) : 2000;
  const int idRange = patients * 4 / 5;  // some IDs twice or more, some not at all

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-ferrold-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) Fail("mkdtemp");
  const std::filesystem::path dir(tmpl);
  const std::string db = (dir / "practice.db").string();
  const std::filesystem::path ini = dir / "morvath.ini";
  ::setenv("MORVATH_INI", ini.c_str(), 1);

  // Fills the database that setting names through backend, then measures it against bare.
  auto run = [&](const char* storage, const std::string& setting,
                 std::unique_ptr<ferrold::Backend> backend,
                 const std::function<std::unique_ptr<BarePeer>()>& makeBare) {
    std::ofstream(ini) << "[MORVATH]\nDATABASE=" << setting << "\n";
    if (!backend) Fail("open for filling");
    std::mt19937 random(20240102);
    auto start = Clock::now();
    Fill(*backend, patients, patients + inserts, idRange, random);
    backend.reset();
    std::printf("%s: %d patients stored in %.1f s (set-up, one transaction)\n", storage, patients,
                Seconds(Clock::now() - start));
    std::unique_ptr<BarePeer> bare = makeBare();
    Measure(storage, *bare, patients, searches, inserts, idRange, random);
  };
  run("SQLite", db, ferrold::OpenSqliteBackend(db),
      [&] { return std::make_unique<BareSqlite>(db); });

  testing_support::PostgresServer server(true);
  if (!server.Available()) {
    std::printf("PostgreSQL: not measured: %s\n", server.Why().c_str());
  } else {
    const std::string uri = server.Uri(server.CreateDatabase());
    ferrold::OpenResult why;
    run("PostgreSQL", uri, ferrold::OpenPostgresBackend(uri, &why, nullptr),
        [&] { return std::make_unique<BarePostgres>(uri); });
    std::mt19937 lookUps(20240103);
    MeasureLookUps(uri, std::max(50, searches / 10), idRange, lookUps);

    // The database work of an import of 500 images, by one workstation and by four at once,
    // apart from the files (which each workstation writes on its own): what the server takes.
    constexpr int kImages = 500;
    constexpr int kWorkstations = 4;
    constexpr int kRounds = 5;
    std::vector<double> sqlite, one, four;
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        const int side = (round + k) % 3;
        const std::string prefix = "R" + std::to_string(round) + "-";
        std::ofstream(ini) << "[MORVATH]\nDATABASE=" << (side == 0 ? db : uri) << "\n";
        if (side == 0) sqlite.push_back(RegisterAtOnce(1, kImages, prefix));
        if (side == 1) one.push_back(RegisterAtOnce(1, kImages, prefix + "1-"));
        if (side == 2) four.push_back(RegisterAtOnce(kWorkstations, kImages, prefix + "4-"));
      }
    }
    std::printf("registration of %d patients with an image each, %d rounds:\n", kImages, kRounds);
    std::printf("  SQLite, one workstation:     %s\n", bench::Spread(sqlite).c_str());
    std::printf("  PostgreSQL, one workstation: %s\n", bench::Spread(one).c_str());
    std::printf("  PostgreSQL, %d workstations:  %s\n", kWorkstations, bench::Spread(four).c_str());
    std::printf(
        "  ratio one on PostgreSQL / SQLite: %.2f; throughput %d workstations / one: %.2f\n",
        bench::Median(one) / bench::Median(sqlite), kWorkstations,
        bench::Median(one) / bench::Median(four));
  }
  std::filesystem::remove_all(dir);
  return 0;
}

// The tables as their callers see them: the search in key order, the current record, inserts,
// deletes, numbers, and the columns that other tools read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "FerroldTestSupport.h"
#include "TestSupport.h"
#include "platform/ferrold/Schema.h"
#include "platform/sys/Cp932.h"

using ferrold_test::AddPatient;
using ferrold_test::AllRecords;
using ferrold_test::InsertRecord;
using ferrold_test::SearchFrom;
using testing_support::ScopedEnv;
using testing_support::TestSettings;

namespace {

// Eight patients whose IDs come in this key order: "" (6), "A10" (7), "A100" (1, 3 marked, 5),
// "B200" (2), "C300" (4), "あ" in code page 932 (8: its first byte, 0x82, is above every ASCII
// byte).
class PatientSearch : public ferrold_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(m_table.Open(BtrNormal, 1), 0);
    const std::pair<const char*, char> patients[] = {
        {"A100", 0}, {"B200", 0}, {"A100", 1}, {"C300", 0},
        {"A100", 0}, {"", 0},     {"A10", 0},  {"\x82\xA0", 0},
    };
    for (const auto& [id, mark] : patients) ASSERT_NE(AddPatient(m_table, id, "", mark), "");
  }

  static std::string R(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%010d", n);
    return text;
  }

  CPatientDB m_table;
};

using FerroldTables = ferrold_test::StorageTest;

TEST_P(PatientSearch, YieldsRecordsInKeyOrderFromTheKeyOn) {
  struct Case {
    const char* key;
    std::vector<int> expected;
  } const cases[] = {
      // Equal IDs in the order they were stored; the marked record 3 is returned like the others.
      {"A100", {1, 3, 5, 2, 4, 8}},
      {"", {6, 7, 1, 3, 5, 2, 4, 8}},
      {"A", {7, 1, 3, 5, 2, 4, 8}},
      // A key between two stored IDs starts at the next one.
      {"A1000", {2, 4, 8}},
      {"B", {2, 4, 8}},
      {"C300", {4, 8}},
      {"\x82\xA0", {8}},
      // Past the last ID: no record at all.
      {"\x82\xA1", {}},
      {"\xFF", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (int n : c.expected) expected.push_back(R(n));
    EXPECT_EQ(SearchFrom(m_table, 3, c.key), expected) << "key " << c.key;
  }
}

TEST_P(PatientSearch, TheMarkedRecordKeepsItsMark) {
  m_table.SetKey(3);
  char key[21] = "A100";
  m_table.SetKeyBuffer(key, sizeof key);
  ASSERT_EQ(m_table.GetGREQ(), 0);
  ASSERT_EQ(m_table.GetNEXT(), 0);
  EXPECT_STREQ(m_table.GetRecord() + CPatientDB::kRegNo, R(3).c_str());
  EXPECT_EQ(m_table.GetRecord()[CPatientDB::kMark], 1);
  EXPECT_STREQ(m_table.GetRecord() + CPatientDB::kId, "A100");
}

TEST_P(PatientSearch, PastTheLastRecordStaysAtTheEnd) {
  m_table.SetKey(3);
  char key[21] = "\x82\xA0";
  m_table.SetKeyBuffer(key, sizeof key);
  ASSERT_EQ(m_table.GetGREQ(), 0);
  EXPECT_EQ(m_table.IsEOF(), 0);
  EXPECT_EQ(m_table.GetNEXT(), kFerroldEndOfFile);
  EXPECT_NE(m_table.IsEOF(), 0);
  EXPECT_EQ(m_table.GetNEXT(), kFerroldEndOfFile);
  // A record stored after the end was reached is the next one.
  CPatientDB other;
  ASSERT_EQ(other.Open(BtrNormal, 1), 0);
  ASSERT_EQ(AddPatient(other, "\x82\xA0"), R(9));
  ASSERT_EQ(m_table.GetNEXT(), 0);
  EXPECT_STREQ(m_table.GetRecord(), R(9).c_str());
}

TEST_P(PatientSearch, KeyZeroIsTheRegistrationNumber) {
  EXPECT_EQ(SearchFrom(m_table, 0, R(7)), (std::vector<std::string>{R(7), R(8)}));
  EXPECT_EQ(SearchFrom(m_table, 0, "00000000031"),
            (std::vector<std::string>{R(4), R(5), R(6), R(7), R(8)}));
}

TEST_P(PatientSearch, AnUnknownKeyNumberFindsNothing) {
  EXPECT_EQ(m_table.SetKey(7), kFerroldBadKey);
  EXPECT_EQ(m_table.GetGREQ(), kFerroldBadKey);
  EXPECT_EQ(m_table.GetNEXT(), kFerroldBadKey);
  EXPECT_NE(m_table.IsEOF(), 0);
  EXPECT_EQ(m_table.SetKey(3), 0);
  EXPECT_EQ(m_table.GetGREQ(), 0);
}

TEST_P(PatientSearch, InsertAndDeleteKeepTheSearchPosition) {
  m_table.SetKey(3);
  char key[21] = "A100";
  m_table.SetKeyBuffer(key, sizeof key);
  ASSERT_EQ(m_table.GetGREQ(), 0);  // record 1
  // The inserted record becomes current, in its place: after the last "A100".
  ASSERT_EQ(AddPatient(m_table, "A100"), R(9));
  EXPECT_EQ(m_table.IsEOF(), 0);
  ASSERT_EQ(m_table.GetNEXT(), 0);
  EXPECT_STREQ(m_table.GetRecord(), R(2).c_str());

  // Deleting record 3 in the middle of a search: the search goes on with record 5.
  m_table.SetKeyBuffer(key, sizeof key);
  ASSERT_EQ(m_table.GetGREQ(), 0);
  ASSERT_EQ(m_table.GetNEXT(), 0);
  ASSERT_STREQ(m_table.GetRecord(), R(3).c_str());
  EXPECT_EQ(m_table.Delete(), 0);
  EXPECT_NE(m_table.IsEOF(), 0);
  EXPECT_EQ(m_table.Delete(), kFerroldEndOfFile);  // nothing current any more
  ASSERT_EQ(m_table.GetNEXT(), 0);
  EXPECT_STREQ(m_table.GetRecord(), R(5).c_str());
  EXPECT_EQ(SearchFrom(m_table, 3, "A100"),
            (std::vector<std::string>{R(1), R(5), R(9), R(2), R(4), R(8)}));
}

TEST_P(PatientSearch, ARunningSearchDoesNotHoldUpOtherWriters) {
  m_table.SetKey(3);
  char key[21] = "A100";
  m_table.SetKeyBuffer(key, sizeof key);
  ASSERT_EQ(m_table.GetGREQ(), 0);
  CPatientDB other;
  ASSERT_EQ(other.Open(BtrNormal, 1), 0);
  EXPECT_EQ(AddPatient(other, "A100"), R(9));
  // The search's own numbers and inserts go through as well.
  EXPECT_EQ(AddPatient(m_table, "Z"), R(10));
  EXPECT_EQ(SearchFrom(m_table, 3, "A100"),
            (std::vector<std::string>{R(1), R(3), R(5), R(9), R(2), R(4), R(10), R(8)}));
}

// A search and an insert as one write: others see nothing of it before the commit, an abort or a
// close takes it back, and numbers are taken before it, never inside.
TEST_P(PatientSearch, AWriteIsStoredWholeOrNotAtAll) {
  CPatientDB other;
  ASSERT_EQ(other.Open(BtrNormal, 1), 0);
  const std::vector<std::string> all = SearchFrom(other, 3, "");
  for (int ending = 0; ending < 3; ++ending) {
    SCOPED_TRACE(ending);
    const std::string regNo = m_table.GetNextPatientID();
    ASSERT_NE(regNo, "");
    ASSERT_EQ(m_table.BeginWrite(), 0);
    EXPECT_EQ(m_table.BeginWrite(), kFerroldStorage);  // no write inside a write
    EXPECT_EQ(m_table.GetNextPatientID(), "");
    EXPECT_EQ(SearchFrom(m_table, 3, "A100"),
              (std::vector<std::string>{R(1), R(3), R(5), R(2), R(4), R(8)}));
    m_table.ClearRecord();
    std::memcpy(m_table.GetRecord(), regNo.data(), regNo.size());
    std::memcpy(m_table.GetRecord() + CPatientDB::kId, "W", 1);
    ASSERT_EQ(m_table.Insert(), 0);
    EXPECT_EQ(SearchFrom(other, 3, ""), all);  // not yet for anybody else
    if (ending == 0) {
      EXPECT_EQ(m_table.AbortWrite(), 0);
      EXPECT_EQ(SearchFrom(other, 3, "W"), std::vector<std::string>{R(8)});
    } else if (ending == 1) {
      m_table.Close();
      ASSERT_EQ(m_table.Open(BtrNormal, 1), 0);
      EXPECT_EQ(SearchFrom(other, 3, "W"), std::vector<std::string>{R(8)});
    } else {
      EXPECT_EQ(m_table.CommitWrite(), 0);
      EXPECT_EQ(SearchFrom(other, 3, "W"), (std::vector<std::string>{regNo, R(8)}));
    }
    EXPECT_EQ(m_table.CommitWrite(), kFerroldStorage);  // no write under way any more
  }
  CPatientDB closed;
  EXPECT_EQ(closed.BeginWrite(), kFerroldNotOpen);
  EXPECT_EQ(closed.CommitWrite(), kFerroldNotOpen);
  EXPECT_EQ(closed.AbortWrite(), kFerroldNotOpen);
}

// A write with a refused insert in it: the commit says truly whether the rest was stored (a
// server drops the whole transaction, SQLite only the refused statement).
TEST_P(PatientSearch, ACommitAfterARefusedInsertTellsWhetherTheWriteWasStored) {
  CPatientDB other;
  ASSERT_EQ(other.Open(BtrNormal, 1), 0);
  const std::string regNo = m_table.GetNextPatientID();
  ASSERT_NE(regNo, "");
  ASSERT_EQ(m_table.BeginWrite("W"), 0);
  m_table.ClearRecord();
  std::memcpy(m_table.GetRecord(), regNo.data(), regNo.size());
  std::memcpy(m_table.GetRecord() + CPatientDB::kId, "W", 1);
  ASSERT_EQ(m_table.Insert(), 0);
  EXPECT_EQ(m_table.Insert(), kFerroldDuplicate);  // the same registration number again
  const int committed = m_table.CommitWrite();
  EXPECT_TRUE(committed == 0 || committed == kFerroldStorage) << committed;
  const std::vector<std::string> stored = SearchFrom(other, 3, "W");
  EXPECT_EQ(stored, committed == 0 ? (std::vector<std::string>{regNo, R(8)})
                                   : std::vector<std::string>{R(8)});
  // The table goes on working after either.
  EXPECT_NE(AddPatient(m_table, "W2"), "");
}

// Records queued inside a write go with its commit, all of them or none; an aborted write takes
// them back. Records queued outside one are no part of a write begun after them.
TEST_P(PatientSearch, RecordsQueuedInAWriteAreStoredWithItsCommitOrNotAtAll) {
  CPatientDB other;
  ASSERT_EQ(other.Open(BtrNormal, 1), 0);
  auto queue = [&](const std::string& regNo) {
    m_table.ClearRecord();
    std::memcpy(m_table.GetRecord(), regNo.data(), regNo.size());
    std::memcpy(m_table.GetRecord() + CPatientDB::kId, "W", 1);
    return m_table.QueueInsert();
  };
  struct Case {
    bool search;  // the write searches before it inserts (on a server, its lock goes then)
    bool commit;
    bool takenNumber;  // the second record bears a number stored already
    int result;
  } const cases[] = {
      {true, true, false, 0},
      {false, true, false, 0},
      {true, true, true, kFerroldDuplicate},
      {false, true, true, kFerroldDuplicate},
      {true, false, false, 0},
  };
  std::vector<std::string> stored{R(8)};  // from "W" on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.search ? "search, " : "") + (c.commit ? "commit" : "abort") +
                 (c.takenNumber ? ", taken" : ""));
    const std::string first = m_table.GetNextPatientID();
    const std::string second = c.takenNumber ? R(1) : m_table.GetNextPatientID();
    ASSERT_EQ(m_table.BeginWrite("W"), 0);
    if (c.search) {
      EXPECT_EQ(SearchFrom(m_table, 3, "W"), stored);
    }
    ASSERT_EQ(queue(first), 0);
    ASSERT_EQ(queue(second), 0);
    EXPECT_EQ(c.commit ? m_table.CommitWrite() : m_table.AbortWrite(), c.result);
    if (c.commit && c.result == 0) stored.insert(stored.end() - 1, {first, second});
    EXPECT_EQ(SearchFrom(other, 3, "W"), stored);
    EXPECT_TRUE(m_table.InsertQueued().empty());  // nothing left behind
  }
  const std::string regNo = m_table.GetNextPatientID();
  ASSERT_EQ(queue(regNo), 0);
  EXPECT_EQ(m_table.BeginWrite("W"), kFerroldStorage);
  EXPECT_EQ(m_table.InsertQueued(), std::vector<int>{0});
  stored.insert(stored.end() - 1, regNo);
  EXPECT_EQ(SearchFrom(other, 3, "W"), stored);
}

TEST_P(FerroldTables, RecordsRoundTripByteForByte) {
  std::mt19937 random(42);
  auto randomBytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
  };
  // Every byte random, NULs included, except the numbers the tables need; the ID has no NUL in
  // its 21 bytes and the text fields no terminator where the record does not give one.
  std::string patient = randomBytes(CPatientDB::kRecordSize);
  std::memcpy(&patient[CPatientDB::kRegNo], "0000000042\0", 11);
  for (std::size_t i = 0; i < 21; ++i) {
    if (patient[CPatientDB::kId + i] == '\0') patient[CPatientDB::kId + i] = 'x';
  }
  std::string photo = randomBytes(CPhotoDB::kRecordSize);
  std::memcpy(&photo[CPhotoDB::kRegNo], "0000000042\0", 11);
  std::memcpy(&photo[CPhotoDB::kPhotoNo], "0000000001\0", 11);
  {
    CPatientDB patients;
    CPhotoDB photos;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
    ASSERT_EQ(InsertRecord(patients, patient), 0);
    ASSERT_EQ(InsertRecord(photos, photo), 0);
  }
  CPatientDB patients;
  CPhotoDB photos;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  EXPECT_EQ(AllRecords(patients, 3), std::vector<std::string>{patient});
  EXPECT_EQ(AllRecords(patients, 0), std::vector<std::string>{patient});
  EXPECT_EQ(AllRecords(photos, 0), std::vector<std::string>{photo});
  // Searched by its full 21-byte ID.
  patients.ClearRecord();
  patients.SetKey(3);
  patients.SetKeyBuffer(patient.data() + CPatientDB::kId, 21);
  ASSERT_EQ(patients.GetGREQ(), 0);
  EXPECT_EQ(std::string(patients.GetRecord(), CPatientDB::kRecordSize), patient);
}

TEST_P(FerroldTables, OtherToolsReadTheNamedFieldsAsText) {
  {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    patients.ClearRecord();
    char* record = patients.GetRecord();
    auto put = [&](std::size_t offset, const std::string& text) {
      std::memcpy(record + offset, text.data(), text.size());
    };
    put(CPatientDB::kRegNo, patients.GetNextPatientID());
    put(CPatientDB::kName, sys::Utf8ToCp932("山田　太郎"));
    put(CPatientDB::kKana, sys::Utf8ToCp932("ﾔﾏﾀﾞ ﾀﾛｳ"));
    put(CPatientDB::kSex, "1");
    put(CPatientDB::kBirth, "19700102");
    put(CPatientDB::kDate2, "20240315");
    put(CPatientDB::kId, sys::Utf8ToCp932("ＩＤ－７"));
    record[CPatientDB::kMark] = 1;
    ASSERT_EQ(patients.Insert(), 0);
  }
  EXPECT_EQ(
      m_db->Query("SELECT regno, id, name, kana, sex, birth, second_date, mark FROM patient"),
      std::vector<std::string>{"0000000001|ＩＤ－７|山田　太郎|ﾔﾏﾀﾞ ﾀﾛｳ|1|19700102|20240315|1"});
  if (GetParam() == ferrold_test::Storage::kSqlite) {
    EXPECT_EQ(m_db->Query("SELECT hex(id_raw) FROM patient"),
              std::vector<std::string>{"82688263817C8256"});
    // The database is in WAL mode and carries its schema version.
    EXPECT_EQ(m_db->Query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(m_db->Query("PRAGMA user_version"), std::vector<std::string>{"3"});
  } else {
    EXPECT_EQ(m_db->Query("SELECT upper(encode(id_raw, 'hex')) FROM patient"),
              std::vector<std::string>{"82688263817C8256"});
    EXPECT_EQ(m_db->Query("SELECT application_id, version FROM ferrold_schema"),
              std::vector<std::string>{"1297241672|3"});
  }
}

// The readable columns cannot say anything else than the record: changing one apart from the
// record is refused on both storages; on a server they follow the record.
TEST_P(FerroldTables, TheReadableColumnsCannotBeChangedApartFromTheRecord) {
  const bool server = GetParam() == ferrold_test::Storage::kPostgres;
  struct Case {
    const char* what;
    std::string name;  // code page 932
  } const cases[] = {
      {"kanji and a full-width space", sys::Utf8ToCp932("山田　太郎")},
      {"half-width kana", sys::Utf8ToCp932("ﾔﾏﾀﾞ")},
      {"NEC special and IBM extended characters", "\x87\x40\xFA\x40"},
      {"a wave dash and a minus of code page 932", "\x81\x60\x81\x7C"},
      {"a byte that is no character",
       "A\xFF"
       "B"},
  };
  std::vector<std::string> expected;
  {
    CPatientDB patients;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    for (const Case& c : cases) {
      const std::string regNo = patients.GetNextPatientID();
      std::string record = ferrold_test::PatientRecord(1, static_cast<int>(expected.size()), regNo);
      record.replace(CPatientDB::kName, c.name.size() + 1, c.name.c_str(), c.name.size() + 1);
      ASSERT_EQ(InsertRecord(patients, record), 0) << c.what;
      expected.push_back(regNo + "|" + sys::Cp932ToUtf8(c.name));
    }
    CPhotoDB photos;
    ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
    photos.FillNewPhoto("0000000001", "20240102", CPhotoDB::FormatPhotoNo(1));
    ASSERT_EQ(photos.Insert(), 0);
  }
  EXPECT_EQ(m_db->Query("SELECT regno, name FROM patient ORDER BY regno"), expected);

  std::string error;
  EXPECT_FALSE(m_db->Exec("UPDATE patient SET name = 'changed'", &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(m_db->Exec("UPDATE photo SET photo_date = '20000101'"));
  EXPECT_EQ(m_db->Query("SELECT photo_date FROM photo"), std::vector<std::string>{"20240102"});
  EXPECT_EQ(m_db->Query("SELECT regno, name FROM patient ORDER BY regno"), expected);
  if (server) {
    // A change of the record itself shows at once in its readable columns.
    ASSERT_TRUE(
        m_db->Exec("UPDATE patient SET record = overlay(record PLACING "
                   "convert_to('鈴木', 'SJIS') || '\\x00'::bytea FROM " +
                       std::to_string(CPatientDB::kName + 1) + ") WHERE regno = '0000000001'",
                   &error))
        << error;
    EXPECT_EQ(m_db->Query("SELECT name FROM patient WHERE regno = '0000000001'"),
              std::vector<std::string>{"鈴木"});
  } else {
    EXPECT_FALSE(m_db->Exec("UPDATE patient SET record = record", &error));
    EXPECT_NE(error.find("written by the programs only"), std::string::npos) << error;
  }
}

// A database of the first schema, whose copies were written by the programs, is brought up to
// date when a table opens: its rows stay, and their readable columns say what the records say.
TEST_P(FerroldTables, ADatabaseOfTheFirstSchemaIsBroughtUpToDate) {
  const bool server = GetParam() == ferrold_test::Storage::kPostgres;
  const ferrold::Dialect dialect = server ? ferrold::Dialect::kPostgres : ferrold::Dialect::kSqlite;
  std::string sql = server ? ""
                           : "PRAGMA application_id = " + std::to_string(ferrold::kApplicationId) +
                                 "; PRAGMA journal_mode = WAL; ";
  for (const std::string& statement : ferrold::Migrations(dialect)[0]) sql += statement + "; ";
  sql += server ? "INSERT INTO ferrold_schema VALUES (" + std::to_string(ferrold::kApplicationId) +
                      ", 1); "
                : "PRAGMA user_version = 1; ";
  const std::string record = ferrold_test::PatientRecord(1, 1, "0000000001");
  std::string hex;
  for (const unsigned char byte : record) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  sql += std::string("INSERT INTO patient (regno, id_raw, id, name, kana, sex, birth, ") +
         "second_date, mark, record) VALUES ('0000000001', " + (server ? "'\\x'::bytea" : "x''") +
         ", 'old', 'a stale copy', '', '', '', '', 0, " +
         (server ? "'\\x" + hex + "'::bytea" : "x'" + hex + "'") + ")";
  std::string error;
  ASSERT_TRUE(m_db->Exec(sql, &error)) << error;

  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0) << patients.OpenError();
  EXPECT_EQ(AllRecords(patients, 0), std::vector<std::string>{record});
  EXPECT_EQ(m_db->Query(server ? "SELECT version FROM ferrold_schema" : "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(ferrold::SchemaVersion())});
  EXPECT_FALSE(m_db->Exec("UPDATE patient SET name = 'changed'"));
  if (server) {
    EXPECT_EQ(
        m_db->Query("SELECT name, sex FROM patient"),
        std::vector<std::string>{sys::Cp932ToUtf8(ferrold::FieldText(
                                     record.data(), CPatientDB::kName, CPatientDB::kNameWidth)) +
                                 "|1"});
  }
}

TEST_P(FerroldTables, NumbersAreNeverHandedOutTwice) {
  {
    CPatientDB patients;
    CPhotoDB photos;
    ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
    ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
    EXPECT_EQ(patients.GetNextPatientID(), "0000000001");
    // A number whose insert failed is gone all the same.
    patients.ClearRecord();
    EXPECT_EQ(patients.Insert(), kFerroldBadRecord);
    EXPECT_EQ(patients.GetNextPatientID(), "0000000002");
    EXPECT_EQ(photos.GetNextPhotoNo("0000000001"), 1);
    EXPECT_EQ(photos.GetNextPhotoNo("0000000001"), 2);
    EXPECT_EQ(photos.GetNextPhotoNo("0000000002"), 1);
  }
  CPatientDB patients;
  CPhotoDB photos;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  EXPECT_EQ(patients.GetNextPatientID(), "0000000003");
  EXPECT_EQ(photos.GetNextPhotoNo("0000000001"), 3);
  for (const char* bad : {"", "12a", "-1", "1 ", "000000000000000000001"}) {
    EXPECT_EQ(photos.GetNextPhotoNo(bad), -1) << bad;
  }
  EXPECT_EQ(photos.GetNextPhotoNo(nullptr), -1);
}

TEST_P(FerroldTables, RecordsWithoutTheirNumbersOrWithTakenNumbersAreRefused) {
  CPatientDB patients;
  CPhotoDB photos;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  struct Case {
    CBaseFerrold* table;
    std::size_t offset;
    const char* number;
    int expected;
  } const cases[] = {
      {&patients, CPatientDB::kRegNo, "", kFerroldBadRecord},
      {&patients, CPatientDB::kRegNo, "12x", kFerroldBadRecord},
      {&patients, CPatientDB::kRegNo, "0000000007", 0},
      {&patients, CPatientDB::kRegNo, "0000000007", kFerroldDuplicate},
      {&photos, CPhotoDB::kPhotoNo, "", kFerroldBadRecord},
      {&photos, CPhotoDB::kPhotoNo, "-000000001", kFerroldBadRecord},
      {&photos, CPhotoDB::kPhotoNo, "0000000001", 0},
      {&photos, CPhotoDB::kPhotoNo, "0000000001", kFerroldDuplicate},
  };
  for (const Case& c : cases) {
    c.table->ClearRecord();
    std::memcpy(c.table->GetRecord(), "0000000007", 10);  // both tables: the registration number
    std::strcpy(c.table->GetRecord() + c.offset, c.number);
    EXPECT_EQ(c.table->Insert(), c.expected) << c.number;
  }
  EXPECT_EQ(AllRecords(patients, 0).size(), 1u);
  EXPECT_EQ(AllRecords(photos, 0).size(), 1u);
}

TEST_P(FerroldTables, AClosedTableFailsEveryCall) {
  CPatientDB patients;
  CPhotoDB photos;
  EXPECT_EQ(patients.IsOpen(), 0);
  patients.ClearRecord();
  std::memcpy(patients.GetRecord(), "0000000001", 10);
  EXPECT_EQ(patients.SetKey(3), 0);
  EXPECT_EQ(patients.GetGREQ(), kFerroldNotOpen);
  EXPECT_EQ(patients.GetNEXT(), kFerroldNotOpen);
  EXPECT_EQ(patients.Insert(), kFerroldNotOpen);
  EXPECT_EQ(patients.Delete(), kFerroldNotOpen);
  EXPECT_NE(patients.IsEOF(), 0);
  EXPECT_EQ(patients.GetNextPatientID(), "");
  EXPECT_EQ(photos.GetNextPhotoNo("0000000001"), -1);
  // Closed again after use: the same.
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  EXPECT_EQ(patients.Open(BtrNormal, 1), 0);
  EXPECT_EQ(patients.IsOpen(), 1);
  ASSERT_EQ(AddPatient(patients, "X"), "0000000001");
  EXPECT_EQ(patients.Close(), 0);
  EXPECT_EQ(patients.IsOpen(), 0);
  EXPECT_NE(patients.IsEOF(), 0);
  EXPECT_EQ(patients.GetGREQ(), kFerroldNotOpen);
  EXPECT_EQ(patients.Insert(), kFerroldNotOpen);
  EXPECT_EQ(patients.DeferSync(true), kFerroldNotOpen);
  EXPECT_EQ(patients.Sync(), kFerroldNotOpen);
  EXPECT_EQ(patients.StartSync(), kFerroldNotOpen);
}

TEST_P(FerroldTables, DeferredWritesAreCommittedAtOnceAndSyncedOnRequest) {
  CPatientDB writer;
  CPhotoDB photos;
  CPatientDB reader;
  ASSERT_EQ(writer.Open(BtrNormal, 1), 0);
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  ASSERT_EQ(reader.Open(BtrNormal, 1), 0);
  ASSERT_EQ(writer.DeferSync(true), 0);
  ASSERT_EQ(photos.DeferSync(true), 0);
  EXPECT_EQ(writer.DeferSync(true), 0);  // again: no change
  const std::string first = AddPatient(writer, "A");
  const std::string second = AddPatient(writer, "B");
  ASSERT_EQ(first, "0000000001");
  ASSERT_EQ(second, "0000000002");
  EXPECT_EQ(photos.GetNextPhotoNo(first.c_str()), 1);
  // A refused record is refused while deferred too, and takes nothing else with it.
  writer.ClearRecord();
  std::memcpy(writer.GetRecord(), first.data(), first.size());
  EXPECT_EQ(writer.Insert(), kFerroldDuplicate);
  // Seen at once through another connection, before any Sync.
  EXPECT_EQ(SearchFrom(reader, 3, ""), (std::vector<std::string>{first, second}));
  EXPECT_EQ(reader.GetNextPatientID(), "0000000003");
  EXPECT_EQ(writer.StartSync(), 0);
  EXPECT_EQ(writer.Sync(), 0);
  EXPECT_EQ(photos.Sync(), 0);
  EXPECT_EQ(writer.DeferSync(false), 0);
  EXPECT_EQ(AddPatient(writer, "C"), "0000000004");
  // A deferred table closes with its changes synced and kept.
  ASSERT_EQ(photos.DeferSync(true), 0);
  EXPECT_EQ(photos.GetNextPhotoNo(first.c_str()), 2);
  EXPECT_EQ(photos.Close(), 0);
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  EXPECT_EQ(photos.GetNextPhotoNo(first.c_str()), 3);
}

// Records queued together are each stored or refused on their own, deferred or not: a taken
// number among them is refused alone, one that is not a record is not queued.
TEST_P(FerroldTables, QueuedInsertsAreStoredOrRefusedEachOnItsOwn) {
  CPhotoDB photos;
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  photos.FillNewPhoto("0000000001", "20240101", "0000000001");
  ASSERT_EQ(photos.Insert(), 0);
  struct Case {
    bool deferred;
    const char* regNo;
    std::vector<const char*> photoNos;
    std::vector<int> expected;
  } const cases[] = {
      {true, "0000000001", {"0000000002", "0000000003"}, {0, 0}},
      {true, "0000000001", {"0000000004", "0000000001", "0000000005"}, {0, kFerroldDuplicate, 0}},
      {false, "0000000002", {"0000000002", "0000000001"}, {0, 0}},
      {false, "0000000002", {"0000000002", "0000000003"}, {kFerroldDuplicate, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(photos.DeferSync(c.deferred), 0);
    for (const char* photoNo : c.photoNos) {
      photos.FillNewPhoto(c.regNo, "20240102", photoNo);
      EXPECT_EQ(photos.QueueInsert(), 0) << photoNo;
    }
    photos.FillNewPhoto(c.regNo, "20240102", "");
    EXPECT_EQ(photos.QueueInsert(), kFerroldBadRecord);
    EXPECT_EQ(photos.InsertQueued(), c.expected) << c.photoNos.front();
    EXPECT_NE(photos.IsEOF(), 0);
    EXPECT_TRUE(photos.InsertQueued().empty());  // the queue is empty again
  }
  ASSERT_EQ(photos.DeferSync(false), 0);
  std::vector<std::string> stored;
  for (const std::string& record : AllRecords(photos, 0)) {
    stored.push_back(record.substr(0, 10) + "/" + record.substr(CPhotoDB::kPhotoNo + 9, 1));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"0000000001/1", "0000000001/2", "0000000001/3",
                                              "0000000001/4", "0000000001/5", "0000000002/2",
                                              "0000000002/1", "0000000002/3"}));
  // Queued and not yet sent when the table closes: stored all the same.
  photos.FillNewPhoto("0000000003", "20240103", "0000000001");
  ASSERT_EQ(photos.QueueInsert(), 0);
  ASSERT_EQ(photos.Close(), 0);
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  EXPECT_EQ(AllRecords(photos, 0).size(), 9u);
}

// The SOP Instance UID of a filed image is found for its patient while its photo is stored. It
// goes in with the photo's record or not at all: a refused record, queued alone or in a write,
// leaves no UID behind.
TEST_P(FerroldTables, TheInstanceOfAFiledImageIsStoredWithItsRecordOnly) {
  CPhotoDB photos;
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  const auto file = [&photos](const char* regNo, long photoNo, const char* uid) {
    photos.FillNewPhoto(regNo, "20240102", CPhotoDB::FormatPhotoNo(photoNo));
    photos.SetInstanceUid(uid);
    return photos.QueueInsert();
  };
  ASSERT_EQ(file("0000000001", 1, "1.2.3"), 0);
  ASSERT_EQ(file("0000000001", 2, ""), 0);
  ASSERT_EQ(file("0000000001", 1, "1.2.4"), 0);  // a taken photo number: refused
  ASSERT_EQ(file("0000000002", 7, "1.2.5"), 0);
  EXPECT_EQ(photos.InsertQueued(), (std::vector<int>{0, 0, kFerroldDuplicate, 0}));
  // In a write: refused at the commit, nothing of it stored.
  ASSERT_EQ(photos.BeginWrite(), 0);
  ASSERT_EQ(file("0000000002", 8, "1.2.6"), 0);
  ASSERT_EQ(file("0000000002", 7, "1.2.7"), 0);
  EXPECT_EQ(photos.CommitWrite(), kFerroldDuplicate);
  // A UID set for a record that is not queued goes with it, not with the next one.
  photos.FillNewPhoto("0000000002", "20240102", "");
  photos.SetInstanceUid("1.2.8");
  EXPECT_EQ(photos.QueueInsert(), kFerroldBadRecord);
  ASSERT_EQ(file("0000000002", 9, ""), 0);
  EXPECT_EQ(photos.InsertQueued(), std::vector<int>{0});

  struct Case {
    const char* regNo;
    const char* uid;
    long photoNo;
  } const cases[] = {
      {"0000000001", "1.2.3", 1},  {"0000000002", "1.2.3", -1},  // another patient's image
      {"0000000001", "1.2.4", -1}, {"0000000002", "1.2.5", 7},  {"0000000002", "1.2.6", -1},
      {"0000000002", "1.2.7", -1}, {"0000000002", "1.2.8", -1}, {"0000000001", "", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(photos.FindFiledInstance(c.regNo, c.uid), c.photoNo) << c.regNo << " " << c.uid;
  }
  EXPECT_EQ(
      m_db->Query("SELECT regno, instance_uid, photo_no FROM photo_instance ORDER BY 1, 2"),
      (std::vector<std::string>{"0000000001|1.2.3|0000000001", "0000000002|1.2.5|0000000007"}));
  // A photo deleted since no longer counts, and the image may be filed again under a new number.
  photos.SetKey(0);
  photos.SetKeyBuffer("0000000002", CPhotoDB::kRegNoWidth);
  ASSERT_EQ(photos.GetGREQ(), 0);
  ASSERT_EQ(photos.Delete(), 0);
  EXPECT_EQ(photos.FindFiledInstance("0000000002", "1.2.5"), -1);
  ASSERT_EQ(file("0000000002", 10, "1.2.5"), 0);
  EXPECT_EQ(photos.InsertQueued(), std::vector<int>{0});
  EXPECT_EQ(photos.FindFiledInstance("0000000002", "1.2.5"), 10);
}

// A database of the second schema gets the instance table when a table first opens; its photos
// stay.
TEST_P(FerroldTables, ADatabaseOfTheSecondSchemaGetsTheInstanceTable) {
  const bool server = GetParam() == ferrold_test::Storage::kPostgres;
  const ferrold::Dialect dialect = server ? ferrold::Dialect::kPostgres : ferrold::Dialect::kSqlite;
  std::string sql = server ? ""
                           : "PRAGMA application_id = " + std::to_string(ferrold::kApplicationId) +
                                 "; PRAGMA journal_mode = WAL; ";
  for (int step = 0; step < 2; ++step) {
    for (const std::string& statement : ferrold::Migrations(dialect)[step]) sql += statement + "; ";
  }
  sql += server ? "INSERT INTO ferrold_schema VALUES (" + std::to_string(ferrold::kApplicationId) +
                      ", 2); INSERT INTO photo (regno, photo_no, record) VALUES ('0000000001', "
                      "'0000000001', decode(repeat('00', 256), 'hex'))"
                : "PRAGMA user_version = 2; INSERT INTO photo (regno, photo_no, photo_date, "
                  "record) VALUES ('0000000001', '0000000001', '', zeroblob(256))";
  std::string error;
  ASSERT_TRUE(m_db->Exec(sql, &error)) << error;
  EXPECT_FALSE(m_db->Exec("SELECT * FROM photo_instance"));

  CPhotoDB photos;
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0) << photos.OpenError();
  EXPECT_EQ(m_db->Query(server ? "SELECT version FROM ferrold_schema" : "PRAGMA user_version"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(m_db->Query("SELECT regno, photo_no FROM photo"),
            std::vector<std::string>{"0000000001|0000000001"});
  photos.FillNewPhoto("0000000001", "20240102", CPhotoDB::FormatPhotoNo(2));
  photos.SetInstanceUid("1.2.3");
  ASSERT_EQ(photos.QueueInsert(), 0);
  EXPECT_EQ(photos.InsertQueued(), std::vector<int>{0});
  EXPECT_EQ(photos.FindFiledInstance("0000000001", "1.2.3"), 2);
}

INSTANTIATE_TEST_SUITE_P(Storage, PatientSearch, ferrold_test::AllStorages(),
                         ferrold_test::StorageParamName);
INSTANTIATE_TEST_SUITE_P(Storage, FerroldTables, ferrold_test::AllStorages(),
                         ferrold_test::StorageParamName);

TEST(Ferrold, TheDatabaseIsWhereTheSettingsSay) {
  TestSettings settings;
  const auto& dir = settings.dir().path();
  struct Case {
    std::string ini;
    std::filesystem::path expected;
  } const cases[] = {
      // Folders that do not exist yet are made.
      {"[MORVATH]\nDATABASE=" + (dir / "a" / "b" / "p.db").string() + "\n",
       dir / "a" / "b" / "p.db"},
      // A relative name is taken from the settings file's folder.
      {"[morvath]\ndatabase=rel/p.db\n", dir / "rel" / "p.db"},
      // No key, or an empty one: under $XDG_DATA_HOME.
      {"[MORVATH]\nDATABASE=\n", dir / "data" / "morvath" / "practice.db"},
      {"", dir / "data" / "morvath" / "practice.db"},
  };
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir / "data");
    settings.Write(c.ini);
    CPatientDB patients;
    EXPECT_EQ(patients.Open(BtrNormal, 1), 0) << c.ini;
    EXPECT_EQ(AddPatient(patients, "X"), "0000000001") << c.ini;
    patients.Close();
    EXPECT_EQ(ferrold_test::SqliteQuery(c.expected.string(), "SELECT id FROM patient"),
              std::vector<std::string>{"X"});
  }
}

}  // namespace

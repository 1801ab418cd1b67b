/*
 * Test helpers for reading and writing the patient and photo tables through their raw record
 * buffers, for SQL access to the SQLite database that the settings file names, and for finding
 * store files. Record fields sit at fixed offsets. Writes rely on a cleared record, and reads copy
 * each field up to its width or its first NUL. ReadAll walks one table in the order of one key.
 * Sql and IntegrityCheck reopen the database path on every call, so they follow whatever settings
 * file is current.
 */
#include "ImportDb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/sys/IniFile.h"
#include "platform/tool/Tools.h"

namespace import_test {

namespace {

// strnlen stops at the field's width, so a field filled to all its bytes with no NUL, such as 21
// characters in a width of 21, still reads as exactly those bytes.
std::string Field(const char* record, std::size_t offset, std::size_t width) {
  return std::string(record + offset, strnlen(record + offset, width));
}

void Put(char* record, std::size_t offset, const std::string& text) {
  // No terminator is written. The field ends with a NUL only because AddPatient cleared the record
  // first.
  std::memcpy(record + offset, text.data(), text.size());
}

Patient ReadPatient(const char* r) {
  Patient p;
  p.regNo = Field(r, CPatientDB::kRegNo, 21);
  p.id = Field(r, CPatientDB::kId, 21);
  p.name = Field(r, CPatientDB::kName, 41);
  p.kana = Field(r, CPatientDB::kKana, 41);
  p.birth = Field(r, CPatientDB::kBirth, 9);
  p.sex = Field(r, CPatientDB::kSex, 2);
  p.date2 = Field(r, CPatientDB::kDate2, 9);
  p.mark = r[CPatientDB::kMark];
  return p;
}

// Every record of a table in the order of a key, from the key's lowest value.
template <typename Table, typename Read>
auto ReadAll(int keyNumber, Read read) {
  std::vector<decltype(read(nullptr))> out;
  Table table;
  table.Open(BtrNormal, 1);
  // An all-zero key with GetGREQ starts at the first record whose key is at or above the lowest
  // value, which is the table's first record.
  char key[21] = {};
  table.SetKey(keyNumber);
  table.SetKeyBuffer(key, sizeof key);
  // The walk ends at the first nonzero return code or at end of file. An empty table gives an
  // empty vector.
  for (int rc = table.GetGREQ(); rc == 0 && !table.IsEOF(); rc = table.GetNEXT()) {
    out.push_back(read(table.GetRecord()));
  }
  table.Close();
  return out;
}

}  // namespace

std::string AddPatient(Patient patient) {
  CPatientDB table;
  table.Open(BtrNormal, 1);
  // An empty regNo takes the table's next number, and that number is returned so that callers can
  // find the patient.
  if (patient.regNo.empty()) patient.regNo = table.GetNextPatientID();
  table.ClearRecord();
  char* r = table.GetRecord();
  Put(r, CPatientDB::kRegNo, patient.regNo);
  Put(r, CPatientDB::kId, patient.id);
  Put(r, CPatientDB::kName, patient.name);
  Put(r, CPatientDB::kKana, patient.kana);
  Put(r, CPatientDB::kBirth, patient.birth);
  Put(r, CPatientDB::kSex, patient.sex);
  Put(r, CPatientDB::kDate2, patient.date2);
  r[CPatientDB::kMark] = patient.mark;
  // A failed insert fails the test without stopping it. The table is still closed and the number
  // is still returned.
  EXPECT_EQ(table.Insert(), 0) << "patient " << patient.id;
  table.Close();
  return patient.regNo;
}

std::vector<Patient> AllPatients() {
  return ReadAll<CPatientDB>(3, [](const char* r) { return ReadPatient(r); });
}

std::vector<Patient> PatientsWithId(const std::string& id) {
  std::vector<Patient> all = AllPatients();
  // Only exact ID matches stay. An unknown ID gives an empty vector.
  all.erase(std::remove_if(all.begin(), all.end(), [&](const Patient& p) { return p.id != id; }),
            all.end());
  return all;
}

std::vector<Photo> AllPhotos() {
  return ReadAll<CPhotoDB>(0, [](const char* r) {
    Photo p;
    p.regNo = Field(r, CPhotoDB::kRegNo, 21);
    p.photoNo = Field(r, CPhotoDB::kPhotoNo, 11);
    p.date = Field(r, CPhotoDB::kDate, 9);
    p.photoNo2 = Field(r, CPhotoDB::kPhotoNo2, 11);
    p.flag = r[CPhotoDB::kFlag];
    return p;
  });
}

std::string DatabasePath() {
  return sys::IniFile(CTools::GetIniFileName(0)).GetString("MORVATH", "DATABASE", "");
}

void Sql(const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
  // Waits up to ten seconds for a lock held by another process before failing the statements.
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << statements << ": " << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string IntegrityCheck() {
  sqlite3* db = nullptr;
  // The text stays "cannot open" if opening or preparing fails. Otherwise it joins every row of
  // the check with "; ", and a sound database gives "ok".
  std::string result = "cannot open";
  if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!result.empty()) result += "; ";
        result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      }
    }
    sqlite3_finalize(st);
  }
  // Runs even when opening failed, since sqlite3_open_v2 can still hand back a handle that must be
  // released.
  sqlite3_close(db);
  return result;
}

std::string StorePath(const Photo& photo) {
  return CQuindle::GetPhotoFile(photo.regNo.c_str(), photo.photoNo.c_str(), 1);
}

std::string StorePath2(const Photo& photo) {
  return CQuindle::GetDoublePhotoFile(photo.regNo.c_str(), photo.photoNo.c_str(), 1);
}

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder,
                                              const std::string& suffix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A missing folder gives an empty list. Errors go to ec, so iteration never throws.
  if (!std::filesystem::is_directory(folder, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(it->path());
    }
  }
  // Sorting keeps the order stable for comparisons across runs.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace import_test

#pragma once
// Ferrold: the practice database library. Each table object holds one current record, a byte
// buffer that callers read and write in place (texts NUL-terminated, code page 932; dates
// "YYYYMMDD"). Every call returns 0 for success and non-zero for failure or no record.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

enum BtrOpenMode { BtrNormal = 0 };

namespace ferrold {
class Backend;  // storage behind the tables (SQLite first)
}

class CBaseFerrold {
 public:
  virtual ~CBaseFerrold();

  // Opens the table in the database named by "DATABASE" of section "MORVATH" of the shared
  // settings file, creating the database with its schema when it does not exist.
  int Open(BtrOpenMode mode, int flags);
  int IsOpen() const;
  int Close();

  int SetKey(int keyNumber);                           // 3: the patient ID
  int SetKeyBuffer(const char* key, unsigned long length);
  int GetGREQ();  // first record whose key is not below the key buffer
  int GetNEXT();  // next record in key order
  int IsEOF() const;  // non-zero: no current record
  int Insert();       // stores the current record as a new one
  int Delete();       // removes the current record (the one last read or inserted)

  char* GetRecord() { return m_record.data(); }
  const char* GetRecord() const { return m_record.data(); }
  std::size_t RecordSize() const { return m_record.size(); }
  void ClearRecord();

 protected:
  CBaseFerrold(const char* table, std::size_t recordSize);

  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::vector<char> m_record;
};

// Patient table: 3600-byte records.
class CPatientDB : public CBaseFerrold {
 public:
  static constexpr std::size_t kRecordSize = 3600;
  static constexpr std::size_t kRegNo = 0;      // 21 bytes
  static constexpr std::size_t kName = 21;      // 41
  static constexpr std::size_t kKana = 62;      // 41
  static constexpr std::size_t kSex = 103;      // 2: "1" male, "0" female, "" otherwise
  static constexpr std::size_t kBirth = 105;    // 9
  static constexpr std::size_t kDate2 = 114;    // 9
  static constexpr std::size_t kMark = 156;     // 1: a record marked 1 never matches
  static constexpr std::size_t kId = 183;       // 21: key number 3

  CPatientDB();
  // The next free registration number, decimal text of at most 20 bytes; never handed out twice.
  std::string GetNextPatientID();
};

// Photo table.
class CPhotoDB : public CBaseFerrold {
 public:
  static constexpr std::size_t kRecordSize = 256;
  static constexpr std::size_t kRegNo = 0;     // 21
  static constexpr std::size_t kPhotoNo = 21;  // 11: "%010ld"
  static constexpr std::size_t kDate = 32;     // 9
  static constexpr std::size_t kPhotoNo2 = 65; // 11
  static constexpr std::size_t kFlag = 78;     // 1

  CPhotoDB();
  // The number of that patient's new photo; never handed out twice.
  long GetNextPhotoNo(const char* regNo);
};

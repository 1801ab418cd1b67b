#pragma once
// Ferrold: the practice database library. Each table object holds one current record, a byte
// buffer that callers read and write in place (texts NUL-terminated, code page 932; dates
// "YYYYMMDD"). Every call returns 0 for success and non-zero for failure or no record.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum BtrOpenMode { BtrNormal = 0 };

// What the calls return: 0 for success, otherwise why not.
enum FerroldStatus : int {
  kFerroldOk = 0,
  kFerroldEndOfFile = 1,  // no record (further) in key order; nothing current to delete
  kFerroldNotOpen = 2,    // the table is not open: Open failed or was not called
  kFerroldBadKey = 3,     // a key number the table does not have
  kFerroldBadRecord = 4,  // the record lacks its registration (or photo) number in digits
  kFerroldDuplicate = 5,  // that registration (or photo) number is stored already
  kFerroldStorage = 6,    // the storage failed: disk full, read-only, corrupt, locked too long
};

namespace ferrold {
class Backend;  // storage behind the tables (SQLite first)
}

class CBaseFerrold {
 public:
  virtual ~CBaseFerrold();

  // Opens the table in the database named by "DATABASE" of section "MORVATH" of the shared
  // settings file, creating the database with its schema when it does not exist. A file that is
  // not a database of ours is left untouched and the table stays closed. mode and flags are
  // accepted as the callers pass them (0 and 1); they change nothing. Open on an open table is 0.
  // "DATABASE" may also be a PostgreSQL connection URI ("postgresql://" or "postgres://", in any
  // case), the database of a practice whose workstations share one server.
  int Open(BtrOpenMode mode, int flags);
  // The same for the database a program read from its settings once and hands in (the value of
  // "DATABASE" as DatabaseSetting gives it).
  int Open(BtrOpenMode mode, int flags, const std::string& database);
  // "DATABASE" of the settings file: a server's connection URI as written, or the SQLite file's
  // full path (the default one when the key is absent).
  static std::string DatabaseSetting();
  // True when the database value names a server.
  static bool IsServer(const std::string& database);
  // True when "DATABASE" names a server: there each call waits for the network, and calls on
  // different connections go on side by side.
  static bool OnServer();
  int IsOpen() const;
  // Why the last Open failed, in Japanese for a message box, naming the database or its server
  // (never a password), followed on a server by its own words or libpq's (e.g. "permission
  // denied for schema public") and by a password file libpq ignored because others may read
  // it; "" after an Open that worked.
  const std::string& OpenError() const;
  // True when the server cannot be reached: the last Open failed for want of a connection (none
  // could be made within the setting's connect_timeout, or 10 seconds, or the server refused it
  // or the login), or the open table's connection went since (a call then failed). A failed call
  // of an open table with this false is about the data: kFerroldEndOfFile from GetGREQ is "no
  // such record", never "the server is away". Closing and opening again reconnects once the
  // server is back. Always false on a database of a file, and after an Open that failed for
  // another reason (a database not ours, the server's refusal of it: see OpenError).
  bool IsUnreachable() const;
  // Why the open table cannot reach its database any more (a server that ended the connection or
  // went away since Open), in Japanese naming the server; "" while it can.
  std::string ConnectionError() const;
  // Why the last write failed, in Japanese naming the database or its server, with the storage's
  // own words (a full disk, the server's message); "" when the table is not open.
  std::string WriteError() const;
  int Close();

  // Patients: key 3 the ID, key 0 the registration number (the default is 3). Photos: key 0 the
  // registration number. Records of equal key value come in the order they were inserted.
  int SetKey(int keyNumber);
  // The key value: the bytes up to the first NUL, at most length.
  int SetKeyBuffer(const char* key, unsigned long length);
  int GetGREQ();      // first record whose key is not below the key buffer
  int GetNEXT();      // next record in key order
  int IsEOF() const;  // non-zero: no current record
  int Insert();       // stores the current record as a new one, which stays current
  int Delete();       // removes the current record (the one last read or inserted)
  // Inserts sent together, for long runs of records: QueueInsert takes the current record as
  // Insert would (kFerroldBadRecord, and nothing queued, when Insert would refuse it);
  // InsertQueued stores every record queued since, each on its own, and gives each one's result
  // as Insert would have, in order. A record may be stored as soon as it is queued; on a server
  // they all go in one round trip. No record is current after either.
  int QueueInsert();
  std::vector<int> InsertQueued();

  // One step against every other process and workstation: after BeginWrite the database's write
  // lock is held (waiting for other writers) before anything is searched, so that what is
  // searched before an Insert cannot change until CommitWrite stores it all; AbortWrite (or
  // Close) takes it back. The number calls (GetNextPatientID, GetNextPhotoNo) fail inside: a
  // number is committed when it is handed out, so take it before. kFerroldNotOpen on a closed
  // table, kFerroldStorage when the lock cannot be had or the commit fails (then nothing of it is
  // stored; on a server the lock is taken with the first search, which then fails instead).
  // With a lock name, BeginWrite waits only for writes of the same name (and for those without
  // one): enough when what is searched and written concerns only that name, e.g. the records of
  // one patient ID, and lets writers of other names go on at once where the database allows it
  // (a server; SQLite has one lock). Records queued inside (QueueInsert) are stored with the
  // commit, in the same round trip on a server; should any of them be refused, nothing of the
  // write is stored (kFerroldDuplicate for a number that is taken). BeginWrite with records
  // queued outside is refused: InsertQueued first.
  int BeginWrite(std::string_view lockName = {});
  int CommitWrite();
  int AbortWrite();

  // Durability in batches, for long runs of writes. While deferred, Insert, Delete and the number
  // calls still commit at once (other processes see the change, a killed process keeps it) but do
  // not wait for the disk; Sync() waits until every change committed so far is on it. A power cut
  // can take back only changes made since the last Sync, newest first, never a part of one.
  // Ending the deferral and Close() sync. kFerroldNotOpen on a closed table.
  int DeferSync(bool defer);
  int Sync();
  // Starts writing the changes committed so far to the disk and returns without waiting, so
  // that a later Sync has less to wait for.
  int StartSync();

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

// Patient table: 3600-byte records. Offsets and widths of the fields (texts: the width holds the
// terminating NUL, so a field keeps width - 1 bytes of text).
class CPatientDB : public CBaseFerrold {
 public:
  static constexpr std::size_t kRecordSize = 3600;
  static constexpr std::size_t kRegNo = 0, kRegNoWidth = 21;
  static constexpr std::size_t kName = 21, kNameWidth = 41;
  static constexpr std::size_t kKana = 62, kKanaWidth = 41;
  static constexpr std::size_t kSex = 103, kSexWidth = 2;  // "1" male, "0" female, "" otherwise
  static constexpr std::size_t kBirth = 105, kBirthWidth = 9;
  static constexpr std::size_t kDate2 = 114, kDate2Width = 9;
  static constexpr std::size_t kMark = 156,
                               kMarkWidth = 1;  // a record marked kMarked never matches
  static constexpr char kMarked = 1;
  static constexpr std::size_t kId = 183, kIdWidth = 21;  // key number 3

  CPatientDB();
  // The next free registration number, never handed out twice: ten decimal digits with leading
  // zeros ("0000000001"), so that text order is number order. "" when the table is not open or
  // no number could be had.
  std::string GetNextPatientID();
};

// Photo table.
class CPhotoDB : public CBaseFerrold {
 public:
  static constexpr std::size_t kRecordSize = 256;
  static constexpr std::size_t kRegNo = 0, kRegNoWidth = 21;
  static constexpr std::size_t kPhotoNo = 21, kPhotoNoWidth = 11;  // "%010ld"
  static constexpr std::size_t kDate = 32, kDateWidth = 9;
  static constexpr std::size_t kPhotoNo2 = 65, kPhotoNo2Width = 11;
  static constexpr std::size_t kFlag = 78, kFlagWidth = 1;
  // The bytes a new photo's record fills; those after them are not the photo's.
  static constexpr std::size_t kNewPhotoBytes = 80;

  CPhotoDB();
  // The photo number as the records and the store paths carry it: "%010ld".
  static std::string FormatPhotoNo(long photoNo);
  // Clears the first kNewPhotoBytes of the current record and fills them for a new photo: the
  // patient's registration number, the photo number (as FormatPhotoNo gives it) twice, the date
  // ("YYYYMMDD") and the flag 1. The import and the add command both build their records so.
  void FillNewPhoto(const std::string& regNo, const std::string& date, const std::string& photoNo);
  // The number of that patient's new photo (1, 2, ... per patient); never handed out twice.
  // -1 when the table is not open, regNo is not a number, or no number could be had.
  long GetNextPhotoNo(const char* regNo);
  // The SOP Instance UID of the image the next QueueInsert files: stored with its record, in the
  // same statement (both or neither). Used once; without it the record is stored alone.
  void SetInstanceUid(std::string uid);
  // The number of the patient's stored photo filed from the image of that SOP Instance UID, or -1
  // when there is none (or it cannot be looked up).
  long FindFiledInstance(const std::string& regNo, const std::string& uid);
};

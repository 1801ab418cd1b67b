/*
 * Unit tests for the import engine's field helpers, the store-file helpers and the worker pool.
 * Each test builds its inputs, mostly as CP932 bytes through Sjis, calls one function and compares
 * the result field by field or text by text. The record tests write into raw buffers at the
 * CPatientDB and CPhotoDB offsets, so they check the byte layout as stored. The file tests work in
 * a fresh TempDir each time, and the threaded tests rely on a WorkerPool's scope ending only after
 * its tasks have run.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/Cp932.h"
#include "vantrel/engine/ImportFields.h"
#include "vantrel/engine/VantrelSettings.h"
#include "vantrel/engine/WorkerPool.h"

using testing_support::TempDir;
using testing_support::WriteFile;
using vantrel::CutCp932;

namespace {

// Byte limits in these tests are counted in CP932, the encoding the records store, so every
// non-ASCII literal is converted first.
std::string Sjis(const char* utf8) { return sys::Utf8ToCp932(utf8); }

TEST(ImportFields, CutKeepsWholeCharacters) {
  const std::string kanji = Sjis("山");    // two bytes
  const std::string halfKana = Sjis("ｱ");  // one byte, 0xB1
  // The limit is in bytes and a character is never split: 19 sevens plus a two-byte kanji is 21
  // bytes, so the kanji drops and 19 remain. A half-width kana is one byte, so 19+1 fits in 20.
  // With "A" in front of 20 kanji (41 bytes), the twentieth kanji would end at byte 41, so only 19
  // kanji fit and the result is 39 bytes.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {std::string(25, '7'), 20, std::string(20, '7')},
      {std::string(20, '7'), 20, std::string(20, '7')},
      {std::string(19, '7') + kanji, 20, std::string(19, '7')},  // straddles byte 20
      {std::string(18, '7') + kanji + "9", 20, std::string(18, '7') + kanji},
      {std::string(19, '7') + halfKana + "9", 20, std::string(19, '7') + halfKana},
      {Sjis("山田太郎山田太郎山田太郎山田太郎山田太郎山"), 40,
       Sjis("山田太郎山田太郎山田太郎山田太郎山田太郎")},
      {"A" + Sjis("山田太郎山田太郎山田太郎山田太郎山田太郎"), 40,
       "A" + Sjis("山田太郎山田太郎山田太郎山田太郎山田太")},
      {"AB" + kanji.substr(0, 1), 20, "AB"},  // a lead byte without its second byte
      {"", 20, ""},
  };
  for (const Case& c : cases) {
    // On failure the input is shown back as UTF-8 so it can be read.
    EXPECT_EQ(CutCp932(c.text, c.limit), c.expected) << sys::Cp932ToUtf8(c.text);
  }
}

TEST(ImportFields, SexCodes) {
  // Only a single M or F in either case gives a code; empty, a trailing space, a whole word or a
  // full-width letter all give the empty code.
  const std::pair<const char*, const char*> cases[] = {
      {"M", "1"}, {"m", "1"},   {"F", "0"}, {"f", "0"}, {"", ""},
      {"O", ""},  {"MALE", ""}, {"M ", ""}, {"Ｍ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vantrel::SexCode(Sjis(c.first)), c.second) << c.first;
}

TEST(ImportFields, RowPatientKeepsTheIdWholeCutsNamesAsStoredAndNormalisesDates) {
  const std::string longId = std::string(19, '1') + Sjis("山");
  // The kana is 39 bytes plus a two-byte katakana, 41 in all; cutting at 40 would split that
  // character, so only the 39 ASCII bytes remain. The name has no multibyte text, so it is cut
  // plainly at 40.
  const std::string longKana = std::string(39, 'K') + Sjis("ア");
  vantrel::RowPatient p = vantrel::MakeRowPatient(longId, std::string(45, 'N'), longKana,
                                                  "1970/01/02", "m", "20240131");
  EXPECT_EQ(p.id, longId);  // never a part of it: a part identifies nobody
  EXPECT_EQ(vantrel::CheckPatientId(p.id), vantrel::IdProblem::kTooLong);
  EXPECT_EQ(p.name, std::string(40, 'N'));  // as the record stores it, so it is found again
  EXPECT_EQ(p.kana, std::string(39, 'K'));
  EXPECT_EQ(p.birth, "19700102");
  EXPECT_EQ(p.sex, "1");
  EXPECT_EQ(p.date, "20240131");
}

// The record is zero-filled, so every field not named here reads as empty and each copied text
// ends at its own NUL.
std::vector<char> PatientRecord(const char* name, const char* kana, const char* birth,
                                const char* sex) {
  std::vector<char> rec(CPatientDB::kRecordSize, 0);
  std::strcpy(&rec[CPatientDB::kName], name);
  std::strcpy(&rec[CPatientDB::kKana], kana);
  std::strcpy(&rec[CPatientDB::kBirth], birth);
  std::strcpy(&rec[CPatientDB::kSex], sex);
  return rec;
}

TEST(ImportFields, CriteriaCompareOnlyTheEnabledFieldsInFull) {
  const std::vector<char> rec = PatientRecord("YAMADA", "ﾔﾏﾀﾞ", "19700102", "1");
  // The row's fields follow the order the record is checked in: id, name, kana, birth, sex, date.
  // These kana literals are not converted, so record and row hold the same UTF-8 bytes, and the
  // comparison is bytewise.
  const vantrel::RowPatient same{"", "YAMADA", "ﾔﾏﾀﾞ", "19700102", "1", ""};
  struct Case {
    vantrel::RowPatient row;
    std::uint16_t mask;
    bool matches;
  } cases[] = {
      {same, MT_ID | MT_NAME | MT_KANA | MT_BIRTH | MT_SEX, true},
      {{"", "TANAKA", "x", "x", "x", ""}, MT_ID, true},  // the default mask asks nothing more
      {{"", "YAMADA ", "ﾔﾏﾀﾞ", "19700102", "1", ""}, MT_NAME, false},
      {{"", "yamada", "ﾔﾏﾀﾞ", "19700102", "1", ""}, MT_NAME, false},  // case-sensitive
      {{"", "YAMADA", "ﾀﾅｶ", "19700102", "1", ""}, MT_NAME, true},
      {{"", "YAMADA", "ﾀﾅｶ", "19700102", "1", ""}, MT_KANA, false},
      {{"", "YAMADA", "ﾔﾏﾀﾞ", "19700103", "1", ""}, MT_BIRTH, false},
      {{"", "YAMADA", "ﾔﾏﾀﾞ", "", "1", ""}, MT_BIRTH, false},
      {{"", "YAMADA", "ﾔﾏﾀﾞ", "19700102", "", ""}, MT_SEX, false},
      {{"", "YAMADA", "ﾔﾏﾀﾞ", "19700102", "0", ""}, MT_SEX | MT_NAME, false},
  };
  // Only the fields whose bits are in the mask are compared, each in full and exactly: MT_ID alone
  // matches a row that differs everywhere else, while a trailing space, lower case or an empty
  // birth date fails.
  for (const Case& c : cases) {
    EXPECT_EQ(vantrel::CriteriaMatch(rec.data(), c.row, c.mask), c.matches)
        << c.row.name << "/" << c.row.kana << "/" << c.row.birth << "/" << c.row.sex << " mask "
        << c.mask;
  }
  // A row without sex matches a record without sex code.
  const std::vector<char> noSex = PatientRecord("A", "", "", "");
  // Both sex texts are empty, and empty equals empty under MT_SEX.
  EXPECT_TRUE(vantrel::CriteriaMatch(noSex.data(), {"", "A", "", "", "", ""}, MT_SEX | MT_NAME));
}

TEST(ImportFields, PatientRecordLayout) {
  std::vector<char> rec(CPatientDB::kRecordSize, 0);
  // Twenty kanji end exactly at byte 40, so cutting this 42-byte name to 40 splits nothing.
  const std::string name = Sjis("山田太郎山田太郎山田太郎山田太郎山田太郎山");  // 42 bytes
  const vantrel::RowPatient row{"ID-0001", name, Sjis("ﾔﾏﾀﾞ ﾀﾛｳ"), "19700102", "0", "20240131"};
  vantrel::FillPatientRecord(rec.data(), "123", row);
  EXPECT_STREQ(&rec[CPatientDB::kRegNo], "123");
  EXPECT_STREQ(&rec[CPatientDB::kId], "ID-0001");
  EXPECT_EQ(std::string(&rec[CPatientDB::kName]), name.substr(0, 40));
  EXPECT_EQ(std::string(&rec[CPatientDB::kKana]), Sjis("ﾔﾏﾀﾞ ﾀﾛｳ"));
  EXPECT_STREQ(&rec[CPatientDB::kBirth], "19700102");
  EXPECT_STREQ(&rec[CPatientDB::kDate2], "20240131");
  EXPECT_STREQ(&rec[CPatientDB::kSex], "0");
  EXPECT_EQ(rec[CPatientDB::kMark], 0);
  // Nothing outside the seven fields is written.
  std::size_t written = 0;
  for (char c : rec) written += c != 0;
  EXPECT_EQ(written, 3 + 7 + 40 + 8 + 8 + 8 + 1);
}

TEST(ImportFields, PhotoRecordLayout) {
  CPhotoDB photos;
  // Filling with 0xAA first lets a cleared byte show as 0 and an untouched one as 0xAA.
  std::memset(photos.GetRecord(), '\xAA', CPhotoDB::kRecordSize);
  // The photo number is zero-padded to ten digits: 42 becomes "0000000042". FillNewPhoto writes it
  // to both photo-number fields and sets the flag to 1.
  const std::string photoNo = CPhotoDB::FormatPhotoNo(42);
  EXPECT_EQ(photoNo, "0000000042");
  photos.FillNewPhoto("77", "20240131", photoNo);
  const char* rec = photos.GetRecord();
  EXPECT_STREQ(&rec[CPhotoDB::kRegNo], "77");
  EXPECT_STREQ(&rec[CPhotoDB::kPhotoNo], "0000000042");
  EXPECT_STREQ(&rec[CPhotoDB::kDate], "20240131");
  EXPECT_STREQ(&rec[CPhotoDB::kPhotoNo2], "0000000042");
  EXPECT_EQ(rec[CPhotoDB::kFlag], 1);
  EXPECT_EQ(rec[2], 0);  // cleared inside the first 80 bytes
  EXPECT_EQ(rec[79], 0);
  EXPECT_EQ(rec[80], '\xAA');  // and nothing beyond them
}

TEST(ImportFields, ImageDateFromStudyDate) {
  const std::string today = "20991231";
  // A DICOM date, a text with or without slashes and a number all give eight digits. An absent
  // value falls back to today, but a text that cannot be read gives an empty date instead.
  EXPECT_EQ(vantrel::ImageDateText(dicom::DicomDate{2023, 4, 5}, today), "20230405");
  EXPECT_EQ(vantrel::ImageDateText(dicom::AttributeValue(), today), today);
  EXPECT_EQ(vantrel::ImageDateText(std::string("20230405"), today), "20230405");
  EXPECT_EQ(vantrel::ImageDateText(std::string("2023/04/05"), today), "20230405");
  EXPECT_EQ(vantrel::ImageDateText(20230405.0, today), "20230405");
  EXPECT_EQ(vantrel::ImageDateText(std::string("spring"), today), "");
  const std::string now = vantrel::TodayText();
  ASSERT_EQ(now.size(), 8u);
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

TEST(ImportFields, PatientIds) {
  // The ID limit is 20 bytes: 20 passes, 21 is too long, and an empty ID has a problem of its own.
  EXPECT_EQ(vantrel::CheckPatientId(""), vantrel::IdProblem::kEmpty);
  EXPECT_EQ(vantrel::CheckPatientId("1"), vantrel::IdProblem::kNone);
  EXPECT_EQ(vantrel::CheckPatientId(std::string(20, '1')), vantrel::IdProblem::kNone);
  EXPECT_EQ(vantrel::CheckPatientId(std::string(21, '1')), vantrel::IdProblem::kTooLong);
}

// Argument names differ from the fields: images sets imagesTaken and filed sets the images count.
vantrel::ImportCounts Counts(bool images, int patients, int filed, int rows, int notStored) {
  vantrel::ImportCounts c;
  c.imagesTaken = images;
  c.patients = patients;
  c.images = filed;
  c.rows = rows;
  c.notStored = notStored;
  return c;
}

TEST(ImportFields, SummaryTexts) {
  // The image clause appears only when images were taken; notStored adds a line after the first.
  // With every count zero and no problem text, the summary is empty.
  EXPECT_EQ(vantrel::ImportSummary(Counts(true, 2, 3, 3, 0)),
            "患者登録2人：画像3枚取込み（選択件数3件）");
  EXPECT_EQ(vantrel::ImportSummary(Counts(false, 0, 0, 4, 0)), "患者登録0人（選択件数4件）");
  EXPECT_EQ(vantrel::ImportSummary(Counts(true, 1, 1, 1, 2)),
            "患者登録1人：画像1枚取込み（選択件数1件）\n画像2枚を保存できませんでした。");
  // Nothing stored at all is still reported.
  EXPECT_EQ(vantrel::ImportSummary(Counts(true, 1, 0, 0, 1)),
            "患者登録1人：画像0枚取込み（選択件数0件）\n画像1枚を保存できませんでした。");
  EXPECT_EQ(vantrel::ImportSummary(Counts(true, 0, 0, 0, 0)), "");
  EXPECT_EQ(vantrel::ImportSummary(Counts(false, 0, 0, 0, 0)), "");

  // Every row left alone and every source kept has a line of its own, in this order.
  vantrel::ImportCounts all = Counts(true, 1, 2, 3, 4);
  // Expected order: the not-stored line, then storeFailure in parentheses, then the ten count
  // lines as below, then each storeProblems entry, databaseFailure and databaseProblem, one per
  // line.
  all.alreadyFiled = 14;
  all.longId = 5;
  all.noId = 6;
  all.noPixels = 7;
  all.keptUnflushed = 8;
  all.keptUnverified = 9;
  all.keptReadOnly = 10;
  all.keptNotFiled = 11;
  all.sameIdPatients = 12;
  all.notReached = 13;
  all.databaseFailure = "W";
  all.storeFailure = "F";
  all.storeProblems = {"A", "B"};
  all.databaseProblem = "D";
  EXPECT_EQ(vantrel::ImportSummary(all),
            "患者登録1人：画像2枚取込み（選択件数3件）\n"
            "画像4枚を保存できませんでした。\n"
            "（F）\n"
            "取り込み済みの画像14件は重ねて保存しませんでした。\n"
            "患者IDが長すぎるため、5件を取り込みませんでした。\n"
            "患者IDがないため、6件を取り込みませんでした。\n"
            "画像のないファイル7件は患者のみ取り込み、元のファイルを残しました。\n"
            "データベースの書込みを確認できなかったため、元のファイル8件を削除しませんでした。\n"
            "コピーを確認できなかったため、元のファイル9件を削除しませんでした。\n"
            "読み取り専用の媒体にあるため、元のファイル10件を削除しませんでした。\n"
            "画像を取り込んでいないため、元のファイル11件を削除しませんでした。\n"
            "登録済みの患者と同じ患者IDで、別の患者として12人を登録しました。\n"
            "患者情報の登録に失敗したため、残りの13件を取り込みませんでした。\nA\nB\nW\nD");
  // Any one of them alone is said, even when no row left the list.
  for (int vantrel::ImportCounts::*count :
       {&vantrel::ImportCounts::alreadyFiled, &vantrel::ImportCounts::longId,
        &vantrel::ImportCounts::noId, &vantrel::ImportCounts::noPixels,
        &vantrel::ImportCounts::keptUnflushed, &vantrel::ImportCounts::keptUnverified,
        &vantrel::ImportCounts::keptReadOnly, &vantrel::ImportCounts::keptNotFiled,
        &vantrel::ImportCounts::sameIdPatients, &vantrel::ImportCounts::notReached}) {
    vantrel::ImportCounts one = Counts(false, 0, 0, 0, 0);
    // The pointer to member sets each count in turn, alone. The rfind at position 0 is a
    // starts-with check: a single non-zero count is enough for the first line to be written, even
    // with no rows.
    one.*count = 1;
    EXPECT_EQ(vantrel::ImportSummary(one).rfind("患者登録0人（選択件数0件）\n", 0), 0u);
  }
  // A store problem alone, or a database problem alone, also makes a summary.
  vantrel::ImportCounts store = Counts(true, 0, 0, 0, 0);
  store.storeProblems = {"S"};
  EXPECT_EQ(vantrel::ImportSummary(store), "患者登録0人：画像0枚取込み（選択件数0件）\nS");
  vantrel::ImportCounts server = Counts(true, 0, 0, 0, 0);
  server.databaseProblem = "D";
  EXPECT_EQ(vantrel::ImportSummary(server), "患者登録0人：画像0枚取込み（選択件数0件）\nD");
}

TEST(StoreFiles, CopyPaths) {
  // Only the file name's extension is replaced by .dcm. A dot in a folder name does not count, so
  // a name without one gets .dcm appended, and only the last dot of "a.b.png" is used.
  EXPECT_EQ(quindle::DcmCopyPath("/s/12/0000000001.png"), "/s/12/0000000001.dcm");
  EXPECT_EQ(quindle::DcmCopyPath("/s.d/12/0000000001"), "/s.d/12/0000000001.dcm");
  EXPECT_EQ(quindle::DcmCopyPath("/s/a.b.png"), "/s/a.b.dcm");
  // The folder keeps its trailing slash; a bare file name has no folder and gives an empty text.
  EXPECT_EQ(quindle::FolderOf("/s/12/0000000001.png"), "/s/12/");
  EXPECT_EQ(quindle::FolderOf("file.png"), "");
}

TEST(StoreFiles, CopiesCompleteOnlyWithTheSourceSize) {
  TempDir dir;
  WriteFile(dir / "src", std::string(1000, 's'));
  WriteFile(dir / "whole", std::string(1000, 'c'));
  WriteFile(dir / "short", std::string(999, 'c'));
  const std::string src = (dir / "src").string();
  // Complete means the source exists and each copy is a regular file of the source's size. An
  // empty list passes once the source exists, and a missing source fails even with no copies.
  EXPECT_TRUE(quindle::CopiesComplete(src, {(dir / "whole").string()}));
  EXPECT_TRUE(quindle::CopiesComplete(src, {}));
  EXPECT_FALSE(quindle::CopiesComplete(src, {(dir / "whole").string(), (dir / "short").string()}));
  EXPECT_FALSE(quindle::CopiesComplete(src, {(dir / "missing").string()}));
  EXPECT_FALSE(quindle::CopiesComplete(src, {dir.str()}));  // a folder is no copy
  EXPECT_FALSE(quindle::CopiesComplete((dir / "gone").string(), {}));
}

TEST(StoreFiles, PendingFilesGoUnlessKept) {
  TempDir dir;
  WriteFile(dir / "a", "a");
  WriteFile(dir / "b", "b");
  {
    // Added files are removed when the object goes, unless Keep was called. A path that never
    // existed does not stop the others from going.
    quindle::PendingFiles files;
    files.Add((dir / "a").string());
    files.Add((dir / "never-written").string());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  {
    quindle::PendingFiles files;
    files.Add((dir / "b").string());
    files.Keep();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "b"));
}

// What must reach the disk before a file in the folder counts: the folder made for it and the
// one that names it. Only the patient folder is made: a store root that is missing stays so.
TEST(StoreFiles, MakeFolderNamesTheFoldersToFlush) {
  TempDir dir;
  const std::string root = dir.str();
  std::filesystem::create_directories(dir / "s");
  // toFlush gets the folder without its trailing slash, whether it was made or already there.
  // parents gets the parent only when the folder was made, since only then did the parent's
  // entries change.
  struct Case {
    std::string folder;
    int result;
    std::set<std::string> toFlush, parents;
  } const cases[] = {
      {root + "/s/12/", 0, {root + "/s/12"}, {root + "/s"}},  // made
      {root + "/s/12", 0, {root + "/s/12"}, {}},              // there already
  };
  for (const Case& c : cases) {
    std::set<std::string> toFlush, parents;
    EXPECT_EQ(quindle::MakeFolder(c.folder, toFlush, parents), c.result) << c.folder;
    EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
    EXPECT_EQ(toFlush, c.toFlush) << c.folder;
    EXPECT_EQ(parents, c.parents) << c.folder;
    for (const std::string& folder : toFlush) EXPECT_TRUE(quindle::FlushFolder(folder)) << folder;
  }
  std::set<std::string> toFlush, parents;
  // The missing root is not created: the call fails and leaves nothing behind.
  EXPECT_NE(quindle::MakeFolder(root + "/unmounted/12/", toFlush, parents), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "unmounted"));
  WriteFile(dir / "file", "x");
  EXPECT_TRUE(quindle::FlushFile((dir / "file").string()));
  EXPECT_FALSE(quindle::FlushFile((dir / "missing").string()));
  EXPECT_FALSE(quindle::FlushFolder((dir / "missing").string()));
  EXPECT_FALSE(quindle::FlushFolder((dir / "file").string()));  // not a folder
  // A regular file cannot hold a subfolder, so making one under it fails.
  EXPECT_NE(quindle::MakeFolder((dir / "file" / "sub").string(), toFlush, parents), 0);
}

TEST(SharedFolderFlush, ManyThreadsShareFlushesAndEachHearsTheTruth) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "patient");
  const std::string folder = (dir / "patient").string();
  const std::string missing = (dir / "missing").string();
  quindle::SharedFolderFlush flush;
  std::atomic<int> succeeded{0}, failed{0};
  {
    // 64 tasks on 8 threads ask for the same folder's flush at once, while half of them change its
    // entries by renaming. Each one must hear true for the real folder and false for the missing
    // one.
    vantrel::WorkerPool pool(8);
    for (int i = 0; i < 64; ++i) {
      pool.Submit([&, i] {
        // Half of them rename into the folder first, as the filing does.
        if (i % 2 == 0) {
          const std::string name = folder + "/f" + std::to_string(i);
          WriteFile(name + ".tmp", "x");
          std::filesystem::rename(name + ".tmp", name);
        }
        (flush.Flush(folder) ? succeeded : failed)++;
        if (flush.Flush(missing)) failed++;
      });
    }
  }
  EXPECT_EQ(succeeded, 64);
  EXPECT_EQ(failed, 0) << "a missing folder never counts as flushed";
  EXPECT_TRUE(flush.Flush(folder)) << "and the next request is served again";
}

TEST(WorkerPool, RunsEveryTaskAndHandsBackResultsAndExceptions) {
  std::atomic<int> ran{0};
  std::vector<std::future<int>> results;
  std::future<int> failing;
  {
    vantrel::WorkerPool pool(3);
    for (int i = 0; i < 50; ++i) {
      // Submit returns a future for the task's value. Reading results[7] while the pool is still
      // alive shows results can be taken before it ends.
      results.push_back(pool.Submit([i, &ran] {
        ++ran;
        return i * i;
      }));
    }
    // The exception thrown in the task is kept in its future and thrown again by get.
    failing = pool.Submit([]() -> int { throw std::runtime_error("task failed"); });
    EXPECT_EQ(results[7].get(), 49);
  }  // the pool ends only once every task has run
  EXPECT_EQ(ran.load(), 50);
  for (int i = 8; i < 50; ++i) EXPECT_EQ(results[i].get(), i * i);
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_GE(vantrel::WorkerPool::DefaultThreads(), 2u);
}

// A program bound to some of the machine's cores (taskset, a container) writes with as many
// threads as those cores call for, not the whole machine's.
TEST(WorkerPool, ThreadsFollowTheCoresTheProgramMayUse) {
  cpu_set_t all;
  // The cores this process may use are read from its affinity mask and listed in order, so the
  // test can bind to the first one, the first two or all of them.
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  }
  for (const std::size_t bound : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
    // A bound larger than the usable cores cannot be set, so that case is skipped.
    if (bound > cpus.size()) continue;
    SCOPED_TRACE(bound);
    unsigned cores = 0;
    unsigned threads = 0;
    // sched_setaffinity with 0 binds only the calling thread, so a new thread is bound to keep the
    // test thread's mask unchanged. If binding fails, cores stays 0 and the check below fails.
    std::thread([&] {  // a thread of its own, so that the binding goes with it
      cpu_set_t some;
      CPU_ZERO(&some);
      for (std::size_t i = 0; i < bound; ++i) CPU_SET(cpus[i], &some);
      if (::sched_setaffinity(0, sizeof some, &some) != 0) return;
      cores = vantrel::WorkerPool::UsableCores();
      threads = vantrel::WorkerPool::DefaultThreads();
    })
        .join();
    EXPECT_EQ(cores, bound);
    // Threads are twice the usable cores, kept between 2 and 12: one core gives 2, two give 4, and
    // eight give 16, cut to 12.
    EXPECT_EQ(threads, std::clamp(2 * static_cast<unsigned>(bound), 2u, 12u));
  }
}

}  // namespace

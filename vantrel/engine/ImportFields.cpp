/*
 * Turns a row's column texts into the forms that matching and registration compare and store, and
 * moves them into and out of the fixed-width fields of a patient record. MakeRowPatient cuts the
 * name and kana on whole code page 932 characters and normalizes the dates and the sex.
 * CriteriaMatch reads record fields at the CPatientDB offsets, and FillPatientRecord writes them
 * at the same offsets. ImportSummary turns an ImportCounts into the end-of-run message, adding one
 * line for each nonzero count.
 */
#include "vantrel/engine/ImportFields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <variant>

#include "platform/ferrold/Ferrold.h"
#include "platform/sys/Cp932.h"
#include "platform/tool/Tools.h"
#include "vantrel/engine/VantrelSettings.h"

namespace vantrel {

namespace {

// Copies text into a zeroed field, leaving room for its terminating NUL.
void PutField(char* record, std::size_t offset, std::size_t width, const std::string& text) {
  // The record must already be zeroed, because bytes past the text keep their old values. With
  // width 21, a 30-byte text puts 20 bytes and leaves the last byte zero.
  std::memcpy(record + offset, text.data(), std::min(text.size(), width - 1));
}

std::string DateDigits(int year, int month, int day) {
  char buf[32];
  // Zero padding keeps month and day two digits wide, so a year from 1000 to 9999 always gives
  // eight digits.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
  return buf;
}

}  // namespace

RowPatient MakeRowPatient(const std::string& id, const std::string& name, const std::string& kana,
                          const std::string& birth, const std::string& sex,
                          const std::string& studyDate) {
  return RowPatient{id,
                    CutCp932(name, kNameBytes),
                    CutCp932(kana, kKanaBytes),
                    CTools::MakeDateR(birth.c_str()),
                    SexCode(sex),
                    CTools::MakeDateR(studyDate.c_str())};
}

IdProblem CheckPatientId(const std::string& id) {
  // An empty ID is tested first, so it reports kEmpty rather than passing the length check.
  if (id.empty()) return IdProblem::kEmpty;
  // kIdBytes leaves one byte of the field for the terminator, so an ID of exactly kIdBytes bytes
  // passes.
  return id.size() > kIdBytes ? IdProblem::kTooLong : IdProblem::kNone;
}

std::string CutCp932(const std::string& text, std::size_t maxBytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const bool lead = sys::ismbblead(static_cast<unsigned char>(text[end])) != 0;
    // A lead byte with no partner is dropped even when maxBytes would leave room for it.
    if (lead && end + 1 >= text.size()) break;  // half a character at the end
    const std::size_t next = end + (lead ? 2 : 1);
    // For example, with maxBytes 5 and "ab" followed by two double-byte characters, end goes 1, 2,
    // 4; next would be 6, so 4 bytes are kept.
    if (next > maxBytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string SexCode(const std::string& sexText) {
  // Only these single letters count; any other text, such as "Male", gives "" and stores an empty
  // sex field.
  if (sexText == "M" || sexText == "m") return "1";
  if (sexText == "F" || sexText == "f") return "0";
  return std::string();
}

std::string FieldText(const char* record, std::size_t offset, std::size_t width) {
  // strnlen stops at the first NUL or at width, so a field filled to its full width without a
  // terminator still yields width bytes.
  return std::string(record + offset, strnlen(record + offset, width));
}

void BuildPatientKey(const std::string& id, char (&key)[kPatientKeySize]) {
  // Zeroing the whole key first makes every byte after the ID zero, and copying at most size-1
  // bytes keeps the last byte zero.
  std::memset(key, 0, sizeof key);
  std::memcpy(key, id.data(), std::min(id.size(), sizeof key - 1));
}

bool CriteriaMatch(const char* patientRecord, const RowPatient& row, std::uint16_t mtFlg) {
  struct Criterion {
    std::uint16_t bit;
    const std::string RowPatient::*value;
    std::size_t offset, width;
  };
  // Each entry pairs one mtFlg bit with a RowPatient member and the field it is compared against.
  static const Criterion criteria[] = {
      {MT_NAME, &RowPatient::name, CPatientDB::kName, CPatientDB::kNameWidth},
      {MT_KANA, &RowPatient::kana, CPatientDB::kKana, CPatientDB::kKanaWidth},
      {MT_BIRTH, &RowPatient::birth, CPatientDB::kBirth, CPatientDB::kBirthWidth},
      {MT_SEX, &RowPatient::sex, CPatientDB::kSex, CPatientDB::kSexWidth},
  };
  for (const Criterion& c : criteria) {
    // A criterion whose bit is clear is skipped, so an mtFlg with none of these bits matches every
    // record. The comparison is exact, so an empty row text matches only an empty field.
    if ((mtFlg & c.bit) && std::strcmp((row.*c.value).c_str(),
                                       FieldText(patientRecord, c.offset, c.width).c_str()) != 0) {
      return false;
    }
  }
  return true;
}

void FillPatientRecord(char* patientRecord, const std::string& regNo, const RowPatient& row) {
  using P = CPatientDB;
  PutField(patientRecord, P::kRegNo, P::kRegNoWidth, regNo);
  PutField(patientRecord, P::kId, P::kIdWidth, row.id);
  // Name and kana are cut again so that even a RowPatient not built by MakeRowPatient fits its
  // field on a character boundary.
  PutField(patientRecord, P::kName, P::kNameWidth, CutCp932(row.name, kNameBytes));
  PutField(patientRecord, P::kKana, P::kKanaWidth, CutCp932(row.kana, kKanaBytes));
  PutField(patientRecord, P::kBirth, P::kBirthWidth, row.birth);
  PutField(patientRecord, P::kDate2, P::kDate2Width, row.date);
  PutField(patientRecord, P::kSex, P::kSexWidth, row.sex);
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections below.
  localtime_r(&now, &local);
  return DateDigits(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string ImageDateText(const dicom::AttributeValue& studyDate, const std::string& today) {
  // An absent Study Date (monostate) gives today's date.
  if (std::holds_alternative<std::monostate>(studyDate)) return today;
  if (const auto* date = std::get_if<dicom::DicomDate>(&studyDate)) {
    return DateDigits(date->year, date->month, date->day);
  }
  return CTools::MakeDateR(dicom::ValueToText(studyDate).c_str());
}

std::string StoreProblemText(const std::string& key, const std::string& folder, bool missing) {
  return "画像の保存先 " + key + "（" + folder + "）" +
         (missing ? "が見つかりません。" : "に書き込めません。");
}

std::string ImportSummary(const ImportCounts& c) {
  // The check covers every count and every problem text. When none is set, the empty result tells
  // the caller there is no message.
  const bool anything = c.rows > 0 || c.notStored > 0 || c.alreadyFiled > 0 || c.longId > 0 ||
                        c.noId > 0 || c.noPixels > 0 || c.stopped > 0 || c.keptUnflushed > 0 ||
                        c.keptUnverified > 0 || c.keptReadOnly > 0 || c.keptNotFiled > 0 ||
                        c.sameIdPatients > 0 || c.notReached > 0 || !c.databaseFailure.empty() ||
                        !c.storeProblems.empty() || !c.databaseProblem.empty();
  if (!anything) return std::string();
  char buf[512];
  if (c.imagesTaken) {
    std::snprintf(buf, sizeof buf, "患者登録%d人：画像%d枚取込み（選択件数%d件）", c.patients,
                  c.images, c.rows);
  } else {
    std::snprintf(buf, sizeof buf, "患者登録%d人（選択件数%d件）", c.patients, c.rows);
  }
  std::string text = buf;
  const auto line = [&text, &buf](const char* format, int count) {
    // A count of zero or less adds no line; buf is reused for each formatted line.
    if (count <= 0) return;
    std::snprintf(buf, sizeof buf, format, count);
    text += '\n';
    text += buf;
  };
  line("中止したため、%d件を取り込みませんでした。", c.stopped);
  line("画像%d枚を保存できませんでした。", c.notStored);
  // The store failure is shown only when some image actually failed to store.
  if (c.notStored > 0 && !c.storeFailure.empty()) text += "\n（" + c.storeFailure + "）";
  line("取り込み済みの画像%d件は重ねて保存しませんでした。", c.alreadyFiled);
  line("患者IDが長すぎるため、%d件を取り込みませんでした。", c.longId);
  line("患者IDがないため、%d件を取り込みませんでした。", c.noId);
  line("画像のないファイル%d件は患者のみ取り込み、元のファイルを残しました。", c.noPixels);
  line("データベースの書込みを確認できなかったため、元のファイル%d件を削除しませんでした。",
       c.keptUnflushed);
  line("コピーを確認できなかったため、元のファイル%d件を削除しませんでした。", c.keptUnverified);
  line("読み取り専用の媒体にあるため、元のファイル%d件を削除しませんでした。", c.keptReadOnly);
  line("画像を取り込んでいないため、元のファイル%d件を削除しませんでした。", c.keptNotFiled);
  line("登録済みの患者と同じ患者IDで、別の患者として%d人を登録しました。", c.sameIdPatients);
  line("患者情報の登録に失敗したため、残りの%d件を取り込みませんでした。", c.notReached);
  for (const std::string& problem : c.storeProblems) text += '\n' + problem;
  // databaseFailure is skipped when it is the same text as databaseProblem, so the same line is
  // not printed twice.
  if (!c.databaseFailure.empty() && c.databaseFailure != c.databaseProblem) {
    text += '\n' + c.databaseFailure;
  }
  if (!c.databaseProblem.empty()) text += '\n' + c.databaseProblem;
  return text;
}

}  // namespace vantrel

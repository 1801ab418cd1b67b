/*
 * Converts a row's texts into the forms that are compared and stored, and writes them into
 * fixed-width, NUL-terminated record fields. MakeRowPatient cuts the ID and normalizes the dates
 * and the sex. CriteriaMatch compares those values with fields read through FieldText.
 * FillPatientRecord and FillPhotoRecord write them through PutField, which never touches a field's
 * last byte. The date helpers and ImportSummary produce the texts a run stores and shows.
 */
#include "vantrel/import/ImportFields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <variant>

#include "platform/ferrold/Ferrold.h"
#include "platform/sys/Cp932.h"
#include "platform/tool/Tools.h"
#include "vantrel/app/VantrelSettings.h"

namespace vantrel {

namespace {

// Widths of the record fields, terminating NUL included.
constexpr std::size_t kRegNoWidth = 21;
// 20 ID bytes plus the NUL, matching kIdBytes and kPatientKeySize.
constexpr std::size_t kIdWidth = 21;
// 40 bytes of name or kana plus the NUL.
constexpr std::size_t kNameWidth = 41;
// One code character, "1" or "0", plus the NUL.
constexpr std::size_t kSexWidth = 2;
// The eight YYYYMMDD digits plus the NUL.
constexpr std::size_t kDateWidth = 9;
// The ten digits of FormatPhotoNo plus the NUL.
constexpr std::size_t kPhotoNoWidth = 11;

// Copies text into a zeroed field, leaving room for its terminating NUL.
void PutField(char* record, std::size_t offset, std::size_t width, const std::string& text) {
  // A text longer than width-1 is cut byte-wise at that point. The NUL comes from the field
  // already being zero, because nothing here writes it.
  std::memcpy(record + offset, text.data(), std::min(text.size(), width - 1));
}

std::string DateDigits(int year, int month, int day) {
  char buf[32];
  // Gives a zero-padded four-digit year followed by a two-digit month and a two-digit day, the
  // YYYYMMDD form the records use.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
  return buf;
}

}  // namespace

RowPatient MakeRowPatient(const std::string& id, const std::string& name, const std::string& kana,
                          const std::string& birth, const std::string& sex,
                          const std::string& studyDate) {
  // The ID is cut here once, so the search key and the stored field are built from the same bytes.
  return RowPatient{
      CutCp932(id, kIdBytes),           name,         kana,
      CTools::MakeDateR(birth.c_str()), SexCode(sex), CTools::MakeDateR(studyDate.c_str())};
}

std::string CutCp932(const std::string& text, std::size_t maxBytes) {
  std::size_t end = 0;
  // Example with maxBytes 3 and the text "A", a double-byte character, then "B": end moves 0→1→3,
  // and "B" would need 4, so three bytes are kept. With maxBytes 2 only "A" is kept.
  while (end < text.size()) {
    const bool lead = sys::ismbblead(static_cast<unsigned char>(text[end])) != 0;
    // A lead byte that is the text's last byte is dropped.
    if (lead && end + 1 >= text.size()) break;  // half a character at the end
    const std::size_t next = end + (lead ? 2 : 1);
    if (next > maxBytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string SexCode(const std::string& sexText) {
  // Only the single letters are recognized. Any other text gives "", which matches only an empty
  // stored sex when MT_SEX is set.
  if (sexText == "M" || sexText == "m") return "1";
  if (sexText == "F" || sexText == "f") return "0";
  return std::string();
}

std::string FieldText(const char* record, std::size_t offset, std::size_t width) {
  // strnlen stops at the width, so a field filled to the width without a NUL gives width bytes and
  // never runs into the next field.
  return std::string(record + offset, strnlen(record + offset, width));
}

void BuildPatientKey(const std::string& id, char (&key)[kPatientKeySize]) {
  std::memset(key, 0, sizeof key);
  // At most 20 bytes of the ID are copied and the rest stays zero, so the key always ends in a
  // zero byte.
  std::memcpy(key, id.data(), std::min(id.size(), sizeof key - 1));
}

bool CriteriaMatch(const char* patientRecord, const RowPatient& row, std::uint16_t mtFlg) {
  struct Criterion {
    std::uint16_t bit;
    const std::string RowPatient::*value;
    std::size_t offset, width;
  };
  // Criteria are compared in table order, and the first mismatch returns false. MT_ID has no entry
  // here. Example: mtFlg 0x0A compares only name and birth, and the default mask of 1 compares
  // nothing, giving true.
  static const Criterion criteria[] = {
      {MT_NAME, &RowPatient::name, CPatientDB::kName, kNameWidth},
      {MT_KANA, &RowPatient::kana, CPatientDB::kKana, kNameWidth},
      {MT_BIRTH, &RowPatient::birth, CPatientDB::kBirth, kDateWidth},
      {MT_SEX, &RowPatient::sex, CPatientDB::kSex, kSexWidth},
  };
  for (const Criterion& c : criteria) {
    if ((mtFlg & c.bit) && std::strcmp((row.*c.value).c_str(),
                                       FieldText(patientRecord, c.offset, c.width).c_str()) != 0) {
      return false;
    }
  }
  return true;
}

void FillPatientRecord(char* patientRecord, const std::string& regNo, const RowPatient& row) {
  // The record must already be cleared, because PutField writes no NULs and leaves the other
  // fields as they are.
  PutField(patientRecord, CPatientDB::kRegNo, kRegNoWidth, regNo);
  PutField(patientRecord, CPatientDB::kId, kIdWidth, row.id);
  // Names are cut between characters to 40 bytes, so they fit with their NUL and never end in half
  // a character.
  PutField(patientRecord, CPatientDB::kName, kNameWidth, CutCp932(row.name, kNameBytes));
  PutField(patientRecord, CPatientDB::kKana, kNameWidth, CutCp932(row.kana, kKanaBytes));
  PutField(patientRecord, CPatientDB::kBirth, kDateWidth, row.birth);
  PutField(patientRecord, CPatientDB::kDate2, kDateWidth, row.date);
  PutField(patientRecord, CPatientDB::kSex, kSexWidth, row.sex);
}

std::string FormatPhotoNo(long photoNo) {
  char buf[32];
  // Zero-padded to ten digits: 42 becomes "0000000042".
  std::snprintf(buf, sizeof buf, "%010ld", photoNo);
  return buf;
}

void FillPhotoRecord(char* photoRecord, const std::string& regNo, const std::string& date,
                     const std::string& photoNo) {
  // Only the first kPhotoRecordFill bytes are cleared, so the fields filled below rely on lying
  // within them.
  std::memset(photoRecord, 0, kPhotoRecordFill);
  PutField(photoRecord, CPhotoDB::kRegNo, kRegNoWidth, regNo);
  PutField(photoRecord, CPhotoDB::kDate, kDateWidth, date);
  PutField(photoRecord, CPhotoDB::kPhotoNo, kPhotoNoWidth, photoNo);
  // The same number goes into both photo number fields.
  PutField(photoRecord, CPhotoDB::kPhotoNo2, kPhotoNoWidth, photoNo);
  photoRecord[CPhotoDB::kFlag] = 1;
}

std::string TodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, which the next line corrects for.
  localtime_r(&now, &local);
  return DateDigits(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string ImageDateText(const dicom::AttributeValue& studyDate, const std::string& today) {
  // An absent Study Date gives the caller's today, so every undated image of a call gets the value
  // the caller computed once.
  if (std::holds_alternative<std::monostate>(studyDate)) return today;
  if (const auto* date = std::get_if<dicom::DicomDate>(&studyDate)) {
    return DateDigits(date->year, date->month, date->day);
  }
  return CTools::MakeDateR(dicom::ValueToText(studyDate).c_str());
}

std::string ImportSummary(bool imagesTaken, int patients, int images, int rows, int notStored) {
  // With no rows and no failures there is nothing to say. A run with zero rows but unsaved images
  // still gets a message.
  if (rows == 0 && notStored == 0) return std::string();
  char buf[256];
  if (imagesTaken) {
    std::snprintf(buf, sizeof buf, "患者登録%d人：画像%d枚取込み（選択件数%d件）", patients, images,
                  rows);
  } else {
    std::snprintf(buf, sizeof buf, "患者登録%d人（選択件数%d件）", patients, rows);
  }
  std::string text = buf;
  // The failure line is added, after a newline, only when some images were not stored.
  if (notStored > 0) {
    std::snprintf(buf, sizeof buf, "\n画像%d枚を保存できませんでした。", notStored);
    text += buf;
  }
  return text;
}

}  // namespace vantrel

#pragma once
// The texts of one DICOM entry as matching and registration use them, and how they go into the
// patient and photo records. No window and no database here, so all of it is testable alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vantrel/components/DicomObjects.h"

namespace vantrel {

// Byte limits of the stored ID, name and kana name.
inline constexpr std::size_t kIdBytes = 20;
inline constexpr std::size_t kNameBytes = 40;
inline constexpr std::size_t kKanaBytes = 40;
// The search key of the patient table: the ID followed by zero bytes.
inline constexpr std::size_t kPatientKeySize = 21;
// Bytes of the photo record that a new photo fills; the rest is not ours.
inline constexpr std::size_t kPhotoRecordFill = 80;

// The patient of one list row, each text in the form it is compared and stored in.
struct RowPatient {
  std::string id;     // cut to kIdBytes, as the record stores it
  std::string name;   // in full: a longer name never equals the stored one
  std::string kana;   // in full
  std::string birth;  // "YYYYMMDD" or ""
  std::string sex;    // "1", "0" or ""
  std::string date;   // the study date, "YYYYMMDD" or ""
};

// The row's column texts (code page 932) turned into a RowPatient.
RowPatient MakeRowPatient(const std::string& id, const std::string& name, const std::string& kana,
                          const std::string& birth, const std::string& sex,
                          const std::string& studyDate);

// At most maxBytes bytes of a code page 932 text, cut between characters: a double-byte character
// that would straddle the cut, or a lead byte without its second byte, is dropped whole.
std::string CutCp932(const std::string& text, std::size_t maxBytes);

// "1" for the sex text "M" or "m", "0" for "F" or "f", "" for anything else.
std::string SexCode(const std::string& sexText);

// The NUL-terminated text of a record field of the given width (never reads past the width).
std::string FieldText(const char* record, std::size_t offset, std::size_t width);

// The 21-byte search key for an ID: the ID (already cut) followed by zero bytes.
void BuildPatientKey(const std::string& id, char (&key)[kPatientKeySize]);

// True when every criterion of mtFlg other than the ID (name, kana, birth date, sex, compared in
// that order as whole strings) equals the patient record's field.
bool CriteriaMatch(const char* patientRecord, const RowPatient& row, std::uint16_t mtFlg);

// Fills a cleared 3600-byte patient record for a new registration.
void FillPatientRecord(char* patientRecord, const std::string& regNo, const RowPatient& row);

// The photo number as records and store paths carry it: "%010ld".
std::string FormatPhotoNo(long photoNo);

// Clears the first kPhotoRecordFill bytes of a photo record and fills them for a new photo.
void FillPhotoRecord(char* photoRecord, const std::string& regNo, const std::string& date,
                     const std::string& photoNo);

// Today's local date, "YYYYMMDD".
std::string TodayText();

// The image date from the value of Study Date: a date gives its own digits, null gives today,
// anything else goes through its text form and CTools::MakeDateR.
std::string ImageDateText(const dicom::AttributeValue& studyDate, const std::string& today);

// The end-of-run message; "" when nothing is to be said (no row handled, nothing failed).
std::string ImportSummary(bool imagesTaken, int patients, int images, int rows, int notStored);

}  // namespace vantrel

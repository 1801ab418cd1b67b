#pragma once
// The texts of one DICOM entry as matching and registration use them, and how they go into the
// patient and photo records. No window and no database here, so all of it is testable alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ferrold/Ferrold.h"
#include "vantrel/components/DicomObjects.h"

namespace vantrel {

// Byte limits of the stored ID, name and kana name.
inline constexpr std::size_t kIdBytes = CPatientDB::kIdWidth - 1;
inline constexpr std::size_t kNameBytes = CPatientDB::kNameWidth - 1;
inline constexpr std::size_t kKanaBytes = CPatientDB::kKanaWidth - 1;
// The search key of the patient table: the ID followed by zero bytes.
inline constexpr std::size_t kPatientKeySize = CPatientDB::kIdWidth;

// The patient of one list row, each text in the form it is compared and stored in.
struct RowPatient {
  // In full: an ID longer than kIdBytes cannot be stored, and a part of it identifies nobody.
  std::string id;
  std::string name;   // cut to kNameBytes as the record stores it, so that it is found again
  std::string kana;   // cut to kKanaBytes likewise
  std::string birth;  // "YYYYMMDD" or ""
  std::string sex;    // "1", "0" or ""
  std::string date;   // the study date, "YYYYMMDD" or ""
};

// Why a row's patient cannot be matched or registered at all.
enum class IdProblem { kNone, kEmpty, kTooLong };
IdProblem CheckPatientId(const std::string& id);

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

// Today's local date, "YYYYMMDD".
std::string TodayText();

// The image date from the value of Study Date: a date gives its own digits, null gives today,
// anything else goes through its text form and CTools::MakeDateR.
std::string ImageDateText(const dicom::AttributeValue& studyDate, const std::string& today);

// What one import run did, for its end-of-run message.
struct ImportCounts {
  bool imagesTaken = true;
  int patients = 0;      // new patient records
  int images = 0;        // images filed
  int rows = 0;          // rows taken off the list
  int notStored = 0;     // images that were to be filed and were not (their rows stay)
  int alreadyFiled = 0;  // images filed for their patient before: not filed again, rows done
  int longId = 0;        // rows left alone: an ID longer than the record holds
  int noId = 0;          // rows left alone: no patient ID
  int noPixels = 0;      // files without pixel data: patient only, source kept
  int stopped = 0;       // rows not yet done when the user stopped the run (they stay selected)
  // Sources kept although "IMG_DEL" is set: the records could not be flushed to the disk, or a
  // copy of the source did not verify.
  int keptUnflushed = 0;
  int keptUnverified = 0;
  // Sources kept because they lie on read-only media (a CD): they cannot be deleted.
  int keptReadOnly = 0;
  // Sources kept because no image of theirs was taken in (the images were not asked for).
  int keptNotFiled = 0;
  // New patients registered with an ID that a registered patient already bears, told apart from
  // them by the matching criteria.
  int sameIdPatients = 0;
  // Rows not reached because a registration failed and ended the run.
  int notReached = 0;
  // Why that registration failed: the database or its server, and the storage's own words.
  std::string databaseFailure;
  // Why the first image that could not be saved was not: its folder and the system's reason.
  std::string storeFailure;
  // One line for each image store that could not be used, naming its key and folder.
  std::vector<std::string> storeProblems;
  // The database server that went away during the run, named, for a line of its own; "" if none.
  std::string databaseProblem;
};

// The summary line for an image store root that cannot be used: its settings key and folder, and
// whether it is missing or not writable.
std::string StoreProblemText(const std::string& key, const std::string& folder, bool missing);

// The end-of-run message; "" when nothing is to be said (no row handled, nothing failed or left).
std::string ImportSummary(const ImportCounts& counts);

}  // namespace vantrel

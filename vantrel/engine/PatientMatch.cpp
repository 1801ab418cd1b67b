// Patient matching for one row: its image read again, the registered patient that the criteria
// of the matching mask accept, and the registration of a patient none matches.
#include "vantrel/engine/PatientMatch.h"

#include "platform/ferrold/Ferrold.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportFields.h"

namespace {
constexpr int kIdKey = 3;
}  // namespace

namespace vantrel {

std::shared_ptr<dicom::DicomImage> LoadImageFile(const std::string& path) {
  try {
    dicom::DicomImages images;
    return images.Read(path);
  } catch (const dicom::DicomError&) {
    return nullptr;
  }
}

bool MatchRowPatient(const RowPatient& patient, std::uint16_t mtFlg, CPatientDB& patients,
                     bool* idTaken) {
  if (idTaken) *idTaken = false;
  // No ID, or one the record cannot hold: whoever bears an empty ID or a part of this one is
  // somebody else.
  if (CheckPatientId(patient.id) != IdProblem::kNone) return false;
  patients.ClearRecord();
  char key[kPatientKeySize];
  BuildPatientKey(patient.id, key);
  patients.SetKey(kIdKey);
  patients.SetKeyBuffer(key, sizeof key);
  if (patients.GetGREQ() != 0) return false;
  for (;;) {
    if (patients.IsEOF()) return false;
    const char* record = patients.GetRecord();
    // Records come in ID order: once the ID differs, no later record bears it.
    if (FieldText(record, CPatientDB::kId, CPatientDB::kIdWidth) != patient.id) return false;
    if (record[CPatientDB::kMark] != CPatientDB::kMarked) {
      if (idTaken) *idTaken = true;
      if (CriteriaMatch(record, patient, mtFlg)) return true;
    }
    if (patients.GetNEXT() != 0) return false;
  }
}

bool MatchOrRegister(const RowPatient& patient, std::uint16_t mtFlg, CPatientDB& patients,
                     bool* registered, bool* idTaken) {
  *registered = false;
  if (idTaken) *idTaken = false;
  if (MatchRowPatient(patient, mtFlg, patients)) return true;
  // The number is taken before the lock, as numbers are committed when handed out; one that a
  // patient registered meanwhile makes unnecessary stays unused.
  const std::string regNo = patients.GetNextPatientID();
  // Only registrations of the same ID need to wait for each other.
  if (patients.BeginWrite(patient.id) != 0) return false;
  bool taken = false;
  if (MatchRowPatient(patient, mtFlg, patients, &taken)) {
    patients.AbortWrite();  // nothing written: the lock goes
    return true;
  }
  patients.ClearRecord();
  FillPatientRecord(patients.GetRecord(), regNo, patient);
  // The record goes with the commit, in one round trip to a server.
  if (patients.QueueInsert() != 0 || patients.CommitWrite() != 0) {
    patients.AbortWrite();
    return false;
  }
  *registered = true;
  if (idTaken) *idTaken = taken;
  return true;
}

}  // namespace vantrel

// Patient matching for one row of the list: its image read again, the registered patient that
// the criteria of m_mtFlg accept, and the registration of a patient none matches.
#include "vantrel/import/PatientMatch.h"

#include "platform/ferrold/Ferrold.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/ImportFields.h"
#include "vantrel/import/VantrelDlg.h"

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

bool MatchRowPatient(const RowPatient& patient, std::uint16_t mtFlg, CPatientDB& patients) {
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
    if (record[CPatientDB::kMark] != CPatientDB::kMarked && CriteriaMatch(record, patient, mtFlg)) {
      return true;
    }
    if (patients.GetNEXT() != 0) return false;
  }
}

bool MatchOrRegister(const RowPatient& patient, std::uint16_t mtFlg, CPatientDB& patients,
                     bool* registered) {
  *registered = false;
  if (MatchRowPatient(patient, mtFlg, patients)) return true;
  // The number is taken before the lock, as numbers are committed when handed out; one that a
  // patient registered meanwhile makes unnecessary stays unused.
  const std::string regNo = patients.GetNextPatientID();
  // Only registrations of the same ID need to wait for each other.
  if (patients.BeginWrite(patient.id) != 0) return false;
  if (MatchRowPatient(patient, mtFlg, patients)) {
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
  return true;
}

}  // namespace vantrel

std::shared_ptr<dicom::DicomImage> CVantrelDlg::LoadRowImage(int row) {
  return vantrel::LoadImageFile(RowFilePath(row));
}

int CVantrelDlg::MatchPatient(int row, CPatientDB& patients) {
  const vantrel::RowPatient patient = ReadRowPatient(row);
  if (vantrel::CheckPatientId(patient.id) != vantrel::IdProblem::kNone) return 0;
  const bool openedHere = patients.IsOpen() == 0;
  if (openedHere) patients.Open(BtrNormal, 1);
  const bool matched = vantrel::MatchRowPatient(patient, m_mtFlg, patients);
  if (openedHere) patients.Close();
  return matched ? 1 : 0;
}

vantrel::RowPatient CVantrelDlg::ReadRowPatient(int row) const {
  return vantrel::MakeRowPatient(
      m_list->GetItemText(row, COL_ID), m_list->GetItemText(row, COL_NAME),
      m_list->GetItemText(row, COL_KANA), m_list->GetItemText(row, COL_BIRTH),
      m_list->GetItemText(row, COL_SEX), m_list->GetItemText(row, COL_DATE));
}

std::string CVantrelDlg::RowFilePath(int row) const {
  // The path column holds the file name's own bytes, unlike the patient columns.
  return m_list->GetItemText(row, COL_FILE_PATH);
}

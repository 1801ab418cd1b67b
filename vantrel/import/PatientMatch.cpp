// Patient matching for one row of the list: its image read again, and the registered patient
// that the criteria of m_mtFlg accept.
#include "platform/ferrold/Ferrold.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/ImportFields.h"
#include "vantrel/import/VantrelDlg.h"

namespace {
constexpr int kIdKey = 3;
}  // namespace

std::shared_ptr<dicom::DicomImage> CVantrelDlg::LoadRowImage(int row) {
  const std::string path = RowFilePath(row);
  try {
    dicom::DicomImages images;
    return images.Read(path);
  } catch (const dicom::DicomError&) {
    return nullptr;
  }
}

int CVantrelDlg::MatchPatient(int row, CPatientDB& patients) {
  const vantrel::RowPatient rowPatient = ReadRowPatient(row);
  // No ID, or one the record cannot hold: whoever bears an empty ID or a part of this one is
  // somebody else.
  if (vantrel::CheckPatientId(rowPatient.id) != vantrel::IdProblem::kNone) return 0;

  const bool openedHere = patients.IsOpen() == 0;
  if (openedHere) patients.Open(BtrNormal, 1);
  patients.ClearRecord();
  char key[vantrel::kPatientKeySize];
  vantrel::BuildPatientKey(rowPatient.id, key);

  int matched = 0;
  patients.SetKey(kIdKey);
  patients.SetKeyBuffer(key, sizeof key);
  if (patients.GetGREQ() == 0) {
    for (;;) {
      if (patients.IsEOF()) break;
      const char* record = patients.GetRecord();
      // Records come in ID order: once the ID differs, no later record bears it.
      if (vantrel::FieldText(record, CPatientDB::kId, CPatientDB::kIdWidth) != rowPatient.id) {
        break;
      }
      if (record[CPatientDB::kMark] != CPatientDB::kMarked &&
          vantrel::CriteriaMatch(record, rowPatient, m_mtFlg)) {
        matched = 1;
        break;
      }
      if (patients.GetNEXT() != 0) break;
    }
  }

  if (openedHere) patients.Close();
  return matched;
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

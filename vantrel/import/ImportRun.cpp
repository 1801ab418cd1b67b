// The import run ("取込み"): registers the patients of the selected rows, files their images
// into the image store and takes the rows that were dealt with off the list.
#include <map>
#include <vector>

#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/ImportFields.h"
#include "vantrel/import/StoreFiles.h"
#include "vantrel/import/VantrelDlg.h"

namespace {

constexpr const char* kAskImport = "選択されている患者・画像を取り込みます。";
constexpr const char* kRegisterFailed = "Failed to register patient information.";
constexpr long kRowMark = -1;
constexpr std::size_t kRegNoWidth = 21;
constexpr int kStoreKind = 1;

// The image date, 8 digits, from Study Date; today when the file has none. DicomError when the
// image gives no attribute objects.
std::string ImageDate(const dicom::DicomImage& image) {
  const std::shared_ptr<dicom::DicomAttributes> attributes = image.Attributes();
  if (!attributes) throw dicom::DicomError(dicom::E_POINTER);
  const std::shared_ptr<dicom::DicomAttribute> studyDate = attributes->Item(0x0008, 0x0020);
  if (!studyDate) throw dicom::DicomError(dicom::E_POINTER);
  const dicom::AttributeValue value =
      studyDate->Exists() ? studyDate->Value() : dicom::AttributeValue();
  return vantrel::ImageDateText(value, vantrel::TodayText());
}

}  // namespace

struct CVantrelDlg::ImportTally {
  int patients = 0;   // new patient records
  int images = 0;     // images whose files and record are all in place
  int notStored = 0;  // images that were to be filed and were not
  // The DICOM copies made of each marked row's source: the source goes only once they are whole.
  std::map<int, std::vector<std::string>> copies;
};

void CVantrelDlg::OnBnClickedImport() {
  ImportTally tally;
  const int first = m_list->GetNextItem(-1, LVNI_SELECTED);
  if (first >= 0 && sys::MessageBox(kAskImport, sys::MB_OKCANCEL) == sys::IDOK) {
    CPatientDB patients;
    patients.Open(BtrNormal, 1);
    CPhotoDB photos;
    if (m_imgGet) photos.Open(BtrNormal, 1);
    for (int row = first; row >= 0;) {
      const int next = m_list->GetNextItem(row, LVNI_SELECTED);
      if (!ImportRow(row, patients, photos, tally)) break;
      row = next;
    }
    patients.Close();
    if (m_imgGet) photos.Close();
  }
  m_pImage.reset();
  const int rows = RemoveMarkedRows(tally);
  const std::string summary =
      vantrel::ImportSummary(m_imgGet != 0, tally.patients, tally.images, rows, tally.notStored);
  if (!summary.empty()) sys::MessageBox(summary, sys::MB_OK);
}

bool CVantrelDlg::ImportRow(int row, CPatientDB& patients, CPhotoDB& photos, ImportTally& tally) {
  const std::shared_ptr<dicom::DicomImage> image = LoadRowImage(row);
  if (!image) return true;  // unreadable now: the row stays as it is

  if (!MatchPatient(row, patients)) {
    const std::string regNo = patients.GetNextPatientID();
    patients.ClearRecord();
    vantrel::FillPatientRecord(patients.GetRecord(), regNo, ReadRowPatient(row));
    if (patients.Insert() != 0) {
      sys::MessageBox(kRegisterFailed, sys::MB_OK);
      return false;
    }
    ++tally.patients;
  }
  const std::string regNo =
      vantrel::FieldText(patients.GetRecord(), CPatientDB::kRegNo, kRegNoWidth);

  if (m_imgGet) {
    std::vector<std::string> copies;
    bool filed = false;
    try {
      filed = FileRowImage(row, *image, regNo, photos, copies);
    } catch (const dicom::DicomError&) {
      filed = false;
    }
    // A row whose image did not reach the store stays in the list, unmarked, source and all.
    if (!filed) {
      ++tally.notStored;
      return true;
    }
    ++tally.images;
    tally.copies[row] = std::move(copies);
  }
  m_list->SetItemData(row, kRowMark);
  return true;
}

bool CVantrelDlg::FileRowImage(int row, dicom::DicomImage& image, const std::string& regNo,
                               CPhotoDB& photos, std::vector<std::string>& copies) {
  if (!image.Picture()) return false;
  const std::string date = ImageDate(image);

  // The files go first and the record that points at them last, so that a run stopped at any
  // point leaves no record without its files.
  const std::string photoNo = vantrel::FormatPhotoNo(photos.GetNextPhotoNo(regNo.c_str()));
  const std::string storePath = CQuindle::GetPhotoFile(regNo.c_str(), photoNo.c_str(), kStoreKind);
  const std::string storePath2 =
      CQuindle::GetDoublePhotoFile(regNo.c_str(), photoNo.c_str(), kStoreKind);
  if (storePath.empty()) return false;
  const std::string source = RowFilePath(row);

  vantrel::PendingFiles written;
  auto copy = [&written](const std::string& from, const std::string& to) {
    written.Add(to);
    return CTools::fCopyNonrFile(from.c_str(), to.c_str(), 0) == 0;
  };

  CTools::MkDir(vantrel::FolderOf(storePath).c_str());
  written.Add(storePath);
  image.Write(storePath, "");
  if (!storePath2.empty()) {
    CTools::MkDir(vantrel::FolderOf(storePath2).c_str());
    if (!copy(storePath, storePath2)) return false;
  }
  copies.push_back(vantrel::DcmCopyPath(storePath));
  if (!storePath2.empty()) copies.push_back(vantrel::DcmCopyPath(storePath2));
  for (const std::string& dcm : copies) {
    if (!copy(source, dcm)) return false;
  }

  if (RegisterPhoto(photos, regNo, date, photoNo) != 0) return false;
  written.Keep();
  return true;
}

int CVantrelDlg::RegisterPhoto(CPhotoDB& photos, const std::string& regNo, const std::string& date,
                               const std::string& photoNo) {
  vantrel::FillPhotoRecord(photos.GetRecord(), regNo, date, photoNo);
  return photos.Insert();
}

int CVantrelDlg::RemoveMarkedRows(const ImportTally& tally) {
  static const std::vector<std::string> kNoCopies;
  int rows = 0;
  for (int row = m_list->GetItemCount() - 1; row >= 0; --row) {
    if (m_list->GetItemData(row) != kRowMark) continue;
    if (m_imgDel) {
      const std::string source = RowFilePath(row);
      const auto found = tally.copies.find(row);
      if (vantrel::CopiesComplete(source,
                                  found == tally.copies.end() ? kNoCopies : found->second)) {
        CTools::FileRemove(source.c_str());
      }
    }
    m_list->DeleteItem(row);
    ++rows;
  }
  return rows;
}

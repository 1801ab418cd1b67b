// The folder scan: one list row per readable DICOM file of a folder.
#include "vantrel/import/ScanFolder.h"

#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/JapaneseText.h"
#include "vantrel/import/VantrelDlg.h"

namespace fs = std::filesystem;

namespace {

// The texts of one entry. All are read before its row is inserted, so that a file whose
// attributes cannot be had is passed over whole instead of leaving a half-filled row.
struct EntryTexts {
  std::string id, storedName, studyDate, studyUid, seriesUid, imageNo, sex, birthDate, modality;
};

EntryTexts ReadEntryTexts(const std::shared_ptr<dicom::DicomImage>& image) {
  EntryTexts texts;
  texts.id = image->PatientID();
  texts.storedName = DecodeJis(image->Name().c_str());
  texts.studyDate = GetAttrText(image, 0x0008, 0x0020);
  texts.studyUid = image->StudyUID();
  texts.seriesUid = image->SeriesUID();
  texts.imageNo = GetAttrText(image, 0x0020, 0x0013);
  texts.sex = image->Sex();
  texts.birthDate = GetAttrText(image, 0x0010, 0x0030);
  texts.modality = GetAttrText(image, 0x0008, 0x0060);
  return texts;
}

// "." and ".." never come from the iterator. Passed over: directories, anything that is not a
// regular file (devices, sockets, FIFOs, dangling links), hidden files. A link counts as what it
// points to.
bool IsListedKind(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_directory(ec)) return false;
  if (!entry.is_regular_file(ec)) return false;
  return entry.path().filename().native().front() != '.';
}

// The names of the files of the current directory to read, in name order (byte order of the
// names): the directory's own order looks random to a user.
std::vector<std::string> ListedFileNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    if (IsListedKind(*it)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The image a file holds, or null when it cannot be read.
std::shared_ptr<dicom::DicomImage> ReadImage(const std::string& name,
                                             std::shared_ptr<dicom::DicomImage>& current) {
  try {
    dicom::DicomImages images;
    std::shared_ptr<dicom::DicomImage> image = images.Read(name);
    current = image;
    if (!image) return nullptr;
    for (int dispid : {210, 211, 212}) image->SetProperty(dispid, 0);
    return image;
  } catch (const dicom::DicomError&) {
    return nullptr;
  }
}

}  // namespace

std::string GetAttrText(const std::shared_ptr<dicom::DicomImage>& image, std::uint16_t group,
                        std::uint16_t element) {
  if (!image) throw dicom::DicomError(dicom::E_POINTER, "no image");
  std::shared_ptr<dicom::DicomAttributes> attributes = image->Attributes();
  if (!attributes) throw dicom::DicomError(dicom::E_POINTER, "no attributes");
  std::shared_ptr<dicom::DicomAttribute> attribute = attributes->Item(group, element);
  if (!attribute) throw dicom::DicomError(dicom::E_POINTER, "no attribute");
  if (!attribute->Exists()) return std::string();
  return dicom::ValueToText(attribute->Value());
}

void CVantrelDlg::ScanFolder(const std::string& folder) {
  // Rows name their files by absolute path: the files are read again later, whatever the
  // current directory is by then.
  std::error_code ec;
  const std::string base =
      fs::path(folder).is_absolute() ? folder : (fs::current_path(ec) / folder).string();
  fs::current_path(folder, ec);
  if (ec) return;

  wxBusyCursor wait;
  m_list->DeleteAllItems();
  int n = 0;
  for (const std::string& name : ListedFileNames()) {
    std::shared_ptr<dicom::DicomImage> image = ReadImage(name, m_pImage);
    if (!image) continue;

    EntryTexts texts;
    try {
      for (int dispid : {500, 501}) image->SetProperty(dispid, 1);
      texts = ReadEntryTexts(image);
    } catch (const dicom::DicomError&) {
      continue;
    }

    char number[16];
    std::snprintf(number, sizeof number, "%02d", n + 1);
    int row = m_list->InsertItem(n, number);
    m_list->SetItemText(row, COL_ID, texts.id);
    m_list->SetItemText(row, COL_DICOM_NAME, texts.storedName);
    m_list->SetItemText(row, COL_DATE, texts.studyDate);
    m_list->SetItemText(row, COL_STUDY_UID, texts.studyUid);
    m_list->SetItemText(row, COL_SERIES_UID, texts.seriesUid);
    m_list->SetItemText(row, COL_IMAGE_NO, texts.imageNo);
    m_list->SetItemText(row, COL_FILE_PATH, base + "/" + name);
    m_list->SetItemText(row, COL_SEX, texts.sex);
    m_list->SetItemText(row, COL_BIRTH, texts.birthDate);
    SplitName(row);
    m_list->SetItemText(row, COL_MODALITY, texts.modality);
    m_list->SetItemData(row, n);
    ++n;
  }
}

void CVantrelDlg::SplitName(int row) {
  const std::string stored = m_list->GetItemText(row, COL_DICOM_NAME);
  if (stored.empty()) return;
  NameAndKana chosen = ChooseNameAndKana(SplitNameGroups(stored));
  m_list->SetItemText(row, COL_NAME, chosen.name);
  m_list->SetItemText(row, COL_KANA, chosen.kana);
}

#pragma once
// The import dialog: the whole user interface of the import tool, and the operations of the
// import (folder scan, name splitting, patient matching, the import run) that work on its list.
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/textctrl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/import/FolderScan.h"

class CXListCtrl;
class wxListEvent;
class wxDC;
class wxButton;
class wxCloseEvent;
class wxEventLoopBase;
class wxTimerEvent;
class CPatientDB;
class CPhotoDB;
namespace dicom {
class DicomImage;
}
namespace vantrel {
struct RowPatient;
class ImportDatabase;
}  // namespace vantrel

// Ids of dialog template 102 and its controls.
enum : int {
  IDD_IMPORT_DIALOG = 102,
  IDC_FOLDER = 1000,
  IDC_SETTINGS = 1001,
  IDC_REG_NO = 1004,
  IDC_SELECT_ALL = 1005,
  IDC_PAT_ID = 1006,
  IDC_PAT_NAME = 1007,
  IDC_PAT_KANA = 1008,
  IDC_PAT_BIRTH = 1009,
  IDC_PAT_SEX = 1010,
  IDC_DELETE = 1024,
  IDC_BROWSE = 1025,
  IDC_LIST = 1026,
  IDC_PREVIEW = 1301,
};

// The version entry of the dialog's menu (the system menu's command on the platform it came from).
constexpr int IDM_ABOUTBOX = 0x0010;
// "バージョン情報 Vantrel(&A)...", the text of that entry.
extern const char* const IDS_ABOUTBOX;

// Columns of a DICOM entry.
enum : int {
  COL_NO = 0,
  COL_ID,
  COL_NAME,
  COL_KANA,
  COL_BIRTH,
  COL_SEX,
  COL_DATE,
  COL_STUDY_UID,
  COL_SERIES_UID,
  COL_IMAGE_NO,
  COL_FILE_PATH,  // the system's own encoding (UTF-8), not code page 932: the file's bytes
  COL_DICOM_NAME,
  COL_MODALITY,
  COL_COUNT
};

class CVantrelDlg : public wxDialog {
 public:
  explicit CVantrelDlg(wxWindow* parent = nullptr);
  ~CVantrelDlg() override;

  // Reads the settings into the members and fills the controls; run when the dialog opens.
  bool OnInitDialog();

  // Folder scan: one row per readable DICOM file of folder (UTF-8 path).
  void ScanFolder(const std::string& folder);
  // True while a scan runs (the window stays alive meanwhile); Escape stops it.
  bool IsScanning() const { return m_scan != nullptr; }
  // Stops the scan under way, as Escape does: the rows read so far stay.
  void StopScan();
  // How scans read their files (tests hold a scan half-way to look at it).
  vantrel::ScanOptions m_scanOptions;
  // The import run waits after this many rows until it is stopped (tests look at a run under
  // way).
  std::size_t m_nImportHold = static_cast<std::size_t>(-1);
  // True while an import run works through its rows.
  bool IsImporting() const { return m_importRun != nullptr; }
  // Name and kana columns of a row, from its stored name (column COL_DICOM_NAME).
  void SplitName(int row);

  // Patient matching for one row.
  std::shared_ptr<dicom::DicomImage> LoadRowImage(int row);
  int MatchPatient(int row, CPatientDB& patients);

  // The buttons.
  void OnBnClickedBrowse();
  void OnBnClickedSelectAll();
  void OnBnClickedImport();  // the import run of the selected rows ("取込み")
  void OnBnClickedDelete();
  void OnBnClickedSettings();
  // The dialog's menu command; IDM_ABOUTBOX shows the version dialog.
  void OnSysCommand(int nID);

  // Working copies of the settings keys "MT_FLG", "IMG_GET", "IMG_DEL", "DEL_BTN", "SUBDIR".
  std::uint16_t m_mtFlg = 1;
  std::uint8_t m_imgGet = 1;
  std::uint8_t m_imgDel = 0;
  std::uint8_t m_delBtn = 0;
  std::uint8_t m_subDir = 0;
  // The current DICOM image, source of the preview; null when there is none.
  std::shared_ptr<dicom::DicomImage> m_pImage;
  // The list of DICOM entries (control 1026).
  CXListCtrl* m_list = nullptr;

  wxTextCtrl* FolderField() const { return m_folder; }
  // The row whose match and preview are shown, -1 before any.
  int ShownRow() const { return m_shownRow; }
  // True while a selection's match and preview are still to be brought up to date.
  bool IsRowUpdatePending() const { return m_selectionChanging; }
  // The preview, as the paint handler draws it into the dialog's client area.
  void DrawPreview(wxDC& dc);
  // Where the preview is drawn: inside the visible lines of the preview's frame.
  wxRect PreviewArea() const;

 private:
  void OnInitDialogEvent(wxInitDialogEvent& event);
  // The dialog's keyboard handling, seen before the focused control gets the key.
  void OnCharHook(wxKeyEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnItemChangedList(wxListEvent& event);
  void OnListRowsDeleted(wxListEvent& event);
  void OnUpdateImport(wxUpdateUIEvent& event);
  void OnPaint(wxPaintEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnMenu(wxCommandEvent& event);
  void ShowDialogMenu(const wxPoint& pos);

  // Enter in the folder field: stores the field's folder in "FOLDER" and scans it.
  void ScanFolderField();
  // The selected row's image and match, shown once the selection has settled: selecting many
  // rows at once reads only the last of them.
  void UpdateShownRow();
  // Of the selected rows, the one that became selected last; -1 when no row is selected.
  int LastSelectedRow() const;
  std::uint64_t SelectedWhen(int row) const;
  void ShowRowMatch(int row);
  void ClearRowMatch();
  void ShowDeleteButton();
  // "取込み" is enabled while a row is selected.
  void EnableImport();
  void OnClose(wxCloseEvent& event);

  // --- The scan under way (ScanFolder.cpp) ---
  struct ScanState {
    int rows = 0;       // rows listed
    bool read = false;  // some read returned: its image is the preview's
    std::shared_ptr<dicom::DicomImage> lastImage;
    wxString title;  // the window's own title
  };
  // Lists the files in order as they are read, the window alive meanwhile; returns once all are
  // listed or the scan was stopped.
  void RunScan(std::vector<std::string> paths);
  void OnScanTick(wxTimerEvent& event);
  void ListScannedRows();
  void AddScanRow(vantrel::ScanEntry& entry);
  void ShowScanProgress();
  std::vector<wxWindow*> DisableForScan();
  std::unique_ptr<vantrel::FolderScan> m_scan;
  wxEventLoopBase* m_scanLoop = nullptr;
  ScanState m_scanned;
  bool m_closeAfterScan = false;

  wxIconBundle m_hIcon;
  wxTextCtrl* m_folder = nullptr;
  wxWindow* m_preview = nullptr;
  wxButton* m_import = nullptr;
  wxWindow* m_delete = nullptr;
  wxTextCtrl* m_result[6] = {};  // registration no., ID, name, kana, birth date, sex
  bool m_initialised = false;
  bool m_selectionChanging = false;
  int m_shownRow = -1;
  // Per row, when it last became selected (a count of selections; 0: not since it was listed).
  std::vector<std::uint64_t> m_selectedWhen;
  std::uint64_t m_selections = 0;
  std::uint64_t m_shownWhen = 0;  // m_selectedWhen of the row shown, when it was shown

  wxDECLARE_EVENT_TABLE();

 private:
  // --- Patient matching and the import run (PatientMatch.cpp, ImportRun.cpp) ---
  struct ImportTally;
  struct ImportRun;
  struct RowUnderWay;
  // The selected rows from first on, worked through in slices between which the window repaints
  // and "中止" is heard; returns once all are done, the run ended or the user stopped it.
  void RunImportRows(int first, vantrel::ImportDatabase& database, ImportTally& tally);
  void OnImportTick(wxTimerEvent& event);
  // As "中止" does.
  void StopImport();
  ImportRun* m_importRun = nullptr;
  vantrel::RowPatient ReadRowPatient(int row) const;
  std::string RowFilePath(int row) const;
  // Hands the next selected rows to the database thread (matching or registering the patient,
  // numbering the photo), a few ahead of the row the run takes in next.
  void HandOutRows(ImportRun& run);
  // Takes in a row the database thread is done with, in the order of the rows: counts it, marks it,
  // or starts the file work of its image.
  void FinishRow(RowUnderWay& item, ImportRun& run);
  // Starts the file work of the image (store files and DICOM copies, on a worker) and leaves its
  // photo record pending in the tally until the files are on the disk; false when the image
  // cannot be filed at all.
  bool FileRowImage(int row, std::shared_ptr<dicom::DicomImage> image, const std::string& regNo,
                    const std::string& date, const std::string& photoNo, ImportTally& tally);
  // Records the oldest count pending images once their files are on the disk (marking their
  // rows); an image whose files failed, or whose record is refused, leaves no file behind.
  void FlushImport(vantrel::ImportDatabase& database, ImportTally& tally, std::size_t count);
  // Takes the marked rows off the list, last first, deleting their sources with m_imgDel when
  // all is safely filed, and counting those kept.
  int RemoveMarkedRows(ImportTally& tally);
  // ---
};

#pragma once
// The import dialog: the whole user interface of the import tool. The folder scan, the matching
// and the import run are the engine's (vantrel/engine); the dialog lists, shows and drives them.
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/ListedRow.h"

class CXListCtrl;
class wxListEvent;
class wxDC;
class wxButton;
class wxCloseEvent;
class wxEventLoopBase;
class wxTimer;
class wxTimerEvent;
class CPatientDB;
class CPhotoDB;
namespace dicom {
class DicomImage;
}
namespace vantrel {
class ImportEngine;
class WorkerPool;
struct ImportSettings;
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

  // Folder scan: one row per readable DICOM file of folder (UTF-8 path). A folder that cannot be
  // read empties the list, which then says why (and so does a message when tell is set): false.
  bool ScanFolder(const std::string& folder, bool tell = false);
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
  // Appends a row to the list; its data (ListedRow) stays with it whatever the list shows.
  int AddRow(const vantrel::ListedRow& row);
  // Appends many rows in one go, as a scan lists them (PackListedRow).
  void AddRows(std::vector<std::string> packedRows);
  // The data of a list row.
  vantrel::ListedRow RowData(int row) const;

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
  // True while a selection's match and preview are still to be brought up to date (the match is
  // looked up off the window's thread).
  bool IsRowUpdatePending() const { return m_selectionChanging || m_lookupPending; }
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

  // Enter in the folder field: scans the field's folder and stores it in "FOLDER" when it could
  // be read; tell: a folder that cannot be read is said so in a message too.
  void ScanFolderField(bool tell = true);
  // The list's empty area says hint (nothing when empty).
  void ShowListHint(const wxString& hint);
  // How to begin, and which database the rows go to: for a dialog with no folder yet.
  wxString StartHint() const;
  // The selected row's image and match, shown once the selection has settled: selecting many
  // rows at once reads only the last of them.
  void UpdateShownRow();
  // Of the selected rows, the one that became selected last; -1 when no row is selected.
  int LastSelectedRow() const;
  std::uint64_t SelectedWhen(int row) const;
  void ShowRowMatch(int row);
  void ClearRowMatch();
  // The registered patient a lookup found for the row shown (by its ticket), or why none.
  struct RowLookup;
  void ShowLookup(const RowLookup& lookup);
  // At start, a database server that cannot be reached is said once, in the result fields.
  void CheckServerAtStart();
  void ShowDeleteButton();
  // "取込み" is enabled while a row is selected.
  void EnableImport();
  void OnClose(wxCloseEvent& event);
  // After a message box or a run, a control of the dialog has the keyboard, so that Escape is
  // heard wherever the focus was left.
  void KeepKeyboard();

  // --- The scan under way (ScanFolder.cpp) ---
  struct ScanState {
    int rows = 0;                                 // rows listed
    std::vector<std::string> waiting;             // taken from the scan, not yet in the list
    std::chrono::steady_clock::time_point shown;  // when the list and title were last updated
    wxString title;                               // the window's own title
    bool reserved = false;                        // room made for the rows of the files listed
  };
  // Lists the files in order as they are read, the window alive meanwhile; returns once all are
  // listed or the scan was stopped.
  void RunScan(vantrel::FolderScan::Lister list);
  void OnScanTick(wxTimerEvent& event);
  // Takes what was read; shows it when it is time to, or when the scan has ended.
  void ListScannedRows();
  void TakeScannedRows();
  void ShowScannedRows();
  void ShowScanProgress();
  std::vector<wxWindow*> DisableForScan();
  std::unique_ptr<vantrel::FolderScan> m_scan;
  wxEventLoopBase* m_scanLoop = nullptr;
  bool m_scanEnded = false;
  wxTimer* m_scanShowTimer = nullptr;
  ScanState m_scanned;
  bool m_closeAfterScan = false;

  wxIconBundle m_hIcon;
  // The window's own title, which scans add their progress and notes to.
  wxString m_plainTitle;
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
  // The lookups of the rows' patients: on a thread of their own, so that a server that is slow or
  // away never freezes the window; only the newest one's answer is shown.
  std::uint64_t m_lookupTicket = 0;
  bool m_lookupPending = false;

  wxDECLARE_EVENT_TABLE();

 private:
  // --- The import run (ImportRun.cpp) ---
  struct ImportRun;
  // The settings the run works by: the dialog's own, the database and store from the settings.
  vantrel::ImportSettings CurrentImportSettings() const;
  // Runs the engine on the rows, the window alive and the progress shown meanwhile; the result
  // once it has ended or was stopped.
  vantrel::ImportResult RunImport(const std::vector<vantrel::ImportRow>& rows);
  void OnImportTick(wxTimerEvent& event);
  // As "中止" does.
  void StopImport();
  // The question before a run of the selected rows.
  std::string ImportQuestion(const std::vector<int>& listRows);
  // Closing was asked for during the run: the dialog closes once it has ended.
  bool m_closeAfterImport = false;
  ImportRun* m_importRun = nullptr;
  // The rows' data, by item data (rows keep theirs when others leave the list), each packed
  // (PackListedRow): a scan lists tens of thousands.
  std::vector<std::string> m_rows;
  // Last: it finishes the lookup under way before the rest of the dialog goes.
  std::unique_ptr<vantrel::WorkerPool> m_lookupThread;
  // ---
};
// The folder scan: one list row per readable DICOM file of a folder.

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/JapaneseText.h"
#include "vantrel/import/VantrelDlg.h"

namespace fs = std::filesystem;

namespace {
// The window title's part while a scan runs: "読込み中 n / N" (files read, files to read).
constexpr const char* kScanning = "読込み中";
// How often the list takes what was read: often enough to look continuous, seldom enough that
// each batch is one repaint of many rows.
constexpr int kScanTickMs = 50;
}  // namespace

void CVantrelDlg::ScanFolder(const std::string& folder) {
  if (m_scan) return;  // one scan at a time
  // Rows name their files by absolute path: the files are read again later, whatever the
  // current directory is by then.
  // The working folder stays as it is: a CD read here can still be unmounted.
  if (folder.empty()) return;
  std::error_code ec;
  const std::string base =
      fs::path(folder).is_absolute() ? folder : (fs::current_path(ec) / folder).string();
  if (!fs::is_directory(base, ec)) return;

  wxBusyCursor wait;
  m_list->DeleteAllItems();
  m_rows.clear();
  // With SUBDIR the folders below are read too, or what the folder's DICOMDIR names.
  RunScan(vantrel::ListFolderFiles(base, m_subDir != 0));
}

void CVantrelDlg::RunScan(std::vector<std::string> paths) {
  // The files are read on other threads while this one keeps the window alive, lists them in
  // batches and shows how far it is; the scan ends here once it has finished or been stopped.
  const wxString title = GetTitle();
  const int shownBefore = m_shownRow;
  m_scanned = ScanState();
  m_scanned.title = title;
  m_scan = std::make_unique<vantrel::FolderScan>(std::move(paths), nullptr, m_scanOptions);
  // The keys (Escape above all) go to the list while the field and the buttons are disabled.
  wxWindow* focus = FindFocus();
  if (focus && focus != m_list && focus->GetParent() == this) m_list->SetFocus();
  std::vector<wxWindow*> disabled = DisableForScan();
  ShowScanProgress();
  // The window is drawn before the first rows arrive.
  if (IsShownOnScreen()) Update();
  if (!m_scan->Finished()) {
    // The rows go to the list at the pace of the timer, in batches of what was read meanwhile.
    wxTimer ticks(this);
    Bind(wxEVT_TIMER, &CVantrelDlg::OnScanTick, this, ticks.GetId());
    wxGUIEventLoop loop;
    m_scanLoop = &loop;
    ticks.Start(kScanTickMs);
    loop.Run();
    ticks.Stop();
    m_scanLoop = nullptr;
    Unbind(wxEVT_TIMER, &CVantrelDlg::OnScanTick, this, ticks.GetId());
  }
  ListScannedRows();
  m_scan.reset();
  for (wxWindow* window : disabled) window->Enable();
  // Back to the field or button that had it before.
  if (focus && std::find(disabled.begin(), disabled.end(), focus) != disabled.end()) {
    focus->SetFocus();
  }
  SetTitle(title);
  // The image of the last file read becomes the preview's, unless a row was shown meanwhile.
  if (m_scanned.read && m_shownRow == shownBefore) m_pImage = m_scanned.lastImage;
  m_scanned.lastImage.reset();
  if (m_closeAfterScan) {
    m_closeAfterScan = false;
    CallAfter([this] { Close(); });
  }
}

void CVantrelDlg::OnScanTick(wxTimerEvent&) { ListScannedRows(); }

void CVantrelDlg::ListScannedRows() {
  if (!m_scan) return;  // a call posted by a scan that has ended
  std::vector<vantrel::ScanEntry> entries = m_scan->TakeReady();
  if (!entries.empty()) {
    // One batch, one repaint.
    wxWindowUpdateLocker noFlicker(m_list);
    for (vantrel::ScanEntry& entry : entries) AddScanRow(entry);
  }
  ShowScanProgress();
  if (m_scan->Finished() && m_scanLoop && m_scanLoop->IsRunning()) m_scanLoop->Exit();
}

void CVantrelDlg::AddScanRow(vantrel::ScanEntry& entry) {
  if (entry.read) {
    m_scanned.read = true;
    m_scanned.lastImage = std::move(entry.image);
  }
  if (!entry.listed) return;
  AddRow(vantrel::MakeListedRow(entry));
  ++m_scanned.rows;
}

void CVantrelDlg::ShowScanProgress() {
  SetTitle(wxString::Format("%s - %s %zu / %zu", m_scanned.title, wxString::FromUTF8(kScanning),
                            m_scan->Taken(), m_scan->Total()));
}

std::vector<wxWindow*> CVantrelDlg::DisableForScan() {
  // Nothing else may start while the scan runs; the list stays, to be looked at and scrolled.
  std::vector<wxWindow*> disabled;
  for (wxWindow* child : GetChildren()) {
    if (child == m_list || !child->IsEnabled()) continue;
    if (!dynamic_cast<wxButton*>(child) && child != m_folder) continue;
    child->Disable();
    disabled.push_back(child);
  }
  return disabled;
}

void CVantrelDlg::StopScan() {
  // The scan's loop ends at its next tick, once the rows read so far are listed.
  if (m_scan) m_scan->Stop();
}

void CVantrelDlg::SplitName(int row) {
  const std::string stored = m_list->GetItemText(row, COL_DICOM_NAME);
  if (stored.empty()) return;
  NameAndKana chosen = ChooseNameAndKana(SplitNameGroups(stored));
  m_list->SetItemText(row, COL_NAME, chosen.name);
  m_list->SetItemText(row, COL_KANA, chosen.kana);
  const long index = m_list->GetItemData(row);
  if (index >= 0 && static_cast<std::size_t>(index) < m_rows.size()) {
    m_rows[index].name = chosen.name;
    m_rows[index].kana = chosen.kana;
  }
}

// The folder scan: one list row per readable DICOM file of a folder.

#include <dirent.h>
#include <strings.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/JapaneseText.h"
#include "vantrel/import/VantrelDlg.h"

namespace fs = std::filesystem;

namespace {
// The title's part after a scan that passed over links leading out of the folder.
constexpr const char* kLinksSkipped = "フォルダの外を指すリンク%d件は読みませんでした";
// The window title's part while a scan runs: "読込み中 n / N" (files read, files to read).
constexpr const char* kScanning = "読込み中";
// The list and the title show what was read at most this often: every repaint of the list costs
// the same whether a few rows came or thousands, and the readers never wait for it.
constexpr auto kShowEvery = std::chrono::milliseconds(200);
// A typed or chosen folder that cannot be read: the folder, then the system's reason.
constexpr const char* kCannotRead = "フォルダ「%s」を読み込めませんでした。\n%s";
// In the empty list: a CD's root, of which only the DICOMDIR lies directly in the folder.
constexpr const char* kCdHint =
    "このフォルダには CD の目次（DICOMDIR）があります。CD の画像は、設定で"
    "「サブフォルダも読み込む」を選ぶと読み込まれます。";

// The reason folder cannot be listed, in the system's words; empty when it can.
std::string FolderProblem(const std::string& folder) {
  if (folder.empty()) return std::strerror(ENOENT);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::strerror(errno);
  return std::string();
}

// Whether the folder holds a DICOMDIR directly (names compared as a CD writes them, any case).
bool HoldsDicomDir(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (::strcasecmp(entry->d_name, "DICOMDIR") == 0) return true;
  }
  return false;
}
}  // namespace

bool CVantrelDlg::ScanFolder(const std::string& folder, bool tell) {
  if (m_scan) return false;  // one scan at a time
  // Rows name their files by absolute path: the files are read again later, whatever the
  // current directory is by then. The working folder stays as it is: a CD read here can still be
  // unmounted.
  std::error_code ec;
  const std::string base =
      fs::path(folder).is_absolute() ? folder : (fs::current_path(ec) / folder).string();
  const std::string problem = FolderProblem(folder.empty() ? folder : base);
  if (!problem.empty()) {
    // Nothing was chosen yet: the list says how to begin. A folder that cannot be read is named
    // with the reason, and no rows of another folder stay to be taken for its own.
    if (folder.empty()) {
      ShowListHint(StartHint());
      return false;
    }
    const wxString why = wxString::Format(wxString::FromUTF8(kCannotRead),
                                          wxString::FromUTF8(folder), wxString::FromUTF8(problem));
    m_list->DeleteAllItems();
    m_rows.clear();
    ShowListHint(why);
    if (tell) sys::MessageBox(why.utf8_string(), sys::MB_OK | sys::MB_ICONEXCLAMATION);
    return false;
  }

  m_list->DeleteAllItems();
  m_rows.clear();
  ShowListHint(wxString());
  const bool subfolders = m_subDir != 0;
  // With SUBDIR the folders below are read too, or what the folder's DICOMDIR names. Listing
  // runs on the scan's own thread: a CD's DICOMDIR may name a hundred thousand files.
  // Links that lead out of the folder are passed over, and the title says how many.
  auto linksSkipped = std::make_shared<std::atomic<int>>(0);
  RunScan([base, subfolders, linksSkipped] {
    vantrel::FolderFiles files = vantrel::ListFolder(base, subfolders);
    *linksSkipped = files.linksSkipped;
    return std::move(files.paths);
  });
  if (m_list->GetItemCount() == 0 && !subfolders && HoldsDicomDir(base)) {
    ShowListHint(wxString::FromUTF8(kCdHint));
  }
  if (*linksSkipped > 0) {
    SetTitle(wxString::Format(
        "%s - %s", m_plainTitle,
        wxString::Format(wxString::FromUTF8(kLinksSkipped), static_cast<int>(*linksSkipped))));
  }
  return true;
}

void CVantrelDlg::RunScan(vantrel::FolderScan::Lister list) {
  // The files are listed and read on other threads while this one keeps the window alive, lists
  // them in batches as they come and shows how far it is; the scan ends here once it has
  // finished or been stopped.
  wxBusyCursor wait;
  const wxString title = m_plainTitle;
  const int shownBefore = m_shownRow;
  m_scanned = ScanState();
  m_scanned.title = title;
  // Woken by the readers as soon as rows are ready, never by a clock.
  m_scan = std::make_unique<vantrel::FolderScan>(
      std::move(list), [this] { CallAfter(&CVantrelDlg::ListScannedRows); }, m_scanOptions);
  // The keys (Escape above all) go to the list while the field and the buttons are disabled.
  wxWindow* focus = FindFocus();
  if (focus && focus != m_list && focus->GetParent() == this) m_list->SetFocus();
  std::vector<wxWindow*> disabled = DisableForScan();
  ShowScanProgress();
  // The window is drawn before the first rows arrive.
  if (IsShownOnScreen()) Update();
  wxTimer showTimer(this);
  Bind(wxEVT_TIMER, &CVantrelDlg::OnScanTick, this, showTimer.GetId());
  m_scanShowTimer = &showTimer;
  m_scanEnded = m_scan->Finished();
  if (!m_scanEnded) {
    // Events are taken from the loop that runs (a modal dialog's, most often) rather than from a
    // nested one: a dialog ended meanwhile then ends its own loop, not this scan's.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (active && active->IsRunning()) {
      while (!m_scanEnded) active->Dispatch();
    } else {
      wxGUIEventLoop loop;
      m_scanLoop = &loop;
      loop.Run();
      m_scanLoop = nullptr;
    }
  }
  // What the readers had under way is read to its end and listed too.
  m_scan->Stop();
  m_scan->WaitForReaders();
  TakeScannedRows();
  ShowScannedRows();
  showTimer.Stop();
  m_scanShowTimer = nullptr;
  Unbind(wxEVT_TIMER, &CVantrelDlg::OnScanTick, this, showTimer.GetId());
  // The image of the last file read becomes the preview's, unless a row was shown meanwhile.
  if (m_scan->AnyRead() && m_shownRow == shownBefore) m_pImage = m_scan->LastImage();
  m_scan.reset();
  for (wxWindow* window : disabled) window->Enable();
  // Back to the field or button that had it before.
  if (focus && std::find(disabled.begin(), disabled.end(), focus) != disabled.end()) {
    focus->SetFocus();
  }
  SetTitle(title);
  if (m_closeAfterScan) {
    m_closeAfterScan = false;
    CallAfter([this] { Close(); });
  }
}

void CVantrelDlg::OnScanTick(wxTimerEvent&) { ListScannedRows(); }

void CVantrelDlg::ListScannedRows() {
  if (!m_scan) return;  // a call posted by a scan that has ended
  TakeScannedRows();
  if (m_scan->Finished()) {
    ShowScannedRows();
    m_scanEnded = true;
    if (m_scanLoop && m_scanLoop->IsRunning()) m_scanLoop->Exit();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto due = m_scanned.shown + kShowEvery;
  if (now >= due) {
    ShowScannedRows();
  } else if (m_scanShowTimer && !m_scanShowTimer->IsRunning()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    m_scanShowTimer->StartOnce(static_cast<int>(wait.count()) + 1);
  }
}

void CVantrelDlg::TakeScannedRows() {
  if (!m_scanned.reserved && m_scan->Listed()) {
    // Room for every row at once: rows that come in batches then never move, and no list holds
    // its rows twice while it grows.
    const std::size_t rows = m_rows.size() + m_scan->Total();
    m_rows.reserve(rows);
    m_list->ReserveItems(rows);
    m_scanned.reserved = true;
  }
  for (vantrel::ScanEntry& entry : m_scan->TakeReady()) {
    if (entry.listed)
      m_scanned.waiting.push_back(vantrel::PackListedRow(vantrel::MakeListedRow(entry)));
  }
}

void CVantrelDlg::ShowScannedRows() {
  m_scanned.shown = std::chrono::steady_clock::now();
  m_scanned.rows += static_cast<int>(m_scanned.waiting.size());
  AddRows(std::move(m_scanned.waiting));
  m_scanned.waiting.clear();
  ShowScanProgress();
}

void CVantrelDlg::ShowScanProgress() {
  wxString progress = m_scanned.title + " - " + wxString::FromUTF8(kScanning);
  if (m_scan->Listed())
    progress += wxString::Format(" %zu / %zu", m_scan->Taken(), m_scan->Total());
  if (progress != GetTitle()) SetTitle(progress);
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
  // The scan's loop ends once the rows read so far are listed; a listing under way is left.
  if (!m_scan) return;
  m_scan->Stop();
  CallAfter(&CVantrelDlg::ListScannedRows);
}

void CVantrelDlg::SplitName(int row) {
  const std::string stored = m_list->GetItemText(row, COL_DICOM_NAME);
  if (stored.empty()) return;
  NameAndKana chosen = ChooseNameAndKana(SplitNameGroups(stored));
  m_list->SetItemText(row, COL_NAME, chosen.name);
  m_list->SetItemText(row, COL_KANA, chosen.kana);
  const long index = m_list->GetItemData(row);
  if (index >= 0 && static_cast<std::size_t>(index) < m_rows.size()) {
    vantrel::ListedRow data = vantrel::UnpackListedRow(m_rows[index]);
    data.name = chosen.name;
    data.kana = chosen.kana;
    m_rows[index] = vantrel::PackListedRow(data);
  }
}

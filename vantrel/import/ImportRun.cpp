// The import run ("取込み") of the selected rows: the engine registers their patients and files
// their images on a thread of its own, while this window shows the progress and hears "中止";
// the rows dealt with then leave the list and the summary is shown.
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/ferrold/Ferrold.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/PatientMatch.h"
#include "vantrel/engine/VantrelSettings.h"
#include "vantrel/import/ImportProgress.h"
#include "vantrel/import/VantrelDlg.h"

namespace {

constexpr const char* kAskImport = "選択されている患者・画像を取り込みます。";
constexpr const char* kRegisterFailed = "Failed to register patient information.";
// How often the window looks at the run's progress; it repaints and takes its input meanwhile.
constexpr int kTickMs = 20;

// The run's progress as the window reads it from its own thread.
class ProgressCount : public vantrel::ImportObserver {
 public:
  void RowsDone(std::size_t done, std::size_t) override { m_done = done; }
  std::size_t Done() const { return m_done.load(); }

 private:
  std::atomic<std::size_t> m_done{0};
};

}  // namespace

// A run under way: the engine on its thread, and where its progress shows.
struct CVantrelDlg::ImportRun {
  vantrel::ImportEngine& engine;
  CImportProgress& progress;
  wxEventLoopBase& loop;
  ProgressCount& count;
  std::atomic<bool>& finished;
};

vantrel::ImportSettings CVantrelDlg::CurrentImportSettings() const {
  vantrel::ImportSettings settings = vantrel::ReadImportSettings();
  settings.matchMask = m_mtFlg;
  settings.takeImages = m_imgGet != 0;
  settings.deleteSources = m_imgDel != 0;
  settings.subfolders = m_subDir != 0;
  return settings;
}

void CVantrelDlg::OnBnClickedImport() {
  std::vector<int> listRows;
  for (int row = m_list->GetNextItem(-1, LVNI_SELECTED); row >= 0;
       row = m_list->GetNextItem(row, LVNI_SELECTED)) {
    listRows.push_back(row);
  }
  vantrel::ImportResult result;
  bool ran = false;
  if (!listRows.empty() &&
      sys::MessageBox(ImportQuestion(listRows), sys::MB_OKCANCEL) == sys::IDOK) {
    std::vector<vantrel::ImportRow> rows;
    rows.reserve(listRows.size());
    for (int row : listRows) rows.push_back(vantrel::MakeImportRow(RowData(row)));
    result = RunImport(rows);
    ran = true;
    // A database that cannot be opened (a server that does not answer) is named, and nothing is
    // taken in: every row stays, source and all.
    if (result.failedToStart) {
      sys::MessageBox(result.startError, sys::MB_OK | sys::MB_ICONEXCLAMATION);
      m_pImage.reset();
      return;
    }
    if (result.registrationFailed) sys::MessageBox(kRegisterFailed, sys::MB_OK);
  }
  m_pImage.reset();
  // The rows dealt with leave the list, last first; the others stay as they are, selected.
  for (std::size_t i = result.outcomes.size(); i-- > 0;) {
    if (vantrel::IsDone(result.outcomes[i])) m_list->DeleteItem(listRows[i]);
  }
  // "取込み" greys out once no row is selected. Should it still hold the focus when the summary
  // takes it, the dialog gets it back without a focused control, and no key reaches it (Escape
  // would not close it): the list has it from here.
  if (m_list->GetSelectedCount() == 0) m_list->SetFocus();
  const std::string summary = vantrel::ImportSummaryText(result);
  if (!summary.empty()) sys::MessageBox(summary, sys::MB_OK);
  // The result fields and the preview tell the truth of now: the patients just registered match.
  if (ran) {
    m_shownRow = -1;
    UpdateShownRow();
  }
  KeepKeyboard();
  if (m_closeAfterImport) {
    m_closeAfterImport = false;
    CallAfter([this] { Close(); });
  }
}

std::string CVantrelDlg::ImportQuestion(const std::vector<int>& listRows) {
  std::string question = kAskImport;
  // With criteria beyond the ID, a row whose ID is registered to somebody the criteria tell apart
  // becomes a second patient of that ID: the user hears so before it happens.
  if ((m_mtFlg & ~MT_ID) == 0) return question;
  CPatientDB patients;
  if (patients.Open(BtrNormal, 1) != 0) return question;
  int secondPatients = 0;
  for (int row : listRows) {
    const vantrel::RowPatient patient = vantrel::MakeImportRow(RowData(row)).patient;
    bool idTaken = false;
    if (!vantrel::MatchRowPatient(patient, m_mtFlg, patients, &idTaken) && idTaken) {
      ++secondPatients;
    }
  }
  patients.Close();
  if (secondPatients > 0) {
    question +=
        "\n選択された" + std::to_string(secondPatients) +
        "件は、同じ患者IDの登録済み患者と照合条件が合わないため、別の患者として登録されます。";
  }
  return question;
}

vantrel::ImportResult CVantrelDlg::RunImport(const std::vector<vantrel::ImportRow>& rows) {
  wxWindow* focus = FindFocus();
  vantrel::ImportEngine engine(CurrentImportSettings());
  engine.HoldAfter(m_nImportHold);
  vantrel::ImportResult result;
  {
    CImportProgress progress(this, static_cast<int>(rows.size()));
    // Only the progress window takes input meanwhile.
    wxWindowDisabler others(&progress);
    progress.Show();
    // The keyboard goes with it, so that Escape stops the run at once, window manager or not.
    progress.Raise();
    ProgressCount count;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      result = engine.Run(rows, &count);
      finished = true;
    });
    wxGUIEventLoop loop;
    wxTimer ticks(this);
    ImportRun run{engine, progress, loop, count, finished};
    m_importRun = &run;
    Bind(wxEVT_TIMER, &CVantrelDlg::OnImportTick, this, ticks.GetId());
    ticks.Start(kTickMs);
    loop.Run();
    ticks.Stop();
    Unbind(wxEVT_TIMER, &CVantrelDlg::OnImportTick, this, ticks.GetId());
    m_importRun = nullptr;
    worker.join();
    progress.SetDone(static_cast<int>(count.Done()));
  }
  // The keyboard comes back to the dialog, to the control that had it.
  if (IsShown()) Raise();
  if (focus && focus->IsEnabled()) focus->SetFocus();
  return result;
}

void CVantrelDlg::StopImport() {
  if (!m_importRun) return;
  m_importRun->progress.RequestStop();
  m_importRun->engine.Stop();
}

void CVantrelDlg::OnImportTick(wxTimerEvent&) {
  ImportRun* run = m_importRun;
  if (!run) return;
  run->progress.SetDone(static_cast<int>(run->count.Done()));
  if (run->progress.StopRequested()) run->engine.Stop();
  run->engine.HoldAfter(m_nImportHold);
  if (run->finished && run->loop.IsRunning()) run->loop.Exit();
}

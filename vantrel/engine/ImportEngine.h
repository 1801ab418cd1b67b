#pragma once
// The import run without a window: the rows handed in are matched or registered, their images
// filed into the store (picture, second copy, DICOM copies, flushed) and recorded, and their
// sources deleted when the settings ask for it and all of it is safely on the disk. Every way in
// (the dialog, the command line, the receiver, tests and benchmarks) drives this one run; it shows
// no message, reads no settings file and never changes the working folder.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/engine/ImportFields.h"
#include "vantrel/engine/ImportSettings.h"

namespace vantrel {

class ImportDatabase;

// One row to import: its file and its patient, as the list shows them.
struct ImportRow {
  std::string path;  // the file's own bytes (UTF-8 on this system)
  RowPatient patient;
};

// What became of one row.
enum class RowOutcome {
  kFiled,               // patient in, image and its copies filed and recorded
  kAlreadyFiled,        // patient in; the same image (SOP Instance UID) was filed for them before
  kPatientOnly,         // patient in; no image taken (not asked for, or the file has no picture)
  kNoId,                // no patient ID: left alone
  kIdTooLong,           // an ID longer than the record holds: left alone
  kUnreadable,          // the file cannot be read now: left alone
  kNotStored,           // the patient is in, the image could not be filed
  kRegistrationFailed,  // the patient could be neither matched nor registered: the run ended here
  kStopped,             // not reached: the user stopped the run first
  kNotReached,          // not reached: an earlier registration failed and ended the run
};

// True for the rows an import has dealt with: they leave the list.
bool IsDone(RowOutcome outcome);
// A short Japanese reason for a row left in the list ("" for a row dealt with).
std::string OutcomeText(RowOutcome outcome);

struct ImportResult {
  // Per row handed in, in the same order.
  std::vector<RowOutcome> outcomes;
  // What the summary says.
  ImportCounts counts;
  // The run could not start: the database could not be opened. Nothing was done; the text names
  // the database or its server.
  bool failedToStart = false;
  std::string startError;
  // Whether a registration failed (its row is kRegistrationFailed).
  bool registrationFailed = false;
};

// Told how the run goes; called on the run's own thread.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  // done of total rows have been dealt with.
  virtual void RowsDone(std::size_t done, std::size_t total) {}
};

class ImportEngine {
 public:
  explicit ImportEngine(ImportSettings settings) : m_settings(std::move(settings)) {}

  // Imports rows; returns when every row is dealt with, the run was stopped, or a registration
  // failed. The rows under way when it stops are finished (nothing is half-filed).
  ImportResult Run(const std::vector<ImportRow>& rows, ImportObserver* observer = nullptr);
  // The same with a database the caller opened and keeps open between runs (ImportSession).
  ImportResult Run(const std::vector<ImportRow>& rows, ImportDatabase& database,
                   ImportObserver* observer = nullptr);

  // From any thread: no row is handed out after this; the rows under way finish.
  void Stop();
  bool StopRequested() const { return m_stop.load(); }
  // The run waits after handing out this many rows until it is stopped or the hold is moved on
  // (tests look at a run under way whatever the speed of the machine). From any thread.
  void HoldAfter(std::size_t rows);

  const ImportSettings& Settings() const { return m_settings; }

 private:
  struct Run_;
  // Waits while the run is held after handedOut rows.
  void WaitWhileHeld(std::size_t handedOut);

  ImportSettings m_settings;
  std::atomic<bool> m_stop{false};
  std::atomic<std::size_t> m_holdAfter{std::numeric_limits<std::size_t>::max()};
  std::mutex m_holdMutex;
  std::condition_variable m_holdWake;
};

// The end-of-run message of a result: ImportSummary of its counts.
std::string ImportSummaryText(const ImportResult& result);

}  // namespace vantrel

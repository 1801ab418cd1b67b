// The import run ("取込み"): registers the patients of the selected rows, files their images
// into the image store and takes the rows that were dealt with off the list.
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/ImportDatabase.h"
#include "vantrel/import/ImportFields.h"
#include "vantrel/import/ImportProgress.h"
#include "vantrel/import/PatientMatch.h"
#include "vantrel/import/SourceMedia.h"
#include "platform/quindle/StoreFiles.h"
#include "vantrel/import/VantrelDlg.h"
#include "vantrel/import/WorkerPool.h"

namespace {

constexpr const char* kAskImport = "選択されている患者・画像を取り込みます。";
constexpr const char* kRegisterFailed = "Failed to register patient information.";
constexpr long kRowMark = -1;
constexpr int kStoreKind = 1;
// How far the workers' file work may run ahead of the recording: once two batches are under
// way, the older one is recorded while the workers go on with the newer one.
constexpr std::size_t kBatchImages = 16;
// Threads that read the rows' files ahead of the database work on them.
constexpr unsigned kLoadThreads = 2;
// Rows handed to the database thread ahead of the one the run takes in next: its work on them
// goes on while the run waits for the files of a batch.
constexpr std::size_t kRowsAhead = 8;
// How long the run works through rows before the window gets its turn.
constexpr int kSliceMs = 30;
// The pause between two slices, in which the window repaints and takes its input.
constexpr int kPauseMs = 2;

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

// The file work of one image, done on a worker thread.
struct StoreJob {
  std::shared_ptr<dicom::DicomImage> image;
  std::string source;
  std::string storePath, storePath2;  // the second one possibly empty
  std::vector<std::string> copies;    // the DICOM copies
};

// What the file work left: every file of the image, each on the disk, or none at all; and the
// folders that name folders made for them, flushed once for many images by FlushImport.
struct StoredFiles {
  bool ok = false;
  bool noPixels = false;  // the file holds no picture at all: nothing to file, nothing failed
  std::vector<std::string> files;
  std::set<std::string> parents;
};

// The files of one image once written, on their way to the disk: they go unless kept.
struct WrittenFiles {
  quindle::PendingFiles files;
  std::set<std::string> folders;
  std::set<std::string> parents;
  bool noPixels = false;
};

// The store picture (the image's write operation) in its folder, made when missing, its second
// copy and the DICOM copies, each written under a temporary name and renamed into place. False,
// with whatever was written left to go, when any of it fails.
bool WriteStoreFiles(const StoreJob& job, WrittenFiles& written) {
  try {
    if (!job.image->Picture()) {
      written.noPixels = !job.image->HasPixelData();
      return false;
    }
    auto copy = [&written](const std::string& from, const std::string& to) {
      written.files.Add(to);
      return CTools::fCopyNonrFile(from.c_str(), to.c_str(), CTools::kCopyNoWait) == 0;
    };
    quindle::MakeFolder(quindle::FolderOf(job.storePath), written.folders, written.parents);
    written.files.Add(job.storePath);
    job.image->Write(job.storePath, "");
    if (!job.storePath2.empty()) {
      quindle::MakeFolder(quindle::FolderOf(job.storePath2), written.folders, written.parents);
      if (!copy(job.storePath, job.storePath2)) return false;
    }
    for (const std::string& dcm : job.copies) {
      if (!copy(job.source, dcm)) return false;
    }
    return true;
  } catch (const std::exception&) {
    // DicomError from the write, or out of memory: the image is not filed.
    return false;
  }
}

// The written files and their folders flushed to the disk; the files are kept only when all of
// them are there.
StoredFiles FlushStoreFiles(WrittenFiles& written, quindle::SharedFolderFlush& folders) {
  StoredFiles result;
  try {
    for (const std::string& file : written.files.Paths()) {
      if (!quindle::FlushFile(file)) return result;
    }
    for (const std::string& folder : written.folders) {
      if (!folders.Flush(folder)) return result;
    }
    result.files = written.files.Paths();
    result.parents = written.parents;
    written.files.Keep();
    result.ok = true;
  } catch (const std::exception&) {
    result = StoredFiles();  // out of memory: the files go with written
  }
  return result;
}

// What the database work of one row found.
struct RowOutcome {
  enum class State {
    kUnreadable,  // the file cannot be read now: the row stays as it is
    kFailed,      // the patient could be neither matched nor registered: the run ends
    kPatient,     // the patient's record is in (and, when asked, a photo number taken)
  };
  State state = State::kUnreadable;
  std::shared_ptr<dicom::DicomImage> image;
  bool registered = false;  // a new patient record was stored
  std::string regNo;
  std::string date;   // the image date, once a photo number was asked for
  long photoNo = -1;  // -1: none taken (not asked, no date, or none to be had)
};

// The patient of one row, on the patient table's thread, once its file is read: matched or
// registered. Touches no window.
RowOutcome FindPatient(const vantrel::RowPatient& patient,
                       std::future<std::shared_ptr<dicom::DicomImage>>& loaded, std::uint16_t mtFlg,
                       CPatientDB& patients) {
  RowOutcome outcome;
  outcome.image = loaded.get();
  if (!outcome.image) return outcome;
  outcome.state = RowOutcome::State::kFailed;
  if (!vantrel::MatchOrRegister(patient, mtFlg, patients, &outcome.registered)) return outcome;
  outcome.state = RowOutcome::State::kPatient;
  outcome.regNo =
      vantrel::FieldText(patients.GetRecord(), CPatientDB::kRegNo, CPatientDB::kRegNoWidth);
  return outcome;
}

// The number of the row's photo, on the photo table's thread, once its patient is in; none when
// the image has no date to be had.
RowOutcome NumberPhoto(RowOutcome outcome, CPhotoDB& photos) {
  if (outcome.state != RowOutcome::State::kPatient) return outcome;
  try {
    outcome.date = ImageDate(*outcome.image);
  } catch (const dicom::DicomError&) {
    return outcome;
  }
  outcome.photoNo = photos.GetNextPhotoNo(outcome.regNo.c_str());
  return outcome;
}

}  // namespace

// A row handed to the database threads, whose outcome the run takes in the order of the rows.
struct CVantrelDlg::RowUnderWay {
  int row;
  vantrel::IdProblem idProblem;
  std::future<RowOutcome> outcome;  // not valid for a row whose ID names nobody
};

// An image whose files are being written and whose photo record waits until they are on the disk.
struct PendingPhoto {
  int row;
  std::string regNo, date, photoNo;
  std::vector<std::string> copies;
  std::future<StoredFiles> files;
};

struct CVantrelDlg::ImportTally {
  // patients: new records; images: those whose files and record are all in place; notStored:
  // images that were to be filed and were not; and the rows left alone or kept.
  vantrel::ImportCounts counts;
  // Marked rows whose source stays whatever "IMG_DEL" says: nothing of them was filed.
  std::set<int> keepSource;
  // The DICOM copies made of each marked row's source: the source goes only once they are whole.
  std::map<int, std::vector<std::string>> copies;
  // The file work of the images, when images are taken in: the writing, and the waiting for the
  // disk, whose threads hold no picture (the writers hand their files on to them, so the flushers
  // go first); and the images whose records wait for it.
  // The folders' flushes the flushers share; it outlives the threads below.
  quindle::SharedFolderFlush folderFlush;
  std::unique_ptr<vantrel::WorkerPool> flushers;
  std::unique_ptr<vantrel::WorkerPool> workers;
  std::deque<PendingPhoto> pending;
  // Every record of the run is on the disk: only then may sources be deleted.
  bool recordsOnDisk = false;
  // A store root cannot be used: no image is filed this run.
  bool storeBlocked = false;
};

namespace {

// Adds a line for each store root that cannot be used now (once per root and run); true when
// there is one.
bool NoteStoreProblems(vantrel::ImportCounts& counts) {
  bool problem = false;
  for (const CQuindle::StoreRoot& root : CQuindle::GetStoreRoots()) {
    if (root.folder.empty()) continue;  // no second copy
    const CQuindle::StoreState state = CQuindle::CheckStoreRoot(root);
    if (state == CQuindle::kStoreReady) continue;
    problem = true;
    const std::string line =
        vantrel::StoreProblemText(root.key, root.folder, state == CQuindle::kStoreMissing);
    std::vector<std::string>& lines = counts.storeProblems;
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return problem;
}

}  // namespace

void CVantrelDlg::OnBnClickedImport() {
  ImportTally tally;
  tally.counts.imagesTaken = m_imgGet != 0;
  const int first = m_list->GetNextItem(-1, LVNI_SELECTED);
  if (first >= 0 && sys::MessageBox(kAskImport, sys::MB_OKCANCEL) == sys::IDOK) {
    // Commits do not wait for the disk; the run waits once, at its end.
    vantrel::ImportDatabase database(m_imgGet != 0);
    // A database that cannot be opened (a server that does not answer) is named, and nothing is
    // taken in: every row stays, source and all.
    if (!database.IsOpen()) {
      sys::MessageBox(database.OpenError(), sys::MB_OK | sys::MB_ICONEXCLAMATION);
      m_pImage.reset();
      return;
    }
    if (m_imgGet) {
      // A store root that is missing or not writable is named once, and nothing is filed.
      tally.storeBlocked = NoteStoreProblems(tally.counts);
      tally.flushers = std::make_unique<vantrel::WorkerPool>(vantrel::WorkerPool::FlushThreads());
      tally.workers = std::make_unique<vantrel::WorkerPool>(vantrel::WorkerPool::DefaultThreads());
    }
    RunImportRows(first, database, tally);
    // The images under way when the run ended or was stopped are filed and recorded in full.
    FlushImport(database, tally, tally.pending.size());
    // A root that went away during the run (an unmounted share) is named as well.
    if (m_imgGet && !tally.storeBlocked && tally.counts.notStored > 0) {
      NoteStoreProblems(tally.counts);
    }
    // Records commit without waiting for the disk; one wait for all of them before any source
    // may go. If they cannot be flushed, the sources stay.
    tally.recordsOnDisk = database.Sync();
    // A server that went away during the run is named: what it did not take stays to do again.
    tally.counts.databaseProblem = database.ConnectionError();
  }
  m_pImage.reset();
  tally.counts.rows = RemoveMarkedRows(tally);
  // "取込み" greys out once no row is selected. Should it still hold the focus when the summary
  // takes it, the dialog gets it back without a focused control, and no key reaches it (Escape
  // would not close it): the list has it from here.
  if (m_list->GetSelectedCount() == 0) m_list->SetFocus();
  const std::string summary = vantrel::ImportSummary(tally.counts);
  if (!summary.empty()) sys::MessageBox(summary, sys::MB_OK);
}

// A run under way: the row it is at, and where its progress shows.
struct CVantrelDlg::ImportRun {
  vantrel::ImportDatabase& database;
  ImportTally& tally;
  CImportProgress& progress;
  wxEventLoopBase& loop;
  wxTimer& ticks;
  int next;  // the next selected row to hand out, -1 when none is left
  // Rows handed to the database thread, oldest first, and how many were handed in all.
  std::deque<RowUnderWay> underWay;
  std::size_t handedOut = 0;
  int done = 0;         // rows done
  bool busy = false;    // inside a slice (a message box of a row runs its own loop)
  bool failed = false;  // a registration failed: no further row is handed out
  vantrel::WorkerPool loaders{kLoadThreads};  // last: it ends before the rows it reads for
};

void CVantrelDlg::RunImportRows(int first, vantrel::ImportDatabase& database, ImportTally& tally) {
  wxWindow* focus = FindFocus();
  int next = first;
  {
    CImportProgress progress(this, m_list->GetSelectedCount());
    // Only the progress window takes input meanwhile.
    wxWindowDisabler others(&progress);
    progress.Show();
    wxGUIEventLoop loop;
    wxTimer ticks(this);
    ImportRun run{database, tally, progress, loop, ticks, first, {}};
    m_importRun = &run;
    Bind(wxEVT_TIMER, &CVantrelDlg::OnImportTick, this, ticks.GetId());
    ticks.StartOnce(kPauseMs);
    loop.Run();
    ticks.Stop();
    Unbind(wxEVT_TIMER, &CVantrelDlg::OnImportTick, this, ticks.GetId());
    m_importRun = nullptr;
    next = progress.StopRequested() ? run.next : -1;
  }
  // The rows not yet done when the run was stopped stay selected, unmarked, with their sources.
  for (int row = next; row >= 0; row = m_list->GetNextItem(row, LVNI_SELECTED)) {
    ++tally.counts.stopped;
  }
  // The keyboard comes back to the dialog, to the control that had it.
  if (IsShown()) Raise();
  if (focus && focus->IsEnabled()) focus->SetFocus();
}

void CVantrelDlg::StopImport() {
  if (m_importRun) m_importRun->progress.RequestStop();
}

void CVantrelDlg::OnImportTick(wxTimerEvent&) {
  ImportRun* run = m_importRun;
  if (!run) return;
  if (run->busy) {
    // A row's message box runs its own loop: the run goes on after it.
    run->ticks.StartOnce(kPauseMs);
    return;
  }
  run->busy = true;
  // Rows for a few tens of milliseconds, then the window's own events: repaints and "中止".
  const auto sliceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSliceMs);
  bool end = false;
  for (;;) {
    HandOutRows(*run);
    if (run->underWay.empty()) {
      // Nothing under way: the run ends, or waits at the hold until it is stopped.
      end = run->next < 0 || run->failed || run->progress.StopRequested();
      break;
    }
    // Rows handed out before a stop are taken in: their patients are in the database already.
    if (run->underWay.front().outcome.valid() &&
        run->underWay.front().outcome.wait_until(sliceEnd) != std::future_status::ready) {
      break;
    }
    RowUnderWay row = std::move(run->underWay.front());
    run->underWay.pop_front();
    FinishRow(row, *run);
    if (run->tally.pending.size() >= 2 * kBatchImages) {
      FlushImport(run->database, run->tally, kBatchImages);
    }
    ++run->done;
    if (std::chrono::steady_clock::now() >= sliceEnd) break;
  }
  run->progress.SetDone(run->done);
  run->busy = false;
  if (end) {
    if (run->loop.IsRunning()) run->loop.Exit();
    return;
  }
  // The next slice only after a pause in which the loop is idle: a timer that is always due
  // would be served before the repaints, which wait for the loop's idle time.
  run->ticks.StartOnce(kPauseMs);
}

void CVantrelDlg::HandOutRows(ImportRun& run) {
  while (run.next >= 0 && !run.failed && !run.progress.StopRequested() &&
         run.handedOut < m_nImportHold && run.underWay.size() < kRowsAhead) {
    const int row = run.next;
    run.next = m_list->GetNextItem(row, LVNI_SELECTED);
    ++run.handedOut;
    const vantrel::RowPatient patient = ReadRowPatient(row);
    RowUnderWay item{row, vantrel::CheckPatientId(patient.id), {}};
    // A row without an ID, or with one the record cannot hold, names nobody: no database work.
    if (item.idProblem == vantrel::IdProblem::kNone) {
      // The file is read meanwhile; a file that cannot be read leaves the database alone.
      auto loaded = std::make_shared<std::future<std::shared_ptr<dicom::DicomImage>>>(
          run.loaders.Submit([path = RowFilePath(row)] { return vantrel::LoadImageFile(path); }));
      std::future<RowOutcome> found =
          run.database.SubmitPatientWork([patient, loaded, mtFlg = m_mtFlg](CPatientDB& patients) {
            return FindPatient(patient, *loaded, mtFlg, patients);
          });
      if (m_imgGet && !run.tally.storeBlocked) {
        // The photo number follows once the patient is in, while the next row's is looked for.
        auto patientFound = std::make_shared<std::future<RowOutcome>>(std::move(found));
        item.outcome = run.database.SubmitPhotoWork(
            [patientFound](CPhotoDB& photos) { return NumberPhoto(patientFound->get(), photos); });
      } else {
        item.outcome = std::move(found);
      }
    }
    run.underWay.push_back(std::move(item));
  }
}

void CVantrelDlg::FinishRow(RowUnderWay& item, ImportRun& run) {
  ImportTally& tally = run.tally;
  const int row = item.row;
  switch (item.idProblem) {
    case vantrel::IdProblem::kEmpty:
      ++tally.counts.noId;
      return;
    case vantrel::IdProblem::kTooLong:
      ++tally.counts.longId;
      return;
    case vantrel::IdProblem::kNone:
      break;
  }
  RowOutcome outcome;
  try {
    outcome = item.outcome.get();
  } catch (const std::exception&) {
    outcome.state = RowOutcome::State::kFailed;  // out of memory on the database thread
  }
  if (outcome.registered) ++tally.counts.patients;
  if (outcome.state == RowOutcome::State::kUnreadable) return;  // the row stays as it is
  // A failed registration ends the run there: the rows after it stay as they are, though the
  // database thread may have matched or registered their patients already.
  if (run.failed) return;
  if (outcome.state == RowOutcome::State::kFailed) {
    run.failed = true;
    sys::MessageBox(kRegisterFailed, sys::MB_OK);
    return;
  }

  if (!m_imgGet) {
    m_list->SetItemData(row, kRowMark);
    return;
  }
  if (tally.storeBlocked) {
    // Nothing is filed this run; a file without a picture needs no store and is done.
    if (outcome.image->HasPixelData()) {
      ++tally.counts.notStored;
    } else {
      ++tally.counts.noPixels;
      tally.keepSource.insert(row);
      m_list->SetItemData(row, kRowMark);
    }
    return;
  }
  bool started = false;
  try {
    started = outcome.photoNo >= 0 &&
              FileRowImage(row, std::move(outcome.image), outcome.regNo, outcome.date,
                           CPhotoDB::FormatPhotoNo(outcome.photoNo), tally);
  } catch (const dicom::DicomError&) {
    started = false;
  }
  // A row whose image did not reach the store stays in the list, unmarked, source and all; a
  // filed one is marked once its record is in (FlushImport).
  if (!started) ++tally.counts.notStored;
}

bool CVantrelDlg::FileRowImage(int row, std::shared_ptr<dicom::DicomImage> image,
                               const std::string& regNo, const std::string& date,
                               const std::string& photoNo, ImportTally& tally) {
  // The files go first and the record that points at them only once they are on the disk
  // (FlushImport), so that a run stopped at any point leaves no record without its files.
  StoreJob job;
  job.storePath = CQuindle::GetPhotoFile(regNo.c_str(), photoNo.c_str(), kStoreKind);
  job.storePath2 = CQuindle::GetDoublePhotoFile(regNo.c_str(), photoNo.c_str(), kStoreKind);
  if (job.storePath.empty()) return false;
  job.source = RowFilePath(row);
  job.copies.push_back(quindle::DcmCopyPath(job.storePath));
  if (!job.storePath2.empty()) job.copies.push_back(quindle::DcmCopyPath(job.storePath2));
  job.image = std::move(image);

  std::vector<std::string> copies = job.copies;
  // The image is written on a worker and waited for on a flusher, which sets the result.
  auto result = std::make_shared<std::promise<StoredFiles>>();
  std::future<StoredFiles> files = result->get_future();
  vantrel::WorkerPool& flushers = *tally.flushers;
  quindle::SharedFolderFlush& folders = tally.folderFlush;
  tally.workers->Submit([job = std::move(job), result, &flushers, &folders] {
    try {
      auto written = std::make_shared<WrittenFiles>();
      if (!WriteStoreFiles(job, *written)) {
        StoredFiles none;
        none.noPixels = written->noPixels;
        written.reset();  // the files go before the result says so
        result->set_value(std::move(none));
        return;
      }
      flushers.Submit([written, result, &folders]() mutable {
        StoredFiles stored = FlushStoreFiles(*written, folders);
        written.reset();  // files not kept go before the result says so
        result->set_value(std::move(stored));
      });
    } catch (const std::exception&) {
      result->set_value(StoredFiles());  // out of memory before the flush was under way
    }
  });
  tally.pending.push_back(
      PendingPhoto{row, regNo, date, photoNo, std::move(copies), std::move(files)});
  return true;
}

namespace {

// A photo record to store: the patient's registration number, the image date, the photo number.
struct NewPhoto {
  std::string regNo, date, photoNo;
};

// Stores the records together (one round trip to a server) and starts their way to the disk; each
// one's result, in order.
std::vector<int> StorePhotoRecords(const std::vector<NewPhoto>& records, CPhotoDB& photos) {
  std::vector<int> recorded(records.size(), kFerroldStorage);
  std::vector<std::size_t> queued;
  queued.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    photos.FillNewPhoto(records[i].regNo, records[i].date, records[i].photoNo);
    recorded[i] = photos.QueueInsert();
    if (recorded[i] == 0) queued.push_back(i);
  }
  const std::vector<int> results = photos.InsertQueued();
  for (std::size_t k = 0; k < queued.size(); ++k) {
    recorded[queued[k]] = k < results.size() ? results[k] : kFerroldStorage;
  }
  // The database's log goes out to the disk meanwhile, so that the one wait at the end is short.
  photos.StartSync();
  return recorded;
}

}  // namespace

void CVantrelDlg::FlushImport(vantrel::ImportDatabase& database, ImportTally& tally,
                              std::size_t count) {
  // The files and their folders are on the disk once the work is done; the folders that name new
  // folders (the store's own, mostly) are flushed here, once for the whole batch.
  std::vector<std::pair<PendingPhoto, StoredFiles>> done;
  std::set<std::string> parents;
  for (std::size_t i = 0; i < count && !tally.pending.empty(); ++i) {
    PendingPhoto photo = std::move(tally.pending.front());
    tally.pending.pop_front();
    StoredFiles files = photo.files.get();
    parents.insert(files.parents.begin(), files.parents.end());
    done.emplace_back(std::move(photo), std::move(files));
  }
  bool parentsOnDisk = true;
  for (const std::string& folder : parents) {
    parentsOnDisk = quindle::FlushFolder(folder) && parentsOnDisk;
  }
  // Then the records that point at the files, sent to the database together.
  std::vector<NewPhoto> records;
  std::vector<std::size_t> recordOf;  // the image of each record
  for (std::size_t i = 0; i < done.size(); ++i) {
    const auto& [photo, files] = done[i];
    if (files.noPixels || !files.ok || !parentsOnDisk) continue;
    records.push_back(NewPhoto{photo.regNo, photo.date, photo.photoNo});
    recordOf.push_back(i);
  }
  std::vector<int> recorded(done.size(), kFerroldStorage);
  if (!records.empty()) {
    std::vector<int> results;
    try {
      results = database
                    .SubmitPhotoWork(
                        [&records](CPhotoDB& photos) { return StorePhotoRecords(records, photos); })
                    .get();
    } catch (const std::exception&) {
      // Out of memory on the database thread, with the records perhaps stored: their files stay,
      // their rows stay unmarked with their sources.
      for (std::size_t i : recordOf) done[i].second.files.clear();
    }
    for (std::size_t k = 0; k < results.size() && k < recordOf.size(); ++k) {
      recorded[recordOf[k]] = results[k];
    }
  }
  for (std::size_t i = 0; i < done.size(); ++i) {
    auto& [photo, files] = done[i];
    if (files.noPixels) {
      // A report or a structured document: its patient is in, there is no picture to file.
      ++tally.counts.noPixels;
      tally.keepSource.insert(photo.row);
      m_list->SetItemData(photo.row, kRowMark);
    } else if (recorded[i] == 0) {
      ++tally.counts.images;
      tally.copies[photo.row] = std::move(photo.copies);
      m_list->SetItemData(photo.row, kRowMark);
    } else {
      ++tally.counts.notStored;
      for (const std::string& file : files.files) CTools::FileRemove(file.c_str());
    }
  }
}

int CVantrelDlg::RemoveMarkedRows(ImportTally& tally) {
  static const std::vector<std::string> kNoCopies;
  int rows = 0;
  for (int row = m_list->GetItemCount() - 1; row >= 0; --row) {
    if (m_list->GetItemData(row) != kRowMark) continue;
    if (m_imgDel && !tally.keepSource.count(row)) {
      const std::string source = RowFilePath(row);
      const auto found = tally.copies.find(row);
      // A CD or a write-protected stick: nothing there can be deleted, so nothing is tried.
      const bool readOnly = vantrel::IsOnReadOnlyFileSystem(source);
      const bool copied =
          !readOnly && tally.recordsOnDisk &&
          quindle::CopiesComplete(source, found == tally.copies.end() ? kNoCopies : found->second);
      if (readOnly) {
        ++tally.counts.keptReadOnly;
      } else if (copied) {
        CTools::FileRemove(source.c_str());
      } else if (quindle::IsFile(source)) {
        // Kept against the setting: the user is told how many and why.
        ++(tally.recordsOnDisk ? tally.counts.keptUnverified : tally.counts.keptUnflushed);
      }
    }
    m_list->DeleteItem(row);
    ++rows;
  }
  return rows;
}

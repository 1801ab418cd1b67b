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
#include "vantrel/import/ImportFields.h"
#include "vantrel/import/ImportProgress.h"
#include "vantrel/import/SourceMedia.h"
#include "vantrel/import/StoreFiles.h"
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
  vantrel::PendingFiles files;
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
    vantrel::MakeFolder(vantrel::FolderOf(job.storePath), written.folders, written.parents);
    written.files.Add(job.storePath);
    job.image->Write(job.storePath, "");
    if (!job.storePath2.empty()) {
      vantrel::MakeFolder(vantrel::FolderOf(job.storePath2), written.folders, written.parents);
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
StoredFiles FlushStoreFiles(WrittenFiles& written, vantrel::SharedFolderFlush& folders) {
  StoredFiles result;
  try {
    for (const std::string& file : written.files.Paths()) {
      if (!vantrel::FlushFile(file)) return result;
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

}  // namespace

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
  vantrel::SharedFolderFlush folderFlush;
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
    CPatientDB patients;
    patients.Open(BtrNormal, 1);
    CPhotoDB photos;
    if (m_imgGet) photos.Open(BtrNormal, 1);
    // A database that cannot be opened (a server that does not answer) is named, and nothing is
    // taken in: every row stays, source and all.
    const std::string openError = !patients.IsOpen()
                                      ? patients.OpenError()
                                      : (m_imgGet && !photos.IsOpen() ? photos.OpenError() : "");
    if (!openError.empty()) {
      sys::MessageBox(openError, sys::MB_OK | sys::MB_ICONEXCLAMATION);
      m_pImage.reset();
      return;
    }
    // Commits do not wait for the disk; the run waits once, at its end.
    patients.DeferSync(true);
    if (m_imgGet) {
      // A store root that is missing or not writable is named once, and nothing is filed.
      tally.storeBlocked = NoteStoreProblems(tally.counts);
      photos.DeferSync(true);
      tally.flushers = std::make_unique<vantrel::WorkerPool>(vantrel::WorkerPool::FlushThreads());
      tally.workers = std::make_unique<vantrel::WorkerPool>(vantrel::WorkerPool::DefaultThreads());
    }
    RunImportRows(first, patients, photos, tally);
    // The images under way when the run ended or was stopped are filed and recorded in full.
    FlushImport(photos, tally, tally.pending.size());
    // A root that went away during the run (an unmounted share) is named as well.
    if (m_imgGet && !tally.storeBlocked && tally.counts.notStored > 0) {
      NoteStoreProblems(tally.counts);
    }
    // Records commit without waiting for the disk; one wait for all of them before any source
    // may go. If they cannot be flushed, the sources stay.
    tally.recordsOnDisk = patients.Sync() == 0 && (!m_imgGet || photos.Sync() == 0);
    patients.Close();
    if (m_imgGet) photos.Close();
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
  CPatientDB& patients;
  CPhotoDB& photos;
  ImportTally& tally;
  CImportProgress& progress;
  wxEventLoopBase& loop;
  wxTimer& ticks;
  int next;           // the next selected row to do, -1 when none is left
  int done = 0;       // rows done
  bool busy = false;  // inside a slice (a message box of a row runs its own loop)
};

void CVantrelDlg::RunImportRows(int first, CPatientDB& patients, CPhotoDB& photos,
                                ImportTally& tally) {
  wxWindow* focus = FindFocus();
  int next = first;
  {
    CImportProgress progress(this, m_list->GetSelectedCount());
    // Only the progress window takes input meanwhile.
    wxWindowDisabler others(&progress);
    progress.Show();
    wxGUIEventLoop loop;
    wxTimer ticks(this);
    ImportRun run{patients, photos, tally, progress, loop, ticks, first};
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
    if (run->next < 0 || run->progress.StopRequested()) {
      end = true;
      break;
    }
    if (static_cast<std::size_t>(run->done) >= m_nImportHold) break;
    if (std::chrono::steady_clock::now() >= sliceEnd) break;
    const int row = run->next;
    const int next = m_list->GetNextItem(row, LVNI_SELECTED);
    const bool goOn = ImportRow(row, run->patients, run->photos, run->tally);
    if (run->tally.pending.size() >= 2 * kBatchImages) {
      FlushImport(run->photos, run->tally, kBatchImages);
    }
    ++run->done;
    run->next = goOn ? next : -1;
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

bool CVantrelDlg::ImportRow(int row, CPatientDB& patients, CPhotoDB& photos, ImportTally& tally) {
  // A row without an ID, or with one the record cannot hold, names nobody: it stays as it is.
  switch (vantrel::CheckPatientId(ReadRowPatient(row).id)) {
    case vantrel::IdProblem::kEmpty:
      ++tally.counts.noId;
      return true;
    case vantrel::IdProblem::kTooLong:
      ++tally.counts.longId;
      return true;
    case vantrel::IdProblem::kNone:
      break;
  }
  std::shared_ptr<dicom::DicomImage> image = LoadRowImage(row);
  if (!image) return true;  // unreadable now: the row stays as it is

  if (!MatchOrRegister(row, patients, tally)) {
    sys::MessageBox(kRegisterFailed, sys::MB_OK);
    return false;
  }
  const std::string regNo =
      vantrel::FieldText(patients.GetRecord(), CPatientDB::kRegNo, CPatientDB::kRegNoWidth);

  if (!m_imgGet) {
    m_list->SetItemData(row, kRowMark);
    return true;
  }
  if (tally.storeBlocked) {
    // Nothing is filed this run; a file without a picture needs no store and is done.
    if (image->HasPixelData()) {
      ++tally.counts.notStored;
    } else {
      ++tally.counts.noPixels;
      tally.keepSource.insert(row);
      m_list->SetItemData(row, kRowMark);
    }
    return true;
  }
  bool started = false;
  try {
    started = FileRowImage(row, std::move(image), regNo, photos, tally);
  } catch (const dicom::DicomError&) {
    started = false;
  }
  // A row whose image did not reach the store stays in the list, unmarked, source and all; a
  // filed one is marked once its record is in (FlushImport).
  if (!started) ++tally.counts.notStored;
  return true;
}

bool CVantrelDlg::MatchOrRegister(int row, CPatientDB& patients, ImportTally& tally) {
  if (MatchPatient(row, patients)) return true;
  // The number is taken before the lock, as numbers are committed when handed out; one that a
  // patient registered meanwhile makes unnecessary stays unused.
  const std::string regNo = patients.GetNextPatientID();
  // Only registrations of the same ID need to wait for each other.
  if (patients.BeginWrite(ReadRowPatient(row).id) != 0) return false;
  if (MatchPatient(row, patients)) {
    patients.AbortWrite();  // nothing written: the lock goes
    return true;
  }
  patients.ClearRecord();
  vantrel::FillPatientRecord(patients.GetRecord(), regNo, ReadRowPatient(row));
  // The record goes with the commit, in one round trip to a server.
  if (patients.QueueInsert() != 0 || patients.CommitWrite() != 0) {
    patients.AbortWrite();
    return false;
  }
  ++tally.counts.patients;
  return true;
}

bool CVantrelDlg::FileRowImage(int row, std::shared_ptr<dicom::DicomImage> image,
                               const std::string& regNo, CPhotoDB& photos, ImportTally& tally) {
  const std::string date = ImageDate(*image);

  // The files go first and the record that points at them only once they are on the disk
  // (FlushImport), so that a run stopped at any point leaves no record without its files.
  const std::string photoNo = CPhotoDB::FormatPhotoNo(photos.GetNextPhotoNo(regNo.c_str()));
  StoreJob job;
  job.storePath = CQuindle::GetPhotoFile(regNo.c_str(), photoNo.c_str(), kStoreKind);
  job.storePath2 = CQuindle::GetDoublePhotoFile(regNo.c_str(), photoNo.c_str(), kStoreKind);
  if (job.storePath.empty()) return false;
  job.source = RowFilePath(row);
  job.copies.push_back(vantrel::DcmCopyPath(job.storePath));
  if (!job.storePath2.empty()) job.copies.push_back(vantrel::DcmCopyPath(job.storePath2));
  job.image = std::move(image);

  std::vector<std::string> copies = job.copies;
  // The image is written on a worker and waited for on a flusher, which sets the result.
  auto result = std::make_shared<std::promise<StoredFiles>>();
  std::future<StoredFiles> files = result->get_future();
  vantrel::WorkerPool& flushers = *tally.flushers;
  vantrel::SharedFolderFlush& folders = tally.folderFlush;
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

void CVantrelDlg::FlushImport(CPhotoDB& photos, ImportTally& tally, std::size_t count) {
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
    parentsOnDisk = vantrel::FlushFolder(folder) && parentsOnDisk;
  }
  // Then the records that point at the files, sent to the database together.
  std::vector<int> recorded(done.size(), kFerroldStorage);
  std::vector<std::size_t> queued;
  for (std::size_t i = 0; i < done.size(); ++i) {
    const auto& [photo, files] = done[i];
    if (files.noPixels || !files.ok || !parentsOnDisk) continue;
    recorded[i] = RegisterPhoto(photos, photo.regNo, photo.date, photo.photoNo);
    if (recorded[i] == 0) queued.push_back(i);
  }
  const std::vector<int> results = photos.InsertQueued();
  for (std::size_t k = 0; k < queued.size(); ++k) {
    recorded[queued[k]] = k < results.size() ? results[k] : kFerroldStorage;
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
  // The database's log goes out to the disk meanwhile, so that the one wait at the end is short.
  photos.StartSync();
}

int CVantrelDlg::RegisterPhoto(CPhotoDB& photos, const std::string& regNo, const std::string& date,
                               const std::string& photoNo) {
  photos.FillNewPhoto(regNo, date, photoNo);
  return photos.QueueInsert();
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
          vantrel::CopiesComplete(source, found == tally.copies.end() ? kNoCopies : found->second);
      if (readOnly) {
        ++tally.counts.keptReadOnly;
      } else if (copied) {
        CTools::FileRemove(source.c_str());
      } else if (vantrel::IsFile(source)) {
        // Kept against the setting: the user is told how many and why.
        ++(tally.recordsOnDisk ? tally.counts.keptUnverified : tally.counts.keptUnflushed);
      }
    }
    m_list->DeleteItem(row);
    ++rows;
  }
  return rows;
}

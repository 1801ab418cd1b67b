#include "vantrel/engine/ImportEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/Log.h"
#include "platform/tool/Tools.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/AttrText.h"
#include "vantrel/engine/ImportDatabase.h"
#include "vantrel/engine/PatientMatch.h"
#include "vantrel/engine/SourceMedia.h"
#include "vantrel/engine/WorkerPool.h"

namespace vantrel {

namespace {

constexpr int kStoreKind = 1;
// How far the workers' file work may run ahead of the recording: once two batches are under
// way, the older one is recorded while the workers go on with the newer one.
constexpr std::size_t kBatchImages = 16;
// Threads that read the rows' files ahead of the database work on them.
constexpr unsigned kLoadThreads = 2;
// Rows handed to the database thread ahead of the one the run takes in next: its work on them
// goes on while the run waits for the files of a batch.
constexpr std::size_t kRowsAhead = 8;

// The image date, 8 digits, from Study Date; today when the file has none. DicomError when the
// image gives no attribute objects.
std::string ImageDate(const dicom::DicomImage& image) {
  const std::shared_ptr<dicom::DicomAttributes> attributes = image.Attributes();
  if (!attributes) throw dicom::DicomError(dicom::E_POINTER);
  const std::shared_ptr<dicom::DicomAttribute> studyDate = attributes->Item(0x0008, 0x0020);
  if (!studyDate) throw dicom::DicomError(dicom::E_POINTER);
  const dicom::AttributeValue value =
      studyDate->Exists() ? studyDate->Value() : dicom::AttributeValue();
  return ImageDateText(value, TodayText());
}

// The image's SOP Instance UID without the padding its value may carry; "" when it has none.
std::string InstanceUid(const std::shared_ptr<dicom::DicomImage>& image) {
  std::string uid;
  try {
    uid = GetAttrText(image, 0x0008, 0x0018);
  } catch (const dicom::DicomError&) {
    return std::string();
  }
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.pop_back();
  return uid;
}

// The file work of one image, done on a worker thread.
struct StoreJob {
  std::shared_ptr<dicom::DicomImage> image;
  std::string source;
  std::string storePath, storePath2;  // the second one possibly empty
  std::vector<std::string> copies;    // the DICOM copies
};

// What the file work left: every file of the image, each on the disk, or none at all; and the
// folders that name folders made for them, flushed once for many images by FlushImages.
struct StoredFiles {
  bool ok = false;
  bool noPixels = false;  // the file holds no picture at all: nothing to file, nothing failed
  std::string failure;    // why not: the folder and the system's reason
  std::vector<std::string> files;
  std::set<std::string> parents;
};

// The files of one image once written, on their way to the disk: they go unless kept.
struct WrittenFiles {
  quindle::PendingFiles files;
  std::set<std::string> folders;
  std::set<std::string> parents;
  bool noPixels = false;
  std::string failure;  // the folder and the system's reason of a write that failed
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
      if (CTools::fCopyNonrFile(from.c_str(), to.c_str(), CTools::kCopyNoWait) == 0) return true;
      written.failure = quindle::StoreError(quindle::FolderOf(to), errno);
      return false;
    };
    if (quindle::MakeFolder(quindle::FolderOf(job.storePath), written.folders, written.parents,
                            &written.failure) != 0) {
      return false;
    }
    written.files.Add(job.storePath);
    if (const int fault = quindle::StoreWriteFault(job.storePath)) {
      written.failure = quindle::StoreError(quindle::FolderOf(job.storePath), fault);
      return false;
    }
    job.image->Write(job.storePath, "");
    if (!job.storePath2.empty()) {
      if (quindle::MakeFolder(quindle::FolderOf(job.storePath2), written.folders, written.parents,
                              &written.failure) != 0) {
        return false;
      }
      if (!copy(job.storePath, job.storePath2)) return false;
    }
    for (const std::string& dcm : job.copies) {
      if (!copy(job.source, dcm)) return false;
    }
    return true;
  } catch (const dicom::DicomError& error) {
    // The write names its file and the system's reason.
    written.failure = error.what();
    return false;
  } catch (const std::exception&) {
    written.failure = std::strerror(ENOMEM);
    return false;
  }
}

// The written files and their folders flushed to the disk; the files are kept only when all of
// them are there.
StoredFiles FlushStoreFiles(WrittenFiles& written, quindle::SharedFolderFlush& folders) {
  StoredFiles result;
  try {
    for (const std::string& file : written.files.Paths()) {
      if (!quindle::FlushFile(file, &result.failure)) return result;
    }
    for (const std::string& folder : written.folders) {
      if (!folders.Flush(folder)) {
        result.failure = quindle::StoreError(folder, EIO);
        return result;
      }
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
struct PatientWork {
  enum class State {
    kUnreadable,  // the file cannot be read now: the row stays as it is
    kFailed,      // the patient could be neither matched nor registered: the run ends
    kPatient,     // the patient's record is in (and, when asked, a photo number taken)
  };
  State state = State::kUnreadable;
  std::shared_ptr<dicom::DicomImage> image;
  bool registered = false;  // a new patient record was stored
  bool idTaken = false;     // ... beside a registered patient of the same ID
  std::string failure;      // why the patient could not be registered: the database and reason
  std::string regNo;
  std::string date;         // the image date, once a photo number was asked for
  long photoNo = -1;        // -1: none taken (not asked, no date, or none to be had)
  std::string instanceUid;  // the image's SOP Instance UID, filed with its photo
  long filedPhotoNo = -1;   // the patient's photo the same image was filed as before, or -1
};

// The patient of one row, on the patient table's thread, once its file is read: matched or
// registered.
PatientWork FindPatient(const RowPatient& patient,
                        std::future<std::shared_ptr<dicom::DicomImage>>& loaded,
                        std::uint16_t matchMask, CPatientDB& patients) {
  PatientWork work;
  work.image = loaded.get();
  if (!work.image) return work;
  work.state = PatientWork::State::kFailed;
  if (!MatchOrRegister(patient, matchMask, patients, &work.registered, &work.idTaken)) {
    work.failure = patients.WriteError();
    return work;
  }
  work.state = PatientWork::State::kPatient;
  work.regNo = FieldText(patients.GetRecord(), CPatientDB::kRegNo, CPatientDB::kRegNoWidth);
  return work;
}

// The number of the row's photo, on the photo table's thread, once its patient is in; none when
// the image has no date to be had.
PatientWork NumberPhoto(PatientWork work, CPhotoDB& photos) {
  if (work.state != PatientWork::State::kPatient) return work;
  // The same image filed for the patient before (the same CD taken in again) is not filed twice.
  // Only what is in the database counts: a second file of the same image in one run is filed
  // again when the first one's record is not in yet.
  work.instanceUid = InstanceUid(work.image);
  work.filedPhotoNo = photos.FindFiledInstance(work.regNo, work.instanceUid);
  if (work.filedPhotoNo >= 0) return work;
  try {
    work.date = ImageDate(*work.image);
  } catch (const dicom::DicomError&) {
    return work;
  }
  work.photoNo = photos.GetNextPhotoNo(work.regNo.c_str());
  return work;
}

// A photo record to store: the patient's registration number, the image date, the photo number.
struct NewPhoto {
  std::string regNo, date, photoNo, instanceUid;
};

// Stores the records together (one round trip to a server) and starts their way to the disk; each
// one's result, in order.
std::vector<int> StorePhotoRecords(const std::vector<NewPhoto>& records, CPhotoDB& photos) {
  std::vector<int> recorded(records.size(), kFerroldStorage);
  std::vector<std::size_t> queued;
  queued.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    photos.FillNewPhoto(records[i].regNo, records[i].date, records[i].photoNo);
    photos.SetInstanceUid(records[i].instanceUid);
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

// Adds a line for each store root that cannot be used now (once per root and run); true when
// there is one.
bool NoteStoreProblems(const std::vector<CQuindle::StoreRoot>& roots, ImportCounts& counts) {
  bool problem = false;
  for (const CQuindle::StoreRoot& root : roots) {
    if (root.folder.empty()) continue;  // no second copy
    const CQuindle::StoreState state = CQuindle::CheckStoreRoot(root);
    if (state == CQuindle::kStoreReady) continue;
    problem = true;
    const std::string line =
        StoreProblemText(root.key, root.folder, state == CQuindle::kStoreMissing);
    std::vector<std::string>& lines = counts.storeProblems;
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return problem;
}

const CQuindle::StoreRoot* RootNamed(const std::vector<CQuindle::StoreRoot>& roots,
                                     const std::string& key) {
  for (const CQuindle::StoreRoot& root : roots) {
    if (key == root.key) return &root;
  }
  return nullptr;
}

// A row handed to the database threads, whose outcome the run takes in the order of the rows.
struct RowUnderWay {
  std::size_t row;
  IdProblem idProblem;
  std::future<PatientWork> work;  // not valid for a row whose ID names nobody
};

// An image whose files are being written and whose photo record waits until they are on the disk.
struct PendingPhoto {
  std::size_t row;
  std::string regNo, date, photoNo, instanceUid;
  std::vector<std::string> copies;
  std::future<StoredFiles> files;
};

// The run's trace for support: one line for the run, one per kind of failure, and each row's
// outcome as detail. Paths and reasons only: never a patient's name.
void LogRunEnd(const std::vector<ImportRow>& rows, const ImportResult& result) {
  const ImportCounts& c = result.counts;
  const std::string where = rows.empty() ? std::string() : rows.front().path;
  int left = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowOutcome outcome = result.outcomes[i];
    if (!IsDone(outcome)) ++left;
    sys::LogDetail(rows[i].path + ": " +
                   (IsDone(outcome) ? std::string("取り込みました") : OutcomeText(outcome)));
  }
  sys::LogRun("import", std::to_string(rows.size()) + " rows from " + where,
              std::to_string(c.images) + " images filed, " + std::to_string(c.patients) +
                  " patients registered, " + std::to_string(left) + " rows left");
  if (c.notStored > 0) {
    sys::LogFailure("import: saving " + std::to_string(c.notStored) + " images", "",
                    c.storeFailure);
  }
  for (const std::string& problem : c.storeProblems) {
    sys::LogFailure("import: image store", "", problem);
  }
  if (result.registrationFailed) {
    sys::LogFailure("import: registering a patient", "",
                    !c.databaseFailure.empty()   ? c.databaseFailure
                    : !c.databaseProblem.empty() ? c.databaseProblem
                                                 : "the database refused the record");
  } else if (!c.databaseProblem.empty()) {
    sys::LogFailure("import: database", "", c.databaseProblem);
  }
}

}  // namespace

bool IsDone(RowOutcome outcome) {
  return outcome == RowOutcome::kFiled || outcome == RowOutcome::kAlreadyFiled ||
         outcome == RowOutcome::kPatientOnly;
}

std::string OutcomeText(RowOutcome outcome) {
  switch (outcome) {
    case RowOutcome::kFiled:
    case RowOutcome::kAlreadyFiled:
    case RowOutcome::kPatientOnly:
      return std::string();
    case RowOutcome::kNoId:
      return "患者IDがありません";
    case RowOutcome::kIdTooLong:
      return "患者IDが長すぎます";
    case RowOutcome::kUnreadable:
      return "ファイルを読み込めません";
    case RowOutcome::kNotStored:
      return "画像を保存できませんでした";
    case RowOutcome::kRegistrationFailed:
      return "患者情報を登録できませんでした";
    case RowOutcome::kStopped:
      return "中止したため取り込んでいません";
    case RowOutcome::kNotReached:
      return "登録の失敗で処理が終わったため取り込んでいません";
  }
  return std::string();
}

std::string ImportSummaryText(const ImportResult& result) { return ImportSummary(result.counts); }

// One run: its rows, the database, the file work, and what it found so far.
struct ImportEngine::Run_ {
  Run_(ImportEngine& engine, const std::vector<ImportRow>& rows, ImportDatabase& database)
      : engine(engine), settings(engine.m_settings), rows(rows), database(database) {}

  ImportEngine& engine;
  const ImportSettings& settings;
  const std::vector<ImportRow>& rows;
  ImportDatabase& database;
  ImportResult result;

  std::size_t next = 0;  // the next row to hand out
  std::deque<RowUnderWay> underWay;
  std::size_t handedOut = 0;
  bool failed = false;        // a registration failed: no further row is handed out
  bool storeBlocked = false;  // a store root cannot be used: no image is filed this run

  // Sources that stay whatever "IMG_DEL" says: nothing of them was filed.
  std::set<std::size_t> keepSource;
  // The DICOM copies made of each filed row's source, or those of the photo an already filed
  // row's image became: the source goes only once they are whole.
  std::map<std::size_t, std::vector<std::string>> copies;

  // The file work of the images: the writing, and the waiting for the disk, whose threads hold no
  // picture (the writers hand their files on to them, so the flushers go first); and the images
  // whose records wait for it. The folders' flushes the flushers share outlive the threads.
  quindle::SharedFolderFlush folderFlush;
  std::unique_ptr<WorkerPool> flushers;
  std::unique_ptr<WorkerPool> workers;
  std::deque<PendingPhoto> pending;
  WorkerPool loaders{kLoadThreads};  // last: it ends before the rows it reads for

  void HandOutRows();
  void FinishRow(RowUnderWay& item);
  bool FileRowImage(std::size_t row, std::shared_ptr<dicom::DicomImage> image,
                    const std::string& regNo, const std::string& date, const std::string& photoNo,
                    const std::string& instanceUid);
  void NoteAlreadyFiled(std::size_t row, const std::string& regNo, long photoNo);
  void FlushImages(std::size_t count);
  void DeleteSources(bool recordsOnDisk);
};

void ImportEngine::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_stop = true;
  }
  m_holdWake.notify_all();
}

void ImportEngine::HoldAfter(std::size_t rows) {
  {
    std::lock_guard<std::mutex> lock(m_holdMutex);
    m_holdAfter = rows;
  }
  m_holdWake.notify_all();
}

void ImportEngine::WaitWhileHeld(std::size_t handedOut) {
  std::unique_lock<std::mutex> lock(m_holdMutex);
  m_holdWake.wait(lock, [this, handedOut] { return m_stop.load() || handedOut < m_holdAfter; });
}

ImportResult ImportEngine::Run(const std::vector<ImportRow>& rows, ImportObserver* observer) {
  ImportResult failedStart;
  failedStart.counts.imagesTaken = m_settings.takeImages;
  if (rows.empty()) return failedStart;
  // Commits do not wait for the disk; the run waits once, at its end.
  ImportDatabase database(m_settings.database, m_settings.takeImages);
  // A database that cannot be opened (a server that does not answer) is named, and nothing is
  // taken in: every row stays, source and all.
  if (!database.IsOpen()) {
    failedStart.failedToStart = true;
    failedStart.startError = database.OpenError();
    sys::LogFailure("import: opening the database", "", failedStart.startError);
    failedStart.outcomes.assign(rows.size(), RowOutcome::kNotReached);
    return failedStart;
  }
  return Run(rows, database, observer);
}

ImportResult ImportEngine::Run(const std::vector<ImportRow>& rows, ImportDatabase& database,
                               ImportObserver* observer) {
  Run_ run(*this, rows, database);
  ImportResult& result = run.result;
  result.counts.imagesTaken = m_settings.takeImages;
  result.outcomes.assign(rows.size(), RowOutcome::kStopped);
  if (m_settings.takeImages) {
    // A store root that is missing or not writable is named once, and nothing is filed.
    run.storeBlocked = NoteStoreProblems(m_settings.storeRoots, result.counts);
    // Never more threads than rows: a run of one file (the receiver's) starts two, not dozens.
    const auto upTo = [&rows](unsigned threads) {
      return static_cast<unsigned>(std::min<std::size_t>(threads, rows.size()));
    };
    run.flushers = std::make_unique<WorkerPool>(upTo(WorkerPool::FlushThreads()));
    run.workers = std::make_unique<WorkerPool>(upTo(WorkerPool::DefaultThreads()));
  }
  std::size_t done = 0;
  for (;;) {
    run.HandOutRows();
    if (run.underWay.empty()) {
      if (run.next >= rows.size() || run.failed || StopRequested()) break;
      WaitWhileHeld(run.handedOut);  // held until stopped or let go
      continue;
    }
    // Rows handed out before a stop are taken in: their patients are in the database already.
    RowUnderWay row = std::move(run.underWay.front());
    run.underWay.pop_front();
    run.FinishRow(row);
    if (run.pending.size() >= 2 * kBatchImages) run.FlushImages(kBatchImages);
    ++done;
    if (observer) observer->RowsDone(done, rows.size());
  }
  // The images under way when the run ended or was stopped are filed and recorded in full.
  run.FlushImages(run.pending.size());
  // A root that went away during the run (an unmounted share) is named as well.
  if (m_settings.takeImages && !run.storeBlocked && result.counts.notStored > 0) {
    NoteStoreProblems(m_settings.storeRoots, result.counts);
  }
  // Records commit without waiting for the disk; one wait for all of them before any source may
  // go. If they cannot be flushed, the sources stay.
  const bool recordsOnDisk = database.Sync();
  // A server that went away during the run is named: what it did not take stays to do again.
  result.counts.databaseProblem = database.ConnectionError();
  // The rows not reached: after a stop they count as stopped, after a failure as left alone.
  for (std::size_t row = run.next; row < rows.size(); ++row) {
    if (run.failed) {
      result.outcomes[row] = RowOutcome::kNotReached;
      ++result.counts.notReached;
    } else {
      ++result.counts.stopped;
    }
  }
  run.DeleteSources(recordsOnDisk);
  LogRunEnd(rows, run.result);
  return std::move(run.result);
}

void ImportEngine::Run_::HandOutRows() {
  while (next < rows.size() && !failed && !engine.StopRequested() &&
         handedOut < engine.m_holdAfter && underWay.size() < kRowsAhead) {
    const std::size_t row = next++;
    ++handedOut;
    const RowPatient& patient = rows[row].patient;
    RowUnderWay item{row, CheckPatientId(patient.id), {}};
    // A row without an ID, or with one the record cannot hold, names nobody: no database work.
    if (item.idProblem == IdProblem::kNone) {
      // The file is read meanwhile; a file that cannot be read leaves the database alone.
      auto loaded = std::make_shared<std::future<std::shared_ptr<dicom::DicomImage>>>(
          loaders.Submit([path = rows[row].path] { return LoadImageFile(path); }));
      std::future<PatientWork> found = database.SubmitPatientWork(
          [patient, loaded, mask = settings.matchMask](CPatientDB& patients) {
            return FindPatient(patient, *loaded, mask, patients);
          });
      if (settings.takeImages && !storeBlocked) {
        // The photo number follows once the patient is in, while the next row's is looked for.
        auto patientFound = std::make_shared<std::future<PatientWork>>(std::move(found));
        item.work = database.SubmitPhotoWork(
            [patientFound](CPhotoDB& photos) { return NumberPhoto(patientFound->get(), photos); });
      } else {
        item.work = std::move(found);
      }
    }
    underWay.push_back(std::move(item));
  }
}

void ImportEngine::Run_::FinishRow(RowUnderWay& item) {
  ImportCounts& counts = result.counts;
  RowOutcome& outcome = result.outcomes[item.row];
  switch (item.idProblem) {
    case IdProblem::kEmpty:
      ++counts.noId;
      outcome = RowOutcome::kNoId;
      return;
    case IdProblem::kTooLong:
      ++counts.longId;
      outcome = RowOutcome::kIdTooLong;
      return;
    case IdProblem::kNone:
      break;
  }
  PatientWork work;
  try {
    work = item.work.get();
  } catch (const std::exception&) {
    work.state = PatientWork::State::kFailed;  // out of memory on the database thread
  }
  if (work.registered) ++counts.patients;
  if (work.registered && work.idTaken) ++counts.sameIdPatients;
  if (work.state == PatientWork::State::kUnreadable) {
    outcome = RowOutcome::kUnreadable;
    return;
  }
  // A failed registration ends the run there: the rows after it stay as they are, though the
  // database thread may have matched or registered their patients already.
  if (failed) {
    outcome = RowOutcome::kNotReached;
    ++counts.notReached;
    return;
  }
  if (work.state == PatientWork::State::kFailed) {
    failed = true;
    result.registrationFailed = true;
    counts.databaseFailure = work.failure;
    outcome = RowOutcome::kRegistrationFailed;
    return;
  }

  if (!settings.takeImages) {
    outcome = RowOutcome::kPatientOnly;
    return;
  }
  if (storeBlocked) {
    // Nothing is filed this run; a file without a picture needs no store and is done.
    if (work.image->HasPixelData()) {
      ++counts.notStored;
      outcome = RowOutcome::kNotStored;
    } else {
      ++counts.noPixels;
      keepSource.insert(item.row);
      outcome = RowOutcome::kPatientOnly;
    }
    return;
  }
  if (work.filedPhotoNo >= 0) {
    NoteAlreadyFiled(item.row, work.regNo, work.filedPhotoNo);
    return;
  }
  bool started = false;
  try {
    started =
        work.photoNo >= 0 && FileRowImage(item.row, std::move(work.image), work.regNo, work.date,
                                          CPhotoDB::FormatPhotoNo(work.photoNo), work.instanceUid);
  } catch (const dicom::DicomError&) {
    started = false;
  }
  // A row whose image did not reach the store stays, source and all; a filed one is done once its
  // record is in (FlushImages).
  if (!started) {
    ++counts.notStored;
    outcome = RowOutcome::kNotStored;
  }
}

void ImportEngine::Run_::NoteAlreadyFiled(std::size_t row, const std::string& regNo, long photoNo) {
  ++result.counts.alreadyFiled;
  result.outcomes[row] = RowOutcome::kAlreadyFiled;
  // The source may go as a filed one's does, once the DICOM copy filed then is found whole.
  const CQuindle::StoreRoot* root = RootNamed(settings.storeRoots, "IMAGE_STORE");
  if (!root) return;
  const std::string storePath = CQuindle::GetPhotoFileIn(
      *root, regNo.c_str(), CPhotoDB::FormatPhotoNo(photoNo).c_str(), kStoreKind);
  if (!storePath.empty()) copies[row] = {quindle::DcmCopyPath(storePath)};
}

bool ImportEngine::Run_::FileRowImage(std::size_t row, std::shared_ptr<dicom::DicomImage> image,
                                      const std::string& regNo, const std::string& date,
                                      const std::string& photoNo, const std::string& instanceUid) {
  // The files go first and the record that points at them only once they are on the disk
  // (FlushImages), so that a run stopped at any point leaves no record without its files.
  StoreJob job;
  static const CQuindle::StoreRoot kNoRoot{"", "", false};
  const CQuindle::StoreRoot* root = RootNamed(settings.storeRoots, "IMAGE_STORE");
  const CQuindle::StoreRoot* root2 = RootNamed(settings.storeRoots, "IMAGE_STORE2");
  job.storePath =
      CQuindle::GetPhotoFileIn(root ? *root : kNoRoot, regNo.c_str(), photoNo.c_str(), kStoreKind);
  job.storePath2 = CQuindle::GetPhotoFileIn(root2 ? *root2 : kNoRoot, regNo.c_str(),
                                            photoNo.c_str(), kStoreKind);
  if (job.storePath.empty()) return false;
  job.source = rows[row].path;
  job.copies.push_back(quindle::DcmCopyPath(job.storePath));
  if (!job.storePath2.empty()) job.copies.push_back(quindle::DcmCopyPath(job.storePath2));
  job.image = std::move(image);

  std::vector<std::string> jobCopies = job.copies;
  // The image is written on a worker and waited for on a flusher, which sets the result.
  auto stored = std::make_shared<std::promise<StoredFiles>>();
  std::future<StoredFiles> files = stored->get_future();
  WorkerPool& flushPool = *flushers;
  quindle::SharedFolderFlush& folders = folderFlush;
  workers->Submit([job = std::move(job), stored, &flushPool, &folders] {
    try {
      auto written = std::make_shared<WrittenFiles>();
      if (!WriteStoreFiles(job, *written)) {
        StoredFiles none;
        none.noPixels = written->noPixels;
        none.failure = written->failure;
        written.reset();  // the files go before the result says so
        stored->set_value(std::move(none));
        return;
      }
      flushPool.Submit([written, stored, &folders]() mutable {
        StoredFiles result = FlushStoreFiles(*written, folders);
        written.reset();  // files not kept go before the result says so
        stored->set_value(std::move(result));
      });
    } catch (const std::exception&) {
      stored->set_value(StoredFiles());  // out of memory before the flush was under way
    }
  });
  pending.push_back(
      PendingPhoto{row, regNo, date, photoNo, instanceUid, std::move(jobCopies), std::move(files)});
  return true;
}

void ImportEngine::Run_::FlushImages(std::size_t count) {
  // The files and their folders are on the disk once the work is done; the folders that name new
  // folders (the store's own, mostly) are flushed here, once for the whole batch.
  std::vector<std::pair<PendingPhoto, StoredFiles>> done;
  std::set<std::string> parents;
  for (std::size_t i = 0; i < count && !pending.empty(); ++i) {
    PendingPhoto photo = std::move(pending.front());
    pending.pop_front();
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
    records.push_back(NewPhoto{photo.regNo, photo.date, photo.photoNo, photo.instanceUid});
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
      // their rows stay with their sources.
      for (std::size_t i : recordOf) done[i].second.files.clear();
    }
    for (std::size_t k = 0; k < results.size() && k < recordOf.size(); ++k) {
      recorded[recordOf[k]] = results[k];
    }
  }
  ImportCounts& counts = result.counts;
  for (std::size_t i = 0; i < done.size(); ++i) {
    auto& [photo, files] = done[i];
    RowOutcome& outcome = result.outcomes[photo.row];
    if (files.noPixels) {
      // A report or a structured document: its patient is in, there is no picture to file.
      ++counts.noPixels;
      keepSource.insert(photo.row);
      outcome = RowOutcome::kPatientOnly;
    } else if (recorded[i] == 0) {
      ++counts.images;
      copies[photo.row] = std::move(photo.copies);
      outcome = RowOutcome::kFiled;
    } else {
      ++counts.notStored;
      outcome = RowOutcome::kNotStored;
      if (counts.storeFailure.empty()) counts.storeFailure = files.failure;
      for (const std::string& file : files.files) CTools::FileRemove(file.c_str());
    }
  }
}

void ImportEngine::Run_::DeleteSources(bool recordsOnDisk) {
  ImportCounts& counts = result.counts;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (!IsDone(result.outcomes[row])) continue;
    ++counts.rows;
    if (!settings.deleteSources || keepSource.count(row)) continue;
    // Only a source whose image and copies are filed (now or before) may go: with the images not
    // taken in, nothing of it is in the store.
    if (result.outcomes[row] != RowOutcome::kFiled &&
        result.outcomes[row] != RowOutcome::kAlreadyFiled) {
      if (quindle::IsFile(rows[row].path)) ++counts.keptNotFiled;
      continue;
    }
    const std::string& source = rows[row].path;
    const auto found = copies.find(row);
    // A CD or a write-protected stick: nothing there can be deleted, so nothing is tried.
    const bool readOnly = IsOnReadOnlyFileSystem(source);
    // A row without copies to compare with (no store to find an earlier one in) keeps its source.
    const bool copied = !readOnly && recordsOnDisk && found != copies.end() &&
                        quindle::CopiesComplete(source, found->second);
    if (readOnly) {
      ++counts.keptReadOnly;
    } else if (copied) {
      CTools::FileRemove(source.c_str());
    } else if (quindle::IsFile(source)) {
      // Kept against the setting: the user is told how many and why.
      ++(recordsOnDisk ? counts.keptUnverified : counts.keptUnflushed);
    }
  }
}

}  // namespace vantrel

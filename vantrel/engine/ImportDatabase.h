#pragma once
// The import's database work on threads of its own, with tables (on a server, connections) of
// their own: while they wait for the database's answers, the window's thread goes on with the
// rows and their files. Each table's work runs in the order it was handed in, so rows are
// matched, registered and numbered in the order of the list, as when the window's thread did it.
// On a server the photo table has a thread of its own, so that one row's photo number is taken
// while the next row's patient is looked for; a database file, which has one writer at a time,
// gets one thread for both.
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "platform/ferrold/Ferrold.h"
#include "vantrel/engine/WorkerPool.h"

namespace vantrel {

class ImportDatabase {
 public:
  // Opens the patient table and, with photos, the photo table on their threads, their commits
  // not waiting for the disk until Sync.
  ImportDatabase(const std::string& database, bool photos);
  // Runs the work handed in to its end, then closes the tables.
  ~ImportDatabase();
  ImportDatabase(const ImportDatabase&) = delete;
  ImportDatabase& operator=(const ImportDatabase&) = delete;

  // False when a table could not be opened; then OpenError names the database or its server.
  bool IsOpen() const { return m_bOpen; }
  const std::string& OpenError() const { return m_strOpenError; }

  // Runs work(patients) after the patient work handed in before; the future gives its result
  // (or its exception). Only while the tables are open.
  template <class Work>
  auto SubmitPatientWork(Work work) {
    return m_patientThread->Submit(
        [this, work = std::move(work)]() mutable { return work(m_patients); });
  }
  // Likewise work(photos), after the photo work handed in before.
  template <class Work>
  auto SubmitPhotoWork(Work work) {
    return PhotoThread().Submit(
        [this, work = std::move(work)]() mutable { return work(m_photos); });
  }

  // Waits until every change committed so far is on the disk; true when it is.
  bool Sync();
  // The server the tables lost during the run, named (CBaseFerrold::ConnectionError); "" if none.
  std::string ConnectionError();

 private:
  WorkerPool& PhotoThread() { return m_photoThread ? *m_photoThread : *m_patientThread; }

  CPatientDB m_patients;
  CPhotoDB m_photos;
  bool m_bOpen = false;
  std::string m_strOpenError;
  // Last, so that they end (running what was handed in) before the tables close. No photo
  // thread: the photo work runs on the patient thread.
  std::unique_ptr<WorkerPool> m_patientThread;
  std::unique_ptr<WorkerPool> m_photoThread;
};

}  // namespace vantrel

#pragma once
// The import's database work on a thread of its own, with tables (on a server, connections) of
// its own: while it waits for the database's answers, the window's thread goes on with the rows
// and their files. Work runs in the order it was handed in, so rows are matched, registered and
// numbered in the order of the list, as when the window's thread did it.
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "platform/ferrold/Ferrold.h"
#include "vantrel/import/WorkerPool.h"

namespace vantrel {

class ImportDatabase {
 public:
  // Opens the patient table and, with photos, the photo table on the thread, their commits not
  // waiting for the disk until Sync.
  explicit ImportDatabase(bool photos);
  // Runs the work handed in to its end, then closes the tables.
  ~ImportDatabase();
  ImportDatabase(const ImportDatabase&) = delete;
  ImportDatabase& operator=(const ImportDatabase&) = delete;

  // False when a table could not be opened; then OpenError names the database or its server.
  bool IsOpen() const { return m_bOpen; }
  const std::string& OpenError() const { return m_strOpenError; }

  // Runs work(patients, photos) on the thread after the work handed in before; the future gives
  // its result (or its exception). Only while the tables are open.
  template <class Work>
  auto Submit(Work work) {
    return m_thread->Submit(
        [this, work = std::move(work)]() mutable { return work(m_patients, m_photos); });
  }

  // Waits until every change committed so far is on the disk; true when it is.
  bool Sync();

 private:
  CPatientDB m_patients;
  CPhotoDB m_photos;
  bool m_bOpen = false;
  std::string m_strOpenError;
  // Last, so that it ends (running what was handed in) before the tables close.
  std::unique_ptr<WorkerPool> m_thread;
};

}  // namespace vantrel

/*
 * Opens the import's tables on a one-thread pool and waits there for commits to reach the disk.
 * The constructor blocks on its own first task, so IsOpen and OpenError are set before it returns.
 */
#include "vantrel/import/ImportDatabase.h"

namespace vantrel {

// A single thread runs the work one task at a time in the order it was handed in, and it alone
// touches the tables.
ImportDatabase::ImportDatabase(bool photos) : m_thread(std::make_unique<WorkerPool>(1)) {
  m_bOpen = Submit([this, photos](CPatientDB& patients, CPhotoDB& photoTable) {
              patients.Open(BtrNormal, 1);
              if (!patients.IsOpen()) {
                m_strOpenError = patients.OpenError();
                return false;
              }
              if (photos) {
                photoTable.Open(BtrNormal, 1);
                if (!photoTable.IsOpen()) {
                  m_strOpenError = photoTable.OpenError();
                  return false;
                }
              }
              // Commits do not wait for the disk; the run waits once, at its end (Sync).
              patients.DeferSync(true);
              if (photos) photoTable.DeferSync(true);
              return true;
            }).get();
}

ImportDatabase::~ImportDatabase() = default;

// The patient table is synced first; if that fails, the photo sync is skipped. The photo table is
// synced only when it was opened.
bool ImportDatabase::Sync() {
  return Submit([](CPatientDB& patients, CPhotoDB& photos) {
           return patients.Sync() == 0 && (!photos.IsOpen() || photos.Sync() == 0);
         })
      .get();
}

}  // namespace vantrel

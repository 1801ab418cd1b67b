/*
 * Opens the import's patient and photo tables on their worker threads, and runs the end-of-run
 * sync and connection check on both. Each step hands one job to each table's thread and then waits
 * on both futures, so one table's server round trip overlaps the other's. Without a photo thread
 * of its own, both jobs run one after the other on the patient thread.
 */
#include "vantrel/engine/ImportDatabase.h"

namespace vantrel {

namespace {
// Opens the table with its commits deferred; why not, or "" when it is open.
std::string OpenDeferred(CBaseFerrold& table, const std::string& database) {
  // On failure the table's own error text is returned, and deferral is not set.
  if (table.Open(BtrNormal, 1, database) != 0) return table.OpenError();
  // Commits do not wait for the disk; the run waits once, at its end (Sync).
  table.DeferSync(true);
  return std::string();
}
}  // namespace

ImportDatabase::ImportDatabase(const std::string& database, bool photos)
    : m_patientThread(std::make_unique<WorkerPool>(1)),
      m_photoThread(photos && CBaseFerrold::IsServer(database) ? std::make_unique<WorkerPool>(1)
                                                               : nullptr) {
  // Both connect at once.
  std::future<std::string> patientsOpened = SubmitPatientWork(
      [&database](CPatientDB& patients) { return OpenDeferred(patients, database); });
  // Without photos this job still runs but opens nothing, returning "" so that the error chosen
  // below falls to the patient table.
  std::future<std::string> photosOpened = SubmitPhotoWork([photos, &database](CPhotoDB& table) {
    return photos ? OpenDeferred(table, database) : std::string();
  });
  const std::string patientsError = patientsOpened.get();
  const std::string photosError = photosOpened.get();
  m_bOpen = m_patients.IsOpen() && (!photos || m_photos.IsOpen());
  // When both fail, the patient table's error is the one named.
  m_strOpenError = !patientsError.empty() ? patientsError : photosError;
}

ImportDatabase::~ImportDatabase() = default;

bool ImportDatabase::Sync() {
  std::future<bool> patients =
      SubmitPatientWork([](CPatientDB& table) { return table.Sync() == 0; });
  std::future<bool> photos =
      SubmitPhotoWork([](CPhotoDB& table) { return !table.IsOpen() || table.Sync() == 0; });
  // Both futures are waited for before combining, so neither table's sync is left running when the
  // result is returned.
  const bool patientsSynced = patients.get();
  return photos.get() && patientsSynced;
}

std::string ImportDatabase::ConnectionError() {
  std::future<std::string> patients =
      SubmitPatientWork([](CPatientDB& table) { return table.ConnectionError(); });
  std::future<std::string> photos =
      SubmitPhotoWork([](CPhotoDB& table) { return table.ConnectionError(); });
  const std::string patientsLost = patients.get();
  const std::string photosLost = photos.get();
  // When both tables lost a server, the patient table's is named.
  return patientsLost.empty() ? photosLost : patientsLost;
}

}  // namespace vantrel

#pragma once
// Imports that come one file at a time (the receiver's instances) with the database kept open
// between them: opening and closing it for every file would cost more than the filing. A
// database that failed or lost its server is opened afresh for the next file. One run at a time.
#include <memory>
#include <mutex>
#include <vector>

#include "vantrel/engine/ImportEngine.h"

namespace vantrel {

class ImportSession {
 public:
  explicit ImportSession(ImportSettings settings);
  ~ImportSession();
  ImportSession(const ImportSession&) = delete;
  ImportSession& operator=(const ImportSession&) = delete;

  // ImportEngine::Run on the kept database; failedToStart when it cannot be opened. Every record
  // of the run is on the disk when counts.databaseProblem is empty and the run started.
  ImportResult Run(const std::vector<ImportRow>& rows);

 private:
  ImportResult RunOnce(const std::vector<ImportRow>& rows);

  ImportEngine m_engine;
  std::mutex m_mutex;
  std::unique_ptr<ImportDatabase> m_database;
};

}  // namespace vantrel

#include "vantrel/engine/ImportSession.h"

#include "vantrel/engine/ImportDatabase.h"

namespace vantrel {

ImportSession::ImportSession(ImportSettings settings) : m_engine(std::move(settings)) {}

ImportSession::~ImportSession() = default;

ImportResult ImportSession::Run(const std::vector<ImportRow>& rows) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool reused = m_database != nullptr;
  ImportResult result = RunOnce(rows);
  // A connection kept from earlier runs may have died meanwhile (a server restarted): once, the
  // rows are taken again over a new one, unless a record of them may be in already.
  const auto recorded = [&result] {
    for (RowOutcome outcome : result.outcomes) {
      if (outcome == RowOutcome::kFiled) return true;
    }
    return false;
  };
  if (reused && !m_database && !result.failedToStart && !recorded()) result = RunOnce(rows);
  return result;
}

ImportResult ImportSession::RunOnce(const std::vector<ImportRow>& rows) {
  if (!m_database) {
    auto database = std::make_unique<ImportDatabase>(m_engine.Settings().database,
                                                     m_engine.Settings().takeImages);
    if (!database->IsOpen()) {
      ImportResult failed;
      failed.failedToStart = true;
      failed.startError = database->OpenError();
      failed.outcomes.assign(rows.size(), RowOutcome::kNotReached);
      return failed;
    }
    m_database = std::move(database);
  }
  ImportResult result = m_engine.Run(rows, *m_database);
  // The run waited for the disk already; a failure there is a database that cannot be trusted.
  if (result.counts.databaseProblem.empty() && !m_database->Sync()) {
    result.counts.databaseProblem = "データベースの記録をディスクに書き出せませんでした。";
  }
  if (!result.counts.databaseProblem.empty() || result.registrationFailed) m_database.reset();
  return result;
}

}  // namespace vantrel

/*
 * Runs a folder import without a window. The import settings are read and the command line's
 * options laid over them, the folder is checked, and its DICOM files are listed as rows for
 * ImportEngine. The outcome of each row left in the folder and the summary go to out, while
 * problems that stop the run go to err. The exit status follows ImportExit, with kImportFailed
 * taking precedence over rows left.
 */
#include "vantrel/app/ImportCommand.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sys/Log.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"
#include "vantrel/engine/StoreSharing.h"

namespace vantrel {

namespace {

// The folder's problem, in Japanese; "" when it can be read.
std::string FolderProblem(const std::string& folder) {
  struct stat st {};
  // errno is read right after the failed stat, so the message names that failure.
  if (::stat(folder.c_str(), &st) != 0) {
    return "フォルダ " + folder + " を読めません: " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return folder + " はフォルダではありません。";
  return std::string();
}

}  // namespace

int RunImportCommand(const CommandLine& line, std::FILE* out, std::FILE* err) {
  ImportSettings settings = ReadImportSettings();
  // The command line can only switch options on; an option already on in the settings stays on.
  if (line.subfolders) settings.subfolders = true;
  if (line.matchMask) settings.matchMask = *line.matchMask;
  if (line.deleteSources) settings.deleteSources = true;

  const std::string sharing = StoreSharingProblem(settings.storeRoots);
  // A store-sharing problem is reported, but the run continues.
  if (!sharing.empty()) std::fprintf(err, "%s\n", sharing.c_str());
  const std::string problem = FolderProblem(line.folder);
  if (!problem.empty()) {
    std::fprintf(err, "%s\n", problem.c_str());
    return kImportFailed;
  }
  const FolderRows listed = ReadFolderRows(line.folder, settings.subfolders);
  // Files that cannot be read as DICOM become no rows; they are only logged.
  for (const std::string& path : listed.unlisted) {
    sys::LogDetail(path + ": DICOMファイルとして読めないため一覧にしません");
  }
  std::vector<ImportRow> rows;
  rows.reserve(listed.rows.size());
  for (const ListedRow& row : listed.rows) rows.push_back(MakeImportRow(row));

  ImportEngine engine(settings);
  const ImportResult result = engine.Run(rows);
  if (result.failedToStart) {
    std::fprintf(err, "%s\n", result.startError.c_str());
    return kImportFailed;
  }
  bool rowsLeft = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // outcomes is indexed like rows, one outcome for each row passed to Run.
    const RowOutcome outcome = result.outcomes[i];
    if (IsDone(outcome)) continue;
    rowsLeft = true;
    std::fprintf(out, "%s: %s\n", rows[i].path.c_str(), OutcomeText(outcome).c_str());
  }
  if (result.registrationFailed) std::fprintf(out, "Failed to register patient information.\n");
  const std::string summary = ImportSummaryText(result);
  if (!summary.empty()) std::fprintf(out, "%s\n", summary.c_str());
  if (rows.empty()) std::fprintf(out, "取り込むDICOMファイルがありません。\n");
  std::fflush(out);
  // Only registration, store or database problems make the run fail; rows left alone give
  // kImportRowsLeft.
  const bool runFailed = result.registrationFailed || !result.counts.storeProblems.empty() ||
                         !result.counts.databaseProblem.empty();
  if (runFailed) return kImportFailed;
  return rowsLeft ? kImportRowsLeft : kImportAllDone;
}

}  // namespace vantrel

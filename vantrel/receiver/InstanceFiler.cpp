#include "vantrel/receiver/InstanceFiler.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/sys/DurableFile.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/FolderScan.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSession.h"
#include "vantrel/engine/ListedRow.h"
#include "vantrel/receiver/ReceiverLog.h"

namespace vantrel {

namespace {

// Hidden, so that the import dialog opening the hold folder never lists an instance under way.
constexpr const char* kIncoming = ".incoming";

bool MakeFolder(const std::string& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) return sys::FlushPath(sys::ParentFolder(folder)) == 0;
  struct stat st {};
  return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// The picture of an instance the engine would not store although the store is usable: when it
// has none that can be rendered, it is held; otherwise the store failed.
bool HasFilablePicture(const ScanEntry& entry) {
  try {
    return entry.image && entry.image->Picture() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// A received instance is filed, never deleted by the engine: the receiver removes its own file.
ImportSettings ForReceiving(ImportSettings import) {
  import.takeImages = true;
  import.deleteSources = false;
  return import;
}

}  // namespace

InstanceFiler::InstanceFiler(ImportSettings import, std::string holdFolder)
    : m_session(ForReceiving(std::move(import))), m_holdFolder(std::move(holdFolder)) {
  m_incomingFolder = m_holdFolder + "/" + kIncoming;
  // Held files are read later by the practice's users: the mode any program's new file gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  m_fileMode = 0666 & ~mask;
}

bool InstanceFiler::Prepare(std::string& why) {
  if (m_holdFolder.empty()) {
    why = "HOLD_FOLDER が決まりません (IMAGE_STORE も HOLD_FOLDER もありません)。";
    return false;
  }
  if (!MakeFolder(m_holdFolder, 0777) || ::access(m_holdFolder.c_str(), W_OK | X_OK) != 0) {
    why = "保留フォルダ " + m_holdFolder + " を使えません: " + std::strerror(errno);
    return false;
  }
  if (!MakeFolder(m_incomingFolder, 0700)) {
    why = "受信フォルダ " + m_incomingFolder + " を作れません: " + std::strerror(errno);
    return false;
  }
  // Files left by a receiver that was killed were never answered with success.
  if (DIR* dir = ::opendir(m_incomingFolder.c_str())) {
    std::vector<std::string> left;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') left.push_back(m_incomingFolder + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : left) ::unlink(path.c_str());
  }
  return true;
}

std::string InstanceFiler::NewIncomingFile() {
  std::string name = m_incomingFolder + "/XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::string();
  ::fchmod(fd, m_fileMode);
  ::close(fd);
  return name;
}

Filing InstanceFiler::File(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_filing);
  const ScanEntry entry = ReadScanEntry(path);
  if (!entry.listed) return Hold(path, OutcomeText(RowOutcome::kUnreadable));

  const std::vector<ImportRow> rows{MakeImportRow(MakeListedRow(entry))};
  const ImportResult result = m_session.Run(rows);
  Filing filing;
  if (result.failedToStart) {
    filing.reason = result.startError;
  } else {
    const ImportCounts& counts = result.counts;
    const bool storeOrDatabase = !counts.storeProblems.empty() || !counts.databaseProblem.empty();
    const RowOutcome outcome = result.outcomes.front();
    switch (outcome) {
      case RowOutcome::kFiled:
        // A record whose server went away before it was known to be kept is sent again.
        if (counts.databaseProblem.empty()) filing.status = FilingStatus::kFiled;
        break;
      case RowOutcome::kAlreadyFiled:
        // Sent again (the device did not hear the answer): the image is in the store already.
        filing.status = FilingStatus::kFiled;
        break;
      case RowOutcome::kPatientOnly:
        filing.reason = "画像がありません";  // the patient is in; the instance is kept as is
        [[fallthrough]];
      case RowOutcome::kNoId:
      case RowOutcome::kIdTooLong:
      case RowOutcome::kUnreadable:
        if (filing.reason.empty()) filing.reason = OutcomeText(outcome);
        return Hold(path, filing.reason);
      case RowOutcome::kNotStored:
        if (!storeOrDatabase && !HasFilablePicture(entry)) return Hold(path, OutcomeText(outcome));
        break;
      case RowOutcome::kRegistrationFailed:
      case RowOutcome::kStopped:
      case RowOutcome::kNotReached:
        break;
    }
    if (filing.status != FilingStatus::kFiled) {
      filing.reason = OutcomeText(outcome);
      for (const std::string& line : counts.storeProblems) filing.reason += " / " + line;
      if (!counts.databaseProblem.empty()) filing.reason += " / " + counts.databaseProblem;
    }
  }
  ::unlink(path.c_str());
  return filing;
}

Filing InstanceFiler::Hold(const std::string& path, const std::string& reason) {
  Filing filing;
  filing.reason = reason;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(m_names);
    name = Now() + "-" + std::to_string(::getpid()) + "-" + std::to_string(++m_held) + ".dcm";
  }
  const std::string target = m_holdFolder + "/" + name;
  // On the disk before it is named in the hold folder, and the name on the disk before the
  // device is told.
  if (sys::FlushPath(path) != 0 || ::rename(path.c_str(), target.c_str()) != 0 ||
      sys::FlushPath(m_holdFolder) != 0) {
    filing.reason += std::string(" / 保留フォルダに書けません: ") + std::strerror(errno);
    ::unlink(path.c_str());
    return filing;
  }
  filing.status = FilingStatus::kHeld;
  filing.heldAs = name;
  return filing;
}

}  // namespace vantrel

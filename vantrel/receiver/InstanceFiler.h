#pragma once
// Files each received instance through the import engine, exactly as an imported file: the
// instance is first a file of its own in a private folder (a generated name, never one from its
// UIDs), the engine files it, and the file goes. What the engine will not file is kept, as
// received, in the hold folder.
#include <cstdint>
#include <mutex>
#include <string>

#include "vantrel/engine/ImportSession.h"
#include "vantrel/engine/ImportSettings.h"

namespace vantrel {

enum class FilingStatus {
  kFiled,       // patient, picture, copies and record are on the disk
  kHeld,        // the engine will not file it: it is on the disk in the hold folder
  kRetryLater,  // the database or the store cannot take it now: nothing of it was kept
};

struct Filing {
  FilingStatus status = FilingStatus::kRetryLater;
  std::string heldAs;  // the file's name in the hold folder
  std::string reason;  // why it was held or refused
};

class InstanceFiler {
 public:
  InstanceFiler(ImportSettings import, std::string holdFolder);

  // Makes the hold folder and its private incoming folder when missing, and removes what a
  // receiver that was killed left there (never acknowledged: the device sends it again). False,
  // with why, when they cannot be used.
  bool Prepare(std::string& why);

  // A new empty file in the incoming folder to receive an instance into; "" when none can be made.
  std::string NewIncomingFile();
  // Files the instance received into path and removes path. One instance at a time, so that
  // senders at once on the same patient leave one patient record.
  Filing File(const std::string& path);

  const std::string& HoldFolder() const { return m_holdFolder; }

 private:
  Filing Hold(const std::string& path, const std::string& reason);

  ImportSession m_session;
  std::string m_holdFolder;
  std::string m_incomingFolder;
  std::mutex m_filing;
  std::mutex m_names;
  std::uint64_t m_held = 0;
  unsigned m_fileMode = 0644;
};

}  // namespace vantrel

#pragma once
// The DICOM receiver: answers C-ECHO and C-STORE on the port and AE title of the settings, for
// the devices the settings let in, several associations at once, and files each instance through
// the import engine (InstanceFiler). DCMTK's network layer does all of the protocol.
#include <memory>
#include <string>

#include "vantrel/engine/ImportSettings.h"
#include "vantrel/receiver/ReceiverSettings.h"

namespace vantrel {

class Receiver {
 public:
  Receiver(ReceiverSettings settings, ImportSettings import);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Checks the settings and makes the hold folder and, with TLS, the secure layer. False, with
  // why, when the receiver cannot start (no "ALLOWED", no usable hold folder, bad certificates).
  bool Prepare(std::string& why);
  // Listens until Stop; the associations under way when it is stopped are served to their end.
  // False, with why, when the port cannot be listened on.
  bool Run(std::string& why);
  // From any thread: no further association is taken.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vantrel

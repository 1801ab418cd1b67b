#pragma once
// What the receiver works by, from section "RECEIVER" of the settings file, read once at start.
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/engine/ImportSettings.h"

namespace vantrel {

// A device let in: its calling AE title and its host (a name, resolved when it connects, or an
// address).
struct AllowedDevice {
  std::string aeTitle;
  std::string host;
};

struct ReceiverSettings {
  std::string aeTitle = "VANTREL";     // "AE_TITLE": the title the devices call
  std::uint16_t port = 104;            // "PORT"
  std::vector<AllowedDevice> allowed;  // "ALLOWED": "AETITLE@host,..."
  std::string allowedProblem;          // why "ALLOWED" cannot be used ("" when it can)
  std::string holdFolder;              // "HOLD_FOLDER": instances the engine will not file
  std::string tlsCertificate, tlsKey;  // "TLS_CERTIFICATE", "TLS_KEY" (PEM): both or no TLS
  std::string tlsTrusted;              // "TLS_CA": a file or folder of trusted certificates
};

inline constexpr const char* kReceiverSection = "RECEIVER";

// "AETITLE@host" entries separated by commas, blanks around each ignored; false with why set for
// an entry without both parts or with a title longer than 16 characters.
bool ParseAllowed(const std::string& text, std::vector<AllowedDevice>& devices, std::string& why);

// The settings of section "RECEIVER" from the profile (sys::SetProfileName); the hold folder
// defaults to a folder "hold" beside the image store's root.
ReceiverSettings ReadReceiverSettings(const ImportSettings& import);

}  // namespace vantrel

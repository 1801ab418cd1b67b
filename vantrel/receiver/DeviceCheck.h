#pragma once
// Whether an association comes from a device the practice let in: its calling AE title and the
// address it connects from must match one "ALLOWED" entry, whose host is resolved as it connects
// (a device that got a new address from the router is still known by its name).
#include <string>
#include <vector>

#include "vantrel/receiver/ReceiverSettings.h"

namespace vantrel {

// peerAddress is the numeric address of the connection (IPv4, IPv6 or IPv4 mapped into IPv6).
bool IsAllowedDevice(const std::vector<AllowedDevice>& allowed, const std::string& callingAeTitle,
                     const std::string& peerAddress);

}  // namespace vantrel

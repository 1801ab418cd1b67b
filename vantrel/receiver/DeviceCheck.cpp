#include "vantrel/receiver/DeviceCheck.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace vantrel {

namespace {

// An address as 16 bytes of IPv6, an IPv4 one mapped; false when text is no numeric address.
bool AddressBytes(const std::string& text, in6_addr& out) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(&out, 0, sizeof out);
    out.s6_addr[10] = out.s6_addr[11] = 0xFF;
    std::memcpy(&out.s6_addr[12], &v4, 4);
    return true;
  }
  // A host name such as "xray-1" fails both parses, which sends HostHasAddress to DNS.
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool HostHasAddress(const std::string& host, const in6_addr& peer) {
  in6_addr numeric{};
  // A numeric host is compared directly, without a lookup.
  if (AddressBytes(host, numeric)) return std::memcmp(&numeric, &peer, sizeof peer) == 0;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool match = false;
  for (addrinfo* a = found; a && !match; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    in6_addr candidate{};
    // Each resolved address goes to text and back through AddressBytes, so IPv4 results get the
    // same mapped form as the peer. The loop stops at the first match.
    match = ::inet_ntop(a->ai_family, bytes, text, sizeof text) && AddressBytes(text, candidate) &&
            std::memcmp(&candidate, &peer, sizeof peer) == 0;
  }
  ::freeaddrinfo(found);
  return match;
}

}  // namespace

bool IsAllowedDevice(const std::vector<AllowedDevice>& allowed, const std::string& callingAeTitle,
                     const std::string& peerAddress) {
  in6_addr peer{};
  // A peer address that is not numeric is refused before any lookup.
  if (!AddressBytes(peerAddress, peer)) return false;
  for (const AllowedDevice& device : allowed) {
    // Names are resolved only for entries whose title matches. An empty list gives false.
    if (device.aeTitle == callingAeTitle && HostHasAddress(device.host, peer)) return true;
  }
  return false;
}

}  // namespace vantrel

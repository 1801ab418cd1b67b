/*
 * Sends each receiver line to syslog under the daemon facility with a fixed prefix, and also to
 * standard error while echo is on.
 */
#include "vantrel/receiver/ReceiverLog.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace vantrel {

namespace {
std::atomic<bool> g_echo{false};
}

void EchoReceiverLog(bool echo) { g_echo = echo; }

void ReceiverLog(LogLevel level, const std::string& line) {
  // Any level other than error or warning is logged as info.
  const int priority = level == LogLevel::kError     ? LOG_ERR
                       : level == LogLevel::kWarning ? LOG_WARNING
                                                     : LOG_INFO;
  ::syslog(LOG_DAEMON | priority, "vantrel --receive: %s", line.c_str());
  if (g_echo) std::fprintf(stderr, "vantrel: %s\n", line.c_str());
}

}  // namespace vantrel

#pragma once
// The receiver's lines for the journal: one per start, stop, refused device, held instance and
// failure; never a patient's name.
#include <string>

namespace vantrel {

enum class LogLevel { kInfo, kWarning, kError };

// Also echoed to standard error when asked (the command's --verbose).
void EchoReceiverLog(bool echo);
void ReceiverLog(LogLevel level, const std::string& line);

}  // namespace vantrel

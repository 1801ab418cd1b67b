#pragma once
// The trace support reads: one line per run and one per failure in the user's journal (syslog,
// facility user, tagged with the program's name), and row-by-row detail on standard error when
// the user asks for it. The journal lines take only what was done, on which file or server, and
// the system's reason: a patient's name has no parameter to arrive through.
#include <functional>
#include <string>

namespace sys {

// Names the program in the journal ("vantrel", "pellum"); verbose sends LogDetail to standard
// error. Until called, lines go out under the command's own name and detail is dropped.
void OpenLog(const std::string& program, bool verbose = false);

// One line for a run as a whole: what ran ("import"), on what (a folder, "receiver port 104"),
// and how it ended ("12 filed, 1 skipped").
void LogRun(const std::string& what, const std::string& where, const std::string& outcome);

// One line for a failure: what failed ("filing an image"), the file or server it failed on, and
// the system's reason ("No space left on device").
void LogFailure(const std::string& what, const std::string& where, const std::string& reason);

// Row detail: standard error only, and only when opened verbose; never the journal.
void LogDetail(const std::string& line);

// Journal lines as they would be sent (priority as syslog's, text without the tag), for tests;
// while a hook is set nothing reaches the journal. An empty hook restores the journal.
using LogHook = std::function<void(int priority, const std::string& line)>;
void SetLogHook(LogHook hook);

}  // namespace sys

/*
 * Keeps one shared logging state behind a mutex. Send flattens line breaks, then hands the line to
 * the test hook if one is set, or else to syslog, which it opens lazily under the current program
 * name. OpenLog renames the program and sets verbosity, reopening syslog at once. LogDetail goes
 * to standard error only when opened verbose, and it does not flatten line breaks.
 */
#include "platform/sys/Log.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace sys {
namespace {

struct LogState {
  std::mutex mutex;
  // openlog keeps the pointer: the name lives here for good. The command's own name until
  // OpenLog says otherwise.
  std::string program = program_invocation_short_name;
  bool opened = false;
  bool verbose = false;
  LogHook hook;
};

LogState& State() {
  // Built on first use, so the program name is read only when logging first happens.
  static LogState state;
  return state;
}

// Line ends inside a text would forge a second journal line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void Send(int priority, const std::string& line) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::string text = OneLine(line);
  if (state.hook) {
    state.hook(priority, text);
    return;
  }
  // The first journal line opens syslog under whatever name is set then, so lines sent before
  // OpenLog still carry a tag.
  if (!state.opened) {
    ::openlog(state.program.c_str(), LOG_PID, LOG_USER);
    state.opened = true;
  }
  ::syslog(priority, "%s", text.c_str());
}

}  // namespace

void OpenLog(const std::string& program, bool verbose) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // openlog keeps the pointer to program's characters, so it is closed before the string is
  // reassigned and reopened on the new buffer.
  if (state.opened) ::closelog();
  state.program = program;
  state.verbose = verbose;
  ::openlog(state.program.c_str(), LOG_PID, LOG_USER);
  state.opened = true;
}

void LogRun(const std::string& what, const std::string& where, const std::string& outcome) {
  Send(LOG_INFO, what + ": " + where + ": " + outcome);
}

void LogFailure(const std::string& what, const std::string& where, const std::string& reason) {
  Send(LOG_ERR, what + " failed: " + where + ": " + reason);
}

void LogDetail(const std::string& line) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Lines are dropped until OpenLog passes verbose as true, including before OpenLog is ever
  // called.
  if (!state.verbose) return;
  std::fprintf(stderr, "%s: %s\n", state.program.c_str(), line.c_str());
}

void SetLogHook(LogHook hook) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.hook = std::move(hook);
}

}  // namespace sys

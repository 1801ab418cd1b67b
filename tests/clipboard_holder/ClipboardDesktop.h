#pragma once
// Private desktops for the clipboard tests: an Xvfb or a headless sway that the test starts and
// stops itself, and the processes the tests start on them.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace clipboard_test {

bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Started with the given standard streams (-1: the test's own).
pid_t Spawn(const std::vector<std::string>& args, int in = -1, int out = -1, int err = -1);
// Whether the process has ended (and is reaped).
bool Ended(pid_t pid);
// Asks the process to end, and kills it when it does not.
void Stop(pid_t pid);

// What a command prints; a command that hangs is ended (and fails the test) instead of blocking it.
std::string Output(const std::string& command);

// A private desktop of one kind ("x11" or "wayland"), its server stopped at the end; the
// environment names it (and a runtime folder of its own) while it lives.
class Desktop {
 public:
  explicit Desktop(const std::string& kind);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return m_ok; }
  const std::string& kind() const { return m_kind; }
  const testing_support::TempDir& dir() const { return m_dir; }
  int log() const { return m_log; }

  // Ends the programs that copied, then the server.
  void StopAll();
  void StopServer();

  std::string PastePng() const;
  std::string PasteText() const;
  // The types the clipboard offers, one a line.
  std::string Offered() const;
  // Another program copies text and keeps serving it until the session ends.
  void CopyText(const std::string& text);

 private:
  void StartXvfb();
  void StartSway();

  std::string m_kind;
  testing_support::TempDir m_dir;
  std::string m_runtime;
  int m_log = -1;
  pid_t m_server = -1;
  std::vector<pid_t> m_copiers;
  bool m_ok = false;
};

}  // namespace clipboard_test

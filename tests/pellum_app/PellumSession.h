#pragma once
// Runs the program's own start-up inside a test: a CPellumApp is the application object for the
// life of the session, started with the given command line, and the main window is closed and
// the test program's application restored at the end.
#include <string>
#include <vector>

class CMainFrame;
class CPellumApp;
class CPellumDoc;
class CPellumDocManager;
class wxAppConsole;

class PellumSession {
 public:
  explicit PellumSession(const std::vector<std::string>& args = {});
  ~PellumSession();
  PellumSession(const PellumSession&) = delete;
  PellumSession& operator=(const PellumSession&) = delete;

  bool started() const { return m_bStarted; }
  CPellumApp& app() const { return *m_pApp; }
  CMainFrame* frame() const;
  CPellumDoc* doc() const;
  CPellumDocManager* docManager() const;
  std::string title() const;

  // Runs a command as choosing it from the menu does.
  void Command(int id) const;
  // Whether the command is enabled, asked the way the menus and toolbar ask.
  bool IsEnabled(int id) const;

 private:
  wxAppConsole* m_pTestApp;
  CPellumApp* m_pApp = nullptr;
  bool m_bStarted = false;
};

#include "PellumSession.h"

#include <wx/app.h>

#include "GuiTest.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"

namespace {

// GTK runs wx's idle work through a source that calls whichever application object is current;
// each object remembers the source it installed. Letting it run out before the application
// object changes keeps either from removing a source that is gone.
void SettleIdle() {
  for (int i = 0; i < 3; ++i) {
    testing_support::Flush();
    wxYield();
  }
}

}  // namespace

PellumSession::PellumSession(const std::vector<std::string>& args)
    : m_pTestApp(wxApp::GetInstance()) {
  SettleIdle();
  m_pApp = new CPellumApp;
  std::vector<std::string> line = {"pellum"};
  line.insert(line.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : line) argv.push_back(arg.data());
  argv.push_back(nullptr);
  m_pApp->argc = static_cast<int>(line.size());
  m_pApp->argv.Init(m_pApp->argc, argv.data());
  m_bStarted = m_pApp->InitInstance();
  testing_support::Flush();
}

PellumSession::~PellumSession() {
  // What a test left unsaved is dropped: the end of a session is no question to a user.
  if (CPellumDoc* current = doc()) current->Modify(false);
  if (CMainFrame* main = frame()) {
    main->Close(true);
    testing_support::WaitFor([] { return wxTopLevelWindows.empty(); });
  }
  SettleIdle();
  m_pApp->OnExit();
  delete m_pApp;
  wxApp::SetInstance(m_pTestApp);
}

CMainFrame* PellumSession::frame() const { return m_pApp->GetMainFrame(); }

CPellumDocManager* PellumSession::docManager() const { return m_pApp->GetDocManager(); }

CPellumDoc* PellumSession::doc() const {
  return docManager() ? static_cast<CPellumDoc*>(docManager()->GetCurrentDocument()) : nullptr;
}

std::string PellumSession::title() const {
  return frame() ? frame()->GetTitle().utf8_string() : std::string();
}

void PellumSession::Command(int id) const {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(frame());
  frame()->ProcessWindowEvent(event);
  testing_support::Flush();
}

bool PellumSession::IsEnabled(int id) const {
  wxUpdateUIEvent event(id);
  event.SetEventObject(frame());
  frame()->ProcessWindowEvent(event);
  return !event.GetSetEnabled() || event.GetEnabled();
}

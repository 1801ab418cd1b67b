#pragma once
// The capture tool's application: points the profile at the shared settings file, loads the
// cursors, makes the one document template and frame, and carries out the command line.
#include <wx/app.h>
#include <wx/cursor.h>

#include <memory>

class CMainFrame;
class CPellumDocManager;

class CPellumApp : public wxApp {
 public:
  CPellumApp();
  ~CPellumApp() override;

  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;

  // Start-up in its fixed order; false ends the program (the command line could not be carried
  // out, or it asked for printing, which ends the program when done).
  bool InitInstance();

  void OnAppAbout(wxCommandEvent& event);

  // Whether the command line asked for printing and the picture went to the printer.
  bool PrintedOnCommandLine() const { return m_bPrintedOnCommandLine; }

  CPellumDocManager* GetDocManager() const { return m_pDocManager.get(); }
  CMainFrame* GetMainFrame() const;

  wxCursor m_hCurShoot;  // 130: the capture overlay
  wxCursor m_hCurHand;   // 107: the pointer inside the selection
  wxCursor m_hCurGrab;   // 105: the selection being moved

 private:
  std::unique_ptr<CPellumDocManager> m_pDocManager;
  bool m_bPrintedOnCommandLine = false;
  bool m_bEndAtOnce = false;

  wxDECLARE_EVENT_TABLE();
};

wxDECLARE_APP(CPellumApp);

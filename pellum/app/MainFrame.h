#pragma once
// The main window: menu bar, toolbar, status bar with the message pane and the lock indicators,
// and the view's canvas in between.
#include <wx/docview.h>

class wxStatusBar;
class wxToolBar;

class CMainFrame : public wxDocParentFrame {
 public:
  CMainFrame() = default;
  // Creates the window and then its bars; false when any part cannot be made.
  bool Create(wxDocManager* manager);

  // The bars, menu and accelerators; 0 on success, -1 when a bar cannot be created.
  int OnCreate();

  // The status bar texts of the lock indicators as the keyboard's state gives them.
  void UpdateIndicators();

 private:
  void OnViewToolbar(wxCommandEvent& event);
  void OnUpdateViewToolbar(wxUpdateUIEvent& event);
  void OnViewStatusBar(wxCommandEvent& event);
  void OnUpdateViewStatusBar(wxUpdateUIEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnAppExit(wxCommandEvent& event);

  wxStatusBar* m_wndStatusBar = nullptr;
  wxToolBar* m_wndToolBar = nullptr;

  wxDECLARE_EVENT_TABLE();
};

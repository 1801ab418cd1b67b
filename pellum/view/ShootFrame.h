#pragma once
// The capture overlay: while it runs, the whole screen is held invisibly with the target cursor,
// so that one click chooses a window without reaching it. Nothing is drawn: the desktop stays as
// it is and the hold on pointer and keyboard is the overlay.
#include <wx/gdicmn.h>

#include <memory>

#include "pellum/view/X11Screen.h"

class wxWindow;
class wxGUIEventLoop;

class CShootFrame {
 public:
  // parent: the window the overlay runs for (the capture command passes the view).
  explicit CShootFrame(wxWindow* parent);
  wxWindow* GetParent() const { return m_pParent; }
  ~CShootFrame();
  CShootFrame(const CShootFrame&) = delete;
  CShootFrame& operator=(const CShootFrame&) = delete;

  // Runs the overlay in a modal event loop of its own: wxID_OK after a left click (m_ptClick
  // holds the screen point) or Enter (m_ptClick still (0, 0)), wxID_CANCEL after a right click,
  // after another program took the focus, or when the screen could not be held.
  int DoModal();
  // Whether the last DoModal ended at once because the screen could not be held (another program
  // holds the pointer or the keyboard).
  bool ScreenBusy() const { return m_bScreenBusy; }

  wxPoint m_ptClick{0, 0};  // screen point of the left click that ended the overlay
  bool m_bClicked = false;  // a left click was taken

 private:
  class CInputReader;

  bool OnInitDialog();
  void OnInput();
  void OnLButtonDown(const wxPoint& screenPoint);
  void OnRButtonDown();
  void OnKillFocus();
  void OnOK();
  // Escape: only the pointer is let go; the overlay stays until the focus goes.
  void OnCancelCommand();
  void EndDialog(int result);

  wxWindow* m_pParent;
  pellum::CScreenHold m_hold;
  wxGUIEventLoop* m_pLoop = nullptr;
  int m_nResult = 0;  // 0 while running
  bool m_bScreenBusy = false;
};

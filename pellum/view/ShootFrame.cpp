#include "pellum/view/ShootFrame.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/window.h>

#include "pellum/res/Cursors.h"
#include "pellum/res/Resource.h"

// Wakes the overlay when its connection to the X server has something to read.
class CShootFrame::CInputReader : public wxEventLoopSourceHandler {
 public:
  explicit CInputReader(CShootFrame* owner) : m_pOwner(owner) {}
  void OnReadWaiting() override { m_pOwner->OnInput(); }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override { m_pOwner->EndDialog(wxID_CANCEL); }

 private:
  CShootFrame* m_pOwner;
};

CShootFrame::CShootFrame(wxWindow* parent) : m_pParent(parent) {}

CShootFrame::~CShootFrame() = default;

bool CShootFrame::OnInitDialog() {
  // The whole screen, every monitor, with the target cursor.
  return m_hold.Take(pellum::CursorImage(IDC_SHOOT));
}

int CShootFrame::DoModal() {
  m_nResult = 0;
  m_bScreenBusy = false;
  if (!OnInitDialog()) {
    m_bScreenBusy = true;
    return wxID_CANCEL;
  }

  wxGUIEventLoop loop;
  CInputReader reader(this);
  std::unique_ptr<wxEventLoopSource> source(
      wxEventLoopBase::AddSourceForFD(m_hold.Descriptor(), &reader, wxEVENT_SOURCE_INPUT));
  if (!source) {
    m_hold.Close();
    return wxID_CANCEL;
  }
  // Inputs the connection has already read sit in its queue, which the descriptor does not show.
  OnInput();
  if (m_nResult == 0) {
    m_pLoop = &loop;
    loop.Run();
    m_pLoop = nullptr;
  }
  source.reset();
  m_hold.Close();
  return m_nResult ? m_nResult : wxID_CANCEL;
}

void CShootFrame::OnInput() {
  while (m_nResult == 0) {
    const pellum::CScreenHold::Input input = m_hold.Next();
    switch (input.kind) {
      case pellum::CScreenHold::NoInput:
        return;
      case pellum::CScreenHold::LeftDown:
        OnLButtonDown(input.point);
        break;
      case pellum::CScreenHold::RightDown:
        OnRButtonDown();
        break;
      case pellum::CScreenHold::EscapeKey:
        OnCancelCommand();
        break;
      case pellum::CScreenHold::EnterKey:
        OnOK();
        break;
      case pellum::CScreenHold::FocusLost:
        OnKillFocus();
        break;
    }
  }
}

void CShootFrame::OnLButtonDown(const wxPoint& screenPoint) {
  // The hold is on the root window, whose origin is the screen's: the point is already in
  // screen coordinates.
  m_ptClick = screenPoint;
  m_bClicked = true;
  m_hold.ReleasePointer();
  EndDialog(wxID_OK);
}

void CShootFrame::OnRButtonDown() {
  m_hold.ReleasePointer();
  EndDialog(wxID_CANCEL);
}

void CShootFrame::OnKillFocus() {
  m_hold.ReleasePointer();
  if (!m_bClicked) EndDialog(wxID_CANCEL);
}

void CShootFrame::OnOK() { EndDialog(wxID_OK); }

void CShootFrame::OnCancelCommand() { m_hold.ReleasePointer(); }

void CShootFrame::EndDialog(int result) {
  if (m_nResult) return;
  m_nResult = result;
  // Everything is let go at once, so the next click already reaches the window beneath.
  m_hold.Release();
  if (m_pLoop && m_pLoop->IsRunning()) m_pLoop->ScheduleExit(result);
}

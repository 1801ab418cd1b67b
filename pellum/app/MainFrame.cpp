/*
 * Builds the main window from the resource tables. It creates the menu bar, turns some of its
 * entries into plain commands, and adds the toolbar, the status bar and the accelerators. Create
 * makes the frame and then runs OnCreate. OnCreate must set the menu bar before calling
 * MakeMenuBarCommand, because that call finds each menu by its position. The lock indicators are
 * set once during creation and then refreshed on every idle event.
 */
#include "pellum/app/MainFrame.h"

#include <wx/accel.h>
#include <wx/bitmap.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <vector>

#include "pellum/app/MenuBarCommand.h"
#include "pellum/res/FrameResources.h"
#include "pellum/res/Icons.h"
#include "pellum/res/Resource.h"
#include "pellum/res/Strings.h"

namespace {

// Panes of the status bar, in order: the message pane, then the indicators.
constexpr int kIndicators[] = {ID_INDICATOR_KANA, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                               ID_INDICATOR_SCRL};
// One message pane plus four indicators, five panes in all.
constexpr int kPaneCount = 1 + static_cast<int>(std::size(kIndicators));

// Whether an indicator's lock is on. The X keyboard has no kana lock to report.
bool IndicatorOn(int indicator) {
  // ID_INDICATOR_KANA falls to the default and always reads as off.
  switch (indicator) {
    case ID_INDICATOR_CAPS:
      return wxGetKeyState(WXK_CAPITAL);
    case ID_INDICATOR_NUM:
      return wxGetKeyState(WXK_NUMLOCK);
    case ID_INDICATOR_SCRL:
      return wxGetKeyState(WXK_SCROLL);
    default:
      return false;
  }
}

wxMenuBar* BuildMenuBar() {
  auto* bar = new wxMenuBar;
  for (const pellum::MenuSpec& spec : pellum::MainMenu()) {
    auto* menu = new wxMenu;
    for (const pellum::MenuItemSpec& item : spec.items) {
      // An id of 0 in the menu table marks a separator.
      if (item.id == 0) {
        menu->AppendSeparator();
        continue;
      }
      // The command's prompt becomes the item's help text, which the frame shows in status pane 0
      // while the item is highlighted.
      menu->Append(item.id, wxString::FromUTF8(item.text), pellum::CommandPrompt(item.id),
                   item.check ? wxITEM_CHECK : wxITEM_NORMAL);
    }
    bar->Append(menu, wxString::FromUTF8(spec.title));
  }
  return bar;
}

}  // namespace

wxBEGIN_EVENT_TABLE(CMainFrame, wxDocParentFrame)
    EVT_MENU(ID_VIEW_TOOLBAR, CMainFrame::OnViewToolbar)
        EVT_UPDATE_UI(ID_VIEW_TOOLBAR, CMainFrame::OnUpdateViewToolbar)
            EVT_MENU(ID_VIEW_STATUS_BAR, CMainFrame::OnViewStatusBar)
                EVT_UPDATE_UI(ID_VIEW_STATUS_BAR, CMainFrame::OnUpdateViewStatusBar)
                    EVT_IDLE(CMainFrame::OnIdle) EVT_MENU(ID_APP_EXIT, CMainFrame::OnAppExit)
                        wxEND_EVENT_TABLE()

                            bool CMainFrame::Create(wxDocManager* manager) {
  if (!wxDocParentFrame::Create(manager, nullptr, wxID_ANY,
                                pellum::GetDocString(pellum::windowTitle), wxDefaultPosition,
                                wxSize(800, 600))) {
    return false;
  }
  // OnCreate reports success as 0, so Create succeeds only when every bar was made.
  return OnCreate() == 0;
}

int CMainFrame::OnCreate() {
  SetIcon(pellum::ProgramIcon());

  SetMenuBar(BuildMenuBar());
  const std::vector<pellum::MenuSpec>& menus = pellum::MainMenu();
  // pos counts menus in the order BuildMenuBar appended them, which matches their positions in the
  // menu bar.
  for (size_t pos = 0; pos < menus.size(); ++pos) {
    if (menus[pos].commandId != 0) {
      MakeMenuBarCommand(this, pos, menus[pos].commandId,
                         pellum::CommandPrompt(menus[pos].commandId));
    }
  }

  m_wndToolBar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxTB_NODIVIDER, AFX_IDW_TOOLBAR);
  if (!m_wndToolBar) return -1;
  m_wndToolBar->SetMargins(0, 0);
  // The toolbar bitmaps are 16 x 15 pixels, not square.
  m_wndToolBar->SetToolBitmapSize(wxSize(16, 15));
  for (const pellum::ToolSpec& tool : pellum::MainToolbar()) {
    if (tool.id == 0) {
      m_wndToolBar->AddSeparator();
      continue;
    }
    m_wndToolBar->AddTool(tool.id, wxString(), wxBitmap(tool.xpm), wxNullBitmap, wxITEM_NORMAL,
                          pellum::CommandTooltip(tool.id), pellum::CommandPrompt(tool.id));
  }
  if (!m_wndToolBar->Realize()) return -1;

  m_wndStatusBar = CreateStatusBar(kPaneCount, wxSTB_DEFAULT_STYLE, AFX_IDW_STATUS_BAR);
  if (!m_wndStatusBar) return -1;
  // Width -1 makes the message pane stretch over whatever the indicators leave. Each indicator is
  // fixed to its text width plus 16 pixels, so a text 40 pixels wide gives a 56-pixel pane.
  int widths[kPaneCount] = {-1};
  for (int i = 1; i < kPaneCount; ++i) {
    const wxString text = pellum::LoadString(kIndicators[i - 1]);
    widths[i] = m_wndStatusBar->GetTextExtent(text).GetWidth() + 16;
  }
  // The size grip takes a square at the end of the last pane.
  widths[kPaneCount - 1] += m_wndStatusBar->GetSize().GetHeight();
  m_wndStatusBar->SetStatusWidths(kPaneCount, widths);
  // Menu and toolbar help goes to the message pane.
  SetStatusBarPane(0);
  SetStatusText(pellum::LoadString(AFX_IDS_IDLEMESSAGE), 0);
  // Filled at once rather than waiting for the first idle event.
  UpdateIndicators();

  std::vector<wxAcceleratorEntry> entries;
  for (const pellum::AccelSpec& accel : pellum::MainAccelerators()) {
    entries.emplace_back(accel.flags, accel.key, accel.command);
  }
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
  return 0;
}

void CMainFrame::UpdateIndicators() {
  // The status bar is null until OnCreate has made it.
  if (!m_wndStatusBar) return;
  for (int i = 1; i < kPaneCount; ++i) {
    const int indicator = kIndicators[i - 1];
    const wxString text = IndicatorOn(indicator) ? pellum::LoadString(indicator) : wxString();
    // Setting only changed texts keeps idle events from redrawing the panes each time.
    if (m_wndStatusBar->GetStatusText(i) != text) m_wndStatusBar->SetStatusText(text, i);
  }
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
  UpdateIndicators();
  // Skip lets other idle handlers, such as update-UI processing, still run.
  event.Skip();
}

void CMainFrame::OnViewToolbar(wxCommandEvent& /*event*/) {
  m_wndToolBar->Show(!m_wndToolBar->IsShown());
  // The size event lays the frame out again, so the canvas takes or gives up the bar's space.
  SendSizeEvent();
}

void CMainFrame::OnUpdateViewToolbar(wxUpdateUIEvent& event) {
  event.Check(m_wndToolBar->IsShown());
}

void CMainFrame::OnViewStatusBar(wxCommandEvent& /*event*/) {
  m_wndStatusBar->Show(!m_wndStatusBar->IsShown());
  SendSizeEvent();
}

void CMainFrame::OnUpdateViewStatusBar(wxUpdateUIEvent& event) {
  event.Check(m_wndStatusBar->IsShown());
}

// Close() without force sends a close event that handlers may still veto.
void CMainFrame::OnAppExit(wxCommandEvent& /*event*/) { Close(); }

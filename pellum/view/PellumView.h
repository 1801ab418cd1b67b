#pragma once
// The view of the one picture: a scrolled canvas filling the main frame that shows the picture at
// m_dScale in the top-left of a grey area, with the selection drawn over it as an inverting
// frame. The left mouse button shapes the selection; commands copy, paste, clear and trim; the
// picture prints on one page.
#include <wx/cursor.h>
#include <wx/docview.h>

#include "pellum/view/SelectionGeometry.h"

class CPictureDocument;
class wxMouseCaptureLostEvent;
class wxScrolledWindow;
class wxUpdateUIEvent;

class CPellumView : public wxView {
 public:
  CPellumView();

  bool OnCreate(wxDocument* doc, long flags) override;
  bool OnClose(bool deleteWindow) override;
  // One drawing for screen, print and print preview.
  void OnDraw(wxDC* dc) override;
  // Draws dc as a printed page: the picture alone at the print scale.
  void OnPrint(wxDC* dc, wxObject* info) override;
  void OnUpdate(wxView* sender, wxObject* hint) override;
  // Shows "<document title> - ImageFiles" in the frame's title.
  void OnChangeFilename() override;
  // One page: the picture alone.
  wxPrintout* OnCreatePrintout() override;

  // Runs at start-up and after every new document and successful open.
  virtual void OnInitialUpdate();

  // Mouse handlers, with the key flags and the client point; the canvas calls them and then lets
  // the window's default processing run.
  void OnLButtonDown(int flags, const wxPoint& point);
  void OnMouseMove(int flags, const wxPoint& point);
  void OnLButtonUp(int flags, const wxPoint& point);
  void OnLButtonDblClk(int flags, const wxPoint& point);
  void OnCaptureLost();

  void OnEditCopy(wxCommandEvent& event);
  void OnEditPaste(wxCommandEvent& event);
  void OnEditClear(wxCommandEvent& event);
  void OnTrimming(wxCommandEvent& event);
  // Hides the program, takes one click through the capture overlay and captures the window there;
  // the main window comes back in any case.
  void OnScreenCapture(wxCommandEvent& event);
  // Copy and trimming.
  void OnUpdateEditCopy(wxUpdateUIEvent& event);
  void OnUpdateEditPaste(wxUpdateUIEvent& event);

  // Enters a mouse mode: capture for the drags, the mode's cursor, capture released for 0.
  void SetMouseMode(int code);
  // After the picture changed: scroll sizes and selection fitted to it, everything repainted.
  void RefreshImage();
  // Captures the window at pt (screen coordinates) into the document's picture once its top-level
  // window is raised, and refreshes; nothing happens when there is no window there.
  void CaptureWindowAt(const wxPoint& pt);

  CPictureDocument* GetDocument() const;
  wxScrolledWindow* GetCanvas() const { return m_pCanvas; }
  // The scroll sizes last set, in view pixels.
  wxSize GetTotalSize() const { return m_sizeTotal; }
  // The scroll position in view pixels.
  wxPoint GetScrollPosition() const;
  // The cursor a mode sets on entering; invalid for the modes that keep the cursor.
  static wxCursor CursorForMode(int code);
  // The program's own hands, inside the selection and while moving it; the system's hand until
  // the program hands them in.
  static void SetHandCursors(const wxCursor& hand, const wxCursor& grab);

  int m_nMouseMode = pellum::kModeAway;
  pellum::SelectRect m_rcSelect{0, 0, 0, 0};
  pellum::PicturePoint m_ptDrag{0, 0};
  double m_dScale = 1.0;

 private:
  void SetScrollSizes(int width, int height);
  pellum::PicturePoint ToPicture(const wxPoint& client, const wxPoint& scroll) const;
  // The frame of m_rcSelect on the client area, not prepared for scrolling: the offset is the
  // scroll position. Drawing it again erases it.
  void DrawFrame(const wxPoint& scroll);

  wxScrolledWindow* m_pCanvas = nullptr;
  wxSize m_sizeTotal{0, 0};
  bool m_bPrinting = false;

  wxDECLARE_DYNAMIC_CLASS(CPellumView);
  wxDECLARE_EVENT_TABLE();
};

#pragma once
// The view of the one picture: a scrolled canvas filling the main frame that shows the picture
// at scale 1.
#include <wx/docview.h>

class CPellumDoc;
class wxScrolledWindow;

class CPellumView : public wxView {
 public:
  bool OnCreate(wxDocument* doc, long flags) override;
  bool OnClose(bool deleteWindow) override;
  void OnDraw(wxDC* dc) override;
  void OnUpdate(wxView* sender, wxObject* hint) override;
  // Shows "<document title> - ImageFiles" in the frame's title.
  void OnChangeFilename() override;

  // Runs at start-up and after every new document and successful open: fits the scroll area to
  // the picture.
  virtual void OnInitialUpdate();

  CPellumDoc* GetDocument() const;
  wxScrolledWindow* GetCanvas() const { return m_pCanvas; }

 private:
  wxScrolledWindow* m_pCanvas = nullptr;

  wxDECLARE_DYNAMIC_CLASS(CPellumView);
};

#pragma once
// The window the import run shows while it works: "取込み中 n / N", a bar, and "中止", which
// asks the run to stop after the row at hand. The run reads StopRequested between rows.
#include <wx/dialog.h>

class wxGauge;
class wxStaticText;
class wxButton;

class CImportProgress : public wxDialog {
 public:
  CImportProgress(wxWindow* parent, int total);

  // Shows n rows done of the total.
  void SetDone(int done);
  bool StopRequested() const { return m_bStop; }
  // As "中止" does.
  void RequestStop();

  wxString Text() const;

 private:
  void OnStop(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);

  int m_nTotal;
  bool m_bStop = false;
  wxStaticText* m_text = nullptr;
  wxGauge* m_gauge = nullptr;
  wxButton* m_stop = nullptr;
};

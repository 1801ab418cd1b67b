/*
 * Shows an import run's progress as a label, a bar and a stop button, and keeps a stop flag that
 * the run polls through StopRequested. SetDone rewrites label and bar from a row count.
 * RequestStop, reached from the button or from closing the window, sets the flag, disables the
 * button and switches the wording, which later SetDone calls keep.
 */
#include "vantrel/import/ImportProgress.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {
constexpr const char* kImporting = "取込み中";
constexpr const char* kStop = "中止";
// Said from "中止" on, until the rows under way are done.
constexpr const char* kStopping = "中止しています…";
}  // namespace

CImportProgress::CImportProgress(wxWindow* parent, int total)
    : wxDialog(parent, wxID_ANY, "Vantrel", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX),
      m_nTotal(total) {
  SetFont(parent->GetFont());
  auto* column = new wxBoxSizer(wxVERTICAL);
  m_text = new wxStaticText(this, wxID_ANY, wxString());
  // The range is at least 1, so a run of zero rows still gives the gauge a valid range.
  m_gauge = new wxGauge(this, wxID_ANY, std::max(total, 1), wxDefaultPosition,
                        wxSize(FromDIP(280), -1), wxGA_HORIZONTAL | wxGA_SMOOTH);
  // As the wxID_CANCEL button, it is also pressed by Escape.
  m_stop = new wxButton(this, wxID_CANCEL, wxString::FromUTF8(kStop));
  column->Add(m_text, 0, wxALL, FromDIP(10));
  column->Add(m_gauge, 0, wxLEFT | wxRIGHT | wxEXPAND, FromDIP(10));
  column->Add(m_stop, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, FromDIP(10));
  SetSizerAndFit(column);
  Bind(wxEVT_BUTTON, &CImportProgress::OnStop, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &CImportProgress::OnClose, this);
  SetDone(0);
  CentreOnParent();
}

void CImportProgress::SetDone(int done) {
  m_text->SetLabel(wxString::Format(
      "%s %d / %d", wxString::FromUTF8(m_bStop ? kStopping : kImporting), done, m_nTotal));
  // Clamped to the range: with total 0 the range is 1, and a count past it fills the bar without
  // overrunning it.
  m_gauge->SetValue(std::min(done, m_gauge->GetRange()));
}

wxString CImportProgress::Text() const { return m_text->GetLabel(); }

void CImportProgress::RequestStop() {
  m_bStop = true;
  m_stop->Disable();
  // Keeps the counts after the first space: "取込み中 3 / 10" becomes the stopping wording followed by
  // " 3 / 10".
  m_text->SetLabel(wxString::FromUTF8(kStopping) + m_text->GetLabel().AfterFirst(' ').Prepend(" "));
}

void CImportProgress::OnStop(wxCommandEvent&) { RequestStop(); }

void CImportProgress::OnClose(wxCloseEvent& event) {
  // The window goes with the run; closing it stops the run.
  RequestStop();
  // The veto keeps the window up; it goes when the run that owns it ends.
  if (event.CanVeto()) event.Veto();
}

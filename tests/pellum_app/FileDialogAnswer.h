#pragma once
// Answers the program's file dialogs the way a user does: once the native dialog is up, it puts
// the path in and accepts, or cancels when no path is given. It keeps what each dialog offered.
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <string>
#include <vector>

class wxFileDialog;

class FileDialogAnswer : public wxModalDialogHook, private wxTimer {
 public:
  struct Offer {
    long style;
    wxString title, directory, filename, wildcard;
  };

  explicit FileDialogAnswer(std::string answerPath);  // empty: cancel
  ~FileDialogAnswer() override;

  const std::vector<Offer>& Offers() const { return m_offers; }
  // Every dialog seen has been answered.
  bool Done() const { return !IsRunning(); }

 protected:
  int Enter(wxDialog* dialog) override;
  void Exit(wxDialog*) override {}

 private:
  void Notify() override;

  std::string m_strAnswer;
  wxFileDialog* m_pDialog = nullptr;
  int m_nTicks = 0;
  std::vector<Offer> m_offers;
};

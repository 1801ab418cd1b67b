#pragma once
// pellum started as a bench: the measurement runs once the window is up, the picture it leaves is
// dropped (nobody is there to answer the unsaved-picture question), and the window closes, so
// every bench ends by itself with the measurement's status.
#include <wx/docview.h>

#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDocManager.h"

class UnattendedApp : public CPellumApp {
 public:
  bool OnInit() override {
    if (!InitInstance()) return false;
    CallAfter([this] {
      m_nResult = RunBench();
      if (wxDocument* doc = GetDocManager()->GetCurrentDocument()) doc->Modify(false);
      if (wxWindow* top = GetTopWindow()) top->Close(true);
    });
    return true;
  }
  int OnRun() override {
    CPellumApp::OnRun();
    return m_nResult;
  }

 protected:
  // The measurement; its result is the program's exit status.
  virtual int RunBench() = 0;

 private:
  int m_nResult = 1;
};

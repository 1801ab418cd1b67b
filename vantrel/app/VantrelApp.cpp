#include "vantrel/app/VantrelApp.h"

#include "platform/sys/IniFile.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"
#include "vantrel/app/DicomSetup.h"
#include "vantrel/import/VantrelDlg.h"

bool CVantrelApp::OnInit() {
  SetAppName("vantrel");
  SetAppDisplayName("Vantrel");
  sys::UseJapaneseFrameworkTexts();  // the framework's own buttons and boxes in Japanese
  return true;                       // the command line takes nothing; the work happens in OnRun
}

int CVantrelApp::OnRun() {
  InitInstance();
  return 0;
}

bool CVantrelApp::InitInstance() {
  // The DICOM library's one-time set-up (codecs, logging) stands where COM and OLE start.
  vantrel::InitDicomLibrary();
  sys::SetProfileName(CTools::GetIniFileName(0));
  {
    CVantrelDlg dlg;
    SetTopWindow(&dlg);
    dlg.ShowModal();
    SetTopWindow(nullptr);
  }
  return false;
}

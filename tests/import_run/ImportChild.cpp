// A separate import process for the reliability tests: scans one folder, selects every row and
// imports it into the database and image store that $MORVATH_INI names, answering every message
// box with OK and printing its text. The tests kill it at chosen points or run two at once.
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/sys/MessageBox.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/VantrelDlg.h"

class ChildApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(ChildApp);

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER IMG_DEL\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int imgDel = std::atoi(argv[2]);
  wxApp::SetInstance(new ChildApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  dicom::InitLibrary();
  sys::SetMessageBoxResponder([](const std::string& text, unsigned int) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    return sys::IDOK;
  });
  {
    CVantrelDlg dlg;
    dlg.InitDialog();
    dlg.m_imgGet = 1;
    dlg.m_imgDel = static_cast<std::uint8_t>(imgDel);
    dlg.ScanFolder(folder);
    for (int row = 0; row < dlg.m_list->GetItemCount(); ++row) {
      dlg.m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    dlg.OnBnClickedImport();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

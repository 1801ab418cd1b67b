// A separate import process for the reliability tests: scans one folder, selects every row and
// imports it into the database and image store that $MORVATH_INI names, answering every message
// box with OK and printing its text. The tests kill it at chosen points or run two at once.
//
//   import_run_child FOLDER IMG_DEL [MT_FLG START_FILE [timed]]
//
// With START_FILE, the child prints "scanned" once its list is ready and starts the import only
// when that file exists, so that two children import the same patients at the same moment. With
// "timed" it then prints "ended N": the steady clock's nanoseconds when the import was over, which
// every process of the machine reads alike, so that a benchmark leaves the process's exit out.
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sys/IniFile.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"
#include "platform/tool/XListCtrl.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/import/VantrelDlg.h"

class ChildApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(ChildApp);

int main(int argc, char** argv) {
  const bool timed = argc == 6 && std::string(argv[5]) == "timed";
  if (argc != 3 && argc != 5 && !timed) {
    std::fprintf(stderr, "usage: %s FOLDER IMG_DEL [MT_FLG START_FILE [timed]]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int imgDel = std::atoi(argv[2]);
  const int mtFlg = argc >= 5 ? std::atoi(argv[3]) : 1;
  const std::string startFile = argc >= 5 ? argv[4] : "";
  wxApp::SetInstance(new ChildApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  dicom::InitLibrary();
  // The settings file the program reads ("SUBDIR" among them), as the program finds it.
  sys::SetProfileName(CTools::GetIniFileName(0));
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
    dlg.m_mtFlg = static_cast<std::uint16_t>(mtFlg);
    dlg.ScanFolder(folder);
    for (int row = 0; row < dlg.m_list->GetItemCount(); ++row) {
      dlg.m_list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    }
    if (!startFile.empty()) {
      std::printf("scanned\n");
      std::fflush(stdout);
      std::error_code ec;
      while (!std::filesystem::exists(startFile, ec)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    dlg.OnBnClickedImport();
    if (timed) {
      const auto ended = std::chrono::steady_clock::now().time_since_epoch();
      std::printf("ended %lld\n",
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(ended).count()));
      std::fflush(stdout);
    }
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}

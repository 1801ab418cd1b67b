// A separate import process for the reliability tests and the import benchmark: lists one folder
// and imports every row into the database and image store that $MORVATH_INI names, through the
// engine, printing the end-of-run message. The tests kill it at chosen points or run two at once.
//
//   import_run_child FOLDER IMG_DEL [MT_FLG START_FILE [timed]]
//
// With START_FILE, the child prints "scanned" once its rows are read and starts the import only
// when that file exists, so that two children import the same patients at the same moment. With
// "timed" it then prints "ended N": the steady clock's nanoseconds when the import was over, which
// every process of the machine reads alike, so that a benchmark leaves the process's exit out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/IniFile.h"
#include "platform/tool/Tools.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportSettings.h"
#include "vantrel/engine/ListedRow.h"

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
  dicom::InitLibrary();
  // The settings file the program reads ("SUBDIR" among them), as the program finds it.
  sys::SetProfileName(CTools::GetIniFileName(0));
  vantrel::ImportSettings settings = vantrel::ReadImportSettings();
  settings.takeImages = true;
  settings.deleteSources = imgDel != 0;
  settings.matchMask = static_cast<std::uint16_t>(mtFlg);

  const vantrel::FolderRows listed = vantrel::ReadFolderRows(folder, settings.subfolders);
  std::vector<vantrel::ImportRow> rows;
  for (const vantrel::ListedRow& row : listed.rows) rows.push_back(vantrel::MakeImportRow(row));
  if (!startFile.empty()) {
    std::printf("scanned\n");
    std::fflush(stdout);
    std::error_code ec;
    while (!std::filesystem::exists(startFile, ec)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  vantrel::ImportEngine engine(settings);
  const vantrel::ImportResult result = engine.Run(rows);
  if (timed) {
    const auto ended = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("ended %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(ended).count()));
  }
  if (result.failedToStart) std::printf("%s\n", result.startError.c_str());
  if (result.registrationFailed) std::printf("Failed to register patient information.\n");
  const std::string summary = vantrel::ImportSummaryText(result);
  if (!summary.empty()) std::printf("%s\n", summary.c_str());
  std::fflush(stdout);
  return 0;
}

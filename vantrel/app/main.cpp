/*
 * The program's entry point. Help and version are answered before the toolkit starts, and the
 * remaining arguments go through ParseCommandLine. Import and receive modes open the log, set up
 * DICOM and the profile, and return their own exit status without wx starting. Only the dialog
 * mode reaches wxEntry and CVantrelApp.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys/IniFile.h"
#include "platform/sys/Log.h"
#include "platform/sys/ProgramInfo.h"
#include "platform/tool/Tools.h"
#include "vantrel/app/CommandLine.h"
#include "vantrel/app/DicomSetup.h"
#include "vantrel/app/ImportCommand.h"
#include "vantrel/app/VantrelApp.h"
#include "vantrel/receiver/ReceiveCommand.h"

// With no generated main, the main below decides whether the toolkit starts at all.
wxIMPLEMENT_APP_NO_MAIN(CVantrelApp);

namespace {

// The two entries marked true, --import and --match, are the options that take a value in
// ParseCommandLine.
const sys::ProgramInfo kProgramInfo(
    "vantrel",
    "使い方: vantrel [--import フォルダ [--subdir] [--match N] [--delete-sources] [--verbose]]\n"
    "        vantrel --receive [--verbose]\n"
    "引数なしでは、フォルダの DICOM ファイルを患者・画像データベースに取り込むダイアログを\n"
    "開きます。設定ファイルは ~/.config/morvath/morvath.ini です\n"
    "(環境変数 MORVATH_INI で別のファイルを指定できます)。\n"
    "\n"
    "  vantrel --import フォルダ\n"
    "                     画面なしでフォルダを取り込み、ダイアログと同じまとめと、\n"
    "                     取り込まなかったファイルごとの理由を表示します。\n"
    "                     終了コード: 0 すべて取り込み済み、1 残ったファイルあり、\n"
    "                     2 取り込めなかった(データベース・保存先・フォルダ)\n"
    "    --subdir         サブフォルダ(CD の DICOMDIR)も読み込みます\n"
    "    --match N        患者照合の条件 (設定の MT_FLG の代わり)\n"
    "    --delete-sources 取り込んだ元のファイルを削除します (IMG_DEL=1 と同じ)\n"
    "    --verbose        ファイルごとの結果を標準エラーに出します\n"
    "  vantrel --receive  装置から DICOM (C-STORE) で送られた画像を受け取り、取り込みと同じく\n"
    "                     登録します。設定の [RECEIVER] (AE_TITLE、PORT、ALLOWED、HOLD_FOLDER)\n"
    "                     で動き、SIGTERM で受信中の接続を終えてから止まります。\n"
    "                     終了コード: 0 停止、2 始められなかった (設定・保留フォルダ・ポート)\n"
    "    --verbose        ログの行を標準エラーにも出します\n"
    "  vantrel --help     この説明を表示して終了します\n"
    "  vantrel --version  バージョンを表示して終了します\n",
    {{"--import", true},
     {"--receive"},
     {"--subdir"},
     {"--match", true},
     {"--delete-sources"},
     {"--verbose"}});

}  // namespace

int main(int argc, char** argv) {
  // Answered before the toolkit starts: no window, and no display needed.
  if (const std::optional<int> status = sys::AnswerCommandLine(argc, argv, kProgramInfo)) {
    return *status;
  }
  std::string why;
  const std::optional<vantrel::CommandLine> line =
      vantrel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), why);
  if (!line) {
    // The reason is followed by the whole usage text, and the status is kExitUsage.
    std::fprintf(stderr, "vantrel: %s\n%s", why.c_str(), kProgramInfo.usage.c_str());
    return sys::kExitUsage;
  }
  // The log is opened before any mode runs, with --verbose passed through.
  sys::OpenLog("vantrel", line->verbose);
  if (line->mode == vantrel::CommandLine::Mode::kImport) {
    // DICOM set-up comes before the profile name here, the same order as in
    // CVantrelApp::InitInstance.
    vantrel::InitDicomLibrary();
    sys::SetProfileName(CTools::GetIniFileName(0));
    return vantrel::RunImportCommand(*line, stdout, stderr);
  }
  if (line->mode == vantrel::CommandLine::Mode::kReceive) {
    vantrel::InitDicomLibrary();
    sys::SetProfileName(CTools::GetIniFileName(0));
    return vantrel::RunReceiveCommand(line->verbose);
  }
  // wx's debug support is turned off before wxEntry starts the dialog application.
  wxDISABLE_DEBUG_SUPPORT();
  return wxEntry(argc, argv);
}

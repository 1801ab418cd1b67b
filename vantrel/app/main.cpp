#include <cstdlib>

#include "platform/sys/ProgramInfo.h"
#include "vantrel/app/VantrelApp.h"

wxIMPLEMENT_APP_NO_MAIN(CVantrelApp);

namespace {

const sys::ProgramInfo kProgramInfo = {
    "vantrel",
    "使い方: vantrel\n"
    "フォルダの DICOM ファイルを患者・画像データベースに取り込むダイアログを開きます。\n"
    "引数はとりません。設定ファイルは ~/.config/morvath/morvath.ini です\n"
    "(環境変数 MORVATH_INI で別のファイルを指定できます)。\n"
    "\n"
    "  vantrel --help     この説明を表示して終了します\n"
    "  vantrel --version  バージョンを表示して終了します\n"};

}  // namespace

int main(int argc, char** argv) {
  // Answered before the toolkit starts: no window, and no display needed.
  if (sys::AnswerInfoOption(argc, argv, kProgramInfo)) return EXIT_SUCCESS;
  wxDISABLE_DEBUG_SUPPORT();
  return wxEntry(argc, argv);
}

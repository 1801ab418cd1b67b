#include <cstdlib>
#include <cstring>
#include <optional>

#include "pellum/app/CommandLine.h"
#include "pellum/app/PellumApp.h"
#include "platform/marrowet/ClipboardKeeper.h"
#include "platform/sys/ProgramInfo.h"

wxIMPLEMENT_APP_NO_MAIN(CPellumApp);

namespace {

const sys::ProgramInfo kProgramInfo = CPellumCommandLine::Info(
    "使い方: pellum [ファイル]\n"
    "       pellum /p ファイル\n"
    "       pellum /pt ファイル プリンタ\n"
    "画面の取り込み、トリミング、印刷、患者・画像データベースへの登録を行う画像ツールです。\n"
    "\n"
    "  ファイル                 BMP、TIFF、JPEG、TGA、PNG の画像を開きます\n"
    "  /p ファイル              画像を既定のプリンタで印刷して終了します\n"
    "  /pt ファイル プリンタ    画像を指定の CUPS プリンタ (プリンタ/インスタンス) で\n"
    "                           印刷して終了します\n"
    "  --help                   この説明を表示して終了します\n"
    "  --version                バージョンを表示して終了します\n"
    "\n"
    "/p、/pt は -p、-pt とも書けます。印刷できなかったときの終了コードは 255 です。\n");

}  // namespace

int main(int argc, char** argv) {
  // The program started again by itself at its end, to keep a copied picture on the clipboard.
  if (argc == 3 && std::strcmp(argv[1], marrowet::kKeepClipboardOption) == 0) {
    return marrowet::RunClipboardHolder(argv[2]);
  }
  // Answered before the toolkit starts: no window, and no display needed.
  if (const std::optional<int> status = sys::AnswerCommandLine(argc, argv, kProgramInfo))
    return *status;
  marrowet::SetClipboardHolder(marrowet::ThisProgram());
  wxDISABLE_DEBUG_SUPPORT();
  return wxEntry(argc, argv);
}

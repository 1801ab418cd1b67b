/*
 * Texts are UTF-8 literals keyed by resource id and converted to wxString on lookup. CommandPrompt
 * and CommandTooltip split a command's text at its first newline: the prompt comes before it and
 * the tooltip after it. GetDocString cuts the document string into the fields that DocStringIndex
 * numbers.
 */
#include "pellum/res/Strings.h"

#include <wx/tokenzr.h>

#include <map>

#include "pellum/res/Resource.h"

namespace pellum {
namespace {

// Built on the first call and kept for the program's life, so every lookup shares one table.
const std::map<int, const char*>& StringTable() {
  static const std::map<int, const char*> table = {
      {IDS_IMAGE_STORE_UNSET, "画像格納場所が設定されていません。"},
      {IDS_IMAGE_STORE_NOT_READY, "画像格納場所[%1]の準備ができていません。"},
      // The "\n" in this text is a backslash and an n, as the table has always held it.
      {IDS_IMAGE_STORE_CHECK_DISK,
       "画像格納場所のディスクに書き込めませんでした。\\n"
       "ディスクの空き容量が不足していないか、書き込み禁止になっていないか確認してください。"},
      {ID_SCREEN_CAPTURE, "画面取り込み\n画面取り込み"},
      {ID_ADD_IMAGE_TO_DB, "表示中の画像をMorvathまたはOstrinﾃﾞｰﾀﾍﾞｰｽに追加登録"},
      {AFX_IDS_APP_TITLE, "Pellum"},
      {AFX_IDS_IDLEMESSAGE, "ﾚﾃﾞｨ"},
      {ID_FILE_NEW, "新規にﾌｧｲﾙを作成\n新規ﾌｧｲﾙ"},
      {ID_FILE_OPEN, "既存のﾌｧｲﾙを開く\n開く"},
      {ID_FILE_SAVE, "作業中のﾌｧｲﾙを上書きして保存\n保存"},
      {ID_FILE_SAVE_AS, "作業中のﾌｧｲﾙを新しい名前で保存\n名前をつけて保存"},
      {ID_FILE_PRINT_SETUP, "ﾌﾟﾘﾝﾀ/印刷ｵﾌﾟｼｮﾝの変更\n印刷設定"},
      {ID_FILE_PRINT, "作業中のﾌｧｲﾙを印刷\n印刷"},
      {ID_FILE_PRINT_PREVIEW, "印刷ｲﾒｰｼﾞを表示\n印刷ﾌﾟﾚﾋﾞｭｰ"},
      {ID_EDIT_CLEAR, "選択をｸﾘｱ\n選択をｸﾘｱ"},
      {ID_EDIT_COPY, "選択範囲をｺﾋﾟｰしてｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存\nｺﾋﾟｰ"},
      {ID_EDIT_PASTE, "ｸﾘｯﾌﾟﾎﾞｰﾄﾞの内容を貼り付け\n貼り付け"},
      {ID_APP_ABOUT, "ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝそして著作権を表示\nﾊﾞｰｼﾞｮﾝ情報"},
      {ID_APP_EXIT, "Pellumの終了\n終了"},
      {ID_VIEW_TOOLBAR, "ﾂｰﾙ ﾊﾞｰの 表示/非表示\nﾂｰﾙ ﾊﾞｰの表示切り替え"},
      {ID_VIEW_STATUS_BAR, "ｽﾃｰﾀｽ ﾊﾞｰの 表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰの表示切り替え"},
      {ID_INDICATOR_CAPS, "CAP"},
      {ID_INDICATOR_NUM, "NUM"},
      {ID_INDICATOR_SCRL, "SCRL"},
      {ID_INDICATOR_KANA, "ｶﾅ"},
      {AFX_IDS_PREVIEW_CLOSE, "印刷ﾌﾟﾚﾋﾞｭｰ ﾓｰﾄﾞの終わり\nﾌﾟﾚﾋﾞｭｰのｷｬﾝｾﾙ"},
  };
  return table;
}

const char kDocString[] =
    "ImageFiles\n\nTransI\nImage Files\n.BMP;*.TIF;*.JPG;*.TGA\nImageFile.Doc\nImageFile";

}  // namespace

wxString LoadString(int id) {
  const auto& table = StringTable();
  const auto it = table.find(id);
  // An id missing from the table yields an empty string, not an error.
  return it == table.end() ? wxString() : wxString::FromUTF8(it->second);
}

// BeforeFirst gives the whole text when it has no newline. ID_INDICATOR_CAPS yields "CAP" as its
// prompt. IDS_IMAGE_STORE_CHECK_DISK yields all of its text, since its newline is only a backslash
// and an n.
wxString CommandPrompt(int id) { return LoadString(id).BeforeFirst('\n'); }

wxString CommandTooltip(int id) {
  const wxString text = LoadString(id);
  return text.Find('\n') == wxNOT_FOUND ? wxString() : text.AfterFirst('\n');
}

wxString GetDocString(DocStringIndex index) {
  // wxTOKEN_RET_EMPTY_ALL keeps the empty second field, so the seven fields line up with
  // DocStringIndex; without it "TransI" would land at docName's index. The string is split afresh
  // on each call.
  const wxArrayString fields =
      wxStringTokenize(wxString::FromUTF8(kDocString), "\n", wxTOKEN_RET_EMPTY_ALL);
  // An index past the last field gives an empty string.
  return static_cast<size_t>(index) < fields.size() ? fields[index] : wxString();
}

}  // namespace pellum

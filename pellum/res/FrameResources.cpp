/*
 * Holds the main frame's menu bar, toolbar and keyboard shortcuts as tables. Each table is built
 * once, on the first call, in a function-local static and returned by reference, so every caller
 * sees the same vector for the whole run. In the item lists, an entry with id 0 and null text or
 * picture marks a separator.
 */
#include "pellum/res/FrameResources.h"

#include <wx/accel.h>

#include "pellum/res/Icons.h"
#include "pellum/res/Resource.h"

namespace pellum {

// The "取り込み" menu has a command id and no items, the empty-menu form that MakeMenuBarCommand works
// on. The last flag of an item is set only for the toolbar and status-bar entries. The shortcut
// text after a tab repeats keys that MainAccelerators also binds.
const std::vector<MenuSpec>& MainMenu() {
  static const std::vector<MenuSpec> menu = {
      {"ﾌｧｲﾙ(&F)",
       0,
       {
           {ID_FILE_NEW, "新規作成(&N)\tCtrl+N", false},
           {ID_FILE_OPEN, "開く(&O)...\tCtrl+O", false},
           {ID_FILE_SAVE, "上書き保存(&S)\tCtrl+S", false},
           {ID_FILE_SAVE_AS, "名前を付けて保存(&A)...", false},
           {0, nullptr, false},
           {ID_ADD_IMAGE_TO_DB, "画像をDBに追加", false},
           {0, nullptr, false},
           {ID_FILE_PRINT, "印刷(&P)...\tCtrl+P", false},
           {ID_FILE_PRINT_PREVIEW, "印刷ﾌﾟﾚﾋﾞｭｰ(&V)", false},
           {ID_FILE_PRINT_SETUP, "ﾌﾟﾘﾝﾀの設定(&R)...", false},
           {0, nullptr, false},
           {ID_APP_EXIT, "Pellumの終了(&X)", false},
       }},
      {"編集(&E)",
       0,
       {
           {ID_EDIT_COPY, "ｺﾋﾟｰ(&C)\tCtrl+C", false},
           {ID_EDIT_PASTE, "貼り付け(&P)\tCtrl+V", false},
           {ID_EDIT_CLEAR, "選択範囲ｸﾘｱ", false},
           {0, nullptr, false},
           {ID_TRIMMING, "トリミング", false},
       }},
      {"取り込み", ID_SCREEN_CAPTURE, {}},
      {"表示(&V)",
       0,
       {
           {ID_VIEW_TOOLBAR, "ﾂｰﾙ ﾊﾞｰ(&T)", true},
           {ID_VIEW_STATUS_BAR, "ｽﾃｰﾀｽ ﾊﾞｰ(&S)", true},
       }},
      {"ﾍﾙﾌﾟ(&H)",
       0,
       {
           {ID_APP_ABOUT, "Pellum のﾊﾞｰｼﾞｮﾝ情報(&A)...", false},
       }},
  };
  return menu;
}

const std::vector<ToolSpec>& MainToolbar() {
  // Tools appear in this order from left to right, with separators where an entry is {0, nullptr}.
  static const std::vector<ToolSpec> tools = {
      {ID_FILE_NEW, kNewXpm},           {ID_FILE_OPEN, kOpenXpm},
      {ID_FILE_SAVE, kSaveXpm},         {0, nullptr},
      {ID_SCREEN_CAPTURE, kCaptureXpm}, {0, nullptr},
      {ID_EDIT_COPY, kCopyXpm},         {ID_EDIT_PASTE, kPasteXpm},
      {ID_EDIT_CLEAR, kClearXpm},       {0, nullptr},
      {ID_FILE_PRINT, kPrintXpm},       {0, nullptr},
      {ID_APP_ABOUT, kAboutXpm},
  };
  return tools;
}

const std::vector<AccelSpec>& MainAccelerators() {
  // Undo, cut and the pane keys have no handler and there are no panes: they do nothing.
  static const std::vector<AccelSpec> accelerators = {
      {wxACCEL_CTRL, 'N', ID_FILE_NEW},       {wxACCEL_CTRL, 'O', ID_FILE_OPEN},
      {wxACCEL_CTRL, 'S', ID_FILE_SAVE},      {wxACCEL_CTRL, 'P', ID_FILE_PRINT},
      {wxACCEL_CTRL, 'C', ID_EDIT_COPY},      {wxACCEL_CTRL, WXK_INSERT, ID_EDIT_COPY},
      {wxACCEL_CTRL, 'V', ID_EDIT_PASTE},     {wxACCEL_SHIFT, WXK_INSERT, ID_EDIT_PASTE},
      {wxACCEL_CTRL, 'Z', ID_EDIT_UNDO},      {wxACCEL_ALT, WXK_BACK, ID_EDIT_UNDO},
      {wxACCEL_CTRL, 'X', ID_EDIT_CUT},       {wxACCEL_SHIFT, WXK_DELETE, ID_EDIT_CUT},
      {wxACCEL_NORMAL, WXK_F6, ID_NEXT_PANE}, {wxACCEL_SHIFT, WXK_F6, ID_PREV_PANE},
  };
  // The static is built on the first call, and the same vector is returned on every call after
  // that.
  return accelerators;
}

}  // namespace pellum

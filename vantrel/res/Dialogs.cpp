/*
 * Builds the two dialog templates once, as function-local statics, and returns references to them.
 * Each control entry gives its identifier, kind, text, and position and size in dialog units.
 * Labels and group boxes carry -1, and the OK and cancel buttons carry 1 and 2.
 */
#include "vantrel/res/Dialogs.h"

#include <string>

#include "platform/sys/ProgramInfo.h"
#include "vantrel/res/Resource.h"

namespace vantrel {

using sys::ControlKind;

const sys::DialogTemplate& AboutBoxTemplate() {
  // The version text has its own static, so the c_str pointer stored in the template stays valid
  // as long as the template does. A temporary string would leave that pointer dangling.
  static const std::string version = "Vantrel Version " + sys::ProgramVersionShort();
  // clang-format off
  static const sys::DialogTemplate tpl{
      "バージョン情報 Vantrel", 235, 55, "MS UI Gothic", 9,
      {
          {IDR_MAINFRAME, ControlKind::Icon,          "",                    11, 17,  21, 20},
          {-1,            ControlKind::Static,        version.c_str(),       40, 10, 119,  8},
          {-1,            ControlKind::Static,        "Copyright (C) 2026",  40, 25, 119,  8},
          {1,             ControlKind::DefPushButton, "OK",                 178,  7,  50, 16},
      }};
  // clang-format on
  return tpl;
}

// Check boxes are spaced 17 units apart (23, 40 … 91 in the first group, 134, 151, 168 in the
// second). The ID box carries CS_DISABLED, so the user cannot change it in the dialog. The OK and
// cancel buttons sit at y 196, below the lower group, which ends at 185.
const sys::DialogTemplate& SettingTemplate() {
  // clang-format off
  static const sys::DialogTemplate tpl{
      "設定", 214, 219, "MS UI Gothic", 9,
      {
          {-1,           ControlKind::GroupBox,      "患者マッチング条件",  7,   7, 93, 102},
          {IDC_MT_ID,    ControlKind::CheckBox,      "ID（必須）",        18,  23, 43,  10, sys::CS_DISABLED},
          {IDC_MT_NAME,  ControlKind::CheckBox,      "氏名",              18,  40, 30,  10},
          {IDC_MT_KANA,  ControlKind::CheckBox,      "カナ",              18,  57, 27,  10},
          {IDC_MT_BIRTH, ControlKind::CheckBox,      "生年月日",          18,  74, 43,  10},
          {IDC_MT_SEX,   ControlKind::CheckBox,      "性別",              18,  91, 30,  10},
          {-1,           ControlKind::GroupBox,      "その他",             7, 117, 93,  68},
          {IDC_IMG_GET,  ControlKind::CheckBox,      "画像も取り込む",     18, 134, 59,  10},
          {IDC_IMG_DEL,  ControlKind::CheckBox,      "取得後に画像を削除", 18, 151, 74,  10},
          {IDC_DEL_BTN,  ControlKind::CheckBox,      "削除ボタン有効",     18, 168, 59,  10},
          // A column of its own, so that the controls of the first one keep their places.
          {-1,           ControlKind::GroupBox,      "読み込み",          107, 117, 100, 34},
          {IDC_SUB_DIR,  ControlKind::CheckBox,      "サブフォルダも読み込む", 118, 134, 84, 10},
          // Beside "取得後に画像を削除": what it deletes, and what it never does.
          {-1,           ControlKind::Static,        "元のファイルは、画像を保存先に取り込めたものだけを削除します。", 107, 157, 100, 27},
          {1,            ControlKind::DefPushButton, "OK",                10, 196, 40,  16},
          {2,            ControlKind::PushButton,    "キャンセル",         55, 196, 40,  16},
      }};
  // clang-format on
  return tpl;
}

}  // namespace vantrel

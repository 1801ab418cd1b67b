/*
 * Builds the import dialog's layout once as a static sys::DialogTemplate: a title, a 547 by 397
 * size, a font, and each control's id, kind, caption and rectangle in dialog units. The rectangles
 * are x, y, width and height, and they line up. The folder edit runs from x 7 to 490, where the
 * browse button starts and runs to 540. The list runs from 7 to 540, leaving the same 7-unit
 * margin on both sides.
 */
#include "vantrel/import/VantrelDlgTemplate.h"

#include <wx/listctrl.h>

#include "vantrel/import/VantrelDlg.h"

namespace vantrel {

namespace {
using sys::ControlKind;
// Id for the group box and the static labels, which are never looked up by id.
constexpr int kNoId = -1;
}  // namespace

// Built on the first call, with thread-safe static initialisation, and the same object is returned
// on every later call, so callers may keep the reference for the life of the program. The eighth
// field takes flags such as sys::CS_HIDDEN on the delete button. The list passes 0 there and its
// own style in a ninth field. The control with id 1 is the dialog's single DefPushButton.
const sys::DialogTemplate& ImportDialogTemplate() {
  // Report view with grid lines; several rows may be selected; the selection stays visible.
  static const long kListStyle = wxLC_REPORT | wxLC_HRULES | wxLC_VRULES;
  // clang-format off
  static const sys::DialogTemplate tpl{
      "Vantrel", 547, 397, "MS UI Gothic", 9,
      {
          {IDC_FOLDER,     ControlKind::Edit,          "",                 7,   7, 483,  14},
          {IDC_BROWSE,     ControlKind::PushButton,    "フォルダ指定",     490,   7,  50,  14},
          {IDC_LIST,       ControlKind::ListView,      "",                 7,  23, 533, 232, 0, kListStyle},
          {kNoId,          ControlKind::GroupBox,      "マッチング結果",     7, 259, 163, 115},
          {kNoId,          ControlKind::Static,        "登録No.",           16, 274,  29,   8},
          {IDC_REG_NO,     ControlKind::ReadOnlyEdit,  "",                48, 272, 115,  14},
          {kNoId,          ControlKind::Static,        "ID",               16, 290,  29,   8},
          {IDC_PAT_ID,     ControlKind::ReadOnlyEdit,  "",                48, 288, 115,  14},
          {kNoId,          ControlKind::Static,        "氏名",              16, 306,  29,   8},
          {IDC_PAT_NAME,   ControlKind::ReadOnlyEdit,  "",                48, 304, 115,  14},
          {kNoId,          ControlKind::Static,        "カナ",              16, 322,  29,   8},
          {IDC_PAT_KANA,   ControlKind::ReadOnlyEdit,  "",                48, 320, 115,  14},
          {kNoId,          ControlKind::Static,        "生年月日",          16, 338,  29,   8},
          {IDC_PAT_BIRTH,  ControlKind::ReadOnlyEdit,  "",                48, 336, 115,  14},
          {kNoId,          ControlKind::Static,        "性別",              16, 354,  29,   8},
          {IDC_PAT_SEX,    ControlKind::ReadOnlyEdit,  "",                48, 352, 115,  14},
          {IDC_SETTINGS,   ControlKind::PushButton,    "設定",               7, 376,  50,  14},
          {IDC_PREVIEW,    ControlKind::EtchedFrame,   "",               178, 259, 146, 131},
          {IDC_SELECT_ALL, ControlKind::PushButton,    "全て選択",         356, 285,  70,  30},
          {1,              ControlKind::DefPushButton, "取込み",           441, 285,  70,  30},
          {IDC_DELETE,     ControlKind::PushButton,    "削除[Del]",        327, 376,  50,  14, sys::CS_HIDDEN},
      }};
  // clang-format on
  return tpl;
}

}  // namespace vantrel

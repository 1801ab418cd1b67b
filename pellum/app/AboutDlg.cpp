/*
 * Builds the version dialog from a fixed template whose controls sys::ApplyTemplate creates, then
 * puts the program icon on the template's icon control and centres the dialog on its parent.
 */
#include "pellum/app/AboutDlg.h"

#include <wx/bitmap.h>
#include <wx/statbmp.h>

#include <string>

#include "pellum/res/Icons.h"
#include "pellum/res/Resource.h"
#include "platform/sys/DialogTemplate.h"
#include "platform/sys/ProgramInfo.h"

namespace {

const sys::DialogTemplate& AboutBoxTemplate() {
  // Static, like the template, so the text behind version.c_str() lasts as long as the template
  // does.
  static const std::string version = "Pellum for Morvath Version " + sys::ProgramVersionShort();
  static const sys::DialogTemplate tpl = {
      "Pellumのﾊﾞｰｼﾞｮﾝ情報",
      235,
      55,
      "ＭＳ Ｐゴシック",
      9,
      {
          {IDR_MAINFRAME, sys::ControlKind::Icon, "", 11, 17, 20, 20},
          {-1, sys::ControlKind::Static, version.c_str(), 40, 10, 119, 8},
          {-1, sys::ControlKind::Static, "画面取り込み・画像登録ツール", 40, 25, 119, 8},
          {1, sys::ControlKind::DefPushButton, "OK", 178, 7, 50, 14},
      }};
  return tpl;
}

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, wxString()) {
  const std::vector<wxWindow*> controls = sys::ApplyTemplate(this, AboutBoxTemplate());
  // The cast relies on the returned controls following the template's order, where the first entry
  // is the Icon control.
  auto* icon = static_cast<wxStaticBitmap*>(controls[0]);
  icon->SetBitmap(wxBitmap(pellum::kProgramIconXpm));
  CentreOnParent();
}

#include "platform/sys/DialogTemplate.h"

#include <dlfcn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace sys {

namespace {

// A GTK frame keeps a line's height above its border for its label, even an empty one, so an
// empty frame would show its top line well below the template's rectangle. Hiding the label
// puts the line on the rectangle's edge. GTK is called through the toolkit already loaded,
// since its development headers are not part of the build.
void HideFrameLabel(wxWindow* frame) {
  using Widget = void*;
  static const auto getLabel =
      reinterpret_cast<Widget (*)(Widget)>(dlsym(RTLD_DEFAULT, "gtk_frame_get_label_widget"));
  static const auto hide =
      reinterpret_cast<void (*)(Widget)>(dlsym(RTLD_DEFAULT, "gtk_widget_hide"));
  if (!getLabel || !hide || !frame->GetHandle()) return;
  if (Widget label = getLabel(frame->GetHandle())) hide(label);
}

}  // namespace

wxString SubstituteFaceName(const wxString& windowsFace) {
  // fontconfig knows none of the Windows Japanese UI faces; IPAPGothic is their metric-compatible
  // stand-in (proportional, like MS UI Gothic and MS PGothic).
  static const wchar_t* const kJapaneseFaces[] = {L"MS UI Gothic",
                                                  L"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF",
                                                  L"MS PGothic", L"MS Shell Dlg"};
  for (const wchar_t* face : kJapaneseFaces) {
    if (windowsFace.IsSameAs(face, false)) return "IPAPGothic";
  }
  return windowsFace;
}

wxFont DialogFont(const char* windowsFace, int points) {
  wxFontInfo info(points);
  info.FaceName(SubstituteFaceName(wxString::FromUTF8(windowsFace)));
  return wxFont(info);
}

int WxId(int templateId) {
  if (templateId == 1) return wxID_OK;
  if (templateId == 2) return wxID_CANCEL;
  if (templateId < 0) return wxID_ANY;
  return templateId;
}

// The window of a control of the given kind.
static wxWindow* MakeControl(wxDialog* dlg, const ControlTemplate& c, int id, const wxString& text,
                             wxPoint pos, const wxSize& size) {
  wxWindow* w = nullptr;
  switch (c.kind) {
    case ControlKind::Edit:
      w = new wxTextCtrl(dlg, id, text, pos, size,
                         wxBORDER_SUNKEN | wxTE_PROCESS_ENTER | c.extraStyle);
      break;
    case ControlKind::ReadOnlyEdit:
      w = new wxTextCtrl(dlg, id, text, pos, size, wxBORDER_SUNKEN | wxTE_READONLY | c.extraStyle);
      break;
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* b = new wxButton(dlg, id, text, pos, size, c.extraStyle);
      if (c.kind == ControlKind::DefPushButton) b->SetDefault();
      w = b;
      break;
    }
    case ControlKind::CheckBox: {
      w = new wxCheckBox(dlg, id, text, pos, size, c.extraStyle);
      // GTK's check box needs more room than Windows' (its indicator alone is taller than 10
      // dialog units): a smaller one is grown about its vertical centre, so no label is cut.
      const wxSize best = w->GetBestSize();
      if (best.y > size.y) pos.y -= (best.y - size.y) / 2;
      w->SetSize(wxRect(pos, wxSize(std::max(size.x, best.x), std::max(size.y, best.y))));
      break;
    }
    case ControlKind::GroupBox:
      w = new wxStaticBox(dlg, id, text, pos, size, c.extraStyle);
      break;
    case ControlKind::Static:
      w = new wxStaticText(dlg, id, text, pos, size, wxST_NO_AUTORESIZE | c.extraStyle);
      break;
    case ControlKind::EtchedFrame:
      w = new wxStaticBox(dlg, id, wxString(), pos, size, c.extraStyle);
      HideFrameLabel(w);
      break;
    case ControlKind::Icon:
      w = new wxStaticBitmap(dlg, id, wxBitmap(), pos, size, c.extraStyle);
      break;
    case ControlKind::ListView:
      w = new wxListCtrl(dlg, id, pos, size, wxLC_REPORT | wxBORDER_SUNKEN | c.extraStyle);
      break;
  }
  return w;
}

std::vector<wxWindow*> ApplyTemplate(wxDialog* dlg, const DialogTemplate& tpl) {
  return ApplyTemplate(dlg, tpl, ControlFactory());
}

std::vector<wxWindow*> ApplyTemplate(wxDialog* dlg, const DialogTemplate& tpl,
                                     const ControlFactory& make) {
  dlg->SetFont(DialogFont(tpl.fontFace, tpl.fontPoints));
  dlg->SetTitle(wxString::FromUTF8(tpl.caption));
  dlg->SetClientSize(dlg->ConvertDialogToPixels(wxSize(tpl.cx, tpl.cy)));

  std::vector<wxWindow*> windows;
  windows.reserve(tpl.controls.size());
  for (const ControlTemplate& c : tpl.controls) {
    wxPoint pos = dlg->ConvertDialogToPixels(wxPoint(c.x, c.y));
    wxSize size = dlg->ConvertDialogToPixels(wxSize(c.cx, c.cy));
    wxString text = wxString::FromUTF8(c.text ? c.text : "");
    int id = WxId(c.id);
    wxWindow* w = make ? make(c, pos, size) : nullptr;
    if (!w) w = MakeControl(dlg, c, id, text, pos, size);
    if (c.state & CS_DISABLED) w->Disable();
    if (c.state & CS_HIDDEN) w->Hide();
    windows.push_back(w);
  }
  return windows;
}

}  // namespace sys

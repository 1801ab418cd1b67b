#pragma once
// Dialogs are laid out from tables in dialog units, as the resource templates give them.
#include <wx/dialog.h>
#include <wx/font.h>

#include <functional>
#include <vector>

namespace sys {

enum class ControlKind {
  Edit,          // bordered, tab stop, horizontal auto-scroll
  ReadOnlyEdit,  // the same, read-only
  PushButton,
  DefPushButton,
  CheckBox,      // automatic two-state
  GroupBox,
  Static,        // a text label (no prefix processing)
  EtchedFrame,   // an empty static frame, e.g. a preview area
  Icon,          // the program icon
  ListView,      // report view
};

// Extra states a template gives a control.
constexpr unsigned int CS_HIDDEN = 0x1;
constexpr unsigned int CS_DISABLED = 0x2;

struct ControlTemplate {
  int id;  // the template's id; 1 and 2 become wxID_OK and wxID_CANCEL, -1 any id
  ControlKind kind;
  const char* text;  // UTF-8
  int x, y, cx, cy;  // dialog units
  unsigned int state = 0;
  long extraStyle = 0;  // wx style bits added to the kind's own
};

struct DialogTemplate {
  const char* caption;
  int cx, cy;           // client size in dialog units
  const char* fontFace; // the Windows face name; mapped to an installed substitute
  int fontPoints;
  std::vector<ControlTemplate> controls;
};

// The installed face that stands in for a Windows UI font ("MS UI Gothic", "ＭＳ Ｐゴシック", ...).
wxString SubstituteFaceName(const wxString& windowsFace);
wxFont DialogFont(const char* windowsFace, int points);

// Sets the font and client size of dlg and creates every control of the template, in order.
// Returns the created windows, index for index with the template.
std::vector<wxWindow*> ApplyTemplate(wxDialog* dlg, const DialogTemplate& tpl);

// Makes a control's window of the caller's own class (a list class of its own, say) at the given
// pixel position and size; null leaves the control to its kind.
using ControlFactory =
    std::function<wxWindow*(const ControlTemplate&, const wxPoint& pos, const wxSize& size)>;
std::vector<wxWindow*> ApplyTemplate(wxDialog* dlg, const DialogTemplate& tpl,
                                     const ControlFactory& make);

// The wx id a template id becomes.
int WxId(int templateId);

}  // namespace sys

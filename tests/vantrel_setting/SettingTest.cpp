/*
 * GUI tests of the CSetting dialog. Each test fills the dialog's members, runs it through
 * RunModal, and drives it with real clicks and keys, then checks the boxes, the OK button's
 * enabled state, the result code and the members written back. Toggle waits after each click until
 * the box has flipped, so every later check sees the new state and a lost click stops the drive.
 * Further tests compare a screen capture against the expected labels and checked boxes, check the
 * run-time class information, and compare each control's place and size with SettingTemplate.
 */
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/stattext.h>
#include <wx/statbox.h>

#include <cstdint>
#include <vector>

#include "DialogDriver.h"
#include "GuiTest.h"
#include "vantrel/import/Setting.h"
#include "vantrel/engine/VantrelSettings.h"
#include "vantrel/res/Dialogs.h"
#include "vantrel/res/Resource.h"

namespace {

using testing_support::ClickOn;
using testing_support::PressKey;
using testing_support::RunModal;
using testing_support::WaitFor;

// subDir defaults to 0, so the four-value initialisers below leave the sub-folder option unset.
struct Values {
  std::uint16_t mtFlg;
  std::uint8_t imgGet, imgDel, delBtn, subDir = 0;
};

// Fill must run before RunModal: the opening test expects the boxes to reflect these members when
// the dialog appears.
void Fill(CSetting& dlg, const Values& v) {
  dlg.m_mtFlg = v.mtFlg;
  dlg.m_imgGet = v.imgGet;
  dlg.m_imgDel = v.imgDel;
  dlg.m_delBtn = v.delBtn;
  dlg.m_subDir = v.subDir;
}

void ExpectMembers(const CSetting& dlg, const Values& v) {
  EXPECT_EQ(dlg.m_mtFlg, v.mtFlg);
  EXPECT_EQ(dlg.m_imgGet, v.imgGet);
  EXPECT_EQ(dlg.m_imgDel, v.imgDel);
  EXPECT_EQ(dlg.m_delBtn, v.delBtn);
  EXPECT_EQ(dlg.m_subDir, v.subDir);
}

// Each gives null when no window has that id or it is of another class.
wxCheckBox* Box(wxDialog& dlg, int id) { return dynamic_cast<wxCheckBox*>(dlg.FindWindow(id)); }
wxButton* Button(wxDialog& dlg, int id) { return dynamic_cast<wxButton*>(dlg.FindWindow(id)); }

// The order is the five matching boxes, then IMG_GET, IMG_DEL, DEL_BTN and SUB_DIR; the indexes 0,
// 2, 5 and 8 and the a < 5 and a < 8 grouping below rely on it.
const int kBoxIds[] = {IDC_MT_ID,   IDC_MT_NAME, IDC_MT_KANA, IDC_MT_BIRTH, IDC_MT_SEX,
                       IDC_IMG_GET, IDC_IMG_DEL, IDC_DEL_BTN, IDC_SUB_DIR};

// A real click on an enabled box, and the wait until it has taken effect.
bool Toggle(wxDialog& dlg, int id) {
  wxCheckBox* box = Box(dlg, id);
  const bool before = box->GetValue();
  ClickOn(box);
  // Returns false when the box has not changed within WaitFor's time, which the callers take as a
  // click that never arrived.
  return WaitFor([&] { return box->GetValue() != before; });
}

struct OpeningCase {
  Values values;
  bool checked[9];  // kBoxIds order
};

TEST(CSetting, OpensWithTheBoxesOfTheMembersAndOkEnabled) {
  // Any nonzero option byte shows as checked (2, 255, 3), and in the last case the high bits leave
  // only the name box checked among the five matching boxes.
  const OpeningCase cases[] = {
      {{1, 1, 0, 0}, {true, false, false, false, false, true, false, false, false}},
      {{0, 1, 0, 0}, {false, false, false, false, false, true, false, false, false}},
      {{31, 2, 1, 255, 1}, {true, true, true, true, true, true, true, true, true}},
      {{MT_KANA | MT_SEX, 0, 0, 0, 2},
       {false, false, true, false, true, false, false, false, true}},
      {{0xFFE2, 0, 3, 0},
       {false, true, false, false, false, false, true, false, false}},  // bits 5-15
  };
  for (const OpeningCase& c : cases) {
    SCOPED_TRACE(c.values.mtFlg);
    CSetting dlg(nullptr);
    Fill(dlg, c.values);
    std::vector<bool> shown;
    bool okEnabled = false;
    // okEnabled and idEnabled start opposite to what is expected, so a drive that never ran fails
    // these checks.
    bool idEnabled = true;
    const int result = RunModal(dlg, [&] {
      // The states are read inside the drive, while the dialog is still open.
      for (int id : kBoxIds) shown.push_back(Box(dlg, id)->GetValue());
      okEnabled = Button(dlg, wxID_OK)->IsEnabled();
      idEnabled = Box(dlg, IDC_MT_ID)->IsEnabled();
      ClickOn(Button(dlg, wxID_CANCEL));
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_EQ(shown, std::vector<bool>(std::begin(c.checked), std::end(c.checked)));
    EXPECT_TRUE(okEnabled);
    EXPECT_FALSE(idEnabled);
    // Cancel leaves even values such as 255 or 2 as they were filled.
    ExpectMembers(dlg, c.values);
  }
}

struct Step {
  int id;
  bool checkedAfter;
  // okAfter is the OK button's expected enabled state after this step's click.
  bool okAfter;
};

struct MatchCase {
  const char* name;
  std::uint16_t mtFlg;
  std::vector<Step> steps;
  // result is the m_mtFlg the dialog writes back when OK is clicked after all steps.
  std::uint16_t result;
};

TEST(CSetting, OkIsEnabledWhileIdNameOrKanaIsChecked) {
  // In the first case birth and sex are checked while OK stays disabled, and OK only comes back
  // with kana or name; the run ends with only name checked, hence MT_NAME.
  const MatchCase cases[] = {
      {"stored 0: only name and kana count",
       0,
       {{IDC_MT_NAME, true, true},
        {IDC_MT_NAME, false, false},
        {IDC_MT_BIRTH, true, false},
        {IDC_MT_SEX, true, false},
        {IDC_MT_KANA, true, true},
        {IDC_MT_BIRTH, false, true},
        {IDC_MT_KANA, false, false},
        {IDC_MT_SEX, false, false},
        {IDC_MT_NAME, true, true}},
       MT_NAME},
      {"stored 1: the ID keeps OK enabled",
       MT_ID,
       {{IDC_MT_NAME, true, true},
        {IDC_MT_NAME, false, true},
        {IDC_MT_KANA, true, true},
        {IDC_MT_KANA, false, true},
        {IDC_MT_BIRTH, true, true},
        {IDC_MT_SEX, true, true}},
       MT_ID | MT_BIRTH | MT_SEX},
      {"all five checked",
       MT_ID,
       {{IDC_MT_NAME, true, true},
        {IDC_MT_KANA, true, true},
        {IDC_MT_BIRTH, true, true},
        {IDC_MT_SEX, true, true}},
       31},
      {"name and kana without the ID",
       MT_NAME | MT_KANA,
       {{IDC_MT_NAME, false, true}, {IDC_MT_KANA, false, false}, {IDC_MT_KANA, true, true}},
       MT_KANA},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSetting dlg(nullptr);
    // Only the matching mask varies; the other options are fixed so that OK writes a known state.
    Fill(dlg, {c.mtFlg, 1, 0, 0});
    const int result = RunModal(dlg, [&] {
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(i);
        // Ending the drive early leaves the dialog open, so RunModal also ends with kNotEnded and
        // the result check fails.
        if (!Toggle(dlg, step.id)) {
          ADD_FAILURE() << "the click did not reach box " << step.id;
          return;
        }
        EXPECT_EQ(Box(dlg, step.id)->GetValue(), step.checkedAfter);
        EXPECT_EQ(Button(dlg, wxID_OK)->IsEnabled(), step.okAfter);
      }
      ClickOn(Button(dlg, wxID_OK));
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dlg.m_mtFlg, c.result);
  }
}

TEST(CSetting, IdBoxCannotBeChangedAndDisabledOkCannotBeClicked) {
  for (std::uint16_t stored : {std::uint16_t{0}, MT_ID}) {
    SCOPED_TRACE(stored);
    CSetting dlg(nullptr);
    // MT_NAME is added so that OK starts enabled; unchecking name later is what may disable it.
    Fill(dlg, {static_cast<std::uint16_t>(stored | MT_NAME), 1, 0, 0});
    // idAfter starts opposite to the expectation so that an early return fails the check.
    bool idAfter = !stored;
    bool stillOpen = false;
    const int result = RunModal(dlg, [&] {
      // Clicks are handled in order: once the click on the name box has arrived, so have the
      // clicks before it.
      ClickOn(Box(dlg, IDC_MT_ID));
      ClickOn(Box(dlg, IDC_MT_ID));
      ClickOn(Box(dlg, IDC_MT_ID));
      if (!Toggle(dlg, IDC_MT_NAME)) return;
      idAfter = Box(dlg, IDC_MT_ID)->GetValue();
      if (stored == 0) {
        // Nothing of ID, name and kana is checked now: OK is disabled and a click on it is lost.
        EXPECT_FALSE(Button(dlg, wxID_OK)->IsEnabled());
        ClickOn(Button(dlg, wxID_OK));
        // Toggling sex proves that the earlier click on OK has been handled, so IsModal tells
        // whether that click ended the dialog.
        if (!Toggle(dlg, IDC_MT_SEX)) return;
        stillOpen = dlg.IsModal();
        ClickOn(Button(dlg, wxID_CANCEL));
      } else {
        stillOpen = true;
        ClickOn(Button(dlg, wxID_OK));
      }
    });
    EXPECT_EQ(idAfter, stored != 0);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, stored ? wxID_OK : wxID_CANCEL);
    if (stored) {
      // Name was unchecked before OK, so only the ID bit remains.
      EXPECT_EQ(dlg.m_mtFlg, MT_ID);
    }
  }
}

TEST(CSetting, CancelEscapeAndCloseLeaveTheMembers) {
  enum Ending { CancelButton, EscapeKey, CloseBox };
  for (Ending ending : {CancelButton, EscapeKey, CloseBox}) {
    SCOPED_TRACE(ending);
    const Values stored{MT_ID | MT_KANA, 2, 0, 1, 0};
    CSetting dlg(nullptr);
    Fill(dlg, stored);
    const int result = RunModal(dlg, [&] {
      // Every box but ID and birth is changed before the ending, so a dialog that wrote its
      // members on cancel would fail ExpectMembers.
      for (int id : {IDC_MT_NAME, IDC_MT_KANA, IDC_MT_SEX, IDC_IMG_GET, IDC_IMG_DEL, IDC_DEL_BTN,
                     IDC_SUB_DIR}) {
        if (!Toggle(dlg, id)) return;
      }
      switch (ending) {
        case CancelButton:
          ClickOn(Button(dlg, wxID_CANCEL));
          break;
        case EscapeKey:
          PressKey(WXK_ESCAPE);
          break;
        case CloseBox:
          // Close is expected to end the modal dialog with wxID_CANCEL, as the other two endings
          // do.
          dlg.Close();  // what the window manager's close box asks for
          break;
      }
    });
    EXPECT_EQ(result, wxID_CANCEL);
    ExpectMembers(dlg, stored);
  }
}

struct OptionCase {
  Values stored;
  std::vector<int> clicks;
  Values expected;
};

TEST(CSetting, OptionsComeBackAsZeroOrOne) {
  // Each stored nonzero option is written back as 1 on OK: imgGet 2 or 255, delBtn 7 and subDir 9
  // all become 1, and a click flips the shown value before OK writes it.
  const OptionCase cases[] = {
      {{1, 2, 0, 0}, {}, {1, 1, 0, 0}},
      {{1, 0, 0, 0}, {IDC_IMG_GET, IDC_IMG_DEL, IDC_DEL_BTN}, {1, 1, 1, 1}},
      {{1, 1, 1, 1}, {IDC_IMG_GET, IDC_DEL_BTN}, {1, 0, 1, 0}},
      {{1, 255, 0, 7}, {IDC_IMG_DEL}, {1, 1, 1, 1}},
      {{1, 1, 1, 1}, {}, {1, 1, 1, 1}},
      {{1, 1, 0, 0, 0}, {IDC_SUB_DIR}, {1, 1, 0, 0, 1}},
      {{1, 1, 0, 0, 9}, {}, {1, 1, 0, 0, 1}},
      {{1, 1, 0, 0, 1}, {IDC_SUB_DIR}, {1, 1, 0, 0, 0}},
  };
  for (const OptionCase& c : cases) {
    // The trace reads, for example, "2000 clicks 0" for the first case.
    SCOPED_TRACE(testing::Message()
                 << int(c.stored.imgGet) << int(c.stored.imgDel) << int(c.stored.delBtn)
                 << int(c.stored.subDir) << " clicks " << c.clicks.size());
    CSetting dlg(nullptr);
    Fill(dlg, c.stored);
    const int result = RunModal(dlg, [&] {
      for (int id : c.clicks) {
        if (!Toggle(dlg, id)) return;
      }
      ClickOn(Button(dlg, wxID_OK));
    });
    EXPECT_EQ(result, wxID_OK);
    ExpectMembers(dlg, c.expected);
  }
}

TEST(CSetting, IsDrawnWithEveryLabelAndTheCheckedBoxes) {
  CSetting dlg(nullptr);
  // This fills ID, kana, image get and sub-folder, the boxes at kBoxIds indexes 0, 2, 5 and 8.
  Fill(dlg, {MT_ID | MT_KANA, 1, 0, 0, 1});
  wxImage shot;
  bool drawn = false;
  std::vector<int> inked, bluish;
  RunModal(dlg, [&] {
    // The capture starts at the client area's origin, so each child's GetRect, which is relative
    // to that area, indexes the image directly.
    const wxRect client(dlg.ClientToScreen(wxPoint(0, 0)), dlg.GetClientSize());
    const int indicator = dlg.FromDIP(22);  // the box in front of the label
    // The drawing may trail the dialog's appearance: wait until the boxes show their states.
    drawn = WaitFor([&] {
      shot = testing_support::CaptureScreen(client);
      if (!shot.IsOk()) return false;
      inked.clear();
      bluish.clear();
      for (int id : kBoxIds) {
        const wxRect r = Box(dlg, id)->GetRect();
        // The label part right of the indicator must hold dark text pixels, and the indicator part
        // below must be blue only for checked boxes.
        inked.push_back(testing_support::DarkPixels(
            shot, wxRect(r.x + indicator, r.y, r.width - indicator, r.height)));
        bluish.push_back(testing_support::BluePixels(shot, wxRect(r.x, r.y, indicator, r.height)));
      }
      // Polling stops once all four checked boxes show blue in the same capture.
      return bluish[0] > 0 && bluish[2] > 0 && bluish[5] > 0 && bluish[8] > 0;
    });
    ClickOn(Button(dlg, wxID_CANCEL));
  });
  ASSERT_TRUE(drawn) << "the dialog never showed its checked boxes";
  for (size_t i = 0; i < inked.size(); ++i) {
    SCOPED_TRACE(kBoxIds[i]);
    EXPECT_GT(inked[i], 10) << "no label drawn";
    // Blue must appear exactly at the four checked indexes, so an unchecked box drawn blue fails
    // too.
    EXPECT_EQ(bluish[i] > 0, i == 0 || i == 2 || i == 5 || i == 8);
  }
  // The group titles and the button labels are drawn too.
  for (wxWindow* w : dlg.GetChildren()) {
    if (dynamic_cast<wxCheckBox*>(w)) continue;
    wxRect r = w->GetRect();
    // For a group box only the top strip one character high, where its title is drawn, is
    // examined.
    if (dynamic_cast<wxStaticBox*>(w)) r.height = dlg.GetCharHeight();  // the title line
    EXPECT_GT(testing_support::DarkPixels(shot, r), 10) << w->GetLabel();
  }
}

TEST(CSetting, RunTimeClassIsNamedCSetting) {
  CSetting dlg(nullptr);
  wxObject* object = &dlg;
  EXPECT_STREQ(object->GetClassInfo()->GetClassName(), L"CSetting");
  // The wx run-time type information must name CSetting with wxDialog as its base.
  EXPECT_STREQ(object->GetClassInfo()->GetBaseClassName1(), L"wxDialog");
  EXPECT_TRUE(object->IsKindOf(wxCLASSINFO(wxDialog)));
  EXPECT_EQ(dynamic_cast<CSetting*>(object), &dlg);
}

// The control of kind k as wx builds it.
bool IsKind(wxWindow* w, sys::ControlKind k) {
  // Both push-button kinds map to wxButton; any other kind gives false, so the check fails for it.
  switch (k) {
    case sys::ControlKind::CheckBox:
      return dynamic_cast<wxCheckBox*>(w) != nullptr;
    case sys::ControlKind::GroupBox:
      return dynamic_cast<wxStaticBox*>(w) != nullptr;
    case sys::ControlKind::PushButton:
    case sys::ControlKind::DefPushButton:
      return dynamic_cast<wxButton*>(w) != nullptr;
    case sys::ControlKind::Static:
      return dynamic_cast<wxStaticText*>(w) != nullptr;
    default:
      return false;
  }
}

TEST(CSetting, ControlsStandWhereTheTemplatePutsThemAndShowWholeLabels) {
  CSetting dlg(nullptr);
  const sys::DialogTemplate& tpl = vantrel::SettingTemplate();
  EXPECT_EQ(dlg.GetTitle(), wxString::FromUTF8("設定"));
  // The client size is the template's 214 x 219 dialog units converted to pixels.
  EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(214, 219)));
  EXPECT_FALSE(dlg.HasFlag(wxMINIMIZE_BOX));
  EXPECT_FALSE(dlg.HasFlag(wxMAXIMIZE_BOX));
  EXPECT_FALSE(dlg.HasFlag(wxRESIZE_BORDER));
  EXPECT_EQ(dlg.GetFont().GetFaceName(), "IPAPGothic");
  EXPECT_EQ(dlg.GetDefaultItem(), Button(dlg, wxID_OK));

  const wxWindowList& children = dlg.GetChildren();
  // The children are taken to be in template order, one for each control, so tpl.controls[i] pairs
  // with the i-th child.
  ASSERT_EQ(children.size(), tpl.controls.size());
  std::vector<wxRect> boxes;
  size_t i = 0;
  for (wxWindow* w : children) {
    const sys::ControlTemplate& c = tpl.controls[i++];
    SCOPED_TRACE(c.text);
    // Only controls with an id of 0 or more have it compared, through WxId.
    if (c.id >= 0) {
      EXPECT_EQ(w->GetId(), sys::WxId(c.id));
    }
    EXPECT_TRUE(IsKind(w, c.kind));
    EXPECT_EQ(w->GetLabel().utf8_string(), c.text);
    const wxRect want(dlg.ConvertDialogToPixels(wxPoint(c.x, c.y)),
                      dlg.ConvertDialogToPixels(wxSize(c.cx, c.cy)));
    const wxRect got = w->GetRect();
    // Check boxes may be larger than the template to fit their label, so only their left edge is
    // exact and their centre line must lie within 1 px; other controls must match exactly.
    if (c.kind == sys::ControlKind::CheckBox) {
      // Grown to the toolkit's own size where that is larger, about the same centre line.
      EXPECT_EQ(got.x, want.x);
      EXPECT_NEAR(got.y + got.height / 2.0, want.y + want.height / 2.0, 1.0);
      EXPECT_GE(got.width, want.width);
      EXPECT_GE(got.width, w->GetBestSize().x) << "label cut off";
      EXPECT_GE(got.height, w->GetBestSize().y);
      boxes.push_back(got);
    } else {
      EXPECT_EQ(got, want);
    }
  }
  // Each check box inside its group, none over another, and every group inside the dialog.
  const wxRect matchGroup = dlg.GetChildren()[0]->GetRect();
  const wxRect otherGroup = dlg.GetChildren()[6]->GetRect();
  const wxRect readGroup = dlg.GetChildren()[10]->GetRect();
  ASSERT_EQ(boxes.size(), 9u);
  for (size_t a = 0; a < boxes.size(); ++a) {
    // Boxes 0 to 4 belong to the match group, 5 to 7 to the other group and 8 to the read group.
    EXPECT_TRUE((a < 5 ? matchGroup : a < 8 ? otherGroup : readGroup).Contains(boxes[a])) << a;
    for (size_t b = a + 1; b < boxes.size(); ++b) EXPECT_FALSE(boxes[a].Intersects(boxes[b]));
  }
  for (const wxRect& group : {matchGroup, otherGroup, readGroup}) {
    EXPECT_TRUE(wxRect(dlg.GetClientSize()).Contains(group));
  }
}

}  // namespace

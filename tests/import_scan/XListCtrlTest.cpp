#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GuiTest.h"
#include "platform/sys/Cp932.h"
#include "platform/tool/XListCtrl.h"

namespace {

using sys::Utf8ToCp932;
using testing_support::WaitFor;

// Counts the texts the list asks for, to see that it only converts what it shows.
class CountingList : public CXListCtrl {
 public:
  using CXListCtrl::CXListCtrl;
  mutable long asked = 0;
  mutable std::map<std::pair<long, long>, wxString> given;  // the last text given for a cell

 protected:
  wxString OnGetItemText(long item, long column) const override {
    ++asked;
    const wxString text = CXListCtrl::OnGetItemText(item, column);
    given[{item, column}] = text;
    return text;
  }
};

// A frame holding a three-column list; records the selection events that reach the frame.
class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "list", wxPoint(0, 0), wxSize(600, 400));
    list = new CountingList(frame, 1026, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
    list->InsertColumn(0, "No.", 0, 60);
    list->InsertColumn(1, "氏名", 0, 150);
    list->InsertColumn(2, "FilePath", 0, 200);
    list->SetColumnEncoding(2, CXListCtrl::TextEncoding::System);
    frame->Bind(wxEVT_LIST_ITEM_SELECTED,
                [this](wxListEvent& e) { events.push_back("+" + std::to_string(e.GetIndex())); });
    frame->Bind(wxEVT_LIST_ITEM_DESELECTED,
                [this](wxListEvent& e) { events.push_back("-" + std::to_string(e.GetIndex())); });
  }
  void TearDown() override { frame->Destroy(); }

  void AddRows(int count) {
    for (int i = 0; i < count; ++i) {
      int row = list->InsertItem(list->GetItemCount(), std::to_string(i));
      list->SetItemData(row, i);
    }
  }
  std::vector<int> Selected() const {
    std::vector<int> rows;
    for (int i = list->GetNextItem(-1, LVNI_SELECTED); i != -1;
         i = list->GetNextItem(i, LVNI_SELECTED)) {
      rows.push_back(i);
    }
    return rows;
  }
  std::vector<std::string> FirstColumn() const {
    std::vector<std::string> texts;
    for (int i = 0; i < list->GetItemCount(); ++i) texts.push_back(list->GetItemText(i, 0));
    return texts;
  }
  void Select(std::initializer_list<int> rows) {
    for (int row : rows) list->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  }
  // The text the user sees in a cell.
  std::string Shown(int row, int col) const {
    return static_cast<const wxListCtrl*>(list)->GetItemText(row, col).utf8_string();
  }

  wxFrame* frame = nullptr;
  CountingList* list = nullptr;
  std::vector<std::string> events;
};

using Strings = std::vector<std::string>;
using Rows = std::vector<int>;

TEST_F(ListFixture, HoldsCp932TextsAndShowsThemConverted) {
  const std::string pathUtf8 = "/医院/画像/ü.dcm";
  const std::string pathNotUtf8 = "/tmp/\xFF\xFE.dcm";
  ASSERT_EQ(list->InsertItem(0, "01"), 0);
  EXPECT_TRUE(list->SetItemText(0, 1, Utf8ToCp932("山田 太郎")));
  EXPECT_TRUE(list->SetItemText(0, 2, pathUtf8));
  ASSERT_EQ(list->InsertItem(1, "02"), 1);
  EXPECT_TRUE(list->SetItemText(1, 1, Utf8ToCp932("ﾔﾏﾀﾞ")));
  EXPECT_TRUE(list->SetItemText(1, 2, pathNotUtf8));

  EXPECT_EQ(list->GetItemText(0, 1), "\x8E\x52\x93\x63\x20\x91\xBE\x98\x59");
  EXPECT_EQ(Shown(0, 1), "山田 太郎");
  EXPECT_EQ(Shown(1, 1), "ﾔﾏﾀﾞ");
  // Paths come back byte for byte, valid UTF-8 or not; the display still shows the others.
  EXPECT_EQ(list->GetItemText(0, 2), pathUtf8);
  EXPECT_EQ(Shown(0, 2), pathUtf8);
  EXPECT_EQ(list->GetItemText(1, 2), pathNotUtf8);
  EXPECT_NE(Shown(1, 2).find(".dcm"), std::string::npos);

  // Cells outside the rows or columns.
  EXPECT_FALSE(list->SetItemText(2, 0, "x"));
  EXPECT_FALSE(list->SetItemText(0, 3, "x"));
  EXPECT_EQ(list->GetItemText(5, 0), "");
  EXPECT_EQ(list->InsertItem(-1, "x"), -1);
  EXPECT_EQ(list->InsertItem(99, "03"), 2);  // past the end: appended
  EXPECT_EQ(list->GetItemText(2, 1), "");
}

TEST_F(ListFixture, DeletingTheLastRowsDropsTheirStates) {
  AddRows(5);
  Select({1, 3, 4});
  events.clear();
  ASSERT_TRUE(list->DeleteItem(4));
  EXPECT_EQ(FirstColumn(), (Strings{"0", "1", "2", "3"}));
  EXPECT_EQ(Selected(), (Rows{1, 3}));
  EXPECT_EQ(list->GetSelectedCount(), 2);
  ASSERT_TRUE(list->DeleteItem(3));
  EXPECT_EQ(Selected(), Rows{1});
  EXPECT_EQ(list->GetNextItem(1, LVNI_SELECTED), -1);
  // A row added at the end again starts unselected, with its own data.
  ASSERT_EQ(list->InsertItem(3, "new"), 3);
  EXPECT_EQ(FirstColumn(), (Strings{"0", "1", "2", "new"}));
  EXPECT_EQ(Selected(), Rows{1});
  EXPECT_EQ(list->GetItemData(3), 0);
  EXPECT_TRUE(events.empty()) << "removing rows reports nothing";
  for (int row = list->GetItemCount() - 1; row >= 0; --row) ASSERT_TRUE(list->DeleteItem(row));
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(list->GetSelectedCount(), 0);
}

TEST_F(ListFixture, InsertAndDeleteMoveTextsDataAndStates) {
  AddRows(6);
  Select({1, 3, 5});
  events.clear();

  ASSERT_TRUE(list->DeleteItem(2));
  EXPECT_EQ(FirstColumn(), (Strings{"0", "1", "3", "4", "5"}));
  EXPECT_EQ(Selected(), (Rows{1, 2, 4}));
  EXPECT_EQ(list->GetItemData(2), 3);

  ASSERT_TRUE(list->DeleteItem(1));
  EXPECT_EQ(Selected(), (Rows{1, 3}));
  EXPECT_EQ(list->GetSelectedCount(), 2);

  ASSERT_EQ(list->InsertItem(1, "new"), 1);
  EXPECT_EQ(FirstColumn(), (Strings{"0", "new", "3", "4", "5"}));
  EXPECT_EQ(Selected(), (Rows{2, 4}));
  EXPECT_EQ(list->GetItemData(1), 0);
  EXPECT_EQ(list->GetItemData(4), 5);
  EXPECT_TRUE(events.empty()) << "moving rows changes no row's own state";

  // The states moved with their rows also for what is reported next.
  Select({2});
  EXPECT_TRUE(events.empty());
  list->SetItemState(4, 0, LVIS_SELECTED);
  list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(events, (Strings{"-4", "+1"}));

  EXPECT_FALSE(list->DeleteItem(5));
  ASSERT_TRUE(list->DeleteAllItems());
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(list->GetSelectedCount(), 0);
  EXPECT_EQ(list->GetNextItem(-1, LVNI_ALL), -1);
  AddRows(3);
  EXPECT_EQ(Selected(), Rows{});
}

TEST_F(ListFixture, ProgrammaticSelectionReportsEveryChangedRow) {
  AddRows(4);
  list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  list->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);  // no change, no event
  list->SetItemState(2, LVIS_FOCUSED, LVIS_FOCUSED);    // not the selected state
  EXPECT_EQ(events, Strings{"+1"});
  EXPECT_EQ(list->GetItemState(1, LVIS_SELECTED), LVIS_SELECTED);
  EXPECT_EQ(list->GetItemState(2, LVIS_SELECTED | LVIS_FOCUSED), LVIS_FOCUSED);
  EXPECT_EQ(list->GetItemState(2, LVIS_SELECTED), 0u);

  events.clear();
  list->SetItemState(-1, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(events, (Strings{"+0", "+2", "+3"}));
  EXPECT_EQ(list->GetSelectedCount(), 4);
  events.clear();
  list->SetItemState(-1, 0, LVIS_SELECTED);
  EXPECT_EQ(events, (Strings{"-0", "-1", "-2", "-3"}));
  EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), -1);
  EXPECT_EQ(list->GetNextItem(-1, LVNI_ALL), 0);
  EXPECT_EQ(list->GetNextItem(3, LVNI_ALL), -1);
}

TEST_F(ListFixture, ClicksReportEveryRowTheyChange) {
  AddRows(10);
  frame->Show();
  ASSERT_TRUE(WaitFor([&] {
    wxRect last;
    return list->IsShownOnScreen() && list->GetItemRect(9, last) && last.height > 0;
  }));
  auto centre = [&](int row) {
    wxRect rect;
    list->GetItemRect(row, rect);
    return list->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2));
  };
  wxUIActionSimulator sim;
  sim.MouseMove(centre(1));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return events == Strings{"+1"}; })) << ::testing::PrintToString(events);

  // A shift click selects a range: every row in it is reported, in order.
  events.clear();
  sim.MouseMove(centre(4));
  sim.KeyDown(WXK_SHIFT);
  sim.MouseClick();
  sim.KeyUp(WXK_SHIFT);
  ASSERT_TRUE(WaitFor([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (Strings{"+2", "+3", "+4"}));
  EXPECT_EQ(Selected(), (Rows{1, 2, 3, 4}));

  // A plain click on a row of the range keeps it alone: the others are reported deselected.
  events.clear();
  sim.MouseMove(centre(3));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return events.size() >= 3; }));
  EXPECT_EQ(events, (Strings{"-1", "-2", "-4"}));
  EXPECT_EQ(Selected(), Rows{3});
}

TEST_F(ListFixture, TenThousandRowsConvertOnlyWhatIsShown) {
  const std::string name = Utf8ToCp932("山田 太郎");
  for (int i = 0; i < 10000; ++i) {
    int row = list->InsertItem(i, std::to_string(i));
    list->SetItemText(row, 1, name);
  }
  frame->Show();
  ASSERT_TRUE(WaitFor([&] { return list->IsShownOnScreen(); }));
  list->EnsureVisible(9999);
  list->Update();
  testing_support::Flush();
  list->asked = 0;
  list->Refresh();
  // GTK paints on its own frame clock, so the repaint is awaited rather than forced.
  ASSERT_TRUE(WaitFor([&] { return list->asked > 0; }));
  testing_support::Flush();
  EXPECT_LT(list->asked, 3 * 100);  // three columns of the rows one page holds
  EXPECT_EQ(Shown(9999, 1), "山田 太郎");
  EXPECT_EQ(Shown(9999, 0), "9999");
}

// Texts of any length are kept whole, however they are set; the list draws a text too long for
// its column cut to fit with "..." behind it, while its whole text stays what the list gives
// anyone else (tips, copies).
TEST_F(ListFixture, TextsOfAnyLengthAreKeptWholeAndCutOnlyWhereDrawn) {
  const std::string longPath = "/" + std::string(300, 'p') + "/IM0";
  const Strings lengths = {"", std::string(127, 'a'), std::string(128, 'b'),
                           std::string(20000, 'c')};
  std::vector<CXListCtrl::NewItem> items;
  for (const std::string& text : lengths) items.push_back({{"01", text, longPath}, 7});
  ASSERT_EQ(list->AppendItems(std::move(items)), 0);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(list->GetItemText(row, 1), lengths[row]) << row;
    EXPECT_EQ(list->GetItemText(row, 2), longPath) << row;
    EXPECT_EQ(list->GetItemData(row), 7);
  }
  EXPECT_TRUE(list->SetItemText(1, 1, std::string(200, 'z')));
  EXPECT_EQ(list->GetItemText(1, 1), std::string(200, 'z'));
  EXPECT_EQ(list->GetItemText(1, 2), longPath);
  list->InsertColumn(1, "ID", 0, 50);
  EXPECT_EQ(list->GetItemText(1, 1), "");
  EXPECT_EQ(list->GetItemText(1, 2), std::string(200, 'z'));
  EXPECT_EQ(list->GetItemText(1, 3), longPath);

  frame->Show();
  ASSERT_TRUE(WaitFor([&] { return list->IsShownOnScreen(); }));
  list->given.clear();
  list->Refresh();
  ASSERT_TRUE(WaitFor([&] { return list->given.count(std::make_pair(0L, 3L)) > 0; }));
  testing_support::Flush();
  const wxString drawn = list->given[std::make_pair(0L, 3L)];
  ASSERT_TRUE(drawn.EndsWith("...")) << drawn;
  EXPECT_TRUE(longPath.rfind(drawn.substr(0, drawn.length() - 3).utf8_string(), 0) == 0);
  EXPECT_LE(list->GetTextExtent(drawn).x, list->GetColumnWidth(3) - 8);
  EXPECT_GT(list->GetTextExtent(drawn + "p").x, list->GetColumnWidth(3) - 8 - 3);
  // What fits is drawn as it is.
  EXPECT_EQ(list->given[std::make_pair(0L, 0L)], "01");
  EXPECT_EQ(Shown(0, 3), longPath);
}

}  // namespace

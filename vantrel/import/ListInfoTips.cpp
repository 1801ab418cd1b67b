#include "vantrel/import/ListInfoTips.h"

#include <memory>

#include "platform/tool/XListCtrl.h"

namespace vantrel {

namespace {
// Room the list leaves around a cell's text.
constexpr int kCellMargin = 8;
}  // namespace

void EnableListInfoTips(CXListCtrl* list) {
  struct Cell {
    long row = -1, col = -1;
  };
  auto shown = std::make_shared<Cell>();
  // The rows live in the list's inner window; the header has tips of its own to give.
  for (wxWindow* child : list->GetChildren()) {
    child->Bind(wxEVT_MOTION, [list, child, shown](wxMouseEvent& event) {
      event.Skip();
      int flags = 0;
      const long row = list->HitTest(event.GetPosition(), flags);
      // The list finds the row only; the column is the one whose cell spans the pointer.
      long col = -1;
      for (int c = 0; row >= 0 && c < list->GetColumnCount(); ++c) {
        wxRect cell;
        if (list->GetSubItemRect(row, c, cell) && event.GetX() >= cell.x &&
            event.GetX() < cell.GetRight() + 1) {
          col = c;
          break;
        }
      }
      if (row == shown->row && col == shown->col) return;
      shown->row = row;
      shown->col = col;
      // The text as shown, converted for display.
      const wxListCtrl* shownList = list;
      const wxString text =
          row >= 0 && col >= 0 ? shownList->GetItemText(row, static_cast<int>(col)) : wxString();
      if (!text.empty() && list->GetTextExtent(text).x + kCellMargin > list->GetColumnWidth(col)) {
        child->SetToolTip(text);
      } else {
        child->UnsetToolTip();
      }
    });
    child->Bind(wxEVT_LEAVE_WINDOW, [child, shown](wxMouseEvent& event) {
      event.Skip();
      shown->row = shown->col = -1;
      child->UnsetToolTip();
    });
  }
}

}  // namespace vantrel

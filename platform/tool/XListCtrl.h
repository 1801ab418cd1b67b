#pragma once
// The list class of the utility library: a report-mode list whose texts are held in code page 932
// and shown converted to UTF-8. Virtual, so that ten thousand rows list and scroll at once; it
// offers the standard list operations the programs use, with their usual meaning.
#include <wx/listctrl.h>

#include <string>
#include <vector>

// Item states and "next item" flags, numbered as the platform numbers them.
constexpr unsigned int LVIS_FOCUSED = 0x0001;
constexpr unsigned int LVIS_SELECTED = 0x0002;
constexpr int LVNI_ALL = 0x0000;
constexpr int LVNI_SELECTED = 0x0002;

class CXListCtrl : public wxListCtrl {
 public:
  CXListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
             long style = 0);

  int InsertColumn(int col, const std::string& titleUtf8, int format, int width);

  // Rows. Texts are code page 932 bytes.
  int InsertItem(int row, const std::string& text);  // returns the new row's index, -1 on error
  bool SetItemText(int row, int col, const std::string& text);
  std::string GetItemText(int row, int col) const;
  bool SetItemData(int row, long data);
  long GetItemData(int row) const;
  int GetItemCount() const;
  bool DeleteItem(int row);
  bool DeleteAllItems();

  // Selection. Changing a row's selected state raises wxEVT_LIST_ITEM_SELECTED or
  // wxEVT_LIST_ITEM_DESELECTED for that row, as a user's click does.
  unsigned int GetItemState(int row, unsigned int mask) const;
  bool SetItemState(int row, unsigned int state, unsigned int mask);
  int GetSelectedCount() const;
  // The next row after start (-1: from the first) that has the flags; -1 when there is none.
  int GetNextItem(int start, int flags) const;
};

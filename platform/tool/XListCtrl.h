#pragma once
// The list class of the utility library: a report-mode list whose texts are held in code page 932
// and shown converted to UTF-8. Virtual, so that ten thousand rows list and scroll at once; it
// offers the standard list operations the programs use, with their usual meaning.
//
// A column may instead hold texts in the system's own encoding (SetColumnEncoding): file paths
// are kept there as the file system's bytes, so that they reach it again unchanged whatever
// characters they hold, and only their display is converted.
//
// Selection: every change of a row's selected state raises wxEVT_LIST_ITEM_SELECTED or
// wxEVT_LIST_ITEM_DESELECTED for that row, whether SetItemState made it or the user did, also
// for rows changed together by a range click (which a bare virtual list reports for no row).
// Changes made by the control itself on a click are reported after the click, deselections
// first. Inserting and deleting rows moves the states of the rows after them and reports
// nothing.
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
  enum class TextEncoding {
    Cp932,   // patient texts and records (every column unless set otherwise)
    System,  // the system's own encoding (UTF-8), e.g. file paths
  };

  CXListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
             long style = 0);
  ~CXListCtrl() override;

  int InsertColumn(int col, const std::string& titleUtf8, int format, int width);
  void SetColumnEncoding(int col, TextEncoding encoding);

  // Rows. Texts are code page 932 bytes (or the column's own encoding).
  int InsertItem(int row, const std::string& text);  // returns the new row's index, -1 on error
  struct NewItem {
    std::vector<std::string> texts;  // by column
    long data = 0;
  };
  // Appends many rows at once: one change of the row count and one repaint, however many rows.
  // Returns the index of the first row added.
  int AppendItems(std::vector<NewItem> items);
  // Room for count rows in all, so that rows appended in many batches are not moved as they come.
  void ReserveItems(std::size_t count);
  bool SetItemText(int row, int col, const std::string& text);
  std::string GetItemText(int row, int col) const;
  bool SetItemData(int row, long data);
  long GetItemData(int row) const;
  int GetItemCount() const;
  bool DeleteItem(int row);
  bool DeleteAllItems();

  // Selection. Changing a row's selected state raises wxEVT_LIST_ITEM_SELECTED or
  // wxEVT_LIST_ITEM_DESELECTED for that row, as a user's click does. Row -1: every row.
  unsigned int GetItemState(int row, unsigned int mask) const;
  bool SetItemState(int row, unsigned int state, unsigned int mask);
  int GetSelectedCount() const;
  // The next row after start (-1: from the first) that has the flags; -1 when there is none.
  int GetNextItem(int start, int flags) const;

  // A text shown in the list's area while it has no rows (what to do next, or why it is
  // empty); an empty text shows nothing.
  void SetEmptyText(const wxString& text);
  const wxString& GetEmptyText() const { return m_emptyText; }

 protected:
  wxString OnGetItemText(long item, long column) const override;

 private:
  struct Row {
    std::string texts;  // every column's text, each after its length
    long data = 0;
    bool selected = false;  // the state last reported by an event
  };

  void BindHandlers(bool bind);
  bool IsRow(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
  void MoveStatesDown(int from);
  void OnSelectionChanged(wxListEvent& event);
  void OnFocusChanged(wxListEvent& event);
  void OnViewInput(wxEvent& event);
  void ScheduleSelectionReport();
  void ReportSelectionChanges();
  void SendSelectionEvent(int row, bool selected);
  void OnPaintRows(wxPaintEvent& event);
  wxWindow* RowsWindow() const;
  wxString FitToColumn(const wxString& text, long column) const;

  // Sees each paint of the rows through: while it lasts, texts are handed out fitted to their
  // columns (FitToColumn).
  class PaintScope;
  PaintScope* m_paintScope = nullptr;
  wxDC* m_measure = nullptr;  // during a paint of the rows: measures as the list draws

  std::vector<Row> m_rows;
  std::vector<TextEncoding> m_encodings;  // one per column
  bool m_reportPending = false;
  int m_quiet = 0;  // while non-zero, state changes made by this class itself are not reported
  wxString m_emptyText;
};

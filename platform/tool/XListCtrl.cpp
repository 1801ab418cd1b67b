#include "platform/tool/XListCtrl.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/strconv.h>

#include <algorithm>
#include <string_view>

#include "platform/sys/Cp932.h"
#include "platform/sys/PackedTexts.h"

namespace {

long ToWxState(unsigned int state) {
  return ((state & LVIS_FOCUSED) ? wxLIST_STATE_FOCUSED : 0) |
         ((state & LVIS_SELECTED) ? wxLIST_STATE_SELECTED : 0);
}

unsigned int FromWxState(long state) {
  return ((state & wxLIST_STATE_FOCUSED) ? LVIS_FOCUSED : 0) |
         ((state & wxLIST_STATE_SELECTED) ? LVIS_SELECTED : 0);
}

wxString DisplayText(const std::string& text, CXListCtrl::TextEncoding encoding) {
  if (encoding == CXListCtrl::TextEncoding::Cp932) {
    return wxString::FromUTF8(sys::Cp932ToUtf8(text));
  }
  // File names need not be valid UTF-8: such bytes are shown as octal escapes, not dropped.
  static const wxMBConvUTF8 systemText(wxMBConvUTF8::MAP_INVALID_UTF8_TO_OCTAL);
  return wxString(text.data(), systemText, text.size());
}

std::string Pack(const std::vector<std::string>& texts) {
  std::size_t size = 0;
  for (const std::string& text : texts) size += text.size() + 2;
  std::string packed;
  packed.reserve(size);
  for (const std::string& text : texts) sys::AppendPackedText(packed, text);
  return packed;
}

// The text of column col; empty past the last column kept.
std::string_view TextAt(const std::string& packed, std::size_t col) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < packed.size(); ++i) {
    const std::string_view text = sys::NextPackedText(packed, at);
    if (i == col) return text;
  }
  return std::string_view();
}

std::vector<std::string> Unpack(const std::string& packed) {
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < packed.size();) texts.emplace_back(sys::NextPackedText(packed, at));
  return texts;
}

}  // namespace

class CXListCtrl::PaintScope : public wxEvtHandler {
 public:
  explicit PaintScope(CXListCtrl* list) : m_list(list) {}

  bool ProcessEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_PAINT) return wxEvtHandler::ProcessEvent(event);
    wxClientDC measure(m_list->RowsWindow());
    measure.SetFont(m_list->GetFont());
    struct Measuring {
      CXListCtrl* list;
      ~Measuring() { list->m_measure = nullptr; }
    } measuring{m_list};
    m_list->m_measure = &measure;
    return wxEvtHandler::ProcessEvent(event);
  }

 private:
  CXListCtrl* m_list;
};

CXListCtrl::CXListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL) {
  BindHandlers(true);
  m_paintScope = new PaintScope(this);
  RowsWindow()->PushEventHandler(m_paintScope);
}

CXListCtrl::~CXListCtrl() {
  // The list's inner windows go after this class's part of the object, and report focus and
  // selection changes on their way: those must not reach the handlers of a half-destroyed list.
  BindHandlers(false);
  RowsWindow()->RemoveEventHandler(m_paintScope);
  delete m_paintScope;
}

void CXListCtrl::BindHandlers(bool bind) {
  const auto connect = [bind, this](wxEvtHandler& source, const auto& type, auto handler) {
    if (bind)
      source.Bind(type, handler, this);
    else
      source.Unbind(type, handler, this);
  };
  connect(*this, wxEVT_LIST_ITEM_SELECTED, &CXListCtrl::OnSelectionChanged);
  connect(*this, wxEVT_LIST_ITEM_DESELECTED, &CXListCtrl::OnSelectionChanged);
  connect(*this, wxEVT_LIST_ITEM_FOCUSED, &CXListCtrl::OnFocusChanged);
  if (wxWindow* rows = RowsWindow()) connect(*rows, wxEVT_PAINT, &CXListCtrl::OnPaintRows);
  // Clicks and keys reach the inner windows of the list; after each, the rows whose state the
  // list changed without an event are reported.
  for (wxWindow* child : GetChildren()) {
    for (const auto& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN})
      connect(*child, type, &CXListCtrl::OnViewInput);
    for (const auto& type : {wxEVT_KEY_DOWN, wxEVT_CHAR})
      connect(*child, type, &CXListCtrl::OnViewInput);
  }
}

int CXListCtrl::InsertColumn(int col, const std::string& titleUtf8, int format, int width) {
  long index = wxListCtrl::InsertColumn(col, wxString::FromUTF8(titleUtf8),
                                        static_cast<wxListColumnFormat>(format), width);
  if (index < 0) return -1;
  m_encodings.insert(m_encodings.begin() + index, TextEncoding::Cp932);
  for (Row& row : m_rows) {
    std::vector<std::string> texts = Unpack(row.texts);
    if (index < static_cast<long>(texts.size())) {
      texts.insert(texts.begin() + index, std::string());
      row.texts = Pack(texts);
    }
  }
  return static_cast<int>(index);
}

void CXListCtrl::SetColumnEncoding(int col, TextEncoding encoding) {
  if (col < 0 || col >= static_cast<int>(m_encodings.size())) return;
  m_encodings[col] = encoding;
  Refresh();
}

int CXListCtrl::InsertItem(int row, const std::string& text) {
  if (row < 0) return -1;
  int count = GetItemCount();
  if (row > count) row = count;
  Row added;
  std::vector<std::string> texts(std::max<size_t>(m_encodings.size(), 1));
  texts[0] = text;
  added.texts = Pack(texts);
  m_rows.insert(m_rows.begin() + row, std::move(added));
  SetItemCount(count + 1);
  if (row < count) MoveStatesDown(row);
  return row;
}

void CXListCtrl::ReserveItems(std::size_t count) { m_rows.reserve(count); }

int CXListCtrl::AppendItems(std::vector<NewItem> items) {
  const int first = GetItemCount();
  if (items.empty()) return first;
  const std::size_t columns = std::max<std::size_t>(m_encodings.size(), 1);
  // Grown by halves at least: batches of a few rows each would otherwise move every row each time.
  if (m_rows.capacity() < m_rows.size() + items.size())
    m_rows.reserve(std::max(m_rows.size() + items.size(), m_rows.capacity() * 3 / 2));
  for (NewItem& item : items) {
    Row added;
    item.texts.resize(std::max(item.texts.size(), columns));
    added.texts = Pack(item.texts);
    added.data = item.data;
    m_rows.push_back(std::move(added));
  }
  // A virtual list asks for the texts of the rows it shows, when it paints them.
  SetItemCount(static_cast<long>(m_rows.size()));
  if (first == 0 && !m_emptyText.empty()) RowsWindow()->Refresh();
  return first;
}

// A virtual list keeps selected and focused states by index and knows no insertion: the states
// of the rows from `from` on are moved down by one, leaving the new row at `from` unselected.
void CXListCtrl::MoveStatesDown(int from) {
  std::vector<long> selected;
  for (long i = wxListCtrl::GetNextItem(from - 1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
       i = wxListCtrl::GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    selected.push_back(i);
  }
  long focused = wxListCtrl::GetNextItem(from - 1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  ++m_quiet;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    wxListCtrl::SetItemState(*it, 0, wxLIST_STATE_SELECTED);
    if (*it + 1 < GetItemCount()) {
      wxListCtrl::SetItemState(*it + 1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
  }
  if (focused != -1 && focused + 1 < GetItemCount()) {
    wxListCtrl::SetItemState(focused + 1, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
  }
  --m_quiet;
}

bool CXListCtrl::SetItemText(int row, int col, const std::string& text) {
  if (!IsRow(row) || col < 0 || col >= static_cast<int>(m_encodings.size())) return false;
  std::vector<std::string> texts = Unpack(m_rows[row].texts);
  if (col >= static_cast<int>(texts.size())) texts.resize(col + 1);
  texts[col] = text;
  m_rows[row].texts = Pack(texts);
  RefreshItem(row);
  return true;
}

std::string CXListCtrl::GetItemText(int row, int col) const {
  if (!IsRow(row) || col < 0) return {};
  return std::string(TextAt(m_rows[row].texts, static_cast<std::size_t>(col)));
}

bool CXListCtrl::SetItemData(int row, long data) {
  if (!IsRow(row)) return false;
  m_rows[row].data = data;
  return true;
}

long CXListCtrl::GetItemData(int row) const { return IsRow(row) ? m_rows[row].data : 0; }

int CXListCtrl::GetItemCount() const { return static_cast<int>(m_rows.size()); }

bool CXListCtrl::DeleteItem(int row) {
  if (!IsRow(row)) return false;
  if (row + 1 == GetItemCount()) {
    // The last row: no later state moves, and shrinking the count drops the row's own. The
    // list's own deletion would first lay out every text of the row to update its column widths,
    // which makes removing many rows from the end slow.
    m_rows.pop_back();
    ++m_quiet;
    SetItemCount(static_cast<long>(m_rows.size()));
    --m_quiet;
    Refresh();
    return true;
  }
  // The list drops the row's states and moves the later ones up; the row stays readable for
  // the deletion's own notification.
  wxListCtrl::DeleteItem(row);
  m_rows.erase(m_rows.begin() + row);
  return true;
}

bool CXListCtrl::DeleteAllItems() {
  wxListCtrl::DeleteAllItems();
  m_rows.clear();
  if (!m_emptyText.empty()) RowsWindow()->Refresh();
  return true;
}

void CXListCtrl::SetEmptyText(const wxString& text) {
  if (text == m_emptyText) return;
  m_emptyText = text;
  if (m_rows.empty()) RowsWindow()->Refresh();
}

// The window below the header that holds the rows; the list itself when there is no such one.
wxWindow* CXListCtrl::RowsWindow() const {
  for (wxWindow* child : GetChildren()) {
    if (static_cast<void*>(child) == static_cast<void*>(m_mainWin)) return child;
  }
  return const_cast<CXListCtrl*>(this);
}

void CXListCtrl::OnPaintRows(wxPaintEvent& event) {
  if (!m_rows.empty() || m_emptyText.empty()) {
    event.Skip();  // the list paints its rows
    return;
  }
  wxWindow* rows = RowsWindow();
  wxPaintDC dc(rows);
  dc.SetFont(GetFont());
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  const wxSize area = rows->GetClientSize();
  const int margin = dc.GetCharHeight();
  // Each paragraph wrapped at the area's width, as words or, in Japanese, as characters.
  int y = margin;
  wxString line;
  const auto flush = [&] {
    dc.DrawText(line, margin, y);
    y += dc.GetCharHeight();
    line.clear();
  };
  for (wxString::const_iterator it = m_emptyText.begin(); it != m_emptyText.end(); ++it) {
    const wxUniChar c = *it;
    if (c == '\n') {
      flush();
      continue;
    }
    if (!line.empty() && dc.GetTextExtent(line + c).x > area.x - 2 * margin) flush();
    line += c;
  }
  if (!line.empty()) flush();
}

unsigned int CXListCtrl::GetItemState(int row, unsigned int mask) const {
  if (!IsRow(row)) return 0;
  return FromWxState(wxListCtrl::GetItemState(row, ToWxState(mask)));
}

bool CXListCtrl::SetItemState(int row, unsigned int state, unsigned int mask) {
  if (row == -1) {
    for (int i = 0; i < GetItemCount(); ++i) SetItemState(i, state, mask);
    return true;
  }
  if (!IsRow(row)) return false;
  // The list reports a change of one row's selected state at once.
  return wxListCtrl::SetItemState(row, ToWxState(state), ToWxState(mask));
}

int CXListCtrl::GetSelectedCount() const { return GetSelectedItemCount(); }

int CXListCtrl::GetNextItem(int start, int flags) const {
  if (start < -1) start = -1;
  if (start + 1 >= GetItemCount()) return -1;
  long state = (flags & LVNI_SELECTED) ? wxLIST_STATE_SELECTED : wxLIST_STATE_DONTCARE;
  return static_cast<int>(wxListCtrl::GetNextItem(start, wxLIST_NEXT_ALL, state));
}

wxString CXListCtrl::OnGetItemText(long item, long column) const {
  if (!IsRow(static_cast<int>(item)) || column < 0 ||
      column >= static_cast<long>(m_encodings.size())) {
    return wxString();
  }
  const wxString text =
      DisplayText(std::string(TextAt(m_rows[item].texts, static_cast<std::size_t>(column))),
                  m_encodings[column]);
  return m_measure ? FitToColumn(text, column) : text;
}

// The text as the list draws it in its column: cut after as many characters as fit with "..."
// behind them. The list would otherwise measure a text too long for its column once for every
// character it takes off, and paths and UIDs in narrow columns make each paint of the rows take
// tens of milliseconds; told a text that fits, it measures once and draws.
wxString CXListCtrl::FitToColumn(const wxString& shown, long column) const {
  wxString text = shown;
  text.Replace("\n", " ");  // as the list draws a text of several lines
  // The room the rows leave a cell's text.
  const int width = GetColumnWidth(static_cast<int>(column)) - 8;
  wxArrayInt extents;
  if (text.length() < 2 || !m_measure->GetPartialTextExtents(text, extents) ||
      extents.size() != text.length() || extents.back() <= width) {
    return text;
  }
  const wxString ellipsis = "...";
  const int ellipsisWidth = m_measure->GetTextExtent(ellipsis).x;
  std::size_t length = text.length() - 1;
  while (length > 1 && extents[length - 1] + ellipsisWidth > width) --length;
  return text.Left(length) + ellipsis;
}

void CXListCtrl::OnSelectionChanged(wxListEvent& event) {
  if (m_quiet) return;  // not passed on
  int row = static_cast<int>(event.GetIndex());
  if (!IsRow(row)) {
    // The bare list reports "all rows deselected" as row -1; the rows are reported one by one.
    ScheduleSelectionReport();
    return;
  }
  m_rows[row].selected = event.GetEventType() == wxEVT_LIST_ITEM_SELECTED;
  event.Skip();
}

void CXListCtrl::OnFocusChanged(wxListEvent& event) {
  if (!m_quiet) event.Skip();
}

void CXListCtrl::OnViewInput(wxEvent& event) {
  event.Skip();
  ScheduleSelectionReport();
}

void CXListCtrl::ScheduleSelectionReport() {
  if (m_reportPending) return;
  m_reportPending = true;
  CallAfter(&CXListCtrl::ReportSelectionChanges);
}

// Reports every row whose selected state differs from the one last reported: deselections
// first, then selections, each in row order, as a list that reports range changes row by row.
void CXListCtrl::ReportSelectionChanges() {
  m_reportPending = false;
  for (bool selected : {false, true}) {
    // Handlers may change the list; the bounds are taken anew for every row.
    for (int row = 0; row < GetItemCount(); ++row) {
      bool now = wxListCtrl::GetItemState(row, wxLIST_STATE_SELECTED) != 0;
      if (now != selected || m_rows[row].selected == now) continue;
      m_rows[row].selected = now;
      SendSelectionEvent(row, now);
    }
  }
}

void CXListCtrl::SendSelectionEvent(int row, bool selected) {
  wxListEvent event(selected ? wxEVT_LIST_ITEM_SELECTED : wxEVT_LIST_ITEM_DESELECTED, GetId());
  event.SetEventObject(this);
  event.SetIndex(row);
  event.m_item.SetId(row);
  GetEventHandler()->ProcessEvent(event);
}

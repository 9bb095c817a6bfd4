/*
 * Turns the text of one HTML table into rows of cell strings. The constructor does all the work on
 * its own copy: it strips the outer tags, removes nested tables, then lets ParseRow cut one row
 * after another off the front until none is left. The table owns its rows and each row owns its
 * cells, all freed by the destructors. Tags are matched in lower case only.
 */
#include "htmltable.h"

#include <cstdlib>

#include "ktreport.h"

CHTMLTableRow::~CHTMLTableRow() {
  for (int i = 0; i < m_count; ++i) delete m_cells[i];
  std::free(m_cells);
}

// Takes ownership of the cell in either case: if the array cannot grow, the cell is deleted and
// the row stays as it was.
void CHTMLTableRow::Add(CKTString* cell) {
  if (m_count >= m_capacity) {
    // The result is always greater than m_count + 1, so the new cell fits.
    int capacity = ((m_count + 1) / kGrowStep) * kGrowStep + kGrowStep;
    CKTString** cells = static_cast<CKTString**>(std::realloc(m_cells, sizeof(CKTString*) * capacity));
    if (cells == nullptr) {
      delete cell;
      return;
    }
    m_cells = cells;
    m_capacity = capacity;
  }
  m_cells[m_count++] = cell;
}

CKTString* CHTMLTableRow::GetCell(int i) const { return (i >= 0 && i < m_count) ? m_cells[i] : nullptr; }

// The whole cell must equal the text, ignoring case; a cell that merely contains it does not
// count.
int CHTMLTableRow::Find(const char* text) const {
  if (text == nullptr) return -1;
  CKTString wanted(text);
  for (int i = 0; i < m_count; ++i) {
    if (m_cells[i] != nullptr && m_cells[i]->CompareNoCase(wanted) == 0) return i;
  }
  return -1;
}

bool CHTMLTableRow::HasWeekday() const {
  static const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  for (const char* day : kDays) {
    if (Find(day) >= 0) return true;
  }
  return false;
}

CHTMLTable::CHTMLTable(const char* begin, const char* end) {
  if (begin == nullptr || end == nullptr || end <= begin) return;
  m_text.assign(begin, static_cast<size_t>(end - begin));
  size_t open = m_text.find('>');
  if (open == std::string::npos) {
    m_text.clear();
    return;
  }
  m_text.erase(0, open + 1);
  size_t close = m_text.rfind('<');
  if (close != std::string::npos && close >= 2) {
    m_text.resize(close);
  } else if (!m_text.empty()) {
    m_text.resize(1);
  }
  if (m_text.empty()) return;
  // Has to run before any row is read, since the closing row tag of a nested table would end the
  // outer row early.
  RemoveNestedTables();
  while (ParseRow()) {
  }
}

CHTMLTable::~CHTMLTable() {
  while (!m_rows.IsEmpty()) delete static_cast<CHTMLTableRow*>(m_rows.RemoveHead());
}

CHTMLTableRow* CHTMLTable::GetRow(int i) const {
  if (i < 0 || i >= GetRowCount()) return nullptr;
  return static_cast<CHTMLTableRow*>(m_rows.GetAtIndex(i));
}

int CHTMLTable::FindWeekdayRow() const {
  for (int i = 0; i < GetRowCount(); ++i) {
    if (GetRow(i)->HasWeekday()) return i;
  }
  return -1;
}

// Takes the first closing tag and the last opening tag before it, which together bound an
// innermost table. Each success shortens the text, so the caller's loop ends.
bool CHTMLTable::RemoveNestedTable() {
  size_t start = m_text.find("<table");
  size_t close = m_text.find("</table");
  if (start == std::string::npos || close == std::string::npos) return false;
  size_t closeEnd = m_text.find('>', close);
  if (closeEnd == std::string::npos) return false;
  size_t end = closeEnd + 1;
  if (start >= end) return false;  // the first table opens after the first close
  // The innermost table that closes first.
  size_t inner = m_text.rfind("<table", close);
  if (inner != std::string::npos && inner > start) start = inner;
  m_text.erase(start, end - start);
  return true;
}

void CHTMLTable::RemoveNestedTables() {
  while (RemoveNestedTable()) {
  }
}

bool CHTMLTable::SkipToRow() {
  while (m_text.size() > 3) {
    if (m_text.compare(0, 3, "<tr") == 0) {
      size_t close = m_text.find('>');
      if (close == std::string::npos) {
        m_text.clear();
        return false;
      }
      // Keeps the '>' of the row tag at the front, so attributes of the tag are gone and the text
      // is not empty.
      m_text.erase(0, close);
      return !m_text.empty();
    }
    m_text.erase(0, 1);
  }
  return false;
}

// Answers false when no complete row is left, which ends the constructor's loop; a row without its
// closing tag is not added.
bool CHTMLTable::ParseRow() {
  if (!SkipToRow()) return false;
  size_t rowClose = m_text.find("</tr");
  if (rowClose == std::string::npos) return false;
  size_t rowEnd = m_text.find('>', rowClose);
  if (rowEnd == std::string::npos) return false;
  CHTMLTableRow* row = new CHTMLTableRow();
  // Added before its cells are read, so a row without td cells still takes an index.
  m_rows.AddTail(row);

  size_t at = 0;
  for (;;) {
    size_t cellOpen = m_text.find("<td", at);
    if (cellOpen == std::string::npos || cellOpen >= rowEnd) break;
    size_t cellClose = m_text.find("</td>", cellOpen);
    if (cellClose == std::string::npos || cellClose >= rowEnd) break;
    size_t tagEnd = m_text.find('>', cellOpen);
    if (tagEnd != std::string::npos && tagEnd < cellClose) {
      // After SkipToRow the text may be "><td class=x> a</td></tr>": the tag ends at 12, the blank
      // at 13 is skipped, and the cell is "a". Trailing blanks are kept.
      size_t textStart = tagEnd + 1;
      while (textStart < cellClose && m_text[textStart] == ' ') ++textStart;
      CKTString* cell = new CKTString(CKTString::kNarrow);
      cell->AssignRange(m_text.data() + textStart, m_text.data() + cellClose);
      row->Add(cell);
    }
    // 5 is the length of "</td>", so the next search begins right after this cell.
    at = cellClose + 5;
  }
  if (rowEnd + 1 > m_text.size()) {
    ReportAssertion("htmltable", 187, 1);
    return false;
  }
  m_text.erase(0, rowEnd + 1);
  return true;
}

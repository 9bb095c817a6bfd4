#pragma once
// CHTMLTable and CHTMLTableRow: the rows and cells of one HTML table (lower-case tags only;
// nested tables are dropped with their rows).
#include <string>

#include "ktoblist.h"
#include "ktstring.h"

class CHTMLTableRow {
 public:
  static constexpr int kGrowStep = 64;

  CHTMLTableRow() = default;
  virtual ~CHTMLTableRow();
  CHTMLTableRow(const CHTMLTableRow&) = delete;
  CHTMLTableRow& operator=(const CHTMLTableRow&) = delete;

  // Takes ownership of the cell.
  void Add(CKTString* cell);
  int GetCellCount() const { return m_count; }
  int GetCapacity() const { return m_capacity; }
  CKTString* GetCell(int i) const;
  int Find(const char* text) const;
  bool HasWeekday() const;

 private:
  CKTString** m_cells = nullptr;
  int m_count = 0;
  int m_capacity = 0;
};

class CHTMLTable {
 public:
  // The text between the two positions, from the table's opening tag to its closing tag.
  CHTMLTable(const char* begin, const char* end);
  virtual ~CHTMLTable();
  CHTMLTable(const CHTMLTable&) = delete;
  CHTMLTable& operator=(const CHTMLTable&) = delete;

  int GetRowCount() const { return m_rows.GetCount(); }
  CHTMLTableRow* GetRow(int i) const;
  int FindWeekdayRow() const;

 private:
  bool RemoveNestedTable();
  void RemoveNestedTables();
  bool SkipToRow();
  bool ParseRow();

  CKTObList m_rows;
  std::string m_text;  // the part not yet parsed
};

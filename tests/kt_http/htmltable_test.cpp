// Line splitting of CHTMLStringArray and table parsing of CHTMLTable.
#include <gtest/gtest.h>

#include <string>

#include "htmlarray.h"
#include "htmltable.h"

namespace {

TEST(HTMLStringArray, SplitsLines) {
  std::string text = "one\r\ntwo\r\n\r\nthree\npartial";
  CHTMLStringArray lines(&text[0], static_cast<int>(text.size()));
  // The text has four line breaks, but the blank line is dropped and "partial" has no break, which
  // leaves three lines.
  ASSERT_EQ(lines.GetCount(), 3);
  EXPECT_TRUE(lines.GetLine(0).Equals("one"));
  EXPECT_TRUE(lines.GetLine(1).Equals("two"));
  EXPECT_TRUE(lines.GetLine(2).Equals("three"));
  // Indexes past the end are allowed: GetLine gives an empty string and GetAt a null pointer.
  EXPECT_TRUE(lines.GetLine(3).IsEmpty());
  EXPECT_EQ(lines.GetAt(7), nullptr);
  EXPECT_EQ(lines.Find("hre", 0), 2);
  EXPECT_EQ(lines.Find("TWO", 0), -1);
  EXPECT_EQ(lines.FindNoCase("TWO", 0), 1);
  EXPECT_EQ(lines.FindNoCase("one", 1), -1);
  EXPECT_EQ(lines.Find("one", 5), -1);
  EXPECT_TRUE(lines.LineContainsNoCase(0, "ONE"));
  EXPECT_FALSE(lines.LineContains(9, "one"));
}

TEST(HTMLStringArray, LongLinesAreCut) {
  std::string noBlanks(5000, 'a');
  noBlanks += "\n";
  CHTMLStringArray pieces(&noBlanks[0], static_cast<int>(noBlanks.size()));
  ASSERT_EQ(pieces.GetCount(), 2);
  EXPECT_EQ(pieces.GetLine(0).GetLength(), 4096);
  // Without a blank the cut falls at exactly 4096, leaving 5000 - 4096 = 904.
  EXPECT_EQ(pieces.GetLine(1).GetLength(), 904);

  std::string withBlank = std::string(4500, 'b') + " " + std::string(499, 'c') + "\n";
  CHTMLStringArray cut(&withBlank[0], static_cast<int>(withBlank.size()));
  ASSERT_EQ(cut.GetCount(), 2);
  // With a blank in the line the first piece runs on past 4096 up to that blank at index 4500. The
  // rest is the blank plus 499 letters.
  EXPECT_EQ(cut.GetLine(0).GetLength(), 4500);
  EXPECT_EQ(cut.GetLine(1).GetLength(), 500) << "the blank at the cut begins the next piece";
}

TEST(HTMLStringArray, ContainsNoCaseOnBytes) {
  EXPECT_TRUE(ContainsNoCase("Hello World", 11, "wORLD", 5));
  EXPECT_FALSE(ContainsNoCase("Hello", 5, "help", 4));
}

// The caller owns the result. The html is often a temporary that is gone after the statement,
// while the tests read cells later, so the table must not depend on that text once it is
// constructed.
CHTMLTable* Parse(const std::string& html) { return new CHTMLTable(html.data(), html.data() + html.size()); }

TEST(HTMLTable, RowsAndCells) {
  std::unique_ptr<CHTMLTable> table(Parse(
      "<table border=1><tr><td>Name</td><td class=x>  Value </td></tr>"
      "<tr><td>Sunday</td><td><b>9:00</b></td></tr><tr></tr></table>"));
  ASSERT_EQ(table->GetRowCount(), 3);
  CHTMLTableRow* first = table->GetRow(0);
  ASSERT_EQ(first->GetCellCount(), 2);
  EXPECT_TRUE(first->GetCell(0)->Equals("Name"));
  EXPECT_TRUE(first->GetCell(1)->Equals("Value ")) << "leading blanks go, trailing stay";
  EXPECT_TRUE(table->GetRow(1)->GetCell(1)->Equals("<b>9:00</b>"));
  EXPECT_EQ(table->GetRow(2)->GetCellCount(), 0) << "a row without cells stays";
  EXPECT_EQ(table->FindWeekdayRow(), 1);
  EXPECT_EQ(table->GetRow(9), nullptr);
}

TEST(HTMLTable, WeekdayNeedsTheWholeCell) {
  std::unique_ptr<CHTMLTable> table(
      Parse("<table><tr><td>Sunday 9:00</td></tr><tr><td>SUNDAY</td></tr></table>"));
  ASSERT_EQ(table->GetRowCount(), 2);
  // Row 0 has more than the day in its cell and is passed over; row 1 matches although it is in
  // capitals.
  EXPECT_EQ(table->FindWeekdayRow(), 1);
}

TEST(HTMLTable, NestedTablesVanish) {
  std::unique_ptr<CHTMLTable> table(Parse(
      "<table><tr><td>a<table><tr><td>inner</td></tr></table>b</td></tr><tr><td>c</td></tr></table>"));
  ASSERT_EQ(table->GetRowCount(), 2);
  // The inner table goes with its content, and the text on either side of it joins into one cell.
  // Its row does not add to the outer count either.
  EXPECT_TRUE(table->GetRow(0)->GetCell(0)->Equals("ab"));
  EXPECT_TRUE(table->GetRow(1)->GetCell(0)->Equals("c"));
}

TEST(HTMLTable, LastRowBeforeClosingTagIsKept) {
  std::unique_ptr<CHTMLTable> table(Parse("<table><tr><td>1</td></tr><tr><td>2</td></tr></table>"));
  ASSERT_EQ(table->GetRowCount(), 2);
  EXPECT_TRUE(table->GetRow(1)->GetCell(0)->Equals("2"));
  // Text without a table still gives a usable object, with no rows.
  std::unique_ptr<CHTMLTable> empty(Parse("no tags at all"));
  EXPECT_EQ(empty->GetRowCount(), 0);
}

TEST(HTMLTableRow, CapacityGrowsBy64) {
  CHTMLTableRow row;
  for (int i = 0; i < 64; ++i) row.Add(new CKTString("c"));
  // Cell 64 fills the row exactly without growing it; cell 65 forces the next 64.
  EXPECT_EQ(row.GetCapacity(), 64);
  row.Add(new CKTString("Friday"));
  EXPECT_EQ(row.GetCapacity(), 128);
  EXPECT_EQ(row.GetCellCount(), 65);
  EXPECT_TRUE(row.HasWeekday());
  // The search ignores case and answers the cell's index, 64 for the 65th cell.
  EXPECT_EQ(row.Find("friday"), 64);
}

}  // namespace

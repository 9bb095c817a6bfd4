// Table markup from any page: the parser must stay inside the text and keep its rows whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "htmltable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CHTMLTable table(text.data(), text.data() + text.size());
  for (int i = 0; i < table.GetRowCount(); ++i) {
    CHTMLTableRow* row = table.GetRow(i);
    if (row == nullptr || row->GetCellCount() > row->GetCapacity()) std::abort();
    for (int c = 0; c < row->GetCellCount(); ++c) {
      if (row->GetCell(c) == nullptr || row->GetCell(c)->GetLength() > static_cast<int>(size)) std::abort();
    }
  }
  table.FindWeekdayRow();
  return 0;
}

// Any page text split into lines: no piece is empty of reason, none longer than the text,
// and the searches stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "htmlarray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back(0);
  CHTMLStringArray lines(text.data(), static_cast<int>(size));
  for (int i = 0; i < lines.GetCount(); ++i) {
    if (lines.GetAt(i) == nullptr || lines.GetLine(i).GetLength() > static_cast<int>(size)) std::abort();
  }
  if (lines.Find("a", 0) >= lines.GetCount() || lines.FindNoCase("TD", 0) >= lines.GetCount()) std::abort();
  return 0;
}

/*
 * Cuts a text into a list of strings and searches them by index. Both constructors go through
 * Split, which allocates the lines; the array owns them and the destructor deletes them. The
 * searches turn each line into narrow bytes first and answer the index of the first match, or -1.
 */
#include "htmlarray.h"

#include <cstring>
#include <string>

#include "htmlpage.h"
#include "ktreport.h"
#include "ktstring_units.h"

namespace {

// Changes only ASCII a to z, so the result does not depend on the locale and bytes from 128 up
// stay as they are.
std::string UpperCopy(const char* bytes, int n) {
  std::string copy(bytes, static_cast<size_t>(n));
  for (char& c : copy) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return copy;
}

// Copies by length rather than up to a NUL, so a zero byte inside a narrow line does not cut it
// short.
std::string NarrowOf(const CKTString* line) {
  const char* data = static_cast<const char*>(line->GetData());
  if (line->IsWide() || data == nullptr) {
    return ToNarrowBytes(*line);
  }
  return std::string(data, static_cast<size_t>(line->GetLength()));
}

}  // namespace

bool ContainsNoCase(const char* bytes, int n, const char* text, int m) {
  if (bytes == nullptr || text == nullptr || n < 0 || m < 0) return false;
  return UpperCopy(bytes, n).find(UpperCopy(text, m)) != std::string::npos;
}

CHTMLStringArray::CHTMLStringArray(char* data, int length) { Split(data, length); }

CHTMLStringArray::CHTMLStringArray(CHTMLPage* page) {
  if (page != nullptr && page->GetData() != nullptr) Split(const_cast<char*>(page->GetData()), page->GetLength());
}

CHTMLStringArray::~CHTMLStringArray() {
  while (!m_lines.IsEmpty()) delete static_cast<CKTString*>(m_lines.RemoveHead());
}

// The buffer must have length + 1 readable bytes, as data[length] is tested. "a\r\n\r\nb\n" gives
// the two lines "a" and "b": runs of line breaks are skipped whole, so indexes are not source line
// numbers. Text after the last LF makes no line.
void CHTMLStringArray::Split(char* data, int length) {
  if (data == nullptr || length < 0) return;
  if (data[length] != 0) {
    ReportAssertion("htmlarray", 49, 1);
    data[length] = 0;
  }
  int at = 0;
  while (at < length) {
    const void* lf = std::memchr(data + at, '\n', static_cast<size_t>(length - at));
    if (lf == nullptr) break;
    int n = static_cast<int>(static_cast<const char*>(lf) - (data + at));
    bool stopAfter = false;
    // Only a text that begins with LF gets here, since later breaks are skipped below. It yields
    // one empty line and ends the split.
    if (n == 0) {
      ReportAssertion("htmlarray", 71, 1);
      stopAfter = true;
    }
    if (n > kMaxLine) {
      int cut = n;
      while (cut > kMaxLine && data[at + cut] != ' ') --cut;
      n = cut;
    }
    CKTString* line = new CKTString(CKTString::kNarrow);
    line->AssignRange(data + at, data + at + n);
    line->TrimRight("\r");
    line->TrimRight("\n");
    m_lines.AddTail(line);
    if (stopAfter) break;
    at += n;
    // A blank at a cut begins the next piece; line breaks are skipped.
    while (at < length && (data[at] == '\r' || data[at] == '\n')) ++at;
  }
}

CKTString* CHTMLStringArray::GetAt(int i) const {
  if (!IsValidIndex(i)) return nullptr;
  return static_cast<CKTString*>(m_lines.GetAtIndex(i));
}

// Returns a copy. An index out of range gives an empty string, while a null entry in the list
// gives the error text.
CKTString CHTMLStringArray::GetLine(int i) const {
  if (!IsValidIndex(i)) return CKTString(CKTString::kNarrow);
  CKTString* line = GetAt(i);
  if (line == nullptr) return CKTString("HTML ERROR");
  return *line;
}

// The start line is included, so a caller looking for the next match passes the last result + 1;
// one past the last line answers -1.
int CHTMLStringArray::FindNoCase(const char* text, int start) const {
  if (text == nullptr || !IsValidIndex(start)) return -1;
  for (int i = start; i < GetCount(); ++i) {
    if (LineContainsNoCase(i, text)) return i;
  }
  return -1;
}

int CHTMLStringArray::Find(const char* text, int start) const {
  if (text == nullptr || !IsValidIndex(start)) return -1;
  for (int i = start; i < GetCount(); ++i) {
    if (LineContains(i, text)) return i;
  }
  return -1;
}

bool CHTMLStringArray::LineContainsNoCase(int i, const char* text) const {
  CKTString* line = GetAt(i);
  if (line == nullptr || text == nullptr) return false;
  std::string narrow = NarrowOf(line);
  return ContainsNoCase(narrow.data(), static_cast<int>(narrow.size()), text, static_cast<int>(std::strlen(text)));
}

bool CHTMLStringArray::LineContains(int i, const char* text) const {
  CKTString* line = GetAt(i);
  if (line == nullptr || text == nullptr) return false;
  return NarrowOf(line).find(text) != std::string::npos;
}

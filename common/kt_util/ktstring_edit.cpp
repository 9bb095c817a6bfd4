// Appending, editing, searching, comparing and substrings of CKTString.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ktreport.h"
#include "ktstring.h"

namespace {

size_t WideLength(const char16_t* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

template <typename Char> constexpr int ModeOf();
template <> constexpr int ModeOf<char>() { return CKTString::kNarrow; }
template <> constexpr int ModeOf<char16_t>() { return CKTString::kWide; }

template <typename Char> size_t TextLength(const Char* text);
template <> size_t TextLength<char>(const char* text) { return std::strlen(text); }
template <> size_t TextLength<char16_t>(const char16_t* text) { return WideLength(text); }

inline unsigned Code(char c) { return static_cast<unsigned char>(c); }
inline unsigned Code(char16_t c) { return c; }

unsigned AsciiUpper(unsigned c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
unsigned AsciiLower(unsigned c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool IsAsciiAlnum(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsBlank(unsigned c) { return c == ' ' || (c >= 9 && c <= 13); }

// The wide alphanumeric test counts Latin-1 letters, and takes characters of other
// scripts (above U+00FF) as letters.
bool IsWideAlnum(unsigned c) {
  if (c < 128) return IsAsciiAlnum(c);
  if (c < 256) return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  return true;
}

int Sign(int64_t value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

// Case-insensitive comparison of two terminated texts the way the C runtime does it
// without a locale: ASCII letters folded to lower case.
template <typename A, typename B>
int CompareFolded(const A* a, size_t aLength, const B* b, size_t bLength) {
  const size_t common = std::min(aLength, bLength);
  for (size_t i = 0; i < common; ++i) {
    const unsigned ca = AsciiLower(Code(a[i]));
    const unsigned cb = AsciiLower(Code(b[i]));
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return Sign(static_cast<int64_t>(aLength) - static_cast<int64_t>(bLength));
}

template <typename A, typename B>
int CompareExact(const A* a, size_t aLength, const B* b, size_t bLength) {
  const size_t common = std::min(aLength, bLength);
  for (size_t i = 0; i < common; ++i) {
    const unsigned ca = Code(a[i]);
    const unsigned cb = Code(b[i]);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return Sign(static_cast<int64_t>(aLength) - static_cast<int64_t>(bLength));
}

}  // namespace

// ---------------------------------------------------------------------------
// Appending

bool CKTString::AppendChar(char16_t c) { return AppendChars(kWide, &c, 1); }
bool CKTString::AppendChar(char c) { return AppendChars(kNarrow, &c, 1); }

bool CKTString::Append(const char16_t* text, int count) {
  if (text == nullptr || count <= 0) return true;
  return AppendChars(kWide, text, count);
}

bool CKTString::Append(const char* text, int count) {
  if (text == nullptr || count <= 0) return true;
  return AppendChars(kNarrow, text, count);
}

bool CKTString::Append(const char16_t* text) {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  const size_t length = WideLength(text);
  if (length == 0) return true;
  if (length >= INT32_MAX / 2) return false;
  return AppendChars(kWide, text, static_cast<int>(length));
}

bool CKTString::Append(const char* text) {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  const size_t length = std::strlen(text);
  if (length == 0) return true;
  if (length >= INT32_MAX / 2) return false;
  return AppendChars(kNarrow, text, static_cast<int>(length));
}

CKTString& CKTString::operator+=(char16_t c) {
  const char16_t text[2] = {c, 0};
  Append(text);
  return *this;
}

CKTString& CKTString::operator+=(char c) {
  const char text[2] = {c, 0};
  Append(text);
  return *this;
}

CKTString& CKTString::operator+=(const char16_t* text) {
  Append(text);
  return *this;
}

CKTString& CKTString::operator+=(const char* text) {
  Append(text);
  return *this;
}

int CKTString::Add(const char16_t* text) {
  Append(text);
  return GetLength();
}

int CKTString::Add(const char* text) {
  Append(text);
  return GetLength();
}

CKTString CKTString::operator+(const char16_t* text) {
  ConvertTowchar_t();
  CKTString result(*this);
  result.Append(text);
  return result;
}

CKTString CKTString::operator+(const CKTString& other) {
  if (mode_ != other.mode_) SetCharMode(other.mode_);
  CKTString result(*this);
  result.AppendChars(other.mode_, other.buffer_, other.GetLength());
  return result;
}

// ---------------------------------------------------------------------------
// Editing

void CKTString::Empty() { SetEmpty(mode_); }

void CKTString::Truncate(int characters) {
  if (characters < 0 || characters >= GetLength()) return;
  if (characters == 0) {
    Empty();
    return;
  }
  if (mode_ == kNarrow) {
    static_cast<char*>(buffer_)[characters] = 0;
  } else {
    static_cast<char16_t*>(buffer_)[characters] = 0;
  }
  size_ = (characters + 1) * BytesPerChar();
}

template <typename Char>
void CKTString::TrimImpl(const Char* set, bool left) {
  if (set == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  if (!SetCharMode(ModeOf<Char>())) return;
  const size_t setLength = TextLength(set);
  Char* text = static_cast<Char*>(buffer_);
  const int length = GetLength();
  auto inSet = [&](Char c) { return std::find(set, set + setLength, c) != set + setLength; };
  int begin = 0;
  int end = length;
  if (left) {
    while (begin < end && inSet(text[begin])) ++begin;
  } else {
    while (end > begin && inSet(text[end - 1])) --end;
  }
  if (begin == end) {
    Empty();
    return;
  }
  if (begin == 0 && end == length) return;
  std::memmove(text, text + begin, static_cast<size_t>(end - begin) * sizeof(Char));
  text[end - begin] = 0;
  size_ = (end - begin + 1) * static_cast<int>(sizeof(Char));
}

void CKTString::TrimLeft(const char16_t* set) { TrimImpl(set, true); }
void CKTString::TrimLeft(const char* set) { TrimImpl(set, true); }
void CKTString::TrimRight(const char16_t* set) { TrimImpl(set, false); }
void CKTString::TrimRight(const char* set) { TrimImpl(set, false); }

// Each replacement is followed by a search from the start, so text that a replacement
// brings together is replaced as well ("aab", "ab" -> "b" gives "b"). Positions before
// the last match minus the pattern length cannot have changed, so the search resumes
// there. A replacement that contains the pattern would match itself forever; the
// search then resumes after the inserted text.
template <typename Char>
int CKTString::ReplaceImpl(const Char* from, const Char* to) {
  if (from == nullptr || to == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return 0;
  }
  const std::basic_string<Char> pattern(from);
  const std::basic_string<Char> replacement(to);
  if (pattern.empty()) return 0;
  if (!SetCharMode(ModeOf<Char>())) return 0;
  std::basic_string<Char> text(static_cast<const Char*>(buffer_), static_cast<size_t>(GetLength()));
  const bool replacementHoldsPattern = replacement.find(pattern) != std::basic_string<Char>::npos;
  const int64_t limit = GetStringBuildLimit();
  int replacements = 0;
  size_t searchFrom = 0;
  for (;;) {
    const size_t at = text.find(pattern, searchFrom);
    if (at == std::basic_string<Char>::npos) break;
    const int64_t newLength = static_cast<int64_t>(text.size()) - static_cast<int64_t>(pattern.size()) +
                              static_cast<int64_t>(replacement.size());
    if ((newLength + 1) * static_cast<int64_t>(sizeof(Char)) > limit) {
      Empty();
      return -1;
    }
    text.replace(at, pattern.size(), replacement);
    ++replacements;
    if (replacementHoldsPattern) {
      searchFrom = at + replacement.size();
    } else {
      searchFrom = at >= pattern.size() ? at - pattern.size() + 1 : 0;
    }
  }
  if (replacements > 0) AssignChars(ModeOf<Char>(), text.data(), static_cast<int>(text.size()));
  return replacements;
}

int CKTString::Replace(const char16_t* from, const char16_t* to) { return ReplaceImpl(from, to); }
int CKTString::Replace(const char* from, const char* to) { return ReplaceImpl(from, to); }
int CKTString::RemoveAll(const char16_t* text) { return ReplaceImpl(text, u""); }
int CKTString::RemoveAll(const char* text) { return ReplaceImpl(text, ""); }

void CKTString::Replace(char from, char to) {
  if (!ConvertTochar()) return;
  char* text = static_cast<char*>(buffer_);
  const int length = GetLength();
  for (int i = 0; i < length; ++i) {
    if (text[i] == from) text[i] = to;
  }
}

void CKTString::RemoveChar(char c) { RemoveChars(&c, 1); }

void CKTString::RemoveChars(const char* set, int count) {
  if (set == nullptr || count <= 0) return;
  if (!ConvertTochar()) return;
  char* text = static_cast<char*>(buffer_);
  const int length = GetLength();
  int kept = 0;
  for (int i = 0; i < length; ++i) {
    if (std::memchr(set, text[i], static_cast<size_t>(count)) == nullptr) text[kept++] = text[i];
  }
  Truncate(kept);
}

void CKTString::StripNonAlnum(bool keepBlanks) {
  const int length = GetLength();
  int kept = 0;
  if (mode_ == kNarrow) {
    char* text = static_cast<char*>(buffer_);
    for (int i = 0; i < length; ++i) {
      const unsigned c = Code(text[i]);
      if (IsAsciiAlnum(c) || (keepBlanks && IsBlank(c))) text[kept++] = text[i];
    }
  } else {
    char16_t* text = static_cast<char16_t*>(buffer_);
    for (int i = 0; i < length; ++i) {
      const unsigned c = text[i];
      if (IsWideAlnum(c) || (keepBlanks && IsBlank(c))) text[kept++] = text[i];
    }
  }
  Truncate(kept);
}

void CKTString::MakeLower() {
  const int length = GetLength();
  for (int i = 0; i < length; ++i) {
    if (mode_ == kNarrow) {
      char* text = static_cast<char*>(buffer_);
      text[i] = static_cast<char>(AsciiLower(Code(text[i])));
    } else {
      char16_t* text = static_cast<char16_t*>(buffer_);
      text[i] = static_cast<char16_t>(AsciiLower(text[i]));
    }
  }
}

// The runtime upper-cases only ASCII without a locale; in wide mode the programs
// then move 223..255 down by 32 for the Latin-1 letters (255 lands on 223).
static void UpperCase(CKTString& target, void* buffer, bool keepAfterPercent) {
  const int length = target.GetLength();
  bool afterPercent = false;
  if (!target.IsWide()) {
    char* text = static_cast<char*>(buffer);
    for (int i = 0; i < length; ++i) {
      if (!(keepAfterPercent && afterPercent)) text[i] = static_cast<char>(AsciiUpper(Code(text[i])));
      afterPercent = text[i] == '%';
    }
    return;
  }
  char16_t* text = static_cast<char16_t*>(buffer);
  for (int i = 0; i < length; ++i) {
    if (!(keepAfterPercent && afterPercent)) text[i] = static_cast<char16_t>(AsciiUpper(text[i]));
    if (text[i] >= 223 && text[i] <= 255) text[i] = static_cast<char16_t>(text[i] - 32);
    afterPercent = text[i] == u'%';
  }
}

void CKTString::MakeUpper() { UpperCase(*this, buffer_, false); }
void CKTString::MakeUpperKeepFormat() { UpperCase(*this, buffer_, true); }

void CKTString::SetCharCase(int position, int upper) {
  if (position < 0 || position >= GetLength()) return;
  if (mode_ == kNarrow) {
    char* text = static_cast<char*>(buffer_);
    const unsigned c = Code(text[position]);
    text[position] = static_cast<char>(upper ? AsciiUpper(c) : AsciiLower(c));
  } else {
    char16_t* text = static_cast<char16_t*>(buffer_);
    text[position] = static_cast<char16_t>(upper ? AsciiUpper(text[position]) : AsciiLower(text[position]));
  }
}

void CKTString::Reverse() {
  if (!ConvertTochar()) return;
  char* text = static_cast<char*>(buffer_);
  std::reverse(text, text + GetLength());
}

void CKTString::ReverseKeepLatinRuns() {
  if (mode_ != kWide) return;
  const int length = GetLength();
  if (length < 2) return;
  char16_t* text = static_cast<char16_t*>(buffer_);
  std::u16string reversed;
  reversed.reserve(static_cast<size_t>(length));
  int end = length;
  while (end > 0) {
    int begin = end - 1;
    if (text[begin] < 256) {
      while (begin > 0 && text[begin - 1] < 256) --begin;
    }
    reversed.append(text + begin, text + end);
    end = begin;
  }
  if (reversed.size() != static_cast<size_t>(length)) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  std::copy(reversed.begin(), reversed.end(), text);
}

// ---------------------------------------------------------------------------
// Searching

int CKTString::Find(char c, int start) const {
  const int length = GetLength();
  if (start < 0) start = 0;
  if (start >= length) {
    if (length > 0) ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  for (int i = start; i < length; ++i) {
    if (static_cast<unsigned>(GetAt(i)) == Code(c)) return i;
  }
  return -1;
}

int CKTString::Find(const char* text, int start) const {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  const int length = GetLength();
  if (start < 0) start = 0;
  if (start >= length) {
    if (length > 0) ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  const int64_t patternLength = static_cast<int64_t>(std::strlen(text));
  for (int64_t i = start; i + patternLength <= length; ++i) {
    int64_t j = 0;
    while (j < patternLength && static_cast<unsigned>(GetAt(static_cast<int>(i + j))) == Code(text[j])) ++j;
    if (j == patternLength) return static_cast<int>(i);
  }
  return -1;
}

template <typename Char>
int CKTString::FindNoCaseImpl(const Char* pattern, int patternLength) const {
  const int length = GetLength();
  if (patternLength == 0) return 0;
  const Char* text = static_cast<const Char*>(buffer_);
  for (int i = 0; i + patternLength <= length; ++i) {
    if (CompareFolded(text + i, static_cast<size_t>(patternLength), pattern,
                      static_cast<size_t>(patternLength)) == 0) {
      return i;
    }
  }
  return -1;
}

int CKTString::FindNoCase(const char16_t* pattern) {
  if (pattern == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  if (!ConvertTowchar_t()) return -1;
  return FindNoCaseImpl(pattern, static_cast<int>(WideLength(pattern)));
}

int CKTString::FindNoCase(const char* pattern) {
  if (pattern == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  if (!ConvertTochar()) return -1;
  return FindNoCaseImpl(pattern, static_cast<int>(std::strlen(pattern)));
}

int CKTString::FindNoCase(const CKTString& pattern) const {
  CKTString converted(pattern);
  if (!converted.SetCharMode(mode_)) return -1;
  if (mode_ == kNarrow) {
    return FindNoCaseImpl(static_cast<const char*>(converted.buffer_), converted.GetLength());
  }
  return FindNoCaseImpl(static_cast<const char16_t*>(converted.buffer_), converted.GetLength());
}

int CKTString::ReverseFind(char c) {
  if (c == '/') {
    ConvertTochar();
    const int length = GetLength();
    for (int i = 0; i < length; ++i) {
      if (mode_ == kNarrow) {
        char* text = static_cast<char*>(buffer_);
        if (text[i] == '\\') text[i] = '/';
      } else {
        char16_t* text = static_cast<char16_t*>(buffer_);
        if (text[i] == u'\\') text[i] = u'/';
      }
    }
  }
  for (int i = GetLength() - 1; i >= 0; --i) {
    if (static_cast<unsigned>(GetAt(i)) == Code(c)) return i;
  }
  return -1;
}

int CKTString::ReverseFind(const char* text) const {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  const int64_t length = GetLength();
  const int64_t patternLength = static_cast<int64_t>(std::strlen(text));
  for (int64_t i = length - patternLength; i >= 0; --i) {
    int64_t j = 0;
    while (j < patternLength && static_cast<unsigned>(GetAt(static_cast<int>(i + j))) == Code(text[j])) ++j;
    if (j == patternLength) return static_cast<int>(i);
  }
  return -1;
}

int CKTString::FindOneOf(const char16_t* set) const {
  if (set == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  const size_t setLength = WideLength(set);
  const int length = GetLength();
  for (int i = 0; i < length; ++i) {
    const unsigned c = static_cast<unsigned>(GetAt(i));
    for (size_t j = 0; j < setLength; ++j) {
      if (Code(set[j]) == c) return i;
    }
  }
  return -1;
}

int CKTString::FindOneOf(const char* set) const {
  if (set == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return -1;
  }
  const size_t setLength = std::strlen(set);
  const int length = GetLength();
  for (int i = 0; i < length; ++i) {
    const unsigned c = static_cast<unsigned>(GetAt(i));
    for (size_t j = 0; j < setLength; ++j) {
      if (Code(set[j]) == c) return i;
    }
  }
  return -1;
}

bool CKTString::StartsWith(const char* text) {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  ConvertTochar();
  const size_t patternLength = std::strlen(text);
  if (patternLength > static_cast<size_t>(GetLength())) return false;
  for (size_t i = 0; i < patternLength; ++i) {
    if (static_cast<unsigned>(GetAt(static_cast<int>(i))) != Code(text[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Comparing. Narrow bytes are compared as the Latin-1 code points they stand for, so
// a narrow and a wide text with the same characters are equal in either mode.

int CKTString::Compare(const CKTString& other) const {
  const size_t length = static_cast<size_t>(GetLength());
  const size_t otherLength = static_cast<size_t>(other.GetLength());
  if (mode_ == kNarrow) {
    const char* text = static_cast<const char*>(buffer_);
    if (other.mode_ == kNarrow) return CompareExact(text, length, static_cast<const char*>(other.buffer_), otherLength);
    return CompareExact(text, length, static_cast<const char16_t*>(other.buffer_), otherLength);
  }
  const char16_t* text = static_cast<const char16_t*>(buffer_);
  if (other.mode_ == kNarrow) return CompareExact(text, length, static_cast<const char*>(other.buffer_), otherLength);
  return CompareExact(text, length, static_cast<const char16_t*>(other.buffer_), otherLength);
}

int CKTString::Compare(const char16_t* text) const {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    text = u"";
  }
  CKTString copy(*this);
  if (!copy.ConvertTowchar_t()) return -1;
  return CompareExact(static_cast<const char16_t*>(copy.buffer_), static_cast<size_t>(copy.GetLength()), text,
                      WideLength(text));
}

int CKTString::Compare(const char* text) const {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    text = "";
  }
  CKTString copy(*this);
  if (!copy.ConvertTochar()) return -1;
  return CompareExact(static_cast<const char*>(copy.buffer_), static_cast<size_t>(copy.GetLength()), text,
                      std::strlen(text));
}

int CKTString::CompareNoCase(const char16_t* text) {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    text = u"";
  }
  if (!ConvertTowchar_t()) return -1;
  return CompareFolded(static_cast<const char16_t*>(buffer_), static_cast<size_t>(GetLength()), text,
                       WideLength(text));
}

int CKTString::CompareNoCase(const char* text) {
  if (text == nullptr) {
    ReportAssertion(__FILE__, __LINE__, 1);
    text = "";
  }
  if (!ConvertTochar()) return -1;
  return CompareFolded(static_cast<const char*>(buffer_), static_cast<size_t>(GetLength()), text,
                       std::strlen(text));
}

int CKTString::CompareNoCase(const CKTString& other) const {
  CKTString copy(other);
  if (!copy.SetCharMode(mode_)) return -1;
  const size_t length = static_cast<size_t>(GetLength());
  const size_t otherLength = static_cast<size_t>(copy.GetLength());
  if (mode_ == kNarrow) {
    return CompareFolded(static_cast<const char*>(buffer_), length, static_cast<const char*>(copy.buffer_),
                         otherLength);
  }
  return CompareFolded(static_cast<const char16_t*>(buffer_), length, static_cast<const char16_t*>(copy.buffer_),
                       otherLength);
}

bool CKTString::Equals(const char16_t* text) const {
  if (text == nullptr) return false;
  const size_t length = WideLength(text);
  if (length != static_cast<size_t>(GetLength())) return false;
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned>(GetAt(static_cast<int>(i))) != Code(text[i])) return false;
  }
  return true;
}

bool CKTString::Equals(const char* text) const {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length != static_cast<size_t>(GetLength())) return false;
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned>(GetAt(static_cast<int>(i))) != Code(text[i])) return false;
  }
  return true;
}

bool CKTString::Equals(const CKTString& other) const {
  const int length = GetLength();
  if (length != other.GetLength()) return false;
  for (int i = 0; i < length; ++i) {
    if (GetAt(i) != other.GetAt(i)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Substrings

CKTString CKTString::Mid(int start, int count) const {
  if (start < 0 || count < 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    start = std::max(start, 0);
    count = std::max(count, 0);
  }
  const int length = GetLength();
  CKTString result(kWide);
  if (count == 0 || start >= length) return result;
  count = std::min(count, length - start);
  result.AssignChars(mode_, static_cast<const char*>(buffer_) + static_cast<size_t>(start) * BytesPerChar(), count);
  return result;
}

CKTString CKTString::Left(int count) const {
  if (count < 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    count = 0;
  }
  count = std::min(count, GetLength());
  CKTString result(mode_);
  result.AssignChars(mode_, buffer_, count);
  return result;
}

CKTString CKTString::Right(int count) const {
  if (count < 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    count = 0;
  }
  const int length = GetLength();
  count = std::min(count, length);
  CKTString result(mode_);
  result.AssignChars(mode_, static_cast<const char*>(buffer_) + static_cast<size_t>(length - count) * BytesPerChar(),
                     count);
  return result;
}

// ---------------------------------------------------------------------------
// Value texts ("21.5°C", "75%", "-3 K")

bool CKTString::IsValueChar(int c) {
  if (c >= '0' && c <= '9') return true;
  if (c == 176) return true;
  return c > 0 && c < 128 && std::strchr("%-.AFHKMZafhkmz", c) != nullptr;
}

bool CKTString::IsValueText() const {
  const int length = GetLength();
  for (int i = 0; i < length; ++i) {
    if (!IsValueChar(GetAt(i))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

CKTXString::CKTXString(const char* text) : CKTString(text) {}

CKTXString::CKTXString(const char* text, bool upperCase) : CKTString(text) {
  if (upperCase) MakeUpper();
}

CKTXString::~CKTXString() = default;

char* CKTXString::GetBufferA(int characters) { return CKTString::GetBufferA(characters); }

/*
 * Cuts values out of 8-bit text by plain, case-sensitive substring search; no HTML or URL grammar
 * is involved. The helpers that return a CKTString share one path: Narrow turns a private copy
 * into bytes, std::string searches cut or rewrite them, and Result wraps the outcome. In the
 * helpers that extract a value a failed search gives an empty string, so a caller cannot tell it
 * from an empty value. URLParts, EndsWithin and DecodeEntities work directly on character buffers
 * instead.
 */
#include "httptext.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ktstring_units.h"

namespace {

// Converts the object passed in, not a copy; hence the by-value parameters below and the explicit
// copy in GetTagValue.
std::string Narrow(CKTString& text) {
  text.ConvertTochar();
  return ToNarrowBytes(text);
}

CKTString Result(const std::string& value) {
  CKTString result(CKTString::kNarrow);
  result.AssignRange(value.data(), value.data() + value.size());
  return result;
}

}  // namespace

URLParts::URLParts(const char* url) {
  std::memset(host, 0, sizeof host);
  std::memset(path, 0, sizeof path);
  if (url == nullptr) return;
  const char* start = std::strstr(url, "http://");
  start = start == nullptr ? url : start + 7;
  const char* slash = std::strchr(start, '/');
  // Both fields stay empty when no slash follows the host or the host exceeds 255 characters; the
  // limit keeps the last zero byte as terminator.
  if (slash == nullptr || slash - start > kFieldSize - 1) return;
  std::memcpy(host, start, static_cast<size_t>(slash - start));
  // A longer path is cut at 255 characters, and the zeroed last byte still ends it.
  std::strncpy(path, slash, kFieldSize - 1);
}

CKTString GetTagValue(const CKTString* text, const char* tag) {
  if (text == nullptr || tag == nullptr || std::strlen(tag) > 28) return CKTString(CKTString::kNarrow);
  CKTString copy(*text);
  std::string value = Narrow(copy);
  const std::string open = std::string("<") + tag + ">";
  const std::string close = std::string("</") + tag + ">";
  size_t at = value.find(open);
  if (at == std::string::npos) return CKTString(CKTString::kNarrow);
  size_t end = value.find(close, at + 1);
  if (end == std::string::npos) return CKTString(CKTString::kNarrow);
  // For "<b>12</b>" and tag "b", at is 0, begin 3 and end 5, which yields "12".
  size_t begin = at + open.size();
  if (end < begin) return CKTString(CKTString::kNarrow);
  return Result(value.substr(begin, end - begin));
}

bool EndsWithin(const char* bytes, int length, int n, int* endIndex, const char* pattern, int patternLength) {
  if (bytes == nullptr || pattern == nullptr || length < 5 || patternLength < 1) return false;
  for (int i = 0; i < n; ++i) {
    // e is the index where a match would end, walking back from the last byte. With length 10, n 3
    // and a 2-byte pattern, the windows tried are 8-9, 7-8 and 6-7.
    const int e = length - 1 - i;
    const int begin = e - patternLength + 1;
    if (e < 0) break;
    if (begin < 0) continue;
    if (std::memcmp(bytes + begin, pattern, static_cast<size_t>(patternLength)) == 0) {
      if (endIndex != nullptr) *endIndex = e;
      return true;
    }
  }
  return false;
}

CKTString SkipToNumber(CKTString text) {
  std::string value = Narrow(text);
  // A hyphen counts as the start of a number even without a digit after it: "Total: -12 kg" gives
  // "-12 kg", but "a-b 5" gives "-b 5".
  size_t at = value.find_first_of("0123456789-");
  return Result(at == std::string::npos ? std::string() : value.substr(at));
}

CKTString TextBefore(CKTString text, const char* marker) {
  std::string value = Narrow(text);
  size_t at = marker == nullptr ? std::string::npos : value.find(marker);
  if (at == std::string::npos || at == 0) return CKTString(CKTString::kNarrow);
  return Result(value.substr(0, at));
}

CKTString TextAfter(CKTString text, const char* marker) {
  std::string value = Narrow(text);
  size_t at = marker == nullptr ? std::string::npos : value.find(marker);
  if (at == std::string::npos) return CKTString(CKTString::kNarrow);
  size_t after = at + std::strlen(marker);
  if (after >= value.size()) return CKTString(CKTString::kNarrow);
  return Result(value.substr(after));
}

CKTString TextBetween(CKTString text, const char* start, const char* end) {
  std::string value = Narrow(text);
  if (start == nullptr || end == nullptr) return CKTString(CKTString::kNarrow);
  size_t at = value.find(start);
  if (at == std::string::npos) return CKTString(CKTString::kNarrow);
  size_t from = at + std::strlen(start);
  if (from >= value.size()) return CKTString(CKTString::kNarrow);
  size_t stop = value.find(end, from);
  if (stop == std::string::npos || stop == from) return CKTString(CKTString::kNarrow);
  return Result(value.substr(from, stop - from));
}

CKTString TextBetweenLast(CKTString text, const char* start, const char* end) {
  std::string value = Narrow(text);
  if (start == nullptr || end == nullptr) return CKTString(CKTString::kNarrow);
  size_t stop = value.find(end);
  if (stop == std::string::npos) return CKTString(CKTString::kNarrow);
  // Searching backwards from the first end marker finds the nearest start. In "<td><td>5</td>"
  // stop is 9 and at is 4, giving "5", where TextBetween would give "<td>5".
  size_t at = value.rfind(start, stop);
  if (at == std::string::npos) return CKTString(CKTString::kNarrow);
  size_t from = at + std::strlen(start);
  if (from >= stop) return CKTString(CKTString::kNarrow);
  return Result(value.substr(from, stop - from));
}

CKTString GetQuotedAttribute(CKTString text, const char* name) {
  std::string value = Narrow(text);
  if (name == nullptr) return CKTString(CKTString::kNarrow);
  const std::string key = std::string(name) + "=";
  size_t at = value.find(key);
  if (at == std::string::npos) return CKTString(CKTString::kNarrow);
  size_t open = value.find('"', at);
  if (open == std::string::npos) return CKTString(CKTString::kNarrow);
  size_t close = value.find('"', open + 1);
  if (close == std::string::npos) return CKTString(CKTString::kNarrow);
  // For <a href="x.htm"> and "href", open is 8 and close 14, so the 5 characters between the
  // quotes are returned.
  return Result(value.substr(open + 1, close - open - 1));
}

CKTString ReplaceTagsWithBlanks(CKTString text) {
  std::string value = Narrow(text);
  for (;;) {
    size_t open = value.find('<');
    if (open == std::string::npos) break;
    size_t close = value.find('>', open);
    if (close == std::string::npos) break;
    // The blank contains no '<', so each round removes at least one and the loop ends. A '<'
    // without a later '>' stays in the text.
    value.replace(open, close - open + 1, " ");
  }
  return Result(value);
}

CKTString StripTags(CKTString text, bool blank) {
  std::string value = Narrow(text);
  for (;;) {
    // Runs again after each removed tag, because a removal can bring another tab to the front.
    size_t tabs = value.find_first_not_of('\t');
    value.erase(0, tabs == std::string::npos ? value.size() : tabs);
    size_t open = value.find('<');
    if (open == std::string::npos) break;
    size_t close = value.find('>', open);
    if (close == std::string::npos) break;
    value.replace(open, close - open + 1, blank ? " " : "");
  }
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  // Leading blanks go as well as line ends, while at the end of the text only line ends were
  // removed.
  size_t first = value.find_first_not_of("\r\n ");
  value.erase(0, first == std::string::npos ? value.size() : first);
  return Result(value);
}

// Works in place because an entity is longer than its character, so out never overtakes in. One
// pass means output is not decoded again: "&amp;apos;" becomes "&apos;".
int DecodeEntities(char* buffer) {
  if (buffer == nullptr) return 0;
  char* out = buffer;
  const char* in = buffer;
  while (*in != 0) {
    if (std::strncmp(in, "&apos;", 6) == 0) {
      *out++ = '\'';
      in += 6;
    } else if (std::strncmp(in, "&amp;", 5) == 0) {
      *out++ = '&';
      in += 5;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return static_cast<int>(out - buffer);
}

void DecodeEntitiesInPlace(CKTString* text) {
  if (text == nullptr || text->IsEmpty()) return;
  text->ConvertTochar();
  char* data = text->GetWritableA(0);
  if (data == nullptr) return;
  // Decoding may shorten the text, so the string is given the new length.
  text->ReleaseBufferA(DecodeEntities(data));
}

// Meant for one component, not a whole URL, whose own '?' and '&' would be escaped too. '%' passes
// through, so existing escapes survive: "a b&c" becomes "a%20b%26c", and a second call changes
// nothing.
CKTString URLEncodeReserved(CKTString text) {
  std::string value = Narrow(text);
  std::string encoded;
  encoded.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case ' ': encoded += "%20"; break;
      case '&': encoded += "%26"; break;
      case '!': encoded += "%21"; break;
      case '?': encoded += "%3F"; break;
      default: encoded += c;
    }
  }
  return Result(encoded);
}

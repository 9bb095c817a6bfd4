// Word wrap and ellipsis, measured through the current font server.
#include <algorithm>
#include <string>

#include "fontserver.h"
#include "ktdc.h"
#include "ktreport.h"
#include "ktstring_units.h"

namespace {

constexpr char kSourceName[] = "ktdc";
// The array has four units, the last being the terminator that EllipsizeBuffer copies along with
// the dots.
constexpr char16_t kEllipsis[] = u"...";

// Gives callers a plain CFontServer when none is current, so they need no null check. The pointer
// is looked up on each call, so a changed server takes effect at the next measurement.
CFontServer& ActiveServer() {
  static CFontServer nullServer;
  return CurrentFontServer != nullptr ? *CurrentFontServer : nullServer;
}

int32_t MeasureWidth(int32_t font, const char16_t* text, int32_t count) {
  TextExtent extent;
  ActiveServer().MeasureText(&extent, font, 0, text, count, 1, 0, 1.0f);
  return extent.width;
}

// A server answer kept within 0 .. length.
int32_t FitCount(int32_t font, const char16_t* text, int32_t length, int32_t width,
                 int32_t backOffLimit) {
  // Callers use the count to cut strings, where a negative value would turn into a huge size_t.
  const int32_t n = ActiveServer().FitText(font, text, length, width, backOffLimit, false);
  return std::clamp(n, 0, length);
}

std::u16string WideCopy(const CKTString& text) {
  return ToUnits(text);
}

// Built from a terminated pointer, so the text ends at the first zero unit.
CKTString ToString(const std::u16string& text) { return CKTString(text.c_str()); }

int32_t FitWide(int32_t font, const std::u16string& text, int32_t width, int32_t backOffLimit) {
  if (text.empty()) {
    ReportAssertion(kSourceName, 2612, 1);
    return 0;
  }
  const int32_t length = int32_t(text.size());
  // Strictly less: at width 100 a text of 99 is taken whole at once, while one of exactly 100 is
  // left to the server's fit.
  if (MeasureWidth(font, text.data(), length) < width) return length;
  return FitCount(font, text.data(), length, width, backOffLimit);
}

}  // namespace

int32_t FitTextWidth(int32_t font, const CKTString& text, int32_t width, int32_t backOffLimit) {
  return FitWide(font, WideCopy(text), width, backOffLimit);
}

// On entry *lineCount is the maximum number of lines, with null, 0 or less meaning no limit; after
// the loop it receives the count. Each pass moves the units that fit from the front of working to
// result.
CKTString WrapText(int32_t font, const CKTString& text, int32_t width, int32_t backOffLimit,
                   int32_t* lineCount) {
  std::u16string working = WideCopy(text);
  std::u16string result;
  bool first = true;
  int32_t lines = 1;
  const int32_t maximum = lineCount != nullptr ? *lineCount : 0;
  while (!working.empty()) {
    const int32_t n = FitWide(font, working, width, backOffLimit);
    // With nothing fitting, working would never shrink and the loop would not end.
    if (n == 0) return ToString(result);
    if (!first) result += u'\n';
    result.append(working, 0, size_t(n));
    first = false;
    int64_t rest = int64_t(working.size()) - n;
    if (rest > 0) ++lines;
    // With a maximum of 2, a remainder after the second line raises lines to 3; it is set back to
    // 2, and the zero rest makes the erase below empty working, which drops the remaining text.
    if (maximum > 0 && lines > maximum) {
      lines = maximum;
      rest = 0;
    }
    working.erase(0, working.size() - size_t(rest));
    // Only blanks are dropped where a line breaks; tabs and other spacing stay.
    const size_t firstKept = working.find_first_not_of(u' ');
    // A remainder of blanks alone is emptied, which ends the loop. Blanks before the very first
    // line stay, since trimming happens only after a line is taken.
    working.erase(0, firstKept == std::u16string::npos ? working.size() : firstKept);
  }
  if (lineCount != nullptr) *lineCount = lines;
  return ToString(result);
}

CKTString WrapText(int32_t font, const CKTString& text, int32_t width, int32_t backOffLimit,
                   int32_t maxLines) {
  // Points at this function's own copy, so the resulting count is discarded.
  return WrapText(font, text, width, backOffLimit, &maxLines);
}

CKTString EllipsizeText(int32_t font, const CKTString& text, int32_t width) {
  const int32_t ellipsisWidth = MeasureWidth(font, kEllipsis, 3);
  const std::u16string wide = WideCopy(text);
  if (wide.empty()) return CKTString(u"");
  const int32_t length = int32_t(wide.size());
  if (MeasureWidth(font, wide.data(), length) <= width) return text;
  // The prefix gets what the dots leave: width 100 with dots of 12 leaves 88. If no unit fits, the
  // result is the dots alone.
  const int32_t n = FitCount(font, wide.data(), length,
                             ClampToInt32(int64_t{width} - ellipsisWidth), 10);
  return ToString(wide.substr(0, size_t(n)) + kEllipsis);
}

// Works in place, with *length as input and output. Texts under four units stay as they are. A
// text exactly as wide as width is shortened here, whereas EllipsizeText returns it whole.
void EllipsizeBuffer(int32_t font, char16_t* buffer, int32_t* length, int32_t width) {
  if (buffer == nullptr || length == nullptr) return;
  const int32_t ellipsisWidth = MeasureWidth(font, kEllipsis, 3);
  const int32_t total = *length;
  if (total < 4) return;
  if (MeasureWidth(font, buffer, total) < width) return;
  const int64_t room = int64_t{width} - ellipsisWidth;
  // The prefix, "..." and the terminator must fit where the text and its terminator were.
  int32_t prefix = total - 3;
  while (prefix > 0 && MeasureWidth(font, buffer, prefix) > room) --prefix;
  // For a total of 10 the prefix is at most 7, so the dots end at unit 9 and the terminator at
  // unit 10: the buffer must hold total + 1 units.
  std::copy(kEllipsis, kEllipsis + 4, buffer + prefix);
  *length = prefix + 3;
}

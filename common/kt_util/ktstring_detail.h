#pragma once
// Helpers shared by the string's source files and the report helpers.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace ktstring_detail {

enum class FormatStatus { kOk, kTooLong, kBadFormat };

// printf-style formatting into UTF-16 code units. A narrow format takes narrow
// strings for %s/%c (%S/%C, %ls/%lc, %ws: wide); a wide format takes wide ones
// (%S/%C, %hs/%hc: narrow). With narrowOutput every character must fit in 8 bits
// (U+2019 becomes an apostrophe). Stops after maxChars characters with kTooLong,
// keeping the first maxChars. %n is refused.
FormatStatus FormatText(const char* format, va_list args, bool narrowOutput, size_t maxChars,
                        std::u16string& out);
FormatStatus FormatText(const char16_t* format, va_list args, bool narrowOutput,
                        size_t maxChars, std::u16string& out);

// UTF-16 to UTF-8 for the OS boundary (a lone surrogate becomes U+FFFD).
std::string ToUtf8(const char16_t* text, size_t length);

}  // namespace ktstring_detail

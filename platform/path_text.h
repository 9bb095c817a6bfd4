#pragma once
// Text conversions at the OS boundary: the file system takes and gives UTF-8, the rest
// of the program holds Latin-1 (narrow) or UTF-16 (wide) text.
#include <cstddef>
#include <string>

namespace platform {

std::string Latin1ToUtf8(const char* text, size_t length);
// A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length);
// Malformed, overlong or surrogate sequences become U+FFFD, one per bad byte.
std::u16string Utf8ToUtf16(const char* text, size_t length);

}  // namespace platform

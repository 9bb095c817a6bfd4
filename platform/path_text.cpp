/*
 * Converts between Latin-1, UTF-8 and UTF-16 by decoding each character to a code point and
 * appending it in the target encoding. Bad input never stops a conversion: a replacement character
 * takes its place. Null text gives an empty string.
 */
#include "path_text.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    // For example 0xE9 becomes 0xC3 0xA9: the top bits go in the lead byte, the low six in the
    // continuation byte.
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void AppendUtf16(char32_t code, std::u16string* out) {
  if (code < 0x10000) {
    out->push_back(static_cast<char16_t>(code));
  } else {
    // U+1F600 leaves 0xF600 here, which splits into 0xD83D and 0xDE00.
    code -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
  }
}

}  // namespace

std::string Latin1ToUtf8(const char* text, size_t length) {
  std::string out;
  if (text == nullptr) return out;
  out.reserve(length);
  for (size_t index = 0; index < length; ++index) {
    // Without the unsigned cast, a byte from 0x80 up could be sign-extended into a huge code
    // point.
    AppendUtf8(static_cast<unsigned char>(text[index]), &out);
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  if (text == nullptr) return out;
  out.reserve(length);
  for (size_t index = 0; index < length; ++index) {
    char32_t unit = text[index];
    // The bound check comes before the look at the next unit, so a high surrogate at the end
    // counts as lone.
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < length && text[index + 1] >= 0xDC00 &&
        text[index + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[index + 1] - 0xDC00), &out);
      ++index;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string out;
  if (text == nullptr) return out;
  out.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t index = 0;
  while (index < length) {
    unsigned char lead = bytes[index];
    // 4 marks a byte that cannot start a sequence, such as a stray continuation byte.
    size_t extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2
                 : (lead & 0xF8) == 0xF0 ? 3 : 4;
    if (extra == 0) {
      out.push_back(lead);
      ++index;
      continue;
    }
    char32_t code = extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    // Requires all continuation bytes to lie inside the text before the loop reads them.
    bool valid = extra <= 3 && length - index > extra;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if ((bytes[index + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (bytes[index + k] & 0x3F);
    }
    static const char32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    // Testing valid first keeps an extra of 4 from indexing past the table. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    if (valid && (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    if (valid) {
      AppendUtf16(code, &out);
      index += extra + 1;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      // Only one byte is skipped, so decoding resumes at the next possible lead: a text ending in
      // E2 82 gives two replacements.
      ++index;
    }
  }
  return out;
}

}  // namespace platform

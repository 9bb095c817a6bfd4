/*
 * Copies a string's characters into a standard string of the wanted width, reading whichever form
 * it holds and going by its length, so zero characters inside are kept.
 */
#include "ktstring_units.h"

#include "ktstring.h"

std::u16string ToUnits(const CKTString& text) {
  const int length = text.GetLength();
  if (text.IsWide()) {
    return std::u16string(static_cast<const char16_t*>(text.GetData()), static_cast<size_t>(length));
  }
  // Read as unsigned so that byte 0xE9 becomes U+00E9, not U+FFE9.
  const unsigned char* narrow = static_cast<const unsigned char*>(text.GetData());
  return std::u16string(narrow, narrow + length);
}

std::string ToNarrowBytes(const CKTString& text) {
  const int length = text.GetLength();
  if (!text.IsWide()) return std::string(static_cast<const char*>(text.GetData()), static_cast<size_t>(length));
  const char16_t* wide = static_cast<const char16_t*>(text.GetData());
  std::string narrow(static_cast<size_t>(length), '\0');
  for (int i = 0; i < length; ++i) {
    // The right single quotation mark narrows to an apostrophe, as ConvertTochar does.
    const char16_t c = wide[i] == u'\x2019' ? u'\'' : wide[i];
    // One misfit empties the whole answer; no partial text is returned.
    if (c > 255) return std::string();
    narrow[static_cast<size_t>(i)] = static_cast<char>(c);
  }
  return narrow;
}

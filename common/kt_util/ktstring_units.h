#pragma once
// Copies of a string's text in the other form, without converting the string. GetWide() or
// GetNarrow() beside GetLength() fail past the build limit (or, narrowing, on a character
// above 255) and then answer an empty text while the length stays: these copies always hold
// as many characters as they say, past the build limit too.
#include <string>

class CKTString;

// The text as UTF-16 units, whichever form the string holds.
std::u16string ToUnits(const CKTString& text);
// The text as 8-bit characters (U+2019 becomes an apostrophe); empty when a character does
// not fit 8 bits.
std::string ToNarrowBytes(const CKTString& text);

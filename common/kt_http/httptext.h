#pragma once
// Small text helpers that pick values out of HTTP replies and HTML or prepare text for a
// URL. All work on 8-bit text; results are new narrow strings.
#include "ktstring.h"

struct URLParts {
  static constexpr int kFieldSize = 256;
  explicit URLParts(const char* url);
  char host[kFieldSize];
  char path[kFieldSize];
};

// The text between "<tag>" and the next "</tag>"; empty for a missing text, a missing tag or
// a tag name over 28 characters.
CKTString GetTagValue(const CKTString* text, const char* tag);
bool EndsWithin(const char* bytes, int length, int n, int* endIndex, const char* pattern, int patternLength);
CKTString SkipToNumber(CKTString text);
CKTString TextBefore(CKTString text, const char* marker);
CKTString TextAfter(CKTString text, const char* marker);
CKTString TextBetween(CKTString text, const char* start, const char* end);
CKTString TextBetweenLast(CKTString text, const char* start, const char* end);
// The quoted value after the first "name=" (which may be the tail of a longer name).
CKTString GetQuotedAttribute(CKTString text, const char* name);
CKTString ReplaceTagsWithBlanks(CKTString text);
CKTString StripTags(CKTString text, bool blank);
// Decodes &apos; and &amp; in the terminated text; answers the new length.
int DecodeEntities(char* buffer);
void DecodeEntitiesInPlace(CKTString* text);
CKTString URLEncodeReserved(CKTString text);

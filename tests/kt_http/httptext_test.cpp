// Text and markup helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "httptext.h"

namespace {

// The argument is const and the conversion changes its object, so a copy is converted to narrow
// characters.
std::string S(const CKTString& text) {
  CKTString copy(text);
  copy.ConvertTochar();
  return copy.GetNarrow();
}

TEST(HTTPText, URLParts) {
  // Without a slash there is no path, and the host is then left empty too.
  URLParts none("no-slash-here");
  EXPECT_STREQ(none.host, "");
  EXPECT_STREQ(none.path, "");
  URLParts full("http://example.test:81/a/b?c");
  EXPECT_STREQ(full.host, "example.test:81");
  EXPECT_STREQ(full.path, "/a/b?c");
  URLParts bare("host/x");
  EXPECT_STREQ(bare.host, "host");
  // A host of 256 characters gives an empty host instead of one cut short, which would name a
  // different machine.
  URLParts longHost((std::string(256, 'h') + "/p").c_str());
  EXPECT_STREQ(longHost.host, "");
}

TEST(HTTPText, TagValues) {
  CKTString text("<r><a>1</a></r>");
  EXPECT_EQ(S(GetTagValue(&text, "a")), "1");
  // An opening tag without its closing tag yields nothing, not the rest of the text.
  CKTString open("<a>1");
  EXPECT_EQ(S(GetTagValue(&open, "a")), "");
  EXPECT_EQ(S(GetTagValue(nullptr, "a")), "");
  std::string longName(29, 't');
  CKTString longTag(("<" + longName + ">v</" + longName + ">").c_str());
  EXPECT_EQ(S(GetTagValue(&longTag, longName.c_str())), "") << "names over 28 characters give empty";
  std::string fits(28, 't');
  CKTString fitTag(("<" + fits + ">v</" + fits + ">").c_str());
  EXPECT_EQ(S(GetTagValue(&fitTag, fits.c_str())), "v");
}

TEST(HTTPText, Markers) {
  // The table covers the first and last opening marker: in "[a[b]" the last "[" gives "b" and the
  // first gives "a[b". Missing or empty parts come back as empty text. An attribute name is
  // matched as plain text, so "id" is found inside xid and gives "1".
  struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {S(TextBetweenLast(CKTString("[a[b]"), "[", "]")), "b"},
      {S(TextBetween(CKTString("[a[b]"), "[", "]")), "a[b"},
      {S(TextBetween(CKTString("[]"), "[", "]")), ""},
      {S(TextBetween(CKTString("x["), "[", "]")), ""},
      {S(TextBefore(CKTString("key=value"), "=")), "key"},
      {S(TextBefore(CKTString("=value"), "=")), ""},
      {S(TextAfter(CKTString("key=value"), "=")), "value"},
      {S(TextAfter(CKTString("key="), "=")), ""},
      {S(SkipToNumber(CKTString("temp: -12.5C"))), "-12.5C"},
      {S(SkipToNumber(CKTString("none"))), ""},
      {S(GetQuotedAttribute(CKTString("xid=\"1\" id=\"2\""), "id")), "1"},
      {S(GetQuotedAttribute(CKTString("id=\"2"), "id")), ""},
      {S(GetQuotedAttribute(CKTString("other=\"2\""), "id")), ""},
      {S(ReplaceTagsWithBlanks(CKTString("a<b>c</b>d<"))), "a c d<"},
      {S(StripTags(CKTString("<b>x</b>"), false)), "x"},
      {S(StripTags(CKTString("<b>x</b>"), true)), "x "},
      {S(StripTags(CKTString("\t\t<i>y</i>\r\n"), false)), "y"},
      {S(URLEncodeReserved(CKTString("a b?c"))), "a%20b%3Fc"},
      {S(URLEncodeReserved(CKTString("x&y!"))), "x%26y%21"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(HTTPText, Entities) {
  // An array, not a pointer to a literal, because the text is rewritten in place. "&lt;" and the
  // "&amp" without its semicolon stay as they are.
  char buffer[] = "it&apos;s A&amp;B &lt; & &amp";
  int length = DecodeEntities(buffer);
  EXPECT_STREQ(buffer, "it's A&B &lt; & &amp");
  EXPECT_EQ(length, static_cast<int>(std::strlen(buffer)));
  CKTString text("x&amp;y");
  DecodeEntitiesInPlace(&text);
  EXPECT_EQ(S(text), "x&y");
  // The stored length has to follow the shorter text: seven characters become three.
  EXPECT_EQ(text.GetLength(), 3);
}

TEST(HTTPText, EndsWithin) {
  int end = -1;
  // The last 3 characters are "efg", which contain the marker. `end` receives 5, the index of its
  // last character "f", not the position behind it. With 1 instead of 3 only "g" is left, so the
  // marker is missed.
  EXPECT_TRUE(EndsWithin("abcdefg", 7, 3, &end, "ef", 2));
  EXPECT_EQ(end, 5);
  EXPECT_FALSE(EndsWithin("abcdefg", 7, 1, nullptr, "ef", 2));
  EXPECT_FALSE(EndsWithin("abcd", 4, 4, nullptr, "d", 1)) << "shorter than 5";
  EXPECT_FALSE(EndsWithin("abcde", 5, 5, nullptr, "zabc", 4));
}

}  // namespace

/*
 * Checks the printf-style formatter behind CKTString::Format, from single conversions to failures
 * and the size limit. Two helpers format into a fresh string, check the resulting mode and copy
 * the raw text out for comparison with literals. The later tests work on strings directly, since
 * there the mode, the return value and what is left after a failure matter. The growth test
 * depends on the build limit, a setting shared by the whole process.
 */
#include <gtest/gtest.h>

#include <string>

#include "ktreport.h"
#include "ktstring.h"

namespace {

template <typename... Args>
std::string Narrow(const char* format, Args... args) {
  // A narrow format leaves the mode of the target alone, so the target has to start narrow for the
  // result to be bytes.
  CKTString s(CKTString::kNarrow);
  s.Format(format, args...);
  EXPECT_FALSE(s.IsWide()) << format;
  return std::string(static_cast<const char*>(s.GetData()), static_cast<size_t>(s.GetLength()));
}

template <typename... Args>
std::u16string Wide(const char16_t* format, Args... args) {
  // Starting narrow makes the check below meaningful: the wide format itself must have switched
  // the mode.
  CKTString s(CKTString::kNarrow);
  s.Format(format, args...);
  EXPECT_TRUE(s.IsWide()) << "a wide format always leaves a wide string";
  return std::u16string(static_cast<const char16_t*>(s.GetData()), static_cast<size_t>(s.GetLength()));
}

struct NarrowRow {
  std::string got;
  std::string expected;
};

TEST(StringFormatTest, NarrowConversions) {
  // Every row is formatted while the array is built, before the first comparison. Sized arguments
  // wrap to their width: 70000 - 65536 = 4464 for %hd and 300 - 256 = 44 for %hhu. A negative *
  // width means left alignment, so -4 pads 7 on the right.
  const NarrowRow rows[] = {
      {Narrow("%d", 5), "5"},
      {Narrow("%i|%d", -7, 2147483647), "-7|2147483647"},
      {Narrow("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
      {Narrow("%+d % d", 3, 3), "+3  3"},
      {Narrow("%u", 4294967295u), "4294967295"},
      {Narrow("%x %X %#x %o", 255, 255, 255, 8), "ff FF 0xff 10"},
      {Narrow("%08.3f", 3.14159), "0003.142"},
      {Narrow("%f", 1.5), "1.500000"},
      {Narrow("%.2e %g", 12345.678, 0.0001), "1.23e+04 0.0001"},
      {Narrow("%c%c", 'o', 'k'), "ok"},
      {Narrow("%c", 0xE9), "\xe9"},
      {Narrow("[%s]", "text"), "[text]"},
      {Narrow("[%6s][%-6s]", "ab", "ab"), "[    ab][ab    ]"},
      {Narrow("[%.2s]", "abcdef"), "[ab]"},
      {Narrow("[%*d][%.*s]", 4, 7, 3, "abcdef"), "[   7][abc]"},
      {Narrow("[%*d]", -4, 7), "[7   ]"},
      {Narrow("%S|%ls", u"wide", u"\u00e9"), "wide|\xe9"},
      {Narrow("%s", static_cast<const char*>(nullptr)), "(null)"},
      {Narrow("%I64d %lld %ld %hd %hhu", 1LL << 40, -(1LL << 40), 7L, 70000, 300), "1099511627776 -1099511627776 7 4464 44"},
      {Narrow("%zu", static_cast<size_t>(12)), "12"},
      {Narrow("100%%"), "100%"},
      {Narrow("%C", u'\u00e9'), "\xe9"},
  };
  for (const NarrowRow& row : rows) EXPECT_EQ(row.expected, row.got);
}

TEST(StringFormatTest, WideConversionsTakeWideStrings) {
  EXPECT_EQ(u"5", Wide(u"%d", 5));
  // In a wide format %s takes wide text, while %S and %hs take narrow text, the reverse of %S in a
  // narrow format.
  EXPECT_EQ(u"[\u4e2d\u6587]", Wide(u"[%s]", u"\u4e2d\u6587"));
  EXPECT_EQ(u"[narrow \u00e9]", Wide(u"[%S %hs]", "narrow", "\xe9"));
  EXPECT_EQ(u"\u4e2d|x", Wide(u"%c|%C", u'\u4e2d', 'x'));
  EXPECT_EQ(u"  \u00e9", Wide(u"%3s", u"\u00e9"));
  EXPECT_EQ(u"3.250000 ff", Wide(u"%f %x", 3.25, 255));
  EXPECT_EQ(u"x.cpp(line 214: 9.1 Build 2.123 Rel)",
            Wide(u"%s(line %d: %s)", u"x.cpp", 214, kVersionTextW));
}

TEST(StringFormatTest, ModeOfTheResult) {
  CKTString wide;
  EXPECT_EQ(1, wide.Format("%d", 5));
  EXPECT_TRUE(wide.IsWide()) << "a narrow format keeps a wide string wide";
  // Format returns characters, GetSize bytes with the terminator: (1 + 1) * 2 = 4.
  EXPECT_EQ(4, wide.GetSize());
  EXPECT_EQ(2, wide.Format("%S", u"\u4e2dx"));
  EXPECT_EQ(u'\u4e2d', wide.GetAt(0)) << "wide arguments survive in a wide string";

  CKTString narrow(CKTString::kNarrow);
  EXPECT_EQ(0, narrow.Format("%S", u"\u4e2d")) << "cannot narrow: failure";
  EXPECT_TRUE(narrow.IsEmpty());

  EXPECT_EQ(u"42", std::u16string(CKTString::FromInt(42).GetWide()));
  EXPECT_EQ(u"-0.500000", std::u16string(CKTString::FromFloat(-0.5).GetWide()));
}

TEST(StringFormatTest, BadFormatsFailWithoutTouchingMemory) {
  int written = 0;
  CKTString s("old");
  // %n would store a count through the pointer; the zero in written shows that it was refused.
  EXPECT_EQ(0, s.Format("%n", &written));
  EXPECT_EQ(0, written);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_FALSE(s.IsWide()) << "failure empties the string in its mode";
  EXPECT_EQ(0, s.Format("trailing %"));
  EXPECT_EQ(0, s.Format("%q", 1));
  EXPECT_EQ(0, s.Format("%999999999d", 1)) << "a width no limit allows";
}

TEST(StringFormatTest, GrowthPathAndBuildLimit) {
  const std::string text300(300, 'q');
  CKTString s;
  EXPECT_EQ(300, s.Format("%s", text300.c_str()));
  EXPECT_EQ(300, s.GetLength());
  EXPECT_TRUE(s.IsWide());

  // 20000 bytes: heap buffers of 512 + 256k characters, the last allowed being 19968
  // narrow (19967 characters) and 9984 wide (9983 characters).
  struct Case {
    // The arithmetic for narrow text is 512 + 256 * 76 = 19968, and the next step, 20224, exceeds
    // 20000. For wide text 512 + 256 * 37 = 9984 units take 19968 bytes, and the next step would
    // take 20480.
    int mode;
    int fits;
  } cases[] = {{CKTString::kNarrow, 19967}, {CKTString::kWide, 9983}};
  for (const Case& c : cases) {
    const std::string fits(static_cast<size_t>(c.fits), 'x');
    const std::string tooLong(static_cast<size_t>(c.fits) + 1, 'x');
    CKTString target(c.mode);
    EXPECT_EQ(c.fits, target.Format("%s", fits.c_str()));
    // The target still holds the text that fitted, so the empty result shows that failure discards
    // it.
    EXPECT_EQ(0, target.Format("%s", tooLong.c_str()));
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_EQ(c.mode, target.GetMode());
  }
  SetStringBuildLimit(256000);
  const std::string big(100000, 'y');
  CKTString large(CKTString::kNarrow);
  EXPECT_EQ(100000, large.Format("%s", big.c_str()));
  // The limit outlives this test, so it must go back to 20000 for the tests that run afterwards.
  SetStringBuildLimit(20000);
}

}  // namespace

/*
 * Exercises CKTString as a whole: its narrow and wide modes, size limits, buffers, editing,
 * searching, comparing, conversions and the wiping of secrets. Many operations convert the string
 * itself to the width of their argument, so the tests check the mode as well as the text. The
 * fixture resets the process-wide build limit around each test and captures assertion reports,
 * which lets a test tell a reported misuse from a quiet refusal. Helpers that convert work on a
 * copy, so that reading a result does not disturb the string under test. The secret test adds a
 * global observer, which has to be removed at the end.
 */
#include "ktstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "report_capture.h"
#include "variant_scope.h"

namespace {

// Every test starts with the viewer's limit and a recording assertion sender.
class StringTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStringBuildLimit(20000); }
  // Tests that raise the limit can leave early through an ASSERT; resetting here still protects
  // the next test.
  void TearDown() override { SetStringBuildLimit(20000); }
  // The cast to an unsigned type avoids signed and unsigned comparisons with literals such as 0u.
  size_t Reports() const { return static_cast<size_t>(reports_.AssertionCount()); }

  // GoogleTest builds a new fixture for each test, so counts do not carry over from one to the
  // next.
  kttest::ReportCapture reports_;
};

// The parameter is a copy because GetWide converts the object it is called on. The returned string
// takes its own copy of the characters before that parameter is destroyed.
std::u16string Wide(CKTString s) { return s.GetWide(); }
std::string Narrow(CKTString s) { return s.GetNarrow(); }

// Reads unit by unit without converting anything, so it also shows text that could not be
// narrowed, in whatever mode it is.
std::u16string Units(const CKTString& s) {
  std::u16string units;
  for (int i = 0; i < s.GetLength(); ++i) units.push_back(static_cast<char16_t>(s.GetAt(i)));
  return units;
}

TEST_F(StringTest, EmptyStringsShareTheStaticTextOfTheirMode) {
  CKTString wide;
  CKTString narrow(CKTString::kNarrow);
  CKTString otherNarrow("");
  EXPECT_TRUE(wide.IsWide());
  // Even an empty string counts its terminator: two bytes when wide, one when narrow.
  EXPECT_EQ(2, wide.GetSize());
  EXPECT_EQ(1, narrow.GetSize());
  // Equal pointers show that empty strings do not each own a buffer.
  EXPECT_EQ(narrow.GetData(), otherNarrow.GetData());
  EXPECT_TRUE(wide.IsEmpty() && narrow.IsEmpty());

  CKTString raw;
  // A size of 1 is the terminator alone, so this is a valid empty text and gives the shared one.
  EXPECT_TRUE(raw.AssignRaw(CKTString::kNarrow, 1, ""));
  EXPECT_EQ(narrow.GetData(), raw.GetData());
  EXPECT_FALSE(raw.IsWide());
  EXPECT_EQ(0u, Reports());

  EXPECT_FALSE(raw.AssignRaw(CKTString::kNarrow, 0, ""));
  EXPECT_EQ(1u, Reports()) << "a zero size is a broken invariant";
  EXPECT_FALSE(raw.AssignRaw(CKTString::kWide, -4, u""));
  EXPECT_FALSE(raw.AssignRaw(CKTString::kWide, 20001, u""));
  EXPECT_TRUE(raw.IsEmpty());
}

TEST_F(StringTest, BuildLimitBoundsEveryBufferPerProgram) {
  struct Case {
    // The limit is in bytes and includes the terminator: 20000 / 2 - 1 = 9999 wide characters,
    // 20000 - 1 = 19999 narrow ones.
    int limit;
    int wideChars;
    int narrowChars;
  } cases[] = {{20000, 9999, 19999}, {256000, 127999, 255999}};
  for (const Case& c : cases) {
    SetStringBuildLimit(c.limit);
    CKTString wide;
    // Must be an ASSERT, as the loop below writes through the buffer.
    ASSERT_NE(nullptr, wide.GetBufferW(c.wideChars)) << c.limit;
    for (int i = 0; i < c.wideChars; ++i) wide.GetDataW()[i] = u'x';
    wide.ReleaseBuffer(c.wideChars);
    EXPECT_EQ(c.wideChars, wide.GetLength());
    // At the 20000 limit this would need (10000 + 1) * 2 = 20002 bytes.
    EXPECT_FALSE(wide.AppendChar(u'y')) << "one more wide character is refused at " << c.limit;
    EXPECT_EQ(c.wideChars, wide.GetLength()) << "the old text stays";

    CKTString narrow(CKTString::kNarrow);
    ASSERT_NE(nullptr, narrow.GetBufferA(c.narrowChars));
    EXPECT_EQ(nullptr, narrow.GetBufferA(c.narrowChars + 1));
    // The length already follows the requested size before any release, so it shows that the
    // refused request changed nothing.
    EXPECT_EQ(c.narrowChars, narrow.GetLength() + 0) << "growth refused keeps the buffer";

    // A narrow text at the limit cannot widen: the conversion fails, text unchanged.
    narrow.ReleaseBuffer(c.narrowChars);
    // Widening 19999 characters with their terminator would take 40000 bytes, twice the limit.
    EXPECT_FALSE(narrow.ConvertTowchar_t());
    EXPECT_FALSE(narrow.IsWide());
    EXPECT_EQ(c.narrowChars, narrow.GetLength());

    std::vector<char> bytes(static_cast<size_t>(c.limit) + 1, 'a');
    CKTString raw;
    EXPECT_TRUE(raw.AssignRaw(CKTString::kNarrow, c.limit, bytes.data()));
    EXPECT_FALSE(raw.AssignRaw(CKTString::kNarrow, c.limit + 1, bytes.data()));
    // Unlike a refused GetBufferA, a refused AssignRaw drops the text that the previous call
    // stored.
    EXPECT_TRUE(raw.IsEmpty());
  }
}

// The program variant alone decides the limit: 256000 bytes in the configurator, 20000 in
// the viewer, terminator included, for copies from text as for raw buffers.
TEST_F(StringTest, TheProgramVariantSetsTheLimit) {
  struct Case {
    ProgramVariant variant;
    int limit;
  } cases[] = {{ProgramVariant::kConfigurator, 256000}, {ProgramVariant::kViewer, 20000}};
  for (const Case& c : cases) {
    // The scope lasts for one pass of the loop; the checks after the loop confirm that the viewer
    // variant is back.
    kttest::VariantScope scope(c.variant);
    EXPECT_EQ(c.limit, GetStringBuildLimit());
    const std::string narrowFits(static_cast<size_t>(c.limit) - 1, 'n');
    EXPECT_EQ(c.limit, CKTString(narrowFits.c_str()).GetSize());
    EXPECT_TRUE(CKTString((narrowFits + "n").c_str()).IsEmpty()) << "one byte over " << c.limit;

    // Half the limit less the terminator: 20000 / 2 - 1 = 9999 units, which occupy exactly 20000
    // bytes.
    const std::u16string wideFits(static_cast<size_t>(c.limit) / 2 - 1, u'w');
    EXPECT_EQ(c.limit, CKTString(wideFits.c_str()).GetSize());
    EXPECT_TRUE(CKTString((wideFits + u"w").c_str()).IsEmpty()) << "two bytes over " << c.limit;

    std::vector<char> bytes(static_cast<size_t>(c.limit) + 1, 'a');
    // Puts a terminator in the last allowed byte, which makes the length one less than the size.
    bytes[static_cast<size_t>(c.limit) - 1] = 0;
    CKTString raw;
    EXPECT_TRUE(raw.AssignRaw(CKTString::kNarrow, c.limit, bytes.data()));
    EXPECT_EQ(c.limit - 1, raw.GetLength());
    EXPECT_FALSE(raw.AssignRaw(CKTString::kNarrow, c.limit + 1, bytes.data()));
    CKTString buffer;
    EXPECT_NE(nullptr, buffer.GetBufferW(c.limit / 2 - 1));
    EXPECT_EQ(nullptr, buffer.GetBufferW(c.limit / 2));
  }
  EXPECT_EQ(ProgramVariant::kViewer, GetProgramVariant());
  EXPECT_EQ(20000, GetStringBuildLimit());
}

TEST_F(StringTest, AssignmentKeepsOrTakesTheModeAsTheOperatorSays) {
  CKTString narrow(CKTString::kNarrow);
  // Assigning a text pointer keeps the mode of the target and converts the text, so U+00E9 becomes
  // the byte E9.
  narrow = u"caf\u00e9";
  EXPECT_FALSE(narrow.IsWide());
  EXPECT_EQ(std::string("caf\xe9"), std::string(static_cast<const char*>(narrow.GetData())));

  narrow = u"\u4e2d";
  EXPECT_FALSE(narrow.IsWide());
  EXPECT_TRUE(narrow.IsEmpty()) << "U+4E2D cannot narrow: the string stays empty";

  CKTString wide;
  wide = "\xe9t\xe9";
  EXPECT_TRUE(wide.IsWide());
  EXPECT_EQ(u"\u00e9t\u00e9", std::u16string(static_cast<const char16_t*>(wide.GetData())));

  CKTString copy(CKTString::kNarrow);
  copy = wide;
  EXPECT_TRUE(copy.IsWide()) << "assignment from a string takes its mode";
  // The copy owns its buffer, so later changes to one string cannot show up in the other.
  EXPECT_NE(copy.GetData(), wide.GetData());

  // The cast selects the wide overload. Null counts as misuse: the string is emptied and one
  // report is made.
  wide = static_cast<const char16_t*>(nullptr);
  EXPECT_TRUE(wide.IsEmpty());
  EXPECT_EQ(1u, Reports());

  CKTString joined(u"ab", u"cd");
  EXPECT_EQ(u"abcd", Wide(joined));
  CKTString joinedNarrow("", "");
  EXPECT_FALSE(joinedNarrow.IsWide());
  EXPECT_TRUE(joinedNarrow.IsEmpty());

  CKTString range;
  const char text[] = "hello";
  // The end pointer is exclusive: offsets 1 to 4 of "hello" give "ell".
  range.AssignRange(text + 1, text + 4);
  EXPECT_EQ("ell", Narrow(range));
  range.AssignRange(text + 4, text + 1);
  EXPECT_EQ("ell", Narrow(range)) << "end before begin does nothing";
  // The source lies in the buffer being replaced, so the characters must be taken before that
  // buffer is overwritten or released. The string is already narrow, so both GetNarrow calls point
  // into the same buffer.
  range.AssignRange(range.GetNarrow() + 1, range.GetNarrow() + 2);
  EXPECT_EQ("l", Narrow(range)) << "a range inside the string itself";
}

TEST_F(StringTest, NarrowingFollowsLatin1AndTheQuoteRule) {
  CKTString quoted(u"it\u2019s");
  EXPECT_EQ("it's", std::string(quoted.GetNarrow()));
  // GetNarrow is not a mere reader: a successful call leaves the string itself narrow.
  EXPECT_FALSE(quoted.IsWide());

  CKTString mixed(u"\u2019\u4e2d");
  EXPECT_EQ("", std::string(mixed.GetNarrow())) << "failed narrowing gives the static empty text";
  EXPECT_TRUE(mixed.IsWide());
  // Units is used because the string must be seen as it stands. A failed narrowing is not fully
  // undone: the mode stays wide, but the quote has already become an apostrophe.
  EXPECT_EQ(u"'\u4e2d", Units(mixed)) << "quotes are replaced before the failure";
  EXPECT_FALSE(mixed.SetCharMode(CKTString::kNarrow));

  // U+00FF is the highest code point that fits a Latin-1 byte; U+0141 below lies outside the
  // range.
  CKTString latin(u"\u00ff\u0041");
  EXPECT_TRUE(latin.ConvertToLatin1());
  // The literal is split because A is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ("\xff" "A", std::string(latin.GetNarrow()));
  CKTString high(u"\u0141");
  EXPECT_FALSE(high.ConvertToLatin1());
  EXPECT_TRUE(high.IsWide());
}

TEST_F(StringTest, GetBufferAndReleaseBufferRules) {
  CKTString s("abc");
  char* buffer = s.GetBufferA(8);
  ASSERT_NE(nullptr, buffer);
  // The explicit length keeps the zeros, which a plain C string comparison would not see.
  EXPECT_EQ(std::string("abc\0\0\0\0\0\0", 9), std::string(buffer, 9)) << "old text then zeros";
  EXPECT_EQ(9, s.GetSize()) << "the size describes the requested characters";

  // No terminator is copied; the zeros that GetBufferA placed after the old text end the new one.
  std::memcpy(buffer, "abcdef", 6);
  // The return value is a size, not a length: six characters and the terminator make 7.
  EXPECT_EQ(7, s.ReleaseBuffer(-1)) << "-1 takes the text up to the terminator";
  EXPECT_EQ("abcdef", Narrow(s));

  s.GetBufferA(10);
  EXPECT_EQ(4, s.ReleaseBuffer(3));
  EXPECT_EQ("abc", Narrow(s));

  const size_t before = Reports();
  s.GetBufferA(10);
  // The request for 50 is cut to 10 characters, so the size is 10 + 1 = 11.
  EXPECT_EQ(11, s.ReleaseBufferA(50)) << "clamped to the capacity (10) and reported";
  EXPECT_EQ(before + 1, Reports());
  // Only -1 means "measure the text"; this other negative length is reported.
  s.ReleaseBuffer(-7);
  EXPECT_EQ(before + 2, Reports());

  EXPECT_EQ(1, s.ReleaseBuffer(0));
  EXPECT_TRUE(s.IsEmpty());

  CKTString w(u"xy");
  char16_t* wideBuffer = w.GetWritableW(0);
  ASSERT_NE(nullptr, wideBuffer);
  wideBuffer[0] = u'\u4e2d';
  // The untouched y still counts: two wide characters and a terminator take 3 * 2 = 6 bytes.
  EXPECT_EQ(6, w.ReleaseBuffer());
  EXPECT_EQ(u"\u4e2dy", Wide(w));
}

TEST_F(StringTest, CopyToTruncatesAndZeroFills) {
  char out[8];
  CKTString s(u"abcdef");
  // The fill makes bytes that CopyTo leaves alone visible in the comparison.
  std::memset(out, 'x', sizeof out);
  // The wide source is delivered as bytes, and the result counts the zero fill too: 8, not 6.
  EXPECT_EQ(8, s.CopyTo(out, 8, true));
  EXPECT_EQ(std::string("abcdef\0\0", 8), std::string(out, 8));
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(4, s.CopyTo(out, 4, false));
  EXPECT_EQ("abcdxxxx", std::string(out, 8)) << "no terminator, nothing past the capacity";
  CKTString empty;
  EXPECT_EQ(0, empty.CopyTo(out, 8, true));
}

TEST_F(StringTest, AppendingConvertsToTheArgumentWidth) {
  CKTString s("ab");
  s += u'\u00e9';
  EXPECT_TRUE(s.IsWide());
  // Narrowing the whole string works here only because U+00E9 fits in a Latin-1 byte.
  s += 'c';
  EXPECT_FALSE(s.IsWide());
  EXPECT_EQ("ab\xe9" "c", Narrow(s));
  s += '\0';
  EXPECT_EQ(4, s.GetLength()) << "a zero character appends nothing";
  // Add returns the new length, 4 + 2 = 6, whereas Append returns success.
  EXPECT_EQ(6, s.Add("de"));
  // A count of zero is a success that changes nothing, not a request to measure the text.
  EXPECT_TRUE(s.Append("xyz", 0));
  EXPECT_EQ(6, s.GetLength());
  EXPECT_TRUE(s.Append(u"\u4e2d", 1));
  EXPECT_EQ(u"ab\u00e9" u"cde\u4e2d", Wide(s));
  EXPECT_FALSE(s.Append(static_cast<const char*>(nullptr)));
  EXPECT_EQ(1u, Reports());

  CKTString left("x");
  CKTString right(u"\u4e2d");
  CKTString sum = left + right;
  EXPECT_TRUE(sum.IsWide());
  EXPECT_EQ(u"x\u4e2d", Wide(sum));
  // The operator has a side effect: its left operand is widened for good, not just the sum.
  EXPECT_TRUE(left.IsWide()) << "this string is converted to the other's mode";
  CKTString plus = CKTString("a") + u"b";
  EXPECT_EQ(u"ab", Wide(plus));
}

TEST_F(StringTest, TruncateAndTrim) {
  CKTString s("  xx--  ");
  s.TrimLeft(" ");
  EXPECT_EQ("xx--  ", Narrow(s));
  // The argument is a set of characters, not a suffix: spaces and dashes go until another
  // character is met. Its width also decides the mode of the string.
  s.TrimRight(u" -");
  EXPECT_TRUE(s.IsWide());
  EXPECT_EQ(u"xx", Wide(s));
  s.TrimRight("x");
  EXPECT_TRUE(s.IsEmpty());

  CKTString t(u"abcdef");
  t.Truncate(3);
  EXPECT_EQ(u"abc", Wide(t));
  // A length beyond the end or below zero is ignored, so the text neither grows nor vanishes.
  t.Truncate(10);
  t.Truncate(-1);
  EXPECT_EQ(u"abc", Wide(t));
  t.Truncate(0);
  EXPECT_TRUE(t.IsEmpty());
}

struct ReplaceCase {
  const char* text;
  const char* from;
  const char* to;
  const char* expected;
  int count;
  const char* reason;
};

// The rows fix where the search resumes. In "aab" with "ab" to "b", the first hit gives "ab",
// which matches again with the "a" before it, so the count is 2. In "aaa" with "aa" to "aaa", the
// search goes on behind the inserted text, where a single "a" is left, so the count is 1 and the
// loop ends.
TEST_F(StringTest, ReplaceAndRemoveAll) {
  const ReplaceCase cases[] = {
      {"a.b.c", ".", "::", "a::b::c", 2, "every occurrence"},
      {"aab", "ab", "b", "b", 2, "text brought together is replaced again"},
      {"aabb", "ab", "", "", 2, "removal closes up and matches again"},
      {"xyz", "q", "r", "xyz", 0, "absent"},
      {"abc", "", "r", "abc", 0, "empty pattern does nothing"},
      {"a", "a", "aa", "aa", 1, "replacement holding the pattern: once per occurrence"},
      {"a-a", "a", "<a>", "<a>-<a>", 2, "search resumes after the inserted text"},
      {"aaa", "aa", "aaa", "aaaa", 1, "overlap is not rescanned inside the insertion"},
  };
  for (const ReplaceCase& c : cases) {
    CKTString narrow(c.text);
    EXPECT_EQ(c.count, narrow.Replace(c.from, c.to)) << c.reason;
    EXPECT_EQ(c.expected, Narrow(narrow)) << c.reason;

    CKTString wide(c.text);
    const std::string fromText(c.from);
    const std::string toText(c.to);
    // Copying char by char into wide units is valid here because the case texts are plain ASCII.
    const std::u16string from(fromText.begin(), fromText.end());
    const std::u16string to(toText.begin(), toText.end());
    EXPECT_EQ(c.count, wide.Replace(from.c_str(), to.c_str())) << c.reason;
    // The empty pattern is excluded because that call does nothing and need not widen the string.
    // An absent pattern still widens it.
    if (c.from[0] != 0) {
      EXPECT_TRUE(wide.IsWide()) << c.reason;
    }
    EXPECT_EQ(c.expected, Narrow(wide)) << c.reason;
  }

  CKTString remove(u"-a-b-");
  EXPECT_EQ(3, remove.RemoveAll("-"));
  EXPECT_FALSE(remove.IsWide());
  EXPECT_EQ("ab", Narrow(remove));

  // Growth past the build limit empties the string and says so.
  std::string big(15000, 'a');
  CKTString grow(big.c_str());
  // Doubling 15000 characters needs 30001 bytes with the terminator, over 20000. The -1 sets this
  // failure apart from 0, which means no match.
  EXPECT_EQ(-1, grow.Replace("a", "bb"));
  EXPECT_TRUE(grow.IsEmpty());

  CKTString chars("a\\b\\c");
  chars.Replace('\\', '/');
  EXPECT_EQ("a/b/c", Narrow(chars));
}

TEST_F(StringTest, RemoveCharsAndStrip) {
  CKTString s("aab");
  s.RemoveChar('a');
  EXPECT_EQ("b", Narrow(s));
  CKTString set("a1-b2 c3");
  set.RemoveChars("123xyz", 3);
  EXPECT_EQ("a-b c", Narrow(set));
  CKTString strip("a-b c!");
  // True keeps spaces, while false, used next, removes them as well.
  strip.StripNonAlnum(true);
  EXPECT_EQ("ab c", Narrow(strip));
  strip.StripNonAlnum(false);
  EXPECT_EQ("abc", Narrow(strip));
  // U+00D7, the multiplication sign, sits among the Latin-1 letters but is no letter, so it has to
  // go.
  CKTString wide(u"\u00e9-\u00d7!");
  wide.StripNonAlnum(false);
  EXPECT_EQ(u"\u00e9", Wide(wide));
}

TEST_F(StringTest, CaseRules) {
  // Wide upper-casing subtracts 32 from the Latin-1 small letters too: E9 becomes C9, and FF
  // becomes DF although that is not its capital.
  struct Case {
    std::u16string input;
    std::u16string upper;
  } cases[] = {
      {u"abc\u00e9", u"ABC\u00c9"},
      {u"\u00ff", u"\u00df"},
      {u"\u00df", u"\u00bf"},  // the shift covers 223 itself
      {u"\u00e0z%d", u"\u00c0Z%D"},
  };
  for (const Case& c : cases) {
    CKTString s(c.input.c_str());
    s.MakeUpper();
    EXPECT_EQ(c.upper, Wide(s));
  }
  // The letter after a percent sign keeps its case, since plain MakeUpper would turn %d into %D
  // and break the format.
  CKTString format(u"%d size %s \u00e9");
  format.MakeUpperKeepFormat();
  EXPECT_EQ(u"%d SIZE %s \u00c9", Wide(format));

  CKTString narrow("abc\xe9");
  narrow.MakeUpper();
  EXPECT_EQ("ABC\xe9", Narrow(narrow)) << "no Latin-1 shift in narrow mode";
  narrow.MakeLower();
  EXPECT_EQ("abc\xe9", Narrow(narrow));
  narrow.SetCharCase(1, 1);
  // Index 9 lies past the four characters, so this call must change nothing.
  narrow.SetCharCase(9, 1);
  EXPECT_EQ("aBc\xe9", Narrow(narrow));

  CKTXString x("mixed Case", true);
  EXPECT_EQ("MIXED CASE", Narrow(x));
  EXPECT_FALSE(CKTXString("plain").IsWide());
}

TEST_F(StringTest, Reversals) {
  CKTString s(u"abc");
  s.Reverse();
  // Reverse leaves this wide string narrow, which loses nothing for ASCII.
  EXPECT_FALSE(s.IsWide());
  EXPECT_EQ("cba", Narrow(s));

  // The order of the runs is reversed while each Latin run keeps its own order: ab, U+05D0, cd
  // becomes cd, U+05D0, ab.
  CKTString runs(u"ab\u05d0cd");
  runs.ReverseKeepLatinRuns();
  EXPECT_EQ(u"cd\u05d0ab", Wide(runs));
  CKTString hebrew(u"\u05d0\u05d1 x");
  hebrew.ReverseKeepLatinRuns();
  // The space belongs to the Latin run, so " x" moves to the front as one piece.
  EXPECT_EQ(u" x\u05d1\u05d0", Wide(hebrew));
  CKTString narrow("abc");
  narrow.ReverseKeepLatinRuns();
  EXPECT_EQ("abc", Narrow(narrow));
}

TEST_F(StringTest, Searching) {
  CKTString s(u"abcabc");
  EXPECT_EQ(1, s.Find('b'));
  EXPECT_EQ(4, s.Find('b', 2));
  // A negative start is quietly taken as 0; the report count below confirms it.
  EXPECT_EQ(1, s.Find('b', -5));
  EXPECT_EQ(0u, Reports());
  // A start equal to the length, 6, already counts as past the end.
  EXPECT_EQ(-1, s.Find('b', 6));
  EXPECT_EQ(1u, Reports()) << "a start past the end is reported";
  EXPECT_EQ(3, s.Find("abc", 1));
  EXPECT_EQ(3, s.ReverseFind("ab"));
  EXPECT_EQ(5, s.ReverseFind('c'));
  EXPECT_EQ(2, s.FindNoCase(u"CA"));
  EXPECT_EQ(0, s.FindNoCase(""));
  EXPECT_EQ(-1, s.FindNoCase("x"));
  EXPECT_EQ(1, s.FindNoCase(CKTString(u"BcA")));

  CKTString late("xyz");
  // The set lacks x, so the first hit is y at index 1.
  EXPECT_EQ(1, late.FindOneOf("abcdefghijklmnopqrstuvwy"));
  EXPECT_EQ(2, late.FindOneOf(u"\u4e2dz"));

  CKTString path(u"a\\b\\c");
  // Searching for a slash rewrites the backslashes in the string itself, so callers get back a
  // changed path as well as an index.
  EXPECT_EQ(3, path.ReverseFind('/'));
  EXPECT_FALSE(path.IsWide());
  EXPECT_EQ("a/b/c", Narrow(path));

  CKTString wideHigh(u"\u00e9t\u00e9");
  EXPECT_EQ(2, wideHigh.Find("\xe9", 1)) << "narrow bytes match wide code points";
  EXPECT_TRUE(CKTString(u"prefix").StartsWith("pre"));
  EXPECT_FALSE(CKTString("pr").StartsWith("pre"));
}

TEST_F(StringTest, ComparingAcrossModes) {
  struct Case {
    CKTString a;
    CKTString b;
    int expected;
    const char* reason;
  } cases[] = {
      {CKTString("abc"), CKTString(u"abcd"), -1, "shorter first"},
      {CKTString("abd"), CKTString(u"abcd"), 1, "first difference decides"},
      {CKTString("abc"), CKTString(u"abc"), 0, "same characters, different modes"},
      {CKTString("\xe9"), CKTString(u"\u00e9"), 0, "Latin-1 byte equals its code point"},
      {CKTString("\xe9"), CKTString(u"z"), 1, "high Latin-1 sorts after ASCII"},
      {CKTString("b"), CKTString("a"), 1, "narrow"},
      {CKTString(u"a"), CKTString(u"\u4e2d"), -1, "wide"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.a.Compare(c.b)) << c.reason;
    // Swapping the sides must flip the sign, which pins the results to exactly -1, 0 and 1.
    EXPECT_EQ(-c.expected, c.b.Compare(c.a)) << c.reason;
    EXPECT_EQ(c.expected == 0, c.a.Equals(c.b)) << c.reason;
    EXPECT_EQ(c.expected == 0, c.a == c.b) << c.reason;
  }
  CKTString cjk(u"\u4e2d");
  // By code point U+4E2D would sort after x, so this -1 marks a failed conversion and not an
  // order.
  EXPECT_EQ(-1, cjk.Compare("x")) << "a copy that cannot narrow compares as -1";
  EXPECT_TRUE(cjk.IsWide()) << "Compare works on a copy";
  EXPECT_EQ(0, CKTString("Hello").CompareNoCase(u"hELLO"));
  EXPECT_EQ(0, CKTString(u"Hello").CompareNoCase(CKTString("HELLO")));
  // Only the sign is checked here, not an exact -1.
  EXPECT_LT(CKTString("abc").CompareNoCase("ABD"), 0);
  EXPECT_TRUE(CKTString("\xe9").Equals(u"\u00e9"));
  EXPECT_FALSE(CKTString("a").Equals(static_cast<const char*>(nullptr)));
}

TEST_F(StringTest, Substrings) {
  CKTString s("abc");
  CKTString mid = s.Mid(5, 2);
  // A start past the end gives a default string, which is wide even though the source is narrow.
  EXPECT_TRUE(mid.IsWide());
  EXPECT_TRUE(mid.IsEmpty());
  EXPECT_EQ("bc", Narrow(s.Mid(1, 99)));
  EXPECT_FALSE(s.Mid(1, 1).IsWide());
  EXPECT_EQ("ab", Narrow(s.Left(2)));
  EXPECT_EQ("abc", Narrow(s.Left(9)));
  EXPECT_EQ("bc", Narrow(s.Right(2)));
  EXPECT_EQ(0u, Reports());
  EXPECT_TRUE(s.Left(-1).IsEmpty());
  EXPECT_EQ("a", Narrow(s.Mid(-3, 1)));
  // The two reports come from the negative length in Left and the negative start in Mid; a count
  // or length that is too large is clamped without one.
  EXPECT_EQ(2u, Reports());
  EXPECT_EQ('b', s.GetAt(1));
  // Index 3 is the length of the text, and reading there gives 0.
  EXPECT_EQ(0, s.GetAt(3));
}

TEST_F(StringTest, ValueTexts) {
  EXPECT_FALSE(CKTString("21.5\xb0" "C").IsValueText()) << "C is not a value character";
  EXPECT_TRUE(CKTString(u"-21.5\u00b0").IsValueText());
  EXPECT_TRUE(CKTString("75%").IsValueText());
  EXPECT_TRUE(CKTString("12kHz").IsValueText());
  EXPECT_FALSE(CKTString("12 K").IsValueText());
  EXPECT_FALSE(CKTString::IsValueChar(0));
  // 176 + 256 = 432 has the same low byte as the degree sign, so the whole value must be tested,
  // not just eight bits.
  EXPECT_FALSE(CKTString::IsValueChar(176 + 256));
}

TEST_F(StringTest, SpecialConversionsKnownAnswers) {
  // C3 A9 decodes to (3 << 6) + 29 hex = E9. The bytes E2 80 99 are U+2019, which becomes an
  // apostrophe. The stray 80 disappears, leaving two spaces side by side, and the lone F0 at the
  // end is kept as U+00F0.
  CKTString utf8("caf\xc3\xa9 \xe2\x80\x99 \x80 \xf0");
  EXPECT_TRUE(utf8.DecodeUTF8());
  EXPECT_TRUE(utf8.IsWide());
  EXPECT_EQ(u"caf\u00e9 '  \u00f0", Wide(utf8));

  CKTString ascii("plain");
  EXPECT_TRUE(ascii.DecodeUTF8());
  EXPECT_FALSE(ascii.IsWide()) << "no high byte: left narrow";

  CKTString truncated("ab\xe4\xb8");
  EXPECT_TRUE(truncated.DecodeUTF8());
  // The cut-off three-byte sequence is dropped, and the call still succeeds.
  EXPECT_EQ(u"ab", Wide(truncated));

  CKTString encode(u"\u00e9\u4e2d");
  EXPECT_TRUE(encode.EncodeUTF8());
  EXPECT_EQ("\xc3\xa9\xe4\xb8\xad", std::string(static_cast<const char*>(encode.GetData())));

  // The plus becomes a space, %41 an A and %u4E2D one wide unit; %4 lacks a digit and stays as
  // written.
  CKTString url("a+b%41%u4E2D%4");
  EXPECT_TRUE(url.URLDecode(0));
  EXPECT_EQ(u"a bA\u4e2d%4", Wide(url));
  CKTString keepPlus("a+b");
  EXPECT_TRUE(keepPlus.URLDecode(1));
  EXPECT_EQ(u"a+b", Wide(keepPlus));
}

// Each secret buffer handed to free: its size and whether it was all zero by then.
struct FreedSecret {
  int bytes;
  bool wiped;
};
// Global because the observer is a plain function without a context argument.
std::vector<FreedSecret> g_freedSecrets;

// The bytes must be examined during the call, since the buffer is about to be freed; only the
// verdict is stored.
void RecordFreedSecret(const void* bytes, int count) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  bool wiped = true;
  for (int i = 0; i < count; ++i) wiped = wiped && data[i] == 0;
  g_freedSecrets.push_back({count, wiped});
}

TEST_F(StringTest, SecretsWipeEveryBufferTheyLetGo) {
  const struct {
    const char* why;
    // The strings are local to each function, so their final buffers have been freed by the time
    // it returns and can be counted.
    void (*run)();
    size_t freed;  // secret buffers freed
  } cases[] = {
      {"narrowing frees the wide buffer, the end the narrow one",
       [] {
         CKTString secret(u"open sesame");
         // Marking has to come before the conversion, otherwise the wide buffer would be freed as
         // an ordinary one.
         secret.MarkSecret();
         ASSERT_TRUE(secret.ConvertTochar());
         EXPECT_STREQ(secret.GetNarrow(), "open sesame");
       },
       2},
      {"growth frees the old buffer",
       [] {
         CKTString secret("open");
         // The longer text needs a new buffer, so the old one is freed at once and the new one at
         // the end of the scope.
         secret.MarkSecret();
         ASSERT_TRUE(secret.Append(" sesame"));
       },
       2},
      {"copies and assignments from a secret are secrets",
       [] {
         CKTString secret("open sesame");
         secret.MarkSecret();
         CKTString copy(secret);
         CKTString assigned("plain");
         assigned = secret;
         EXPECT_TRUE(copy.IsSecret());
         EXPECT_TRUE(assigned.IsSecret());
         assigned = CKTString("other");  // still wiped: a secret stays one
       },
       5},  // the secret, the copy, "plain", the replaced copy, "other"
      {"a plain string is freed as it is",
       [] {
         CKTString plain(u"open sesame");
         plain.ConvertTochar();
       },
       0},
  };
  SetSecretFreeObserver(RecordFreedSecret);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case must count only its own buffers.
    g_freedSecrets.clear();
    c.run();
    EXPECT_EQ(g_freedSecrets.size(), c.freed);
    for (const FreedSecret& freed : g_freedSecrets) {
      EXPECT_GT(freed.bytes, 0);
      EXPECT_TRUE(freed.wiped);
    }
  }
  // Detaches the recorder so that strings freed by later tests no longer reach it.
  SetSecretFreeObserver(nullptr);
}

}  // namespace

// Word wrap and ellipsis through a font server with fixed advances (10 pixels a
// character, 2 for '.'), installed as the current server for the test.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "fontserver.h"
#include "ktdc.h"
#include "report_capture.h"

namespace {

int Advance(char16_t c) { return c == u'.' ? 2 : 10; }

class FixedAdvanceServer : public CFontServer {
 public:
  void MeasureText(TextExtent* out, int32_t size, int32_t, const char16_t* text, int32_t count,
                   int32_t, int32_t, float) override {
    *out = TextExtent{};
    for (int32_t i = 0; i < count; ++i) out->width += Advance(text[i]);
    out->height = size;
    out->baseline = size / 2;
  }
  // Characters that fit; a cut inside a word backs off to the last blank within the limit.
  int32_t FitText(int32_t, const char16_t* text, int32_t count, int32_t width,
                  int32_t backOffLimit, bool) override {
    int32_t n = 0, used = 0;
    while (n < count && used + Advance(text[n]) <= width) used += Advance(text[n++]);
    if (n < count && n > 0 && text[n] != u' ') {
      for (int32_t back = n; back > 0 && n - back < backOffLimit; --back) {
        if (text[back - 1] == u' ') return back;
      }
    }
    return n;
  }
};

class TextFixture : public ::testing::Test {
 protected:
  void SetUp() override { CurrentFontServer = &server_; }
  void TearDown() override { CurrentFontServer = nullptr; }
  static std::u16string Wide(const CKTString& text) {
    CKTString copy(text);
    return std::u16string(copy.GetWide());
  }
  FixedAdvanceServer server_;
};

TEST_F(TextFixture, FitTextWidthWholeOrServerCount) {
  EXPECT_EQ(FitTextWidth(12, CKTString(u"abc"), 31, 0), 3);  // 30 < 31
  EXPECT_EQ(FitTextWidth(12, CKTString(u"abc"), 30, 0), 3);  // server: exactly fits
  EXPECT_EQ(FitTextWidth(12, CKTString(u"abcd"), 25, 0), 2);
  kttest::ReportCapture capture;
  EXPECT_EQ(FitTextWidth(12, CKTString(u""), 100, 0), 0);
}

TEST_F(TextFixture, WrapDropsLeadingBlanksOnlyAndCountsLines) {
  struct Case {
    const char16_t* text;
    int width;
    int maxLines;
    const char16_t* wrapped;
    int lines;
  } const cases[] = {
      {u"hello   world", 60, 0, u"hello \nworld", 2},   // a blank that ended line 1 stays
      {u"hello   world", 60, 1, u"hello ", 1},          // the rest is dropped unmarked
      {u"one two three", 80, 0, u"one two \nthree", 2},  // backs off to the blank
      {u"ab\tcd  ef", 40, 0, u"ab\tc\nd  \nef", 3},    // tabs are not dropped
      {u"short", 100, 0, u"short", 1},
      {u"aaaa bbbb cccc dddd", 50, 3, u"aaaa \nbbbb \ncccc ", 3},
  };
  for (const Case& c : cases) {
    int32_t lines = c.maxLines;
    const CKTString wrapped = WrapText(12, CKTString(c.text), c.width, 10, &lines);
    EXPECT_EQ(Wide(wrapped), std::u16string(c.wrapped)) << c.width;
    EXPECT_EQ(lines, c.lines);
  }
  // Nothing fits: what was built so far comes back and the count is left alone.
  int32_t lines = 7;
  EXPECT_EQ(Wide(WrapText(12, CKTString(u"abc"), 5, 10, &lines)), u"");
  EXPECT_EQ(lines, 7);
  EXPECT_EQ(Wide(WrapText(12, CKTString(u"aa bb"), 30, 10, int32_t{1})), u"aa ");
}

TEST_F(TextFixture, EllipsizeTextKeepsWhatFits) {
  EXPECT_EQ(Wide(EllipsizeText(12, CKTString(u"abcd"), 40)), u"abcd");  // exactly as wide
  EXPECT_EQ(Wide(EllipsizeText(12, CKTString(u"abcdef"), 40)), u"abc...");  // 40 - 6 = 34
  EXPECT_EQ(Wide(EllipsizeText(12, CKTString(u""), 40)), u"");
  EXPECT_EQ(Wide(EllipsizeText(12, CKTString(u"abcdef"), 3)), u"...");
}

TEST_F(TextFixture, EllipsizeBufferStaysInsideTheCallersBuffer) {
  struct Case {
    const char16_t* text;
    int width;
    const char16_t* result;
  } const cases[] = {
      {u"abcd", 41, u"abcd"},          // strictly narrower: unchanged
      {u"abcd", 40, u"a..."},          // same width: shortened (the test is strict)
      {u"abcdef", 55, u"abc..."},      // "abcde" would fit 49 but not the buffer
      {u"abcdefghij", 60, u"abcde..."},
      {u"abc", 1, u"abc"},             // fewer than 4 characters: unchanged
      {u"abcdef", 0, u"..."},
  };
  for (const Case& c : cases) {
    const int32_t length = int32_t(std::char_traits<char16_t>::length(c.text));
    // Exactly the text and its terminator, so that ASan sees any write past it.
    std::unique_ptr<char16_t[]> buffer(new char16_t[size_t(length) + 1]);
    std::memcpy(buffer.get(), c.text, sizeof(char16_t) * size_t(length + 1));
    int32_t newLength = length;
    EllipsizeBuffer(12, buffer.get(), &newLength, c.width);
    EXPECT_EQ(std::u16string(buffer.get()), std::u16string(c.result)) << c.width;
    EXPECT_EQ(newLength, int32_t(std::char_traits<char16_t>::length(c.result)));
  }
}

TEST(TextWithoutServerTest, NullServerMeasuresNothing) {
  ASSERT_EQ(CurrentFontServer, nullptr);
  EXPECT_EQ(FitTextWidth(12, CKTString(u"abc"), 1, 0), 3);  // width 0 < 1
  int32_t lines = 0;
  CKTString wrapped = WrapText(12, CKTString(u"abc def"), 1, 0, &lines);
  EXPECT_EQ(lines, 1);
  char16_t buffer[] = u"abcdef";
  int32_t length = 6;
  EllipsizeBuffer(12, buffer, &length, 0);  // 0 is not narrower than 0
  EXPECT_EQ(length, 6);
}

}  // namespace

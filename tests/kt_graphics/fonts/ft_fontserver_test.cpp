// The FreeType server on DejaVu Sans, against FreeType's own Python bindings for sizes,
// advances and glyph pixels; textures read back from Mesa.
#include "ft_fontserver.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "report_capture.h"
#include "dibdc.h"
#include "font_files.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "test_support.h"

namespace {


// This script computes the expected numbers, so the tests compare the server with a separate
// calculation instead of with stored values.
const char kOracle[] = "tools/oracles/ft_text_oracle.py";

// Gives each test its own server and its own copy of the font in a temporary folder. server_ is
// declared after folder_, so it is destroyed first, while the file it loaded still exists.
class FreeTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string font = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
    // A fatal failure here keeps the test body from running, so the tests can use server_ and
    // path_ without checking them.
    ASSERT_FALSE(font.empty());
    path_ = folder_.File("DejaVuSans.ttf");
    fonttest::CopyFile(font, path_);
    server_ = std::make_unique<CFT_FontServer>();
    ASSERT_TRUE(server_->LoadFont(path_.c_str()));
  }
  // The first element of args is the script's command and the font path is inserted right behind
  // it, so {"sizemap", "20"} becomes sizemap, path, 20. args must therefore hold at least one
  // element.
  std::vector<int> Oracle(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.begin() + 1, path_);
    return fonttest::Numbers(fonttest::RunPython(kOracle, all));
  }
  // The oracle's one-line image of `text` at `size`: W, H, then the bytes.
  std::vector<int> OracleLine(int size, const std::u16string& text) {
    // The size must be above 0, since GetSizeMap returns null otherwise and the pointer is used
    // unchecked. The image is two rows taller than the size, 22 for size 20, like the server's own
    // block.
    const CFT_FontServer::SizeMetrics* m = server_->GetSizeMap(size);
    return Oracle({"line", std::to_string(m->lineHeight), std::to_string(m->ascent),
                   std::to_string(size + 2), fonttest::HexText(text)});
  }
  // Asks for output in memory by setting bit 0 of optionsB, and the bit stays set in the caller's
  // style. The server also writes results such as the natural width back into that style. The
  // caller releases the returned block, and null means nothing was rendered.
  CGLDIB* RenderCPU(const std::u16string& text, TextStyle* style) {
    style->optionsB |= 1;
    return server_->RenderTextRaw(text.data(), int(text.size()), style);
  }
  // The secondary size comes last here so that it can be left out, but MeasureRaw takes it right
  // after the size.
  TextExtent Measure(int size, const std::u16string& text, int flags = 0, int secondary = 0) {
    TextExtent out;
    server_->MeasureRaw(&out, size, secondary, text.data(), int(text.size()), 1, flags);
    return out;
  }

  kttest::TempDir folder_;
  std::string path_;
  std::unique_ptr<CFT_FontServer> server_;
};

TEST_F(FreeTypeTest, SizeMapAndLineMetricsMatchTheOracle) {
  EXPECT_EQ(server_->GetType(), CFontServer::kTypeFreeType);
  EXPECT_TRUE(server_->IsFont(path_.c_str()));
  EXPECT_TRUE(server_->IsFontFile(path_.c_str()));
  EXPECT_FALSE(server_->IsFont("other.ttf"));
  for (int size : {12, 20, 64, 150, 1023}) {
    const CFT_FontServer::SizeMetrics* entry = server_->GetSizeMap(size);
    ASSERT_NE(entry, nullptr) << size;
    const std::vector<int> expected = Oracle({"sizemap", std::to_string(size)});
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(entry->lineHeight, expected[0]) << size;
    EXPECT_EQ(entry->ascent, expected[1]) << size;
    EXPECT_EQ(entry->descent, expected[2]) << size;
  }
  // Sizes above the map share its last entry, down to the same pointer, while 0 and negative sizes
  // have none.
  EXPECT_EQ(server_->GetSizeMap(2000), server_->GetSizeMap(1023));
  EXPECT_EQ(server_->GetSizeMap(0), nullptr);
  EXPECT_EQ(server_->GetSizeMap(-7), nullptr);

  CFT_FontServer::SizeMetrics metrics;
  ASSERT_TRUE(server_->GetLineMetrics(1280, &metrics));
  const std::vector<int> expected = Oracle({"linemetrics", "1280"});
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(metrics.lineHeight, expected[0]);
  EXPECT_EQ(metrics.ascent, expected[1]);
  EXPECT_EQ(metrics.descent, expected[2]);
  EXPECT_EQ(server_->LineHeight(10, 0), 10);
  // With a secondary size, the line height is the larger of the size and ascent + descent + 1 of
  // that secondary size. That is why 10 grows here and 100 below does not.
  EXPECT_EQ(server_->LineHeight(10, 1280), std::max(10, expected[1] + expected[2] + 1));
  EXPECT_EQ(server_->LineHeight(100, 1280), 100);
  // The secondary size raises the effective size of a measure.
  EXPECT_EQ(Measure(10, u"ab", 0, 1280).height, std::max(10, expected[1] + expected[2] + 1));
}

// The width is the plain sum of whole-pixel advances, with nothing added between glyphs. The
// advances are requested at the map's lineHeight for the size, not at the size itself, because
// that is the scale the server has to match.
TEST_F(FreeTypeTest, MeasuresAddTheOraclesAdvances) {
  const std::u16string text = u"Karv Home, 42!";
  for (int size : {20, 150}) {
    SCOPED_TRACE(size);
    const CFT_FontServer::SizeMetrics* m = server_->GetSizeMap(size);
    const std::vector<int> advances = Oracle({"advances", std::to_string(m->lineHeight), fonttest::HexText(text)});
    int sum = 0;
    for (int a : advances) sum += a;
    const TextExtent extent = Measure(size, text);
    EXPECT_EQ(extent.width, sum);
    EXPECT_EQ(extent.height, size);
    // The same formula gives the baseline of a rendered single line in
    // CoverageBlockMatchesTheOraclesLine, so measuring and rendering have to change together.
    EXPECT_EQ(extent.baseline, (m->ascent + size + 2) / 4);
  }
  // Asterisks under the password flag and tabs the font lacks take 60 % cells.
  EXPECT_EQ(Measure(20, u"****", 0x2000).width, 48);
  // 60 % of 20 is 12 pixels for a cell, so one tab measures 12 and the four asterisks above 48.
  EXPECT_EQ(Measure(20, u"\t").width, 12);
  // A character the font cannot show gives zeros; so do sizes of 0 and below.
  EXPECT_EQ(Measure(20, u"a\u4E00").width, 0);
  EXPECT_EQ(Measure(0, u"abc").width, 0);
  EXPECT_EQ(Measure(-20, u"abc").width, 0);
  EXPECT_GT(Measure(5000, u"abc").width, 0);  // beyond the map: its last entry
  // MeasureText divides by the scale.
  TextExtent scaled;
  server_->MeasureText(&scaled, 10, 0, u"Karv", 4, 1, 0, 2.0f);
  // A size of 10 at scale 2 is measured at 20 and then halved, so the width keeps the finer
  // rounding of the larger size while the height comes back as 10.
  EXPECT_EQ(scaled.width, Measure(20, u"Karv").width / 2);
  EXPECT_EQ(scaled.height, 10);
}

// The one-pass prefix widths are what MeasureString gives each prefix on its own: at a
// small and a large size, with the password flag, tabs, line breaks, and past a character
// the font cannot show (every longer prefix gives 0).
TEST_F(FreeTypeTest, PrefixWidthsAreThoseOfEachPrefixMeasuredAlone) {
  // The text mixes asterisks, a tab, a line break, accented letters and a character the font
  // lacks, so each special case of measuring is crossed by some prefix.
  const std::u16string text = u"Karv *Home*\t42\n, \u00E9t\u00E9 \u4E00 ok";
  // Size 0 alone gives zero widths, while size 0 with a secondary size of 1280 measures at the
  // size derived from the latter.
  struct Case { int size, secondary, flags; } cases[] = {
      {18, 0, 0}, {18, 0, 0x2000}, {150, 0, 0x2000}, {0, 0, 0}, {0, 1280, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.secondary << " " << c.flags);
    std::vector<int32_t> widths;
    server_->MeasurePrefixes(c.size, c.secondary, text.data(), int32_t(text.size()), c.flags,
                             &widths);
    // Entry k is the width of the first k characters, so there is one more entry than characters
    // and entry 0 is the empty prefix.
    ASSERT_EQ(widths.size(), text.size() + 1);
    EXPECT_EQ(widths[0], 0);
    for (size_t k = 1; k <= text.size(); ++k) {
      TextExtent alone;
      // Each prefix is measured from scratch here, which is the slow way that the single pass has
      // to agree with, character by character.
      server_->MeasureString(&alone, c.size, c.secondary, CKTString(text.substr(0, k).c_str()), 0,
                             c.flags, 1.0f);
      EXPECT_EQ(widths[k], alone.width) << k;
    }
  }
}

// Renders one line twice, into a block of the server's and into a buffer of the test's, and
// compares both byte by byte with the oracle's image.
TEST_F(FreeTypeTest, CoverageBlockMatchesTheOraclesLine) {
  const std::u16string text = u"Wavy glyphs: Qj";
  TextStyle style;
  style.size = 20;
  style.boxWidth = 1000;
  style.boxHeight = 20;
  CGLDIB* dib = RenderCPU(text, &style);
  ASSERT_NE(dib, nullptr);
  const std::vector<int> expected = OracleLine(20, text);
  ASSERT_GE(expected.size(), 2u);
  const int width = expected[0];
  const int rows = expected[1];
  EXPECT_EQ(dib->GetTextureWidth(), width);
  EXPECT_EQ(dib->GetTextureHeight(), rows);
  // The block has 22 rows, two more than the size, but GetHeight reports the 20 of the line
  // itself. Code that walks the memory must use the texture dimensions.
  EXPECT_EQ(dib->GetHeight(), 20);
  EXPECT_EQ(dib->GetFlags() & CGLDIB::kFlagNotOwned, CGLDIB::kFlagNotOwned);
  const CFT_FontServer::SizeMetrics* m = server_->GetSizeMap(20);
  EXPECT_EQ(dib->GetTextBaseline(), (m->ascent + 20 + 2) >> 2);
  EXPECT_EQ(style.boxWidth, dib->GetWidth());  // the natural width written back
  // The block belongs with the DIB, so it is read before Release. It holds one byte per pixel with
  // the texture width as its pitch.
  const uint8_t* block = dib->GetMemory();
  int differences = 0;
  // The first two numbers of the reply are width and rows, so pixel i is at index 2 + i.
  for (int i = 0; i < width * rows; ++i) differences += block[i] != expected[size_t(2 + i)];
  EXPECT_EQ(differences, 0);
  dib->Release();

  // The same line into a caller's buffer, whose box is clipped to the buffer.
  std::vector<uint8_t> buffer(size_t(width) * rows + 16, 0xEE);
  // textureWidth and textureHeight describe the buffer, and the box of 5000 by 5000 has to be cut
  // down to them.
  TextStyle into;
  into.size = 20;
  into.boxWidth = 5000;
  into.boxHeight = 5000;
  into.textureWidth = width;
  into.textureHeight = rows;
  into.callerBuffer = buffer.data();
  // Null is the normal result with a caller's buffer, so success shows in outWidth and outHeight
  // instead.
  EXPECT_EQ(server_->RenderTextRaw(text.data(), int(text.size()), &into), nullptr);
  EXPECT_EQ(into.outHeight, 20);
  EXPECT_GT(into.outWidth, 0);
  differences = 0;
  for (int i = 0; i < width * rows; ++i) differences += buffer[size_t(i)] != expected[size_t(2 + i)];
  EXPECT_EQ(differences, 0);
  // The 16 bytes behind the image keep their 0xEE filler, which shows that nothing was written
  // past the buffer's stated size.
  for (size_t i = size_t(width) * rows; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
}

TEST_F(FreeTypeTest, EdgeCasesOfRendering) {
  {
    kttest::ReportCapture log;
    TextStyle style;
    style.size = 20;
    style.boxWidth = 500;
    EXPECT_EQ(RenderCPU(u"\u4E00", &style), nullptr);
    EXPECT_TRUE(log.LogContains("FT_FontServer don't have character for 0x4E00 bailing"));
  }
  {
    // One fewer than the characters whose advances stay below the width.
    const std::vector<int> advances =
        Oracle({"advances", std::to_string(server_->GetSizeMap(20)->lineHeight), fonttest::HexText(u"abcdef")});
    ASSERT_EQ(advances.size(), 6u);
    const int width = advances[0] + advances[1] + advances[2] + 1;
    // The width is one pixel more than the first three advances, so three characters stay below it
    // and the answer is 2. When the whole text fits, as in the next call, nothing is taken off.
    EXPECT_EQ(server_->FitText(20, u"abcdef", 6, width, 0, false), 2);
    EXPECT_EQ(server_->FitText(20, u"abcdef", 6, 100000, 0, false), 6);
  }
  {
    // Mode 0 with a box narrower than three dots: nothing, the natural width written back.
    TextStyle style;
    style.size = 20;
    style.boxWidth = 2;
    EXPECT_EQ(RenderCPU(u"Karv", &style), nullptr);
    EXPECT_EQ(style.boxWidth, Measure(20, u"Karv").width);
  }
  {
    // Mode 1 in a box less than two lines high is mode 0: one line ending in dots.
    TextStyle style;
    style.size = 20;
    style.layoutMode = 1;
    style.maxLines = 5;
    style.boxWidth = 80;
    // Two lines of size 20 need 40, so 39 is the tallest box that still falls back to mode 0.
    style.boxHeight = 39;
    CGLDIB* dib = RenderCPU(u"one two three four five", &style);
    ASSERT_NE(dib, nullptr);
    // The fallback is written into the caller's style, so a style reused for another text no
    // longer asks for wrapping.
    EXPECT_EQ(style.layoutMode, 0);
    EXPECT_EQ(dib->GetTextureHeight(), 22);
    EXPECT_LE(dib->GetWidth(), 80);
    dib->Release();
    // Bit 8 of the previous flags: cut without dots.
    TextStyle plain;
    plain.size = 20;
    plain.boxWidth = 80;
    plain.previousTextureFlags = 0x100;
    CGLDIB* cut = RenderCPU(u"one two three four five", &plain);
    ASSERT_NE(cut, nullptr);
    EXPECT_LE(cut->GetWidth(), 80);
    cut->Release();
  }
  {
    // Four asterisks at size 20 are four dots of diameter 9 in cells of 12.
    TextStyle style;
    style.size = 20;
    style.boxWidth = 500;
    style.flags = 0x2000;
    CGLDIB* dib = RenderCPU(u"****", &style);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->GetWidth(), 48);
    const uint8_t* block = dib->GetMemory();
    const int pitch = dib->GetTextureWidth();
    for (int cell = 0; cell < 4; ++cell) {
      int solid = 0;
      // Row 10 passes through the middle of the dots, where the full diameter of 9 solid pixels
      // shows; the other 3 pixels of the 12-pixel cell are the gap.
      for (int x = cell * 12; x < cell * 12 + 12; ++x) solid += block[10 * pitch + x] == 255;
      EXPECT_EQ(solid, 9) << cell;
    }
    dib->Release();
  }
  {
    // Sizes above 127 refuse CPU output.
    TextStyle style;
    style.size = 150;
    style.boxWidth = 5000;
    EXPECT_EQ(RenderCPU(u"ab", &style), nullptr);
  }
}

// Only mode 0 shortens an overflowing line: the marquee (4) and shrinking (6) get the
// whole line, as wide as it measures, and mode 1 wraps.
TEST_F(FreeTypeTest, OnlyModeZeroCutsAnOverflowingLine) {
  const std::u16string text = u"Living room ceiling lights";
  const int natural = Measure(20, text).width;
  // The loop needs a line that really overflows the box of 120, or the modes could not be told
  // apart.
  ASSERT_GT(natural, 120);
  struct Case { int mode; bool whole; } cases[] = {{0, false}, {4, true}, {6, true}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TextStyle style;
    style.size = 20;
    style.layoutMode = c.mode;
    style.boxWidth = 120;
    style.boxHeight = 20;
    CGLDIB* dib = RenderCPU(text, &style);
    ASSERT_NE(dib, nullptr);
    // boxWidth returns the uncut width even in mode 0, where the block itself is at most 120 wide,
    // so a caller can see that text was cut.
    EXPECT_EQ(style.boxWidth, natural);  // the width it wanted, in every mode
    EXPECT_EQ(dib->GetHeight(), 20);
    if (c.whole) {
      EXPECT_EQ(dib->GetWidth(), natural);
    } else {
      EXPECT_LE(dib->GetWidth(), 120);
    }
    dib->Release();
  }
}

TEST_F(FreeTypeTest, WrapsWithLookBackAndCountsTheSameLines) {
  const std::u16string text = u"alpha beta gamma delta epsilon zeta eta theta";
  struct Case { int boxWidth, maxLines; } cases[] = {{120, 10}, {200, 10}, {90, 3}, {60, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxWidth);
    TextStyle style;
    style.size = 20;
    style.layoutMode = 1;
    style.maxLines = c.maxLines;
    style.boxWidth = c.boxWidth;
    // The box has room for 50 lines, more than the largest maxLines of 20, so the line count
    // depends on the width and maxLines alone.
    style.boxHeight = 20 * 50;
    CGLDIB* dib = RenderCPU(text, &style);
    ASSERT_NE(dib, nullptr);
    const int lines = dib->GetHeight() / 20;
    EXPECT_EQ(dib->GetTextureHeight(), lines * 20 + 2);
    EXPECT_EQ(dib->GetTextureWidth() % 4, 0);
    EXPECT_LE(dib->GetWidth(), c.boxWidth);
    EXPECT_LE(lines, c.maxLines);
    EXPECT_GT(lines, 1);
    // CountLinesRaw has to break lines exactly where rendering does, or a caller that sizes its
    // layout from the count would get the wrong height.
    EXPECT_EQ(server_->CountLinesRaw(20, 0, c.boxWidth, c.maxLines, text.data(), int(text.size())), lines);
    // For three lines this is (4 * 20 + ascent + 62) >> 2, and for one line it shrinks to (ascent
    // + 22) >> 2, the single-line formula.
    EXPECT_EQ(dib->GetTextBaseline(),
              ((2 * lines - 2) * 20 + server_->GetSizeMap(20)->ascent + lines * 20 + 2) >> 2);
    dib->Release();
  }
  EXPECT_EQ(server_->CountLines(20, 0, 100, 1, CKTString(u"a b c d e f g")), 1);
  // Kept line breaks start new lines.
  TextStyle style;
  style.size = 20;
  style.layoutMode = 1;
  style.maxLines = 5;
  style.boxWidth = 1000;
  style.boxHeight = 200;
  CGLDIB* dib = RenderCPU(u"a\nb\n\nc", &style);
  ASSERT_NE(dib, nullptr);
  // The empty line between the two breaks counts as well: a, b, nothing and c make four lines.
  EXPECT_EQ(dib->GetHeight(), 4 * 20);
  dib->Release();
  // 100,000 characters wrap in bounded time: this thread's CPU time, which a busy machine
  // does not stretch as it stretches the wall clock.
  auto threadCpu = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  // The limit is shared by the whole process, so it is saved here and restored at the end. The
  // checks in between use EXPECT, because a failing ASSERT would return before the restore and
  // leave the raised limit to later tests.
  const int limit = GetStringBuildLimit();
  SetStringBuildLimit(256000);
  std::u16string longText;
  // Every ninth character is a space, giving words of eight letters with frequent places to break.
  for (int i = 0; i < 100000; ++i) longText.push_back(i % 9 == 8 ? u' ' : u'x');
  const auto start = threadCpu();
  TextStyle big;
  big.size = 12;
  big.layoutMode = 1;
  // 1 << 30 lines and a box just as high take away both limits, so wrapping has to work through
  // the whole text.
  big.maxLines = 1 << 30;
  big.boxWidth = 300;
  big.boxHeight = 1 << 30;
  CGLDIB* wrapped = RenderCPU(longText, &big);
  // Rendering a block this tall may be refused, and the test accepts null; what it requires is the
  // line count and the time.
  if (wrapped != nullptr) wrapped->Release();
  EXPECT_GT(server_->CountLinesRaw(12, 0, 300, 1 << 30, longText.data(), int(longText.size())), 100);
  EXPECT_LT(threadCpu() - start, std::chrono::seconds(60));
  SetStringBuildLimit(limit);
}

TEST_F(FreeTypeTest, DrawsIntoASurfaceWithTheFillColour) {
  CKTDibDC surface(200, 60);
  ASSERT_TRUE(surface.IsValid());
  // The row pitch is the stride, 224 for a width of 200, so clearing by pitch covers the padding
  // columns as well.
  std::fill_n(surface.GetPixels(), size_t(surface.GetRowPitch()) * 60, 0u);
  TextStyle style;
  style.size = 30;
  style.boxWidth = 200;
  style.fillColor = 0x0000FF;  // red
  EXPECT_TRUE(server_->DrawTextToDIB(CKTString(u"Karv"), &style, 5, 5, &surface, 0));
  int covered = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 200; ++x) {
      const uint32_t pixel = *surface.GetPixelPtr(x, y);
      const uint32_t alpha = pixel >> 24;
      if (alpha == 0) continue;
      ++covered;
      EXPECT_EQ(pixel & 0xFFFF00, 0u);
      // The colour is stored multiplied by its alpha, so full red at alpha 128 is stored as 128.
      // Green and blue stay 0.
      EXPECT_EQ(pixel & 0xFF, 255 * alpha / 255);
      if (x < 5 || y < 5) ADD_FAILURE() << "drawn outside the text at " << x << "," << y;
    }
  }
  EXPECT_GT(covered, 100);
  // Lines above the surface are not drawn; nothing is laid out for a lacking glyph.
  CKTDibDC other(50, 20);
  // The line lies wholly above the surface at y = -40. That still counts as success, unlike the
  // missing glyph below, which returns false.
  EXPECT_TRUE(server_->DrawTextToDIB(CKTString(u"ab"), &style, 0, -40, &other, 0));
  EXPECT_FALSE(server_->DrawTextToDIB(CKTString(u"\u4E00"), &style, 0, 0, &other, 0));
}

TEST_F(FreeTypeTest, DamagedFontFilesDoNotLoad) {
  const std::string bytes = fonttest::ReadFile(path_);
  struct Case { std::string name, content; } cases[] = {
      {"empty.ttf", ""},
      {"truncated.ttf", bytes.substr(0, 200)},
      {"garbage.ttf", std::string(5000, '\x5A')},
  };
  for (const Case& c : cases) {
    std::ofstream(folder_.File(c.name), std::ios::binary) << c.content;
    CFT_FontServer server;
    EXPECT_FALSE(server.LoadFont(folder_.File(c.name).c_str())) << c.name;
    TextExtent extent;
    // A server whose font failed to load must still accept a measure and answer with a width of 0.
    server.MeasureRaw(&extent, 20, 0, u"ab", 2, 1, 0);
    EXPECT_EQ(extent.width, 0);
  }
  CFT_FontServer none;
  EXPECT_FALSE(none.LoadFont(folder_.File("missing.ttf").c_str()));
}

// Runs the server with a GL context, so that its textures can be read back. The base SetUp has to
// come first because it prepares GL.
class FreeTypeTextureTest : public kttest::GLTest {
 protected:
  void SetUp() override {
    kttest::GLTest::SetUp();
    const std::string font = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
    ASSERT_FALSE(font.empty());
    ASSERT_TRUE(server_.LoadFont(font.c_str()));
  }
  // glGetTexImage writes the whole of level 0, so width and height must be the texture's own size
  // or the vector has the wrong length.
  std::vector<uint8_t> ReadBack(int texture, int width, int height, bool rgba) {
    std::vector<uint8_t> pixels(size_t(width) * height * (rgba ? 4 : 1));
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    // With the default alignment of 4, rows of one-byte pixels whose width is not a multiple of 4
    // would be padded and overrun the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, rgba ? GL_RGBA : GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
  }
  CFT_FontServer server_;
};

TEST_F(FreeTypeTextureTest, AlphaTextureHoldsTheBlockAndIsReusedInPlace) {
  const CKTString text(u"Texture text");
  TextStyle cpu;
  cpu.size = 24;
  cpu.boxWidth = 1000;
  cpu.optionsB = 1;
  // The block rendered in memory is the reference for the texture, whose pixels must be identical.
  CGLDIB* block = server_.RenderText(text, &cpu);
  ASSERT_NE(block, nullptr);
  TextStyle style;
  style.size = 24;
  style.boxWidth = 1000;
  // -1 means there is no earlier texture to reuse.
  style.reuseTexture = -1;
  CGLDIB* dib = server_.RenderText(text, &style);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->GetFlags(), CGLDIB::kFlagAlpha);
  EXPECT_EQ(dib->GetTextBaseline(), block->GetTextBaseline());
  const int w = dib->GetTextureWidth();
  const int h = dib->GetTextureHeight();
  ASSERT_EQ(w, block->GetTextureWidth());
  ASSERT_EQ(h, block->GetTextureHeight());
  EXPECT_EQ(ReadBack(dib->GetTexture(), w, h, false),
            std::vector<uint8_t>(block->GetMemory(), block->GetMemory() + w * h));

  // The caller hands its texture back: with coverage texels it is updated in place.
  const int texture = dib->GetTexture();
  // Marking the texture as not owned makes Release leave it alive, so its id can be passed back
  // through reuseTexture. Without this step the id would be dead by the next render.
  dib->SetFlags(dib->GetFlags() | CGLDIB::kFlagNotOwned);
  dib->Release();
  ResetGLCallCounts();
  TextStyle again;
  again.size = 24;
  again.boxWidth = 1000;
  again.reuseTexture = texture;
  again.textureWidth = w;
  again.textureHeight = h;
  again.previousTextureFlags = 1;
  CGLDIB* reused = server_.RenderText(CKTString(u"Texture"), &again);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->GetTexture(), texture);
  // Updating in place must neither create a texture nor allocate its storage again, so both
  // counters stay at 0 since the reset.
  EXPECT_EQ(GetGLCallCounts().textureUploads, 0u);
  EXPECT_EQ(GetGLCallCounts().texturesGenerated, 0u);
  // Without the coverage bit the old texture goes and a new one comes.
  again.previousTextureFlags = 0;
  reused->SetFlags(reused->GetFlags() | CGLDIB::kFlagNotOwned);
  reused->Release();
  CGLDIB* fresh = server_.RenderText(CKTString(u"Texture"), &again);
  ASSERT_NE(fresh, nullptr);
  // The new id is not compared with the old one, because GL may hand out a deleted name again. The
  // delete counter proves the replacement instead.
  EXPECT_NE(fresh->GetTexture(), -1);
  EXPECT_EQ(GetGLCallCounts().texturesDeleted, 1u);
  // The server clears the id in the style, so the caller does not pass a deleted texture on the
  // next call.
  EXPECT_EQ(again.reuseTexture, -1);
  fresh->Release();
  block->Release();

  // Cropping leaves the inked box only.
  TextStyle crop;
  crop.size = 24;
  crop.boxWidth = 1000;
  crop.flags = 0x4000;
  CGLDIB* cropped = server_.RenderText(CKTString(u"__"), &crop);
  ASSERT_NE(cropped, nullptr);
  // Underscores ink just a thin strip, so the cropped height falls well below the 24 of the line,
  // and the baseline becomes half of what is left.
  EXPECT_LT(cropped->GetHeight(), 24);
  EXPECT_EQ(cropped->GetTextBaseline(), cropped->GetHeight() / 2);
  cropped->Release();
}

TEST_F(FreeTypeTextureTest, OutlinedTextIsAnRGBATexture) {
  TextStyle style;
  style.size = 40;
  style.boxWidth = 1000;
  style.reuseTexture = -1;
  style.fillColor = 0x00FFFFFF;
  style.outlineColor = 0x000000FF;
  style.outlineWidth = 8;  // quarter pixels: a ring of 2 px
  style.outlineAlpha = 255;
  CGLDIB* dib = server_.RenderText(CKTString(u"Ok"), &style);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->GetFlags(), 0);
  EXPECT_EQ(dib->GetTextureWidth() % 32, 0);
  TextExtent extent;
  server_.MeasureRaw(&extent, 40, 0, u"Ok", 2, 1, 0);
  // The size grows by the raw outlineWidth on both sides plus one, not by the 2 pixels of the
  // ring: 2 * 8 + 1 = 17, which makes the height 57.
  EXPECT_EQ(dib->GetWidth(), extent.width + 2 * 8 + 1);
  EXPECT_EQ(dib->GetHeight(), 40 + 2 * 8 + 1);
  const std::vector<uint8_t> pixels =
      ReadBack(dib->GetTexture(), dib->GetTextureWidth(), dib->GetHeight(), true);
  int outline = 0, fill = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // Partly covered edge pixels blend the colours, so just the fully opaque ones are sorted into
    // pure red outline and pure white fill.
    if (pixels[i + 3] != 255) continue;
    if (pixels[i] == 255 && pixels[i + 1] == 0 && pixels[i + 2] == 0) ++outline;
    if (pixels[i] == 255 && pixels[i + 1] == 255 && pixels[i + 2] == 255) ++fill;
  }
  EXPECT_GT(outline, 20);
  EXPECT_GT(fill, 20);
  dib->Release();
  // CPU output has no outlined form.
  style.optionsB = 1;
  EXPECT_EQ(server_.RenderText(CKTString(u"Ok"), &style), nullptr);
}

}  // namespace

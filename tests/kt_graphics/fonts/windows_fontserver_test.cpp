// The start-up server on the system's faces: measures against FreeType's Python bindings
// sizing the face the same way, line layout, and its alpha texture and glyph atlas.
#include "windows_fontserver.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "font_files.h"
#include "gl_calls.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "system_text.h"

namespace {

const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// The fixture holds one server per test and needs no GL context: its tests look at measures, line
// breaks and the pixel blocks of RenderToBlock, which are plain memory. Tests that create textures
// use the separate GLTest fixture further down.
class WindowsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body. The face that the system match
    // picks for index 0 must be the very file handed to the oracle, or the widths and pixels below
    // would be compared across two different faces.
    ASSERT_FALSE(fonttest::RequireFontFile(kLiberationSans, "fonts-liberation2").empty());
    ASSERT_EQ(platform::GetSystemFaceFile(0), kLiberationSans);
  }
  TextExtent Measure(int size, const std::u16string& text) {
    TextExtent out;
    server_.MeasureText(&out, size, 0, text.data(), int(text.size()), 1, 0, 1.0f);
    return out;
  }
  int Width(int size, const std::u16string& text) { return Measure(size, text).width; }
  CWindowsFontServer server_;
};

TEST_F(WindowsServerTest, MeasuresMatchTheOracleAndSplitAtLineFeeds) {
  EXPECT_EQ(server_.GetType(), 0);
  const std::u16string text = u"Karv Home, 42!";
  for (int size : {12, 20, 33}) {
    SCOPED_TRACE(size);
    // The oracle answers one leading number and then one number per character, 15 in all for the
    // 14 characters here. The sum therefore starts at index 1.
    const std::vector<int> oracle = fonttest::Numbers(fonttest::RunPython(
        "tools/oracles/ft_text_oracle.py", {"cell", kLiberationSans, std::to_string(size), fonttest::HexText(text)}));
    ASSERT_EQ(oracle.size(), text.size() + 1);
    int sum = 0;
    for (size_t i = 1; i < oracle.size(); ++i) sum += oracle[i];
    const TextExtent extent = Measure(size, text);
    EXPECT_EQ(extent.width, sum);
    EXPECT_EQ(extent.height, size);
    EXPECT_EQ(extent.baseline, size / 2);
  }
  // Two lines, the second the longer: its width and twice the line height.
  const TextExtent two = Measure(20, u"ab\nabcdef");
  // The line feed adds nothing to the line it starts, unlike in the pack server, where its own
  // advance is counted.
  EXPECT_EQ(two.width, Width(20, u"abcdef"));
  EXPECT_EQ(two.height, 40);
  // The baseline is half of the whole text's height, 40 / 2, not half of one line.
  EXPECT_EQ(two.baseline, 20);
  // At most 2,047 characters are measured.
  EXPECT_EQ(Width(20, std::u16string(3000, u'a')), Width(20, std::u16string(2047, u'a')));
  // The equality above would also hold with a lower limit. This strict step from 2,046 to 2,047
  // characters pins the limit exactly.
  EXPECT_GT(Width(20, std::u16string(2047, u'a')), Width(20, std::u16string(2046, u'a')));
  // The scale divides the results.
  TextExtent scaled;
  // Size 10 at scale 2 is measured with the 20-pixel face and then divided by 2: the width is half
  // of that at size 20, in whole pixels, and the height is 20 / 2 = 10.
  server_.MeasureText(&scaled, 10, 0, u"Karv", 4, 1, 0, 2.0f);
  EXPECT_EQ(scaled.width, Width(20, u"Karv") / 2);
  EXPECT_EQ(scaled.height, 10);
  EXPECT_EQ(Measure(0, u"ab").width, 0);
  EXPECT_EQ(Measure(-4, u"ab").width, 0);
}

TEST_F(WindowsServerTest, LinePixelsMatchTheOraclesRendering) {
  const std::u16string text = u"Quay Wj, 3%";
  for (int size : {14, 27}) {
    SCOPED_TRACE(size);
    const std::vector<int> expected = fonttest::Numbers(fonttest::RunPython(
        "tools/oracles/ft_text_oracle.py", {"cellline", kLiberationSans, std::to_string(size), fonttest::HexText(text)}));
    ASSERT_GE(expected.size(), 2u);
    TextStyle style;
    style.size = size;
    style.layoutMode = 6;
    CWindowsFontServer::Block block;
    ASSERT_TRUE(server_.RenderToBlock(CKTString(text.c_str()), &style, &block));
    // Width and height come first in the oracle's answer and the pixels follow from index 2, row
    // by row. Both sizes must agree before the loop, since it compares by flat index and another
    // row width would shift every row after the first.
    ASSERT_EQ(block.textureWidth, expected[0]);
    ASSERT_EQ(block.textureHeight, expected[1]);
    int differences = 0;
    for (size_t i = 0; i < block.pixels.size(); ++i) differences += block.pixels[i] != expected[2 + i];
    EXPECT_EQ(differences, 0);
  }
}

TEST_F(WindowsServerTest, FittingWrappingAndEllipsis) {
  const std::u16string text = u"alpha beta gamma";
  const int alphaBeta = Width(20, u"alpha beta");
  EXPECT_EQ(server_.FitText(20, text.data(), int(text.size()), 100000, 0, false), int(text.size()));
  // A limit equal to the width of "alpha beta" still lets all ten characters in, so the fit is
  // inclusive. With a look-back of 0 the cut falls wherever the width runs out.
  EXPECT_EQ(server_.FitText(20, text.data(), int(text.size()), alphaBeta, 0, false), 10);
  EXPECT_EQ(server_.FitText(20, text.data(), 0, 5, 0, false), 0);
  // The line ends before the space found looking back.
  EXPECT_EQ(server_.FitTextWidth(20, text, alphaBeta + Width(20, u" ga")), 10);
  EXPECT_EQ(server_.FitTextWidth(20, text, 100000), int(text.size()));
  EXPECT_EQ(server_.FitTextWidth(20, u"", 100), 0);

  // The line count goes in as a limit and comes out as the result. Zero sets no limit and returns
  // 2, with the space at the break replaced by a line feed; 1 keeps the first line and drops the
  // rest of the text.
  int lines = 0;
  EXPECT_EQ(server_.WrapText(20, text, alphaBeta + 2, &lines), u"alpha beta\ngamma");
  EXPECT_EQ(lines, 2);
  lines = 1;
  EXPECT_EQ(server_.WrapText(20, text, Width(20, u"alpha") + 2, &lines), u"alpha");
  EXPECT_EQ(lines, 1);
  // Wide enough for each single word but not for two, so three words make three lines. The fourth
  // argument then caps the count, and a zero width or an empty text still counts as one line.
  const int oneWord = std::max(Width(20, u"alpha"), Width(20, u"gamma")) + 2;
  EXPECT_EQ(server_.CountLines(20, 0, oneWord, 10, CKTString(text.c_str())), 3);
  EXPECT_EQ(server_.CountLines(20, 0, oneWord, 2, CKTString(text.c_str())), 2);
  EXPECT_EQ(server_.CountLines(20, 0, 0, 10, CKTString(text.c_str())), 1);
  EXPECT_EQ(server_.CountLines(20, 0, 50, 1, CKTString(text.c_str())), 1);
  EXPECT_EQ(server_.CountLines(20, 0, 50, 5, CKTString(u"")), 1);

  std::u16string shortText = u"abc";
  int length = 3;
  server_.AddEllipsis(20, &shortText, &length, 1);
  EXPECT_EQ(shortText, u"abc");
  std::u16string longText = u"abcdefghij";
  length = 10;
  // The box is exactly as wide as the expected result, so a server that demanded spare room would
  // keep only three letters. The length is updated along with the string: 4 letters and 3 dots
  // give 7.
  const int box = Width(20, u"abcd...");
  server_.AddEllipsis(20, &longText, &length, box);
  EXPECT_EQ(longText, u"abcd...");
  EXPECT_EQ(length, 7);
}

TEST_F(WindowsServerTest, RenderLayoutModesAndUnderline) {
  {
    // Mode 1, max lines 0, box height 100, size 20: at most 5 lines.
    TextStyle style;
    style.size = 20;
    style.layoutMode = 1;
    // One word fits on a line, so the eight words want eight lines. With no line limit set, the
    // box height decides: 100 / 20 = 5 lines, 100 pixels.
    style.boxWidth = Width(20, u"word") + 3;
    style.boxHeight = 100;
    CWindowsFontServer::Block block;
    ASSERT_TRUE(server_.RenderToBlock(CKTString(u"word word word word word word word word"), &style, &block));
    EXPECT_EQ(block.height, 100);
    EXPECT_EQ(block.textureWidth % 4, 0);
    EXPECT_EQ(block.textureHeight % 4, 0);
  }
  {
    // Mode 6 takes the text as it is; the underline row sits 2 rows above the height.
    TextStyle style;
    style.size = 18;
    style.layoutMode = 6;
    style.optionsB = 2;
    CWindowsFontServer::Block block;
    ASSERT_TRUE(server_.RenderToBlock(CKTString(u"one\ntwo"), &style, &block));
    EXPECT_EQ(block.height, 36);
    EXPECT_EQ(block.textureHeight, 36);
    // Row 34 is the height of 36 less 2, and it is filled across the full texture width. The ink
    // count below covers only the first 18 rows, so the underline cannot stand in for missing
    // letters.
    for (int x = 0; x < block.textureWidth; ++x) EXPECT_EQ(block.pixels[size_t(34 * block.textureWidth + x)], 255);
    int inked = 0;
    for (int i = 0; i < 18 * block.textureWidth; ++i) inked += block.pixels[size_t(i)] != 0;
    EXPECT_GT(inked, 20);
  }
  {
    // Other modes: cut with dots to the box, the measured width written back.
    TextStyle style;
    style.size = 20;
    style.boxWidth = Width(20, u"abcd...");
    CWindowsFontServer::Block block;
    ASSERT_TRUE(server_.RenderToBlock(CKTString(u"abcdefghijkl"), &style, &block));
    EXPECT_EQ(block.width, Width(20, u"abcd..."));
    // RenderToBlock overwrites the caller's box width with the width of the uncut text, while the
    // block reports the cut one. A style used for a second render needs its box width set again.
    EXPECT_EQ(style.boxWidth, Width(20, u"abcdefghijkl"));
  }
  TextStyle style;
  style.size = 20;
  style.boxWidth = 100;
  CWindowsFontServer::Block block;
  EXPECT_FALSE(server_.RenderToBlock(CKTString(u""), &style, &block));
  // Sizes of 0, below 0 and far beyond any screen give nothing, without a huge block.
  for (int size : {0, -20, 200000}) {
    TextStyle odd;
    odd.size = size;
    odd.layoutMode = 6;
    // At 200,000 pixels a single square of one line's height would already take 40 GB at one byte
    // per pixel, so the size has to be refused before the block is allocated.
    EXPECT_FALSE(server_.RenderToBlock(CKTString(u"Karv Karv Karv Karv Karv Karv Karv"), &odd, &block)) << size;
  }
  style.layoutMode = 1;
  style.boxWidth = 1;  // not even one character fits: nothing
  EXPECT_FALSE(server_.RenderToBlock(CKTString(u"abc"), &style, &block));
}

TEST_F(WindowsServerTest, AFaceFileSettingReplacesTheSystemMatch) {
  const std::string dejavu = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
  const int liberation = Width(20, u"mmmm");
  platform::SetSystemFaceFile(0, dejavu);
  CWindowsFontServer other;
  TextExtent extent;
  other.MeasureText(&extent, 20, 0, u"mmmm", 4, 1, 0, 1.0f);
  // The setting is shared by all instances, so it is cleared before the checks. The loop below
  // expects new servers to measure with Liberation Sans again, and so does SetUp in later tests.
  platform::SetSystemFaceFile(0, "");
  EXPECT_NE(extent.width, liberation);
  EXPECT_GT(extent.width, 0);
  // Many short-lived instances, as text surfaces make them.
  for (int i = 0; i < 200; ++i) {
    CWindowsFontServer temporary;
    TextExtent e;
    temporary.MeasureText(&e, 20, 0, u"mmmm", 4, 1, 0, 1.0f);
    ASSERT_EQ(e.width, liberation);
  }
}

class WindowsServerTextureTest : public kttest::GLTest {};

TEST_F(WindowsServerTextureTest, AlphaTextureAndGlyphAtlas) {
  CWindowsFontServer server;
  TextStyle style;
  style.size = 20;
  style.boxWidth = 1000;
  CWindowsFontServer::Block block;
  ASSERT_TRUE(server.RenderToBlock(CKTString(u"Panel text"), &style, &block));
  // The render above wrote the measured width into the style. Resetting it gives RenderText the
  // same input, so that its texture can be compared byte for byte with the block.
  style.boxWidth = 1000;
  CGLDIB* dib = server.RenderText(CKTString(u"Panel text"), &style);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->GetFlags(), CGLDIB::kFlagAlpha);
  EXPECT_EQ(dib->GetTextBaseline(), 10);
  EXPECT_EQ(dib->GetWidth(), block.width);
  EXPECT_EQ(dib->GetTextureWidth(), block.textureWidth);
  std::vector<uint8_t> pixels(block.pixels.size());
  glBindTexture(GL_TEXTURE_2D, GLuint(dib->GetTexture()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(pixels, block.pixels);
  dib->Release();

  CTextAtlas* atlas = server.BuildGlyphAtlas(24);
  ASSERT_NE(atlas, nullptr);
  EXPECT_EQ(atlas->GetFontHeight(), 24);
  // At least one line: "|" reaches a row below it at this size.
  EXPECT_GE(atlas->GetCellHeight(), 24);
  server.SelectFont(24, 1);
  EXPECT_GT(atlas->GetCellWidth(), 0);
  // An atlas starts with one reference owned by the caller. Release returns true when the last one
  // goes but does not destroy the object, which is why the atlas is still read below and then
  // deleted explicitly.
  EXPECT_EQ(atlas->GetRefCount(), 1);
  EXPECT_EQ(atlas->AddRef(), 2);
  EXPECT_FALSE(atlas->Release());
  EXPECT_TRUE(atlas->Release());
  // The atlas's cell of 'M' (column 13, row 4) holds ink; code 32's cell does not.
  const int w = atlas->GetCellWidth() * 16;
  const int h = atlas->GetCellHeight() * 16;
  std::vector<uint8_t> atlasPixels(size_t(w) * h);
  glBindTexture(GL_TEXTURE_2D, GLuint(atlas->GetTexture()));
  glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlasPixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Counts the inked texels of one cell in the 16 by 16 grid. For 'M', code 77, the row is 77 / 16
  // = 4 and the column 77 & 15 = 13, so the cell begins at texel row 4 * cell height and texel
  // column 13 * cell width.
  auto cellInk = [&](int code) {
    int ink = 0;
    for (int y = 0; y < atlas->GetCellHeight(); ++y) {
      for (int x = 0; x < atlas->GetCellWidth(); ++x) {
        ink += atlasPixels[size_t(((code / 16) * atlas->GetCellHeight() + y) * w + (code & 15) * atlas->GetCellWidth() + x)] != 0;
      }
    }
    return ink;
  };
  EXPECT_GT(cellInk('M'), 10);
  EXPECT_EQ(cellInk(' '), 0);
  // Reset right before the delete, so that the count of 1 can only come from the atlas's own
  // texture.
  ResetGLCallCounts();
  delete atlas;  // deleted at once on the UI thread
  EXPECT_EQ(GetGLCallCounts().texturesDeleted, 1u);
}

// Every glyph of the atlas at every editor size from 6 to 48 pixels holds all the ink the
// face draws for it, the low rows of "_", "g", "j", "p", "q", "y", "|", "(" and the rest
// included: the reference is the glyph drawn alone into a buffer three lines tall.
TEST_F(WindowsServerTextureTest, AtlasCellsKeepEveryGlyphsDescendersAndUnderlines) {
  CWindowsFontServer server;
  platform::SystemTextRasterizer reference;
  for (int size = 6; size <= 48; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    CTextAtlas* atlas = server.BuildGlyphAtlas(size);
    ASSERT_NE(atlas, nullptr);
    const int cw = atlas->GetCellWidth(), ch = atlas->GetCellHeight();
    EXPECT_GE(ch, size) << "a cell is at least one line";
    // The upper bound keeps cells from growing without need: at most 10 rows at size 6 and 73 at
    // size 48.
    EXPECT_LE(ch, size + size / 2 + 1);
    const int w = cw * 16;
    std::vector<uint8_t> pixels(size_t(w) * ch * 16);
    glBindTexture(GL_TEXTURE_2D, GLuint(atlas->GetTexture()));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(reference.Select(size, 1));
    std::string cut;
    for (int code = 33; code <= 255; ++code) {
      const char16_t character = char16_t(code);
      // The buffer is as wide as the cell, so the comparison is about lost rows. Its three lines
      // exceed the tallest cell allowed above, 18 rows against 10 at size 6, so low strokes have
      // room here even where a cell would cut them.
      std::vector<uint8_t> alone(size_t(cw) * size * 3, 0);
      reference.DrawLine(&character, 1, alone.data(), cw, cw, size * 3, 0, 0);
      long expected = 0, drawn = 0;
      for (uint8_t v : alone) expected += v;
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) drawn += pixels[size_t(((code / 16) * ch + y) * w + (code & 15) * cw + x)];
      }
      // Levels are summed rather than inked pixels counted, so a faint row that is lost also
      // shows. The codes are gathered into one string, and a failure then lists every damaged
      // glyph of that size at once.
      if (drawn != expected) cut += " " + std::to_string(code);
    }
    EXPECT_EQ(cut, "") << "glyphs missing ink in their cells";
    delete atlas;
  }
}

}  // namespace

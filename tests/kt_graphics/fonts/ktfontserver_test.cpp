// The bitmap font pack server on packs made by the independent builder (DejaVu glyphs
// rasterised by Pillow) and on damaged packs written field by field.
#include "ktfontserver.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "report_capture.h"
#include "font_files.h"
#include "gl_es.h"
#include "gl_test_env.h"
#include "pack_writer.h"
#include "test_support.h"
#include "variant_scope.h"
#include "windows_fontserver.h"

namespace {

using fonttest::PackFile;
using fonttest::PackFont;
using fonttest::PackRecord;
using fonttest::SolidFont;

class PackServerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetFontFolder(folder_.Path().c_str()); }
  void TearDown() override { SetFontFolder(""); }
  void WritePack(const std::string& bytes) {
    std::ofstream(folder_.File("PANORIX.FONT"), std::ios::binary) << bytes;
  }
  // Builds a pack of DejaVu Sans with the Python builder; the expected line of `expect`
  // at `expectSize` lands in expected_.
  bool BuildPack(const std::string& sizes, int mode, const std::string& expect = "",
                 int expectSize = 0) {
    const std::string font = fonttest::RequireFontFile(fonttest::kDejaVuSans, "fonts-dejavu-core");
    if (font.empty()) return false;
    std::vector<std::string> args = {folder_.File("PANORIX.FONT"), "--font", font, "--sizes", sizes,
                                     "--mode", std::to_string(mode)};
    if (!expect.empty()) {
      args.insert(args.end(), {"--expect", expect, "--expect-size", std::to_string(expectSize),
                               "--expect-out", folder_.File("expect.txt")});
    }
    if (fonttest::RunPython("tools/fixtures/font_pack.py", args).empty()) return false;
    if (!expect.empty()) expected_ = fonttest::Numbers(fonttest::ReadFile(folder_.File("expect.txt")));
    return true;
  }
  void Measure(CKTFontServer* server, int size, const std::u16string& text, TextExtent* out) {
    server->MeasureText(out, size, 0, text.data(), int(text.size()), 1, 0, 1.0f);
  }

  kttest::TempDir folder_;
  std::vector<int> expected_;
};

TEST_F(PackServerTest, SizesAndMeasuresOfABuiltPack) {
  ASSERT_TRUE(BuildPack("12,16,24", 1));
  CKTFontServer server;
  EXPECT_EQ(server.GetType(), 0);
  ASSERT_TRUE(server.LoadPack(false));
  ASSERT_EQ(server.GetFontCount(), 3);
  struct Case { int size, nearest, index; } cases[] = {{20, 16, 1}, {8, 12, 0}, {40, 24, 2}, {16, 16, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(server.NearestSize(c.size), c.nearest) << c.size;
    EXPECT_EQ(server.SizeToIndex(c.size), c.index) << c.size;
  }
  EXPECT_EQ(server.IndexToSize(2), 24);
  EXPECT_EQ(server.IndexToSize(3), 0);
  EXPECT_EQ(server.IndexToSize(-1), 0);

  // Sizes are clamped to 11..199 before the font is chosen.
  TextExtent big, at199, small, at11;
  Measure(&server, 250, u"Hello", &big);
  Measure(&server, 199, u"Hello", &at199);
  Measure(&server, 5, u"Hello", &small);
  Measure(&server, 11, u"Hello", &at11);
  EXPECT_EQ(big.width, at199.width);
  EXPECT_EQ(big.height, 24);
  EXPECT_EQ(small.height, 12);
  EXPECT_EQ(small.width, at11.width);

  // Lines at LF; the LF's own advance counts toward the line it starts; CR is a glyph.
  CKTFont* font = server.FindFont(16);
  ASSERT_NE(font, nullptr);
  TextExtent two;
  Measure(&server, 16, u"ab\nabc", &two);
  EXPECT_EQ(two.height, 32);
  EXPECT_EQ(two.baseline, 16);
  EXPECT_EQ(two.width, font->Advance(u'\n') + font->Advance(u'a') + font->Advance(u'b') + font->Advance(u'c'));
  TextExtent withCR;
  Measure(&server, 16, u"ab\rc", &withCR);
  EXPECT_EQ(withCR.height, 16);

  server.Unload();
  EXPECT_EQ(server.GetFontCount(), 0);
  TextExtent none;
  Measure(&server, 16, u"ab", &none);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(server.NearestSize(16), 0);
  EXPECT_EQ(server.SizeToIndex(16), -1);
}

// The one-pass prefix widths of the pack are those of each prefix measured alone: the
// widest line so far, an LF's advance starting the next; and without a font for the size,
// zeros in the viewer.
TEST_F(PackServerTest, PrefixWidthsAreThoseOfEachPrefixMeasuredAlone) {
  ASSERT_TRUE(BuildPack("12,16", 1));
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  const std::u16string text = u"Karv Home\nab\r\nthe longest line of all\nx";
  for (int size : {5, 16, 250}) {
    SCOPED_TRACE(size);
    std::vector<int32_t> widths;
    server.MeasurePrefixes(size, 0, text.data(), int32_t(text.size()), 0, &widths);
    ASSERT_EQ(widths.size(), text.size() + 1);
    EXPECT_EQ(widths[0], 0);
    for (size_t k = 1; k <= text.size(); ++k) {
      TextExtent alone;
      server.MeasureString(&alone, size, 0, CKTString(text.substr(0, k).c_str()), 0, 0, 1.0f);
      EXPECT_EQ(widths[k], alone.width) << k;
    }
  }
  server.Unload();
  std::vector<int32_t> none;
  server.MeasurePrefixes(16, 0, text.data(), int32_t(text.size()), 0, &none);
  EXPECT_EQ(none, std::vector<int32_t>(text.size() + 1, 0));
}

// Without a font for the size the configurator measures the whole text (up to its
// terminator, whatever the count) with the system's faces; the viewer answers zeros. Its
// pack path is empty, so no pack is ever found there.
TEST_F(PackServerTest, TheConfiguratorMeasuresWithTheSystemFacesWithoutAFont) {
  ASSERT_TRUE(BuildPack("16", 1));
  const std::u16string text = u"Hello\nworld";
  for (ProgramVariant variant : {ProgramVariant::kConfigurator, ProgramVariant::kViewer}) {
    kttest::VariantScope scope(variant);
    const bool configurator = variant == ProgramVariant::kConfigurator;
    EXPECT_EQ(GetFontPackPath().IsEmpty(), configurator);
    EXPECT_EQ(CKTFontServer().LoadPack(false), !configurator) << "the configurator finds no pack";
    CKTFontServer server;  // no font loaded
    struct Case { int size, clamped; } cases[] = {{0, 11}, {30, 30}, {500, 199}};
    for (const Case& c : cases) {
      TextExtent got;
      server.MeasureText(&got, c.size, 0, text.data(), 3, 1, 0, 1.0f);
      if (!configurator) {
        EXPECT_EQ(got.width + got.height + got.baseline, 0) << c.size;
        continue;
      }
      TextExtent system;
      CWindowsFontServer().MeasureString(&system, c.clamped, 0, CKTString(text.c_str()), 1, 0,
                                         1.0f);
      EXPECT_GT(system.width, 0) << c.size;
      EXPECT_EQ(got.width, system.width) << c.size;
      EXPECT_EQ(got.height, system.height) << c.size << ": two lines, not the count's three letters";
      EXPECT_EQ(got.baseline, system.baseline) << c.size;
    }
  }
}

TEST_F(PackServerTest, GlyphPixelsMatchTheBuildersCellsInBothModes) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(BuildPack("16", mode, "Kg ,Wy!", 16));
    CKTFontServer server;
    ASSERT_TRUE(server.LoadPack(false));
    TextStyle style;
    style.size = 16;
    style.boxWidth = 1000;
    CKTFont::Block block;
    ASSERT_TRUE(server.FindFont(16)->RenderToBlock(CKTString(u"Kg ,Wy!"), &style, &block));
    ASSERT_GE(expected_.size(), 2u);
    const int width = expected_[0];
    const int height = expected_[1];
    EXPECT_EQ(block.width, width);
    EXPECT_EQ(block.height, height);
    EXPECT_EQ(block.textureWidth, (width + 2 + 3) / 4 * 4);
    EXPECT_EQ(block.textureHeight, height + 1);
    int differences = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        differences += block.pixels[size_t(y * block.textureWidth + x)] != expected_[size_t(2 + y * width + x)];
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

TEST_F(PackServerTest, RunBytesDecodeToTheirLevelsAndStayInTheCell) {
  PackFont font;
  font.size = 2;
  // 'A': 0x38 = four pixels of level 8; 'B': 0x0F = one pixel of level 15 kept to 8 bits,
  // then a run far longer than the cell, which must stop at the cell's end.
  font.bitmap = {0x38, 0x0F, 0xF8, 0xF8};
  font.width = uint32_t(font.bitmap.size());
  font.glyphs[u'A'] = 2 | 0 << 8;
  font.glyphs[u'B'] = 2 | 1 << 8;
  font.glyphs[u'C'] = 2 | 3 << 8;  // its stream runs off the bitmap's end after one byte
  WritePack(PackFile(PackRecord(font), 1));
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  CKTFont* loaded = server.FindFont(2);
  ASSERT_NE(loaded, nullptr);
  std::vector<uint8_t> buffer(8 * 3, 7);
  loaded->DrawGlyphs(u"ABC", 3, buffer.data(), 8, 8, 3, 0, 0);
  const uint8_t expected[] = {255, 255, 222, 255, 255, 255, 7, 7,
                              255, 255, 255, 255, 255, 255, 7, 7,
                              7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(std::vector<uint8_t>(buffer), std::vector<uint8_t>(expected, expected + 24));
}

TEST_F(PackServerTest, StripModeExpandsTwoBitPixels) {
  PackFont font;
  font.size = 2;
  font.mode = 0;
  font.width = 2;
  font.height = 2;
  // Row 0: byte 0b11100100 = values 0,1,2,3; row 1: 3,3,0,0 then the second glyph byte.
  font.bitmap = {0xE4, 0x00, 0x0F, 0x03};
  font.glyphs[u'x'] = 4 | 0 << 8;
  font.glyphs[u'y'] = 1 | 1 << 8;
  font.glyphs[u'z'] = 8 | 1 << 8;  // needs two bytes from offset 1 of a 2-byte row: absent
  WritePack(PackFile(PackRecord(font), 1));
  CKTFontServer server;
  kttest::ReportCapture log;
  ASSERT_TRUE(server.LoadPack(false));
  CKTFont* loaded = server.FindFont(2);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Advance(u'z'), 0);
  EXPECT_TRUE(log.LogContains("lie outside the bitmap"));
  std::vector<uint8_t> buffer(5 * 2, 0);
  loaded->DrawGlyphs(u"xyz", 3, buffer.data(), 5, 5, 2, 0, 0);
  const uint8_t expected[] = {0, 85, 170, 255, 0, 255, 255, 0, 0, 255};
  EXPECT_EQ(buffer, std::vector<uint8_t>(expected, expected + 10));
}

TEST_F(PackServerTest, FitTextLooksBackForABreak) {
  WritePack(PackFile(PackRecord(SolidFont(10, u"abcdef ", 10)), 1));
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  const std::u16string text = u"ab cdef";
  EXPECT_EQ(server.FitText(10, text.data(), 7, 45, 8, false), 2);
  EXPECT_EQ(server.FitText(10, text.data(), 7, 45, 0, false), 4);
  EXPECT_EQ(server.FitText(10, text.data(), 7, 1000, 8, false), 7);
  EXPECT_EQ(server.FitText(10, u"ab\ncd", 5, 1000, 8, true), 2);
  server.Unload();
  EXPECT_EQ(server.FitText(10, text.data(), 7, 45, 8, false), 7);  // no font: all
}

TEST_F(PackServerTest, RenderCutsOneLineAndWrapsInModeOne) {
  WritePack(PackFile(PackRecord(SolidFont(10, u"abcdefghij .", 10)), 1));
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  CKTFont* font = server.FindFont(10);
  struct Case {
    int layoutMode, maxLines, boxWidth;
    const char16_t* text;
    int width, height;
  } cases[] = {
      // One line: the longest prefix within 95 - 30 px, then "...": 6 + 3 characters.
      {0, 0, 95, u"abcdefghij", 90, 10},
      {0, 0, 200, u"abcdefghij", 100, 10},  // fits: unchanged
      // Wrap at the space into two lines, the rest fits.
      {1, 3, 60, u"abcd efgh", 40, 20},
      // Two lines at most: the second is cut with dots.
      {1, 2, 50, u"abcd efghij abc", 50, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CKTString(c.text).GetNarrow()));
    TextStyle style;
    style.size = 10;
    style.layoutMode = c.layoutMode;
    style.maxLines = c.maxLines;
    style.boxWidth = c.boxWidth;
    CKTFont::Block block;
    ASSERT_TRUE(font->RenderToBlock(CKTString(c.text), &style, &block));
    EXPECT_EQ(block.width, c.width);
    EXPECT_EQ(block.height, c.height);
    EXPECT_EQ(block.textureWidth % 4, 0);
    EXPECT_EQ(block.textureWidth, (c.width + 2 + 3) / 4 * 4);
    EXPECT_EQ(block.textureHeight, c.height + 1);
  }
  // Lines are centred unless flag 0x1 asks for the left.
  TextStyle style;
  style.size = 10;
  style.boxWidth = 1000;
  CKTFont::Block centred;
  ASSERT_TRUE(font->RenderToBlock(CKTString(u"abcd\nab"), &style, &centred));
  EXPECT_EQ(centred.pixels[size_t(15 * centred.textureWidth + 0)], 0);
  EXPECT_EQ(centred.pixels[size_t(15 * centred.textureWidth + centred.textureWidth / 2 - 10)], 255);
  style.flags = 0x1;
  CKTFont::Block left;
  ASSERT_TRUE(font->RenderToBlock(CKTString(u"abcd\nab"), &style, &left));
  EXPECT_EQ(left.pixels[size_t(15 * left.textureWidth + 0)], 255);
}

TEST_F(PackServerTest, CarriageReturnsAreDrawnInsideTheTexture) {
  // Measured as three lines (two LFs) but drawn as five (each CR breaks too): the texture
  // holds every drawn line, while the text keeps its measured size and baseline.
  WritePack(PackFile(PackRecord(SolidFont(10, u"abcdef", 10)), 1));
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  const CKTString text(u"ab\rcd\nef\r\nabcdef");
  TextExtent measured;
  Measure(&server, 10, u"ab\rcd\nef\r\nabcdef", &measured);
  ASSERT_EQ(measured.height, 30);
  TextStyle style;
  style.size = 10;
  style.boxWidth = 1000;
  style.flags = 0x1;
  CKTFont::Block block;
  ASSERT_TRUE(server.FindFont(10)->RenderToBlock(text, &style, &block));
  EXPECT_EQ(block.width, measured.width);
  EXPECT_EQ(block.height, 30);
  EXPECT_GE(block.textureHeight, 5 * 10 + 1);
  EXPECT_EQ(block.pixels[size_t(45 * block.textureWidth + 55)], 255);  // "abcdef" on line 5
}

TEST_F(PackServerTest, SizeLimitsOfThePackHeader) {
  const std::string block = PackRecord(SolidFont(10, u"a", 4));
  struct Case {
    int64_t unpacked;
    uint32_t packed;
    uint32_t held;
    bool loads;
    const char* why;
  } cases[] = {
      {-1, 20000000, 20000000, true, "20,000,000 packed bytes are accepted"},
      {-1, 20000001, 20000001, false, "20,000,001 packed bytes are refused"},
      {40000001, 1000, 1000, false, "40,000,001 unpacked bytes are refused"},
      {-1, 100000, 1000, false, "packed bytes missing from the file"},
  };
  constexpr size_t kHeader = 4 + 5 + 20;  // name "Arial" and five words
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A short stream followed by padding: the inflate ends at the stream's end.
    std::string file = PackFile(block, 1, c.unpacked, c.packed);
    file.resize(kHeader + c.held, '\0');
    WritePack(file);
    CKTFontServer server;
    EXPECT_EQ(server.LoadPack(false), c.loads);
    EXPECT_EQ(server.GetFontCount(), c.loads ? 1 : 0);
  }
}

TEST_F(PackServerTest, DamagedRecordsEndTheListAndAFailedLoadKeepsIt) {
  const std::string good = PackRecord(SolidFont(10, u"a", 4));
  PackFont zeroSize = SolidFont(0, u"a", 4);
  PackFont shortRecord = SolidFont(12, u"a", 4);
  shortRecord.lengthAdjust = -8;  // shorter than its own header, table and bitmap
  PackFont pastBlock = SolidFont(12, u"a", 4);
  pastBlock.lengthAdjust = 1000;
  PackFont bigBitmap = SolidFont(12, u"a", 4);
  bigBitmap.height = 1000000;  // W x H far beyond the record
  PackFont offsetPast = SolidFont(12, u"ab", 4);
  offsetPast.glyphs[u'b'] = 4 | 5000u << 8;
  struct Case {
    std::string block;
    uint32_t count;
    int fonts;
    const char* why;
  } cases[] = {
      {good + PackRecord(zeroSize) + good, 3, 1, "pixel size 0 ends the list"},
      {good + PackRecord(shortRecord), 2, 1, "record shorter than its fixed part"},
      {good + PackRecord(pastBlock), 2, 1, "record runs past the block"},
      {good + PackRecord(bigBitmap), 2, 1, "bitmap larger than the record"},
      {good, 5, 1, "count beyond the records present"},
      {good + PackRecord(offsetPast), 2, 2, "glyph offset past the bitmap: glyph absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WritePack(PackFile(c.block, c.count));
    CKTFontServer server;
    ASSERT_TRUE(server.LoadPack(false));
    EXPECT_EQ(server.GetFontCount(), c.fonts);
    if (c.fonts == 2) {
      EXPECT_EQ(server.FindFont(12)->Advance(u'b'), 0);
      EXPECT_EQ(server.FindFont(12)->Advance(u'a'), 4);
    }
    EXPECT_EQ(server.FindFont(10)->GetGlyph(0xFFFF), 0u);
  }
  // A failed load leaves the fonts already loaded.
  WritePack(good);
  CKTFontServer server;
  WritePack(PackFile(good, 1));
  ASSERT_TRUE(server.LoadPack(false));
  WritePack("\x05\x00\x00\x00" "Ar");
  EXPECT_FALSE(server.LoadPack(false));
  EXPECT_EQ(server.GetFontCount(), 1);
  std::remove(folder_.File("PANORIX.FONT").c_str());
  EXPECT_FALSE(server.LoadPack(false));
  EXPECT_EQ(server.GetFontCount(), 1);
  // Check mode wants the recorded pack size, which is 0: a real file is refused.
  WritePack(PackFile(good, 1));
  EXPECT_FALSE(server.LoadPack(true));
}

TEST_F(PackServerTest, LongTextsFinishAndOddBoxesGiveNothingOrDots) {
  WritePack(PackFile(PackRecord(SolidFont(10, u"ab .", 5)), 1));
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  // The configurator's string limit lets a text of 100,000 characters through.
  const int limit = GetStringBuildLimit();
  SetStringBuildLimit(256000);
  std::u16string longText;
  for (int i = 0; i < 100000; ++i) longText.push_back(i % 7 == 6 ? u' ' : u'a');
  for (int mode : {0, 1}) {
    TextStyle style;
    style.size = 10;
    style.layoutMode = mode;
    style.maxLines = 1 << 30;
    style.boxWidth = 40;
    CKTFont::Block block;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(server.FindFont(10)->RenderToBlock(CKTString(longText.c_str()), &style, &block));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
  SetStringBuildLimit(limit);
  for (int boxWidth : {0, -5}) {
    TextStyle style;
    style.size = 10;
    style.boxWidth = boxWidth;
    CKTFont::Block block;
    ASSERT_TRUE(server.FindFont(10)->RenderToBlock(CKTString(u"abab"), &style, &block));
    EXPECT_EQ(block.width, 15);  // only the dots remain
  }
  TextStyle style;
  style.size = 10;
  style.boxWidth = 100;
  CKTFont::Block block;
  EXPECT_FALSE(server.FindFont(10)->RenderToBlock(CKTString(u""), &style, &block));
  EXPECT_EQ(server.RenderText(CKTString(u"ab"), nullptr), nullptr);
}

}  // namespace

namespace {

class PackTextureTest : public kttest::GLTest {
 protected:
  void TearDown() override {
    SetFontFolder("");
    kttest::GLTest::TearDown();
  }
  kttest::TempDir folder_;
};

TEST_F(PackTextureTest, RenderTextUploadsTheBlockAsAnAlphaTexture) {
  SetFontFolder(folder_.Path().c_str());
  std::ofstream(folder_.File("PANORIX.FONT"), std::ios::binary)
      << PackFile(PackRecord(SolidFont(10, u"abc", 7)), 1);
  CKTFontServer server;
  ASSERT_TRUE(server.LoadPack(false));
  TextStyle style;
  style.size = 12;  // served by the 10-pixel font
  style.boxWidth = 1000;
  CKTFont::Block block;
  ASSERT_TRUE(server.FindFont(10)->RenderToBlock(CKTString(u"abcab"), &style, &block));
  CGLDIB* dib = server.RenderText(CKTString(u"abcab"), &style);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->GetFlags(), CGLDIB::kFlagAlpha);
  EXPECT_EQ(dib->GetWidth(), 35);
  EXPECT_EQ(dib->GetHeight(), 10);
  EXPECT_EQ(dib->GetTextBaseline(), 5);
  EXPECT_EQ(dib->GetTextureWidth(), 40);
  EXPECT_EQ(dib->GetTextureHeight(), 11);
  std::vector<uint8_t> pixels(size_t(40) * 11);
  glBindTexture(GL_TEXTURE_2D, GLuint(dib->GetTexture()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(pixels, block.pixels);
  dib->Release();
  // A CR draws a line more than the measure counts: only the texture grows for it.
  CGLDIB* withCR = server.RenderText(CKTString(u"ab\rc\nab"), &style);
  ASSERT_NE(withCR, nullptr);
  EXPECT_EQ(withCR->GetHeight(), 20);
  EXPECT_EQ(withCR->GetTextBaseline(), 10);
  EXPECT_GE(withCR->GetTextureHeight(), 3 * 10 + 1);
  withCR->Release();
  server.Unload();
  EXPECT_EQ(server.RenderText(CKTString(u"abc"), &style), nullptr);  // no font: nothing
}

}  // namespace

// The code editor's pixels on Mesa, one small frame: Lua text with a selection, the caret,
// a highlighted line, a line mark and both scroll bars, against the geometry and the fixed
// colours of the drawing steps; each keyword cell's strongest pixel has its palette colour.
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktopapp.h"
#include "editor_test_util.h"
#include "surf_gl_frame.h"
#include "theme_palette.h"

namespace {

using editortest::EditorTest;

struct RGB {
  int r, g, b;
};
RGB Pixel(const std::vector<uint32_t>& frame, int x, int y) {
  const uint32_t p = surfgltest::PixelAt(frame, x, y);
  return {surfgltest::Channel(p, 0), surfgltest::Channel(p, 1), surfgltest::Channel(p, 2)};
}
::testing::AssertionResult Near(const RGB& got, uint32_t want, const char* what, int tolerance = 3) {
  const RGB w{static_cast<int>(want & 0xFF), static_cast<int>((want >> 8) & 0xFF),
              static_cast<int>((want >> 16) & 0xFF)};
  if (std::abs(got.r - w.r) <= tolerance && std::abs(got.g - w.g) <= tolerance &&
      std::abs(got.b - w.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << what << ": (" << got.r << ", " << got.g << ", " << got.b
                                       << ") instead of (" << w.r << ", " << w.g << ", " << w.b << ")";
}

class EditorPixelTest : public EditorTest {};

TEST_F(EditorPixelTest, GeometryAndColoursOfOneFrame) {
  const int ex = 8, ey = 8, ew = 240, eh = 120;
  editor->SetRect(0, CKTRect(ex, ey, ew, eh), 0);
  Command(88, {0, 0});
  std::string text = "local x = 1\nx = x + 1\nreturn x\nif x then\n    end\n";
  text += std::string(40, 'y');
  for (int i = 0; i < 8; ++i) text += "\n-- more";
  SetText(text);
  editor->SetProperty(CSurfTextEditor::kMarksShown, 1, 0);
  Command(86, {1}, std::string("\x01\x00", 2), true);
  Command(85, {1});
  editor->SetFocus();
  editor->SetCaret(3, 2, 1);
  editor->SetCaret(4, 0, 2);
  const std::vector<uint32_t> frame = surfgltest::RenderFrame(*wnd, 0, 0);
  const int cw = editor->GetCharWidth();
  const int lh = editor->GetLineHeight();
  const int gutter = editor->GetGutterWidth();
  ASSERT_GT(cw, 0);
  ASSERT_EQ(editor->GetScrollY(), 0);
  // Gutter background left of the line numbers.
  EXPECT_TRUE(Near(Pixel(frame, ex + 1, ey + 1), 0x0A0A0A, "gutter"));
  // The selection's line-break cell after "if x then".
  EXPECT_TRUE(Near(Pixel(frame, ex + gutter + 9 * cw + cw / 2, ey + 3 * lh + lh / 2),
                   CSurfTextEditor::kSelectionColor, "selection"));
  // The caret before the blanks of line 4.
  EXPECT_TRUE(Near(Pixel(frame, ex + gutter, ey + 4 * lh + lh / 2), 0xFFFFFF, "caret"));
  // The highlight bar right of "x = x + 1".
  EXPECT_TRUE(Near(Pixel(frame, ex + gutter + 12 * cw, ey + lh + lh / 2),
                   CSurfTextEditor::kHighlightColor, "highlight"));
  // The mark dot of line 1, one character left of the gutter's edge.
  EXPECT_TRUE(Near(Pixel(frame, ex + gutter - cw, ey + lh + lh / 2), CSurfTextEditor::kHighlightColor,
                   "mark dot"));
  // Vertical track at the right edge; its thumb at the top, white at 175 over the track.
  EXPECT_TRUE(Near(Pixel(frame, ex + ew - 2, ey + eh / 2), CSurfTextEditor::kTrackColor, "track"));
  const int thumbLength = eh * eh / (editor->GetLineCount() * lh);
  const int over = (255 * 175 + 0x3E * 80) / 255;
  EXPECT_TRUE(Near(Pixel(frame, ex + ew - 10, ey + thumbLength / 2),
                   static_cast<uint32_t>(over | over << 8 | (0x3E + (255 - 0x3E) * 175 / 255) << 16),
                   "vertical thumb", 6));
  // Horizontal track along the bottom.
  EXPECT_TRUE(Near(Pixel(frame, ex + ew / 2, ey + eh - 2), CSurfTextEditor::kTrackColor, "h track"));
  // "local" (index 34) and "return" (35): each cell's strongest pixel is the palette colour.
  auto strongest = [&](int line, int column) {
    RGB best{0, 0, 0};
    for (int y = ey + line * lh; y < ey + (line + 1) * lh; ++y) {
      for (int x = ex + gutter + column * cw; x < ex + gutter + (column + 1) * cw; ++x) {
        const RGB p = Pixel(frame, x, y);
        if (p.r + p.g + p.b > best.r + best.g + best.b) best = p;
      }
    }
    return best;
  };
  // Over black a glyph's edge pixels are the colour scaled by their coverage: the
  // strongest one is compared at its own brightness.
  auto scaled = [](const RGB& p, uint32_t color) {
    const int sum = static_cast<int>((color & 0xFF) + ((color >> 8) & 0xFF) + ((color >> 16) & 0xFF));
    const int k = (p.r + p.g + p.b) * 1000 / sum;
    EXPECT_GT(k, 600) << "a glyph's stem is nearly full";
    return static_cast<uint32_t>(std::min(255, static_cast<int>(color & 0xFF) * k / 1000)) |
           static_cast<uint32_t>(std::min(255, static_cast<int>((color >> 8) & 0xFF) * k / 1000)) << 8 |
           static_cast<uint32_t>(std::min(255, static_cast<int>((color >> 16) & 0xFF) * k / 1000)) << 16;
  };
  for (int c = 0; c < 5; ++c) {
    const RGB p = strongest(0, c);
    EXPECT_TRUE(Near(p, scaled(p, GetThemeColorOf(kThemeDark, 34)), "local", 6)) << c;
  }
  for (int c = 0; c < 6; ++c) {
    const RGB p = strongest(2, c);
    EXPECT_TRUE(Near(p, scaled(p, GetThemeColorOf(kThemeDark, 35)), "return", 6)) << c;
  }
}

// The last line, only partly inside the editor, is cut at the editor's bottom edge: its top
// shows, nothing of its text or its line number reaches the rows below (the shared clip's
// rectangle takes one row past the edge). The text's cells past the right edge are cut too.
TEST_F(EditorPixelTest, PartialLastLineIsCutAtTheEdges) {
  const int lh = editor->GetLineHeight();
  const int cw = editor->GetCharWidth();
  ASSERT_GT(lh, 4);
  const int ex = 10, ey = 6, ew = 200, eh = 4 * lh + lh / 2;
  editor->SetRect(0, CKTRect(ex, ey, ew, eh), 0);
  std::string text;
  for (int i = 0; i < 8; ++i) text += std::string(60, '|') + "\n";
  SetText(text);
  const std::vector<uint32_t> frame = surfgltest::RenderFrame(*wnd, 0, 0);
  ASSERT_EQ(editor->GetScrollY(), 0);
  auto lit = [&](int x, int y) {
    const RGB p = Pixel(frame, x, y);
    return p.r + p.g + p.b > 60;
  };
  auto litIn = [&](int x0, int x1, int y0, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) count += lit(x, y) ? 1 : 0;
    }
    return count;
  };
  const int gutter = editor->GetGutterWidth();
  // The cut line's glyphs and its number show above the edge.
  EXPECT_GT(litIn(ex + gutter, ex + ew - 30, ey + 4 * lh + 2, ey + eh), 0) << "the cut line's top";
  EXPECT_GT(litIn(ex + cw, ex + gutter - cw, ey + 4 * lh + 2, ey + eh), 0) << "its number's top";
  // Nothing below the edge, across the text and the gutter.
  const int frameWidth = kttest::SharedGL().Width();
  EXPECT_EQ(litIn(0, frameWidth, ey + eh + 1, ey + 5 * lh + lh / 2), 0) << "below the editor's bottom edge";
  // Nothing right of the right edge, where the text's cells reach past it.
  EXPECT_EQ(litIn(ex + ew + 1, frameWidth, 0, ey + eh + 1), 0) << "right of the editor's right edge";
}

// Font sizes no atlas exists for draw nothing and keep caret requests; an editor no wider
// than its gutter or 0 high scrolls nothing when a thumb is dragged.
TEST_F(EditorPixelTest, NoAtlasAndDegenerateSizes) {
  editor->SetRect(0, CKTRect(0, 0, 100, 100), 0);
  auto* other = new CSurfTextEditor(wnd, 99, CKTRect(150, 150, 50, 50), CKTRect(150, 150, 50, 50), 79);
  wnd->AddChild(other);
  for (int size : {0, -4, 1 << 20}) {
    CKTMSG config(0, 20185, 8, 0);
    config.WriteI32(size);
    config.Rewind();
    other->ReadConfig(&config, 0);
    EXPECT_FALSE(other->EnsureGlyphAtlas()) << size;
  }
  other->SetCaret(0, 3, 1);
  const std::vector<uint32_t> frame = surfgltest::RenderFrame(*wnd, 0, 0);
  EXPECT_TRUE(Near(Pixel(frame, 160, 160), 0x000000, "nothing drawn"));
  wnd->RemoveChild(other);
  delete other;

  std::string many;
  for (int i = 0; i < 50; ++i) many += "line\n";
  SetText(many);
  for (const CKTRect& r : {CKTRect(0, 0, editor->GetGutterWidth(), 100), CKTRect(0, 0, 300, 0)}) {
    editor->SetRect(0, r, 0);
    surfgltest::RenderFrame(*wnd, 0, 0);
    Down(r.width - 5, 2);
    wnd->OnTouchMove(0, r.width - 5, 50, 0);
    Up(r.width - 5, 50);
    EXPECT_EQ(editor->GetScrollX(), 0);
  }
}

}  // namespace

namespace {

// A lost context: the line buffers' names are forgotten (queued for no deletion, lines
// rebuilt at the next draw) and the atlas is given back until then.
TEST_F(EditorPixelTest, ContextLossForgetsNamesAndTheAtlas) {
  kttest::NameQueueRecorder queued;
  SetText("a\nb");
  editor->SetRect(0, CKTRect(0, 0, 100, 60), 0);
  surfgltest::RenderFrame(*wnd, 0, 0);
  ASSERT_NE(editor->GetLine(0)->GetBuffer(), -1);
  EXPECT_EQ(editortest::Shell::Refs(), 1);
  editor->OnGLContextLost();
  EXPECT_EQ(editor->GetLine(0)->GetBuffer(), -1);
  EXPECT_TRUE(editor->GetLine(1)->IsChanged());
  EXPECT_EQ(editortest::Shell::Refs(), 0);
  EXPECT_TRUE(queued.Buffers().empty()) << "lost names are not deleted through a new context";
  const std::vector<uint32_t> frame = surfgltest::RenderFrame(*wnd, 0, 0);
  EXPECT_EQ(editortest::Shell::Refs(), 1);
  EXPECT_NE(editor->GetLine(0)->GetBuffer(), -1);
  EXPECT_TRUE(Near(Pixel(frame, 1, 1), 0x0A0A0A, "gutter again"));
}

}  // namespace

// Fills, axis lines and blits of CKTDibDC against the numpy model in
// tools/oracles/raster_oracle.py, plus the pixel-exact cases worth stating by hand.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "colormap.h"
#include "dibdc.h"
#include "raster_script.h"
#include "shadepoly.h"

namespace {

// Compares what CKTDibDC paints with two kinds of expectation. The scripts in the table are joined
// and run once on the oracle, then each is replayed alone on a surface, and the two emitted images
// are matched by name. The hand-written tests build small surfaces, often through Cleared, call
// the operation and compare pixels through ExpectRect or a loop with a formula for the wanted
// value. Tests share no surface, so their order does not matter. A script must begin with its own
// surface command because on the oracle it follows the others.
struct ScriptCase {
  // Finds the image in both result maps, so it must equal the name after emit in the script; a
  // mismatch gives a count of 0 and stops the test.
  const char* name;
  const char* script;  // ends with "emit <name>"
};

// Each script starts a fresh target; the reason is in the name.
const ScriptCase kScripts[] = {
    {"fill_inside", "surface 20 12 0x11\nfill 0xFF0000FF 3 2 5 4\nemit fill_inside"},
    {"fill_negative_x", "surface 20 12 0\nfill 0x7F -4 -3 9 6\nemit fill_negative_x"},
    {"fill_outside", "surface 20 12 5\nfill 9 20 0 4 4\nfill 9 -4 0 4 4\nfill 9 3 3 0 5\n"
                     "emit fill_outside"},
    {"fill_clip_origin", "surface 33 17 0\nclip 4 3 10 9\norigin 2 -1\nfill 0xAB 0 0 40 40\n"
                         "emit fill_clip_origin"},
    {"fill_huge", "surface 20 12 0\nfill 1 -2147483648 -2147483648 2147483647 2147483647\n"
                  "fill 2 -10 5 2147483647 2\nfill 3 2147483647 2147483647 2147483647 2\n"
                  "emit fill_huge"},
    {"fill_origin_wrap", "surface 20 12 0\norigin -2147483000 0\nfill 4 2147483005 1 3 3\n"
                         "origin 2147483000 2147483000\nfill 5 2147483000 2147483000 9 9\n"
                         "emit fill_origin_wrap"},
    {"lines", "surface 24 16 0\nline 1 0 0 10 10 1\nline 2 3 5 3 5 1\nline 3 2 4 8 4 3\n"
              "line 4 20 15 20 2 1\nline 5 18 1 5 1 1\nline 6 1 9 1 13 4\nline 7 5 12 9 12 0\n"
              "line 8 4 14 10 14 -3\nemit lines"},
    {"lines_clip", "surface 24 16 0\nclip 5 5 10 6\nline 1 0 7 30 7 1\nline 2 7 0 7 30 1\n"
                   "line 3 0 4 30 4 1\nline 4 0 0 30 0 5\nemit lines_clip"},
    {"lines_extreme", "surface 24 16 0\nline 1 -2147483648 3 2147483647 3 1\n"
                      "line 2 6 -2147483648 6 2147483647 1\n"
                      "line 3 -2147483648 9 2147483647 9 2147483647\nemit lines_extreme"},
    {"blit_source", "surface 30 20 0\nsource 12 9 3\nblit src 4 5 2 1 8 6\nemit blit_source"},
    {"blit_source_clipped", "surface 30 20 0\nsource 12 9 4\nclip 2 2 20 15\norigin 1 1\n"
                            "blit src -3 -2 -1 2 40 40\nemit blit_source_clipped"},
    {"blit_self_down", "surface 16 10 0\npattern 7\nblit self 2 3 1 2 12 6\n"
                       "emit blit_self_down"},
    {"blit_self_up_left", "surface 16 10 0\npattern 8\nblit self 0 0 3 1 16 10\n"
                          "emit blit_self_up_left"},
    {"blit_extreme", "surface 16 10 0\nsource 12 9 5\n"
                     "blit src -2147483648 -2147483648 -2147483648 -2147483648 2147483647 "
                     "2147483647\nblit src 2 2 -2147483648 0 2147483647 3\n"
                     "blit src 2147483647 0 0 0 2147483647 2147483647\nemit blit_extreme"},
    {"spanblit", "surface 20 12 0\nsource 10 8 6\nclip 1 1 17 9\norigin 1 0\n"
                 "spanblit src 2 1 -3 0 0 0 8 1 2 30 -5 3 10 2 9 4 4 11 3 6 0 -1 5\n"
                 "emit spanblit"},
    {"spanblit_self", "surface 20 12 0\npattern 9\nspanblit self 2 1 0 0 0 0 15 3 4 10 "
                      "5 5 20\nemit spanblit_self"},
    {"spanfill", "surface 20 12 0\nclip 2 2 14 8\norigin -1 1\nspanfill 0xC0FFEE 1 0 0 1 30 "
                 "5 3 4 -9 6 12 3 -4 2 2 9 4\nemit spanfill"},
    {"spans_extreme", "surface 20 12 0\nsource 10 8 2\n"
                      "spanblit src 2147483647 0 -2147483648 0 -2147483648 1 2147483647\n"
                      "spanblit src -2147483648 0 0 0 2147483647 2 2147483647\n"
                      "spanfill 7 2147483647 0 1 3 2147483647\nemit spans_extreme"},
};

TEST(DibDCFillBlit, ScriptsMatchNumpyModel) {
  std::string all;
  for (const ScriptCase& c : kScripts) {
    // The newline keeps the closing emit of one script apart from the surface command that opens
    // the next.
    all += std::string(c.script) + "\n";
  }
  const rastertest::Emits expected = rastertest::RunOnOracle("tools/oracles/raster_oracle.py", all);
  ASSERT_FALSE(expected.empty()) << "oracle failed";
  for (const ScriptCase& c : kScripts) {
    const rastertest::Emits ours = rastertest::RunOnSurface(c.script);
    ASSERT_EQ(ours.count(c.name), 1u) << c.name;
    ASSERT_EQ(expected.count(c.name), 1u) << c.name;
    EXPECT_EQ("", rastertest::FirstDifference(ours.at(c.name), expected.at(c.name),
                                              rastertest::FirstSurfaceWidth(c.script)))
        << c.name;
  }
}

// Pixels equal to `inside` exactly within the rectangle and to `outside` elsewhere.
void ExpectRect(CKTDibDC& s, int x, int y, int w, int h, uint32_t inside, uint32_t outside) {
  for (int py = 0; py < s.GetHeight(); ++py) {
    for (int px = 0; px < s.GetWidth(); ++px) {
      // Right and bottom edges are exclusive, so a rectangle of width or height 0 holds no pixel
      // and the call then demands the outside value everywhere.
      const bool in = px >= x && px < x + w && py >= y && py < y + h;
      // ASSERT_EQ leaves only this helper, at the first wrong pixel; the calling test goes on with
      // its next statement.
      ASSERT_EQ(*s.GetPixelPtr(px, py), in ? inside : outside) << px << "," << py;
    }
  }
}

std::unique_ptr<CKTDibDC> Cleared(int w, int h, uint32_t value) {
  auto s = std::make_unique<CKTDibDC>(w, h);
  s->FillRect(value, 0, 0, w, h);
  return s;
}

TEST(DibDCFillBlit, LineCasesByHand) {
  auto s = Cleared(16, 10, 0);
  s->DrawLine(9, 0, 0, 10, 10, 1);  // diagonal: nothing
  // The empty rectangle means that all 160 pixels must still be 0.
  ExpectRect(*s, 0, 0, 0, 0, 9, 0);
  s->DrawLine(9, 3, 5, 3, 5, 1);
  ExpectRect(*s, 3, 5, 1, 1, 9, 0);
  s = Cleared(16, 10, 0);
  s->DrawLine(9, 2, 4, 8, 4, 3);
  // Both end points are drawn, so x 2 to 8 gives 7 columns; thickness 3 is centred on row 4 and
  // covers rows 3 to 5.
  ExpectRect(*s, 2, 3, 7, 3, 9, 0);
}

TEST(DibDCFillBlit, SelfBlitOneRowUpEqualsBlitThroughCopy) {
  for (int direction : {-1, 1}) {
    CKTDibDC self(24, 12);
    CKTDibDC copy(24, 12);
    // The values y * 1000 + x are distinct for 24 columns, so a pixel from a wrong row or column
    // cannot pass for the right one.
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 24; ++x) {
        *self.GetPixelPtr(x, y) = uint32_t(y * 1000 + x);
      }
    }
    // Taken before self is blitted onto itself, so the copy still holds the original rows when
    // expected is drawn from it.
    copy.BitBlt(0, 0, &self, 0, 0, 24, 12, 0);
    CKTDibDC expected(24, 12);
    expected.BitBlt(0, 0, &self, 0, 0, 24, 12, 0);
    // Source one row above the destination (direction 1) and the reverse.
    const int sy = direction > 0 ? 2 : 3;
    const int dy = direction > 0 ? 3 : 2;
    // With direction 1, rows 2..9 go to rows 3..10. Copying from the top down would overwrite row
    // 3 before it is read and repeat row 2 downwards; the reverse direction has the same trouble
    // from the bottom up.
    self.BitBlt(1, dy, &self, 2, sy, 20, 8, 0);
    expected.BitBlt(1, dy, &copy, 2, sy, 20, 8, 0);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 24; ++x) {
        ASSERT_EQ(*self.GetPixelPtr(x, y), *expected.GetPixelPtr(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(DibDCFillBlit, SpanLeftOfSourceIsShortenedAndMovedRight) {
  CKTDibDC source(8, 2);
  for (int x = 0; x < 8; ++x) {
    *source.GetPixelPtr(x, 0) = uint32_t(100 + x);
  }
  auto target = Cleared(16, 2, 0);
  CEdgeList spans;
  spans.Push(0, 0, 6);
  // The span covers x 0..5, which becomes destination 4..9 and source -2..3.
  target->BlitSpans(&source, 4, 0, -2, 0, spans);
  // Source columns -2 and -1 do not exist: destination 4 and 5 stay, 6..9 get 100..103.
  const uint32_t row[] = {0, 0, 0, 0, 0, 0, 100, 101, 102, 103, 0, 0};
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(*target->GetPixelPtr(x, 0), row[x]) << x;
  }
}

TEST(DibDCFillBlit, DirtyRectanglesRecordedByBlitsOnly) {
  CKTDibDC s(32, 20, 0, 0, 0, CKTDibDC::kFlagKeepDirtyRects);
  CKTDibDC source(8, 8);
  source.FillRect(1, 0, 0, 8, 8);
  s.FillRect(2, 0, 0, 32, 20);
  // No list at all and an empty list both count as nothing recorded.
  EXPECT_TRUE(s.GetDirtyRects() == nullptr || s.GetDirtyRects()->GetCount() == 0);
  s.BitBlt(-3, 4, &source, 0, 0, 8, 8, 0);
  ASSERT_NE(s.GetDirtyRects(), nullptr);
  // Eight columns from x -3 end at column 4, so the record holds the visible columns 0..4 and not
  // the requested rectangle.
  EXPECT_EQ(s.GetDirtyRects()->GetBounds(), CKTRect(0, 4, 5, 8));
  // Without this the bounds below would still include the first blit.
  s.ClearDirtyRects();
  CEdgeList spans;
  spans.Push(1, 2, 3);
  spans.Push(4, 5, 2);
  s.BlitSpans(&source, 10, 1, 0, 0, spans);
  // The spans land on x 11..13 in row 3 and x 14..15 in row 6; their union is 5 columns by 4 rows.
  EXPECT_EQ(s.GetDirtyRects()->GetBounds(), CKTRect(11, 3, 5, 4));
}

TEST(DibDCFillBlit, ViewFillRectChangesOnlyParentClip) {
  auto parent = Cleared(40, 30, 0);
  parent->PushClipXYWH(5, 5, 20, 10);
  int32_t dx = 0;
  int32_t dy = 0;
  CKTDibDC view(parent.get(), 10, 8, 12, 12, &dx, &dy);
  // In parent coordinates this starts at (0, -2) and runs past the far edges. The expected area is
  // the parent's whole clip, x 5..24 and y 5..14, which is more than the view's own 12 by 12.
  view.FillRect(7, -10, -10, 100, 100);
  parent->PopClipRect();
  ExpectRect(*parent, 5, 5, 20, 10, 7, 0);
}

TEST(DibDCFillBlit, BlitIntoAndFromViews) {
  auto parent = Cleared(40, 30, 0);
  int32_t dx = 0;
  int32_t dy = 0;
  CKTDibDC view(parent.get(), 10, 8, 12, 12, &dx, &dy);
  auto source = Cleared(4, 4, 5);
  // View point (1, 2) plus the view's corner (10, 8) is parent point (11, 10).
  view.BitBlt(1, 2, source.get(), 0, 0, 4, 4, 0);
  ExpectRect(*parent, 11, 10, 4, 4, 5, 0);
  // Reading through a view starts at the view's corner in the parent.
  auto target = Cleared(8, 8, 0);
  target->BitBlt(0, 0, &view, 1, 2, 4, 4, 0);
  ExpectRect(*target, 0, 0, 4, 4, 5, 0);
}

TEST(DibDCFillBlit, RowsAndColumnsAreClampedToTheSurface) {
  auto s = Cleared(8, 6, 0);
  s->FillRow(1, -5, 100, 2);
  s->FillRow(1, 0, 5, 6);    // row outside: nothing
  s->FillRow(1, 5, 2, 3);    // empty range
  // The limits reach both ends of the int range, so end minus start would not fit in an int; they
  // have to be clamped first.
  s->FillColumn(2, 3, INT_MIN, INT_MAX);
  s->FillColumn(2, -1, 0, 5);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Column 3 is painted after row 2, so the pixel where they cross holds 2.
      const uint32_t want = x == 3 ? 2 : (y == 2 ? 1 : 0);
      ASSERT_EQ(*s->GetPixelPtr(x, y), want) << x << "," << y;
    }
  }
  // The row runs over the whole stride (32), not only the width.
  EXPECT_EQ(*s->GetPixelPtr(31, 2), 1u);
}

TEST(DibDCFillBlit, ClipBlitTrimsBothSurfaces) {
  CKTDibDC target(20, 10);
  CKTDibDC source(6, 5);
  struct Case {
    int x, y, w, h, sx, sy;
    bool visible;
    int ex, ey, ew, eh, esx, esy;
  } cases[] = {
      {-3, 2, 10, 10, 0, 0, true, 0, 2, 3, 5, 3, 0},      // left cut moves the source
      {15, 8, 10, 10, -2, 1, true, 17, 8, 3, 2, 0, 1},    // source starts left of 0
      {0, 0, 5, 5, 6, 0, false, 0, 0, -1, 5, 6, 0},       // source column past its width
      {INT_MIN, 0, INT_MAX, 4, 0, 0, false, 0, 0, -1, 4, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    // ClipBlit changes its arguments in place, so it works on copies. In the first case x -3
    // becomes 0, which takes 3 from the width and adds 3 to sx; the source, 6 wide, then has 3
    // columns left.
    int32_t x = c.x, y = c.y, w = c.w, h = c.h, sx = c.sx, sy = c.sy;
    EXPECT_EQ(target.ClipBlit(&x, &y, &w, &h, &sx, &sy, &source), c.visible) << c.x;
    // For a rejected blit only the return value is checked, not the numbers left behind.
    if (c.visible) {
      EXPECT_EQ(std::vector<int>({x, y, w, h, sx, sy}),
                std::vector<int>({c.ex, c.ey, c.ew, c.eh, c.esx, c.esy}));
    }
  }
}

TEST(DibDCFillBlit, ClipBlitToClipRectTrimsToTheClipFirst) {
  CKTDibDC target(20, 10);
  CKTDibDC source(6, 5);
  target.PushClipXYWH(4, 3, 8, 4);
  int32_t x = 2, y = 1, w = 20, h = 20, sx = 0, sy = 0;
  ASSERT_TRUE(target.ClipBlitToClipRect(&x, &y, &w, &h, &sx, &sy, &source));
  // Clip corner (4, 3) moves the source by (2, 2); the source then allows 4 x 3.
  EXPECT_EQ(std::vector<int>({x, y, w, h, sx, sy}), std::vector<int>({4, 3, 4, 3, 2, 2}));
  // The clip ends at column 12, so x 13 is outside it although the target is 20 wide.
  x = 13, y = 3, w = 5, h = 5, sx = 0, sy = 0;
  EXPECT_FALSE(target.ClipBlitToClipRect(&x, &y, &w, &h, &sx, &sy, &source));
}

TEST(DibDCFillBlit, FlipRowsInRectReversesRowsInside) {
  CKTDibDC s(6, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      *s.GetPixelPtr(x, y) = uint32_t(y * 10 + x);
    }
  }
  s.FlipRowsInRect(CKTRect(1, -1, 3, 5));  // clipped to rows 0..3
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 4 && y < 4;
      // Clipping comes before mirroring: rows 0..3 swap as 3 - y. Mirroring the unclipped rows
      // -1..3 would give 2 - y.
      ASSERT_EQ(*s.GetPixelPtr(x, y), uint32_t((inside ? 3 - y : y) * 10 + x)) << x << "," << y;
    }
  }
}

TEST(DibDCFillBlit, SolidGradientIsPlainFill) {
  CGradient2D solid;
  ASSERT_TRUE(solid.IsSolid());
  auto s = Cleared(16, 8, 0);
  s->FillGradient(solid, 2, 1, 0, 0, 5, 4, 100);
  // The stored colour is expected as it is, whereas the two-colour gradient below must come out
  // with its top byte set to 0xFF.
  ExpectRect(*s, 2, 1, 5, 4, solid.GetColor(0), 0);
}

TEST(DibDCFillBlit, GradientRowsFollowSourceLineAndClip) {
  CGradient2D gradient;
  gradient.SetTwoColors(0x000000FF, 0x00FF0000, 12);
  ASSERT_FALSE(gradient.IsSolid());
  auto s = Cleared(20, 16, 0x55);
  s->FillGradient(gradient, -3, 2, 1, -2, 10, 30, 100);
  // Columns 0..6 (clipped left), rows 4..15 carry lines 0..11.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inside = x < 7 && y >= 4;
      const uint32_t want = inside ? (gradient.ColorAt(y - 4) | 0xFF000000u) : 0x55u;
      ASSERT_EQ(*s->GetPixelPtr(x, y), want) << x << "," << y;
    }
  }
}

}  // namespace

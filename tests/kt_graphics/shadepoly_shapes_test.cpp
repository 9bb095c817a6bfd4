// The span builders for rounded shapes against the pixels the surface's own rounded-
// rectangle operations cover, and the segment record's mirror and normalise.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dibdc.h"
#include "report_capture.h"
#include "shadepoly.h"

namespace {

using PixelSet = std::set<std::pair<int, int>>;

// Opaque green, which differs from the 0 that Painted clears to, so a painted pixel can be told
// from an untouched one.
constexpr uint32_t kInk = 0xFF00FF00;

// Pixels of a w x h surface that the operation painted.
template <typename Paint>
PixelSet Painted(int width, int height, Paint paint) {
  CKTDibDC surface(width, height);
  // The clear has to come before the paint step. Without it, whatever the surface held could be
  // mistaken for ink.
  surface.FillRect(0, 0, 0, width, height);
  paint(surface);
  PixelSet pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The comparison is exact, so a pixel blended to some other shade would count as not
      // painted.
      if (*surface.GetPixelPtr(x, y) == kInk) pixels.insert({x, y});
    }
  }
  return pixels;
}

// Pixels the spans cover; each pixel covered twice is counted in `overlaps`.
PixelSet Covered(const CEdgeList& spans, int* overlaps = nullptr) {
  PixelSet pixels;
  for (int i = 0; i < spans.GetCount(); ++i) {
    // Every span in a finished list must hold at least one pixel. A failure here is recorded
    // against the calling test, which still runs on.
    EXPECT_GT(spans.GetLength(i), 0);
    for (int x = spans.GetX(i); x < spans.GetX(i) + spans.GetLength(i); ++x) {
      // The insert reports false for a pixel already in the set. A pixel covered three times
      // therefore adds two to the count.
      if (!pixels.insert({x, spans.GetY(i)}).second && overlaps != nullptr) ++*overlaps;
    }
  }
  return pixels;
}

// Cuts one square tile out of a larger picture and shifts it to start at (0, 0), the origin a
// corner tile is built at. With left 4 and top 0, pixel (5, 2) becomes (1, 2). Right and bottom
// limits are exclusive.
PixelSet Within(const PixelSet& pixels, int left, int top, int size) {
  PixelSet inside;
  for (const auto& [x, y] : pixels) {
    if (x >= left && x < left + size && y >= top && y < top + size) {
      inside.insert({x - left, y - top});
    }
  }
  return inside;
}

struct Size {
  int width, height, radius;
};
// The rows mix even and odd sides and include radii 0 and 1. In 17x17 with radius 7 and 64x20 with
// radius 9 the radius equals half the shorter side minus one, the largest value the first test's
// limit leaves unchanged when there is no border.
const Size kSizes[] = {{40, 30, 6}, {17, 17, 7}, {64, 20, 9}, {12, 9, 1}, {25, 40, 0}};

TEST(CEdgeListShapes, RoundRectCoversWhatTheSurfaceFills) {
  // Corner mode -> the fill's corner mask (1 bottom-left, 2 top-left, 4 top-right,
  // 8 bottom-right).
  const std::pair<int, int> modes[] = {{-1, 15}, {8, 15}, {0, 6}, {1, 9}, {2, 3},
                                       {3, 12}, {4, 1},  {5, 2}, {6, 4}, {7, 8}};
  for (const Size& size : kSizes) {
    for (const auto& [mode, mask] : modes) {
      const int cornerMask = mask;  // lambdas do not capture structured bindings before C++20
      // A border insets the shape on all four sides and also tightens the radius limit. For 17x17
      // with radius 7 and border 2 the inside is 13 wide, so the limit is 13 / 2 - 1 = 5, while
      // without a border 17 / 2 - 1 = 7 leaves the radius alone.
      for (const int border : {0, 2}) {
        CEdgeList spans;
        spans.BuildRoundRect(size.width, size.height, border, size.radius, mode, false);
        // The builder keeps the arcs of opposite corners a row apart.
        const int radius = std::max(
            0, std::min(size.radius, (std::min(size.width, size.height) - 2 * border) / 2 - 1));
        // The reference fill starts at (border, border) on a surface of the full size, because the
        // spans are expected in the coordinates of the outer rectangle and not relative to the
        // inside.
        const PixelSet expected = Painted(size.width, size.height, [&](CKTDibDC& s) {
          s.FillRoundRectEx(kInk, border, border, size.width - 2 * border,
                            size.height - 2 * border, radius, 0, cornerMask);
        });
        int overlaps = 0;
        // Covered fills in the overlap count as it runs, so this comparison has to precede the
        // check on that count. A set alone would hide pixels that two spans share.
        EXPECT_EQ(Covered(spans, &overlaps), expected)
            << size.width << "x" << size.height << " r" << size.radius << " mode " << mode
            << " border " << border;
        EXPECT_EQ(overlaps, 0);
      }
    }
  }
}

// The two lists differ only in the last argument. The exact inset outline is not pinned down, just
// that it adds no pixel outside the plain shape.
TEST(CEdgeListShapes, InsetRoundRectLiesInsideTheRoundRect) {
  for (const Size& size : kSizes) {
    CEdgeList plain, inset;
    plain.BuildRoundRect(size.width, size.height, 0, size.radius, -1, false);
    inset.BuildRoundRect(size.width, size.height, 0, size.radius, -1, true);
    const PixelSet outer = Covered(plain);
    const PixelSet inner = Covered(inset);
    for (const auto& pixel : inner) {
      EXPECT_TRUE(outer.count(pixel)) << pixel.first << "," << pixel.second;
    }
    // Being strictly smaller is required from radius 2 upwards. For radii 0 and 1 the two shapes
    // may be equal.
    if (size.radius > 1) {
      EXPECT_LT(inner.size(), outer.size());
    }
  }
}

TEST(CEdgeListShapes, FrameAndInsideTileTheRectangleOnce) {
  for (const Size& size : kSizes) {
    for (const int sides : {-1, 0, 1, 2, 3}) {
      // With border 0 no pixel satisfies the border test further down, so that case checks just
      // the overlaps and the gaps.
      for (const int border : {0, 1, 3}) {
        CEdgeList frame;
        frame.BuildRoundRectFrame(size.width, size.height, border, size.radius, sides);
        int overlaps = 0;
        const PixelSet framePixels = Covered(frame, &overlaps);
        EXPECT_EQ(overlaps, 0);
        // The border rows and columns belong to the frame whole.
        for (int y = 0; y < size.height; ++y) {
          for (int x = 0; x < size.width; ++x) {
            // The far sides are measured back from the size. With width 40 and border 3, columns 0
            // to 2 and 37 to 39 belong to the border.
            const bool onBorder = x < border || y < border || x >= size.width - border ||
                                  y >= size.height - border;
            if (onBorder) {
              EXPECT_TRUE(framePixels.count({x, y})) << x << "," << y;
            }
          }
        }
        // Rows that hold a gap hold exactly one contiguous gap.
        for (int y = 0; y < size.height; ++y) {
          // Counts the places where a gap begins, not the uncovered pixels. A row of 40 covered at
          // columns 0, 1, 38 and 39 gives one gap of 36 pixels.
          int gaps = 0;
          bool inGap = false;
          for (int x = 0; x < size.width; ++x) {
            const bool gap = !framePixels.count({x, y});
            if (gap && !inGap) ++gaps;
            inGap = gap;
          }
          // At most one is allowed rather than exactly one, since a row the frame covers from side
          // to side has no gap.
          EXPECT_LE(gaps, 1) << "row " << y << " sides " << sides;
        }
      }
    }
  }
  // With the radius the inside allows, frame and inside are exact complements.
  CEdgeList frame, inside;
  // Both shapes get the same size, border and radius. The inside is 36x26, which allows a radius
  // up to 26 / 2 - 1 = 12, so the 6 is used as given and the two arcs can meet exactly.
  frame.BuildRoundRectFrame(40, 30, 2, 6, -1);
  inside.BuildRoundRect(40, 30, 2, 6, -1, false);
  PixelSet both = Covered(frame);
  // An insert that fails means the frame already holds that pixel. Once all succeed the shapes are
  // disjoint, and the size check below then asks for the full 1,200 pixels.
  for (const auto& pixel : Covered(inside)) EXPECT_TRUE(both.insert(pixel).second);
  EXPECT_EQ(both.size(), 40u * 30u);
}

TEST(CEdgeListShapes, CornerTilesMatchTheFillTheOutlineAndTheCornerAreas) {
  // Corners 0 to 3 sit at (0, size), (0, 0), (size, 0), (size, size) of a 2size square.
  // The arc alone: in a 2(r + 1) square the outline's straight edges lie outside the tiles.
  for (const int radius : {1, 3, 7}) {
    // The smallest tile used for an arc, one pixel more than the radius. Radius 3 gives tiles of 4
    // in an 8x8 square.
    const int size = radius + 1;
    const PixelSet outline = Painted(2 * size, 2 * size, [&](CKTDibDC& s) {
      s.FrameRoundRect(kInk, 0, 0, 2 * size, 2 * size, radius);
    });
    // Indexed by corner number, giving the left and top of that corner's quarter of the square.
    // Corner 0 is the bottom-left quarter.
    const std::pair<int, int> origins[4] = {{0, size}, {0, 0}, {size, 0}, {size, size}};
    for (int corner = 0; corner < 4; ++corner) {
      CEdgeList arc;
      arc.BuildCornerTile(corner, radius, size, 0, false);
      EXPECT_EQ(Covered(arc), Within(outline, origins[corner].first, origins[corner].second, size))
          << "arc corner " << corner << " r " << radius;
    }
  }
  // Size 8 with radius 7 leaves a single pixel beyond the radius, while size 13 leaves a straight
  // run that the tile must cover as well.
  for (const int size : {8, 13}) {
    for (const int radius : {0, 3, 7}) {
      const int side = 2 * size;
      // A mask of -1 has every bit set, so all four corners are rounded and one picture serves all
      // four tiles.
      const PixelSet fill = Painted(side, side, [&](CKTDibDC& s) {
        s.FillRoundRectEx(kInk, 0, 0, side, side, radius, 0, -1);
      });
      // The complementary picture: the areas between the arcs and the square's corners, which the
      // tiles numbered 4 to 7 must match.
      const PixelSet outside = Painted(side, side, [&](CKTDibDC& s) {
        s.FillRoundCorners(kInk, 0, 0, side, side, radius, 0);
      });
      const std::pair<int, int> origins[4] = {{0, size}, {0, 0}, {size, 0}, {size, size}};
      for (int corner = 0; corner < 4; ++corner) {
        const auto [left, top] = origins[corner];
        CEdgeList tile;
        tile.BuildCornerTile(corner, radius, size, 0, true);
        EXPECT_EQ(Covered(tile), Within(fill, left, top, size))
            << "filled corner " << corner << " size " << size << " r " << radius;
        // With radius 0 nothing lies outside the arc, so there is no outside tile to compare.
        if (radius > 0) {
          // The list still holds the filled tile at this point. The comparison passes only if the
          // builder drops the earlier spans first.
          tile.BuildCornerTile(corner + 4, radius, size, 0, true);
          EXPECT_EQ(Covered(tile), Within(outside, left, top, size))
              << "outside corner " << corner + 4 << " size " << size << " r " << radius;
        }
      }
    }
  }
}

TEST(CEdgeListShapes, CornerRectRoundsOneCorner) {
  const int masks[] = {1, 2, 4, 8};  // corners 4 to 7
  for (const Size& size : kSizes) {
    // Limits the radius for the builder and the reference alike. None of the current sizes is
    // changed by it: for 17x17 half the side is 8, which leaves 7.
    const int radius = std::min({size.radius, size.width / 2, size.height / 2});
    for (int corner = 4; corner <= 7; ++corner) {
      CEdgeList spans;
      // Here corner numbers 4 to 7 pick the rounded corner of a whole rectangle, unlike in the
      // tile builder. Corner 6 pairs with mask 4, the top right, and the other three corners stay
      // square.
      spans.BuildCornerRect(corner, radius, size.width, size.height, 0);
      const PixelSet expected = Painted(size.width, size.height, [&](CKTDibDC& s) {
        s.FillRoundRectEx(kInk, 0, 0, size.width, size.height, radius, 0, masks[corner - 4]);
      });
      EXPECT_EQ(Covered(spans), expected) << "corner " << corner << " " << size.width << "x"
                                          << size.height << " r " << radius;
    }
  }
}

TEST(CEdgeListShapes, TabNarrowsAlongDiagonalsMirrorsAndSplitsAtTheNotch) {
  CEdgeList tab;
  tab.BuildTab(60, 21, 4, 0, 0, 0);
  // One span per row is needed for what follows, because FindRow answers 0 for a row it does not
  // find and the checks would then read the wrong span.
  ASSERT_EQ(tab.GetCount(), 21);
  for (int row = 0; row < 21; ++row) {
    const int i = tab.FindRow(row);
    EXPECT_EQ(tab.GetX(i), std::abs(row - 10)) << "45-degree edge at row " << row;
  }
  EXPECT_EQ(tab.GetX(tab.FindRow(10)), 0);  // the tip
  // The right end's corners are the round rectangle's.
  CEdgeList rect;
  // Mode 3 rounds the two right-hand corners, so the right edge of this rectangle can be compared
  // with the tab's for the same size and radius.
  rect.BuildRoundRect(60, 21, 0, 4, 3, false);
  for (const int row : {0, 1, 2, 18, 19, 20}) {
    const int a = tab.FindRow(row), b = rect.FindRow(row);
    EXPECT_EQ(tab.GetX(a) + tab.GetLength(a), rect.GetX(b) + rect.GetLength(b)) << row;
  }
  // A rounded tip starts later near the middle and meets the diagonal further out.
  CEdgeList round;
  round.BuildTab(60, 21, 4, 6, 0, 0);
  EXPECT_GT(round.GetX(round.FindRow(10)), 0);
  // The rounding does not reach the outermost rows. Row 0 starts at column 10, the same as with
  // the sharp tip.
  EXPECT_EQ(round.GetX(round.FindRow(0)), 10);
  for (int row = 0; row < 21; ++row) {
    EXPECT_GE(round.GetX(round.FindRow(row)), std::abs(row - 10));
    EXPECT_EQ(round.GetX(round.FindRow(row)), round.GetX(round.FindRow(20 - row)));
  }
  // Direction 3 is the mirror image.
  CEdgeList mirrored;
  mirrored.BuildTab(60, 21, 4, 6, 3, 0);
  // Flips the list in place, so the checks on the unmirrored tab have to come before this call.
  round.Flip(60, 21, true, false);
  EXPECT_EQ(Covered(mirrored), Covered(round));
  // A notch of 3 columns at column 10: rows reaching past it have two spans.
  CEdgeList notched;
  notched.BuildTab(60, 21, 4, 0, 0, 3);
  const PixelSet cut = Covered(notched);
  for (int row = 0; row < 21; ++row) {
    for (int x = 10; x < 13; ++x) EXPECT_FALSE(cut.count({x, row})) << x << "," << row;
  }
  // Rows 1 to 19 start left of the slot (two spans); rows 0 and 20 start at it (one).
  EXPECT_EQ(notched.GetCount(), 19 * 2 + 2);
}

TEST(CEdgeListShapes, ANonZeroTagIsReportedAndTheShapeStillBuilt) {
  // The lambdas capture nothing, which lets them convert to the plain function pointer held here.
  struct Case {
    const char* builder;
    void (*build)(CEdgeList&);
    const char* line;
  } cases[] = {
      {"round rect", [](CEdgeList& l) { l.BuildRoundRect(20, 20, 0, 4, -1, false); }, "line 424"},
      {"frame", [](CEdgeList& l) { l.BuildRoundRectFrame(20, 20, 1, 4, -1); }, "line 320"},
      {"filled tile", [](CEdgeList& l) { l.BuildCornerTile(0, 4, 8, 0, true); }, "line 208"},
      {"arc tile", [](CEdgeList& l) { l.BuildCornerTile(0, 4, 8, 0, false); }, "line 232"},
      {"tab", [](CEdgeList& l) { l.BuildTab(30, 11, 2, 0, 0, 0); }, "line 583"},
  };
  for (const Case& c : cases) {
    // The 7 is the non-zero tag. Each case gets its own list, so a report or span from one builder
    // cannot count for the next.
    CEdgeList list(7, 0);
    // The capture has to exist before the builder runs, or the report would not be caught.
    kttest::ReportCapture capture;
    c.build(list);
    const std::vector<std::string> reports = capture.AssertionTexts();
    ASSERT_EQ(reports.size(), 1u) << c.builder;
    EXPECT_NE(reports[0].find(std::string("shadepoly(") + c.line), std::string::npos)
        << reports[0];
    EXPECT_GT(list.GetCount(), 0) << c.builder;
  }
}

TEST(CEdgeListShapes, OversizedOrEmptyShapesBuildNothing) {
  CEdgeList list;
  list.BuildRoundRect(0, 10, 0, 2, -1, false);
  EXPECT_EQ(list.GetCount(), 0);
  list.BuildRoundRect(10, 10, 5, 2, -1, false);  // the border leaves no inside
  EXPECT_EQ(list.GetCount(), 0);
  list.BuildRoundRect(INT_MAX, 10, 0, 2, -1, false);
  EXPECT_EQ(list.GetCount(), 0);
  list.BuildTab(10, INT_MAX, 1, 1, 0, 0);
  EXPECT_EQ(list.GetCount(), 0);
  // Tile corners run from 0 to 7, so 9 names none of them.
  list.BuildCornerTile(9, 3, 8, 0, true);
  EXPECT_EQ(list.GetCount(), 0);
  // This builder takes corners 4 to 7. Corner 3 is valid for a tile but not here.
  list.BuildCornerRect(3, 3, 8, 8, 0);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(CSegmentTest, MirrorNormaliseAndReports) {
  // Normalising moves the start to the other end and negates the delta, keeping the same pixels: x
  // 3 with dx 5 covers 3 to 7 and becomes x 7 with dx -5. Mirroring in 10 maps x 3 to 7 and
  // negates dx. With both on y, 2 with dy 3 becomes 8 with -3, then 6 with 3.
  struct Case {
    const char* what;
    CSegment in;
    int op;  // 0 MirrorX(10, mirror, normalise), 1 MirrorY(10, ...), 2 Normalise
    bool mirror, normalise;
    CSegment out;
    int reports;
  } cases[] = {
      {"mirror x", {3, 4, 2, 5}, 0, true, false, {7, 4, -2, 5}, 0},
      {"normalise positive dx", {3, 4, 5, 1}, 0, false, true, {7, 4, -5, 1}, 0},
      {"normalise negative dx", {7, 4, -5, 1}, 0, false, true, {3, 4, 5, 1}, 0},
      {"zero delta stays", {3, 4, 0, 1}, 0, false, true, {3, 4, 0, 1}, 0},
      {"mirror and normalise y", {1, 2, 0, 3}, 1, true, true, {1, 6, 0, 3}, 0},
      {"normalise both", {2, 3, 4, -2}, 2, false, false, {5, 2, -4, 2}, 0},
      {"negative x reported", {2, 0, -5, 0}, 0, false, true, {-2, 0, 5, 0}, 1},
      {"negative x and y reported", {-1, -1, 0, 0}, 1, false, false, {-1, -1, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    CSegment segment = c.in;
    kttest::ReportCapture capture;
    if (c.op == 0) segment.MirrorX(10, c.mirror, c.normalise);
    if (c.op == 1) segment.MirrorY(10, c.mirror, c.normalise);
    if (c.op == 2) segment.Normalise();
    EXPECT_EQ(segment.x, c.out.x) << c.what;
    EXPECT_EQ(segment.y, c.out.y) << c.what;
    EXPECT_EQ(segment.dx, c.out.dx) << c.what;
    EXPECT_EQ(segment.dy, c.out.dy) << c.what;
    // Reports are counted per coordinate. The last case goes through MirrorY with both switches
    // off, yet its negative x is reported along with its negative y.
    EXPECT_EQ(int(capture.AssertionTexts().size()), c.reports) << c.what;
  }
  CSegment list[2] = {{2, 3, 4, -2}, {7, 4, -5, 0}};
  // Each segment is handled by itself: x 2 with dx 4 ends at 2 + 4 - 1 = 5, and x 7 with dx -5
  // ends at 7 - 5 + 1 = 3.
  NormaliseAll(list, 2);
  EXPECT_EQ(list[0].x, 5);
  EXPECT_EQ(list[1].x, 3);
  EXPECT_EQ(list[1].dx, 5);
}

}  // namespace

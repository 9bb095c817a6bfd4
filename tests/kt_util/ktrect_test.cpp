#include "ktrect.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace {

std::string Show(const CKTRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " +
         std::to_string(r.width) + ", " + std::to_string(r.height) + ")";
}

struct ResultCase {
  const char* what;
  std::function<CKTRect()> run;
  CKTRect expected;
};

TEST(KTRectTest, ResultOperations) {
  const CKTRect base(10, 20, 100, 50);
  const ResultCase cases[] = {
      {"intersect, other beyond the right edge", [] { return CKTRect(0, 0, 10, 10).Intersect(CKTRect(20, 0, 5, 5)); }, {9, 0, 0, 5}},
      {"intersect, overlap", [] { return CKTRect(0, 0, 10, 10).Intersect(CKTRect(5, -3, 10, 6)); }, {5, 0, 5, 3}},
      {"intersect, other inside", [] { return CKTRect(0, 0, 10, 10).Intersect(CKTRect(2, 3, 4, 5)); }, {2, 3, 4, 5}},
      {"intersect, other covers", [] { return CKTRect(0, 0, 10, 10).Intersect(CKTRect(-5, -5, 30, 30)); }, {0, 0, 10, 10}},
      {"interpolate t=0 is this", [&] { return base.Interpolate(CKTRect(0, 0, 10, 10), 0); }, base},
      {"interpolate t=1000 is other", [&] { return base.Interpolate(CKTRect(1, 2, 3, 4), 1000); }, {1, 2, 3, 4}},
      {"interpolate t=500 truncates", [] { return CKTRect(0, 0, 0, 0).Interpolate(CKTRect(3, -3, 5, 7), 500); }, {1, -1, 2, 3}},
      {"deflated", [&] { return base.Deflated(2, 3); }, {12, 23, 96, 44}},
      {"top part clamps", [&] { return base.TopPart(80); }, {10, 20, 100, 50}},
      {"bottom part", [&] { return base.BottomPart(5); }, {10, 65, 100, 5}},
      {"left part negative", [&] { return base.LeftPart(-4); }, {10, 20, 0, 50}},
      {"right part", [&] { return base.RightPart(30); }, {80, 20, 30, 50}},
      {"row cell", [&] { return base.RowCell(1, 3, 4); }, {10, 38, 100, 14}},
      {"column cell", [&] { return base.ColumnCell(2, 3, 5); }, {80, 20, 30, 50}},
      {"grid cell", [&] { return base.GridCell(1, 2, 3, 3, 4); }, {10 + 69, 20 + 18, 30, 14}},
      {"row cell of zero rows stays finite", [&] { return base.RowCell(1, 0, 4); }, {10, 20, 100, -4}},
      {"percent column", [&] { return base.PercentColumn(0, 50, 10, 7, 4); }, {17, 20, 48, 50}},
      {"percent column out of range copies", [&] { return base.PercentColumn(0, 90, 10, 7, 4); }, base},
      {"percent zero copies", [&] { return base.PercentColumn(0, 0, 0, 7, 4); }, base},
      {"scaled to wider width grows centred", [] { return CKTRect(0, 0, 100, 50).ScaledToWidth(200); }, {-50, -25, 200, 100}},
      {"scaled to narrower width shrinks centred", [] { return CKTRect(0, 0, 100, 50).ScaledToWidth(50); }, {25, 13, 50, 25}},
      {"scaled to width of 0 is empty", [] { return CKTRect(5, 5, 100, 50).ScaledToWidth(0); }, {0, 0, 0, 0}},
      {"scaled to height", [] { return CKTRect(0, 0, 100, 50).ScaledToHeight(100); }, {-50, -25, 200, 100}},
      {"fit 16:9 into a square", [] { return CKTRect(0, 0, 100, 100).FitAspect(16, 9); }, {0, 22, 100, 56}},
      {"fit 9:16 into a square", [] { return CKTRect(0, 0, 100, 100).FitAspect(9, 16); }, {22, 0, 56, 100}},
      {"fit with h 0 is empty", [] { return CKTRect(3, 3, 100, 100).FitAspect(9, 0); }, {0, 0, 0, 0}},
      {"fit with w 0 is empty, not a division by zero", [] { return CKTRect(3, 3, -5, 100).FitAspect(0, 9); }, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const CKTRect got = c.run();
    EXPECT_EQ(got, c.expected) << c.what << ": got " << Show(got);
  }
}

TEST(KTRectTest, InPlaceOperations) {
  struct Case {
    const char* what;
    CKTRect start;
    std::function<void(CKTRect&)> change;
    CKTRect expected;
  };
  const Case cases[] = {
      {"offset", {1, 2, 3, 4}, [](CKTRect& r) { r.Offset(-5, 6); }, {-4, 8, 3, 4}},
      {"deflate", {0, 0, 10, 10}, [](CKTRect& r) { r.Deflate(2, 1); }, {2, 1, 6, 8}},
      {"inflate", {0, 0, 10, 10}, [](CKTRect& r) { r.Inflate(2, 1); }, {-2, -1, 14, 12}},
      {"deflate margins", {0, 0, 10, 10}, [](CKTRect& r) { r.DeflateMargins(1, 2, 3, 4); }, {1, 3, 7, 3}},
      {"center at (odd size)", {0, 0, 5, 7}, [](CKTRect& r) { r.CenterAt(10, 10); }, {8, 7, 5, 7}},
      {"center on", {0, 0, 4, 4}, [](CKTRect& r) { r.CenterOn(CKTRect(10, 10, 10, 20)); }, {13, 18, 4, 4}},
      {"expand centred only grows", {0, 0, 10, 30}, [](CKTRect& r) { r.ExpandCentered(20, 20); }, {-5, 0, 20, 30}},
      {"limit size centred only shrinks", {0, 0, 10, 30}, [](CKTRect& r) { r.LimitSizeCentered(20, 20); }, {0, 5, 10, 20}},
      {"mirror x", {1, 2, 3, 4}, [](CKTRect& r) { r.Mirror(true, false, 100, 50); }, {96, 2, 3, 4}},
      {"mirror y", {1, 2, 3, 4}, [](CKTRect& r) { r.Mirror(false, true, 100, 50); }, {1, 44, 3, 4}},
      {"split top removes", {0, 0, 10, 100}, [](CKTRect& r) { EXPECT_EQ(r.SplitTop(30, 5, true), CKTRect(0, 0, 10, 25)); }, {0, 30, 10, 70}},
      {"split bottom removes", {0, 0, 10, 100}, [](CKTRect& r) { EXPECT_EQ(r.SplitBottom(30, 5, true), CKTRect(0, 75, 10, 25)); }, {0, 0, 10, 70}},
      {"split left removes", {0, 0, 100, 10}, [](CKTRect& r) { EXPECT_EQ(r.SplitLeft(30, 5, true), CKTRect(0, 0, 25, 10)); }, {30, 0, 70, 10}},
      {"split right keeps", {0, 0, 100, 10}, [](CKTRect& r) { EXPECT_EQ(r.SplitRight(30, 5, false), CKTRect(75, 0, 25, 10)); }, {0, 0, 100, 10}},
      {"split off of size 0 is null", {0, 0, 100, 10}, [](CKTRect& r) { EXPECT_EQ(r.SplitOffLeft(0, 5), nullptr); }, {0, 0, 100, 10}},
      {"split off right", {0, 0, 100, 10}, [](CKTRect& r) { EXPECT_EQ(*r.SplitOffRight(30, 0), CKTRect(70, 0, 30, 10)); }, {0, 0, 70, 10}},
      {"merge touching horizontally", {0, 0, 10, 10}, [](CKTRect& r) { EXPECT_TRUE(r.MergeWith(CKTRect(10, 0, 5, 10))); }, {0, 0, 15, 10}},
      {"merge overlapping vertically", {0, 0, 10, 10}, [](CKTRect& r) { EXPECT_TRUE(r.MergeWith(CKTRect(0, -4, 10, 6))); }, {0, -4, 10, 14}},
      {"no merge across a gap", {0, 0, 10, 10}, [](CKTRect& r) { EXPECT_FALSE(r.MergeWith(CKTRect(11, 0, 5, 10))); }, {0, 0, 10, 10}},
      {"no merge with another y span", {0, 0, 10, 10}, [](CKTRect& r) { EXPECT_FALSE(r.MergeWith(CKTRect(10, 0, 5, 9))); }, {0, 0, 10, 10}},
  };
  for (const auto& c : cases) {
    CKTRect r = c.start;
    c.change(r);
    EXPECT_EQ(r, c.expected) << c.what << ": got " << Show(r);
  }
}

TEST(KTRectTest, TestsUseInclusiveEdges) {
  const CKTRect r(0, 0, 10, 5);
  EXPECT_TRUE(r.Contains(9, 4));
  EXPECT_FALSE(r.Contains(10, 4));
  EXPECT_FALSE(r.Contains(9, 5));
  EXPECT_TRUE(r.ContainsX(0));
  EXPECT_FALSE(r.ContainsX(10));
  EXPECT_FALSE(r.ContainsY(-1));
  EXPECT_TRUE(r.Intersects(CKTRect(9, 4, 1, 1)));
  EXPECT_FALSE(r.Intersects(CKTRect(10, 0, 1, 1)));
  EXPECT_TRUE(CKTRect(1, 1, 9, 4).IsInside(r));
  EXPECT_FALSE(CKTRect(1, 1, 10, 4).IsInside(r));
  EXPECT_TRUE(CKTRect(0, 7, 10, 1).HasSameXSpan(r));
  EXPECT_FALSE(CKTRect(0, 7, 9, 1).HasSameXSpan(r));
  EXPECT_TRUE(CKTRect(3, 0, 1, 5).HasSameYSpan(r));
  EXPECT_TRUE(CKTRect(3, 50, 7, 1).IsXSpanInside(r));
  EXPECT_FALSE(CKTRect(3, 0, 1, 6).IsYSpanInside(r));
  const WinRect win = r.GetWinRect();
  EXPECT_EQ(win.right, 10);
  EXPECT_EQ(win.bottom, 5);
}

TEST(KTRectTest, PlanesPassThroughTheirEdge) {
  const KTPlane horizontal = CKTRect::HorizontalPlane(30, false);
  // The plane y = 30: a·x + b·y + c·z + d vanishes for any point on it.
  for (float px : {0.0f, 55.0f}) {
    for (float pz : {-10.0f, 20.0f}) {
      EXPECT_FLOAT_EQ(horizontal.a * px + horizontal.b * 30 + horizontal.c * pz + horizontal.d, 0);
    }
  }
  EXPECT_EQ(horizontal.a, 0);
  EXPECT_EQ(horizontal.c, 0);
  const KTPlane flipped = CKTRect::HorizontalPlane(30, true);
  EXPECT_FLOAT_EQ(flipped.b, -horizontal.b);
  const KTPlane vertical = CKTRect::VerticalPlane(-7, false);
  EXPECT_FLOAT_EQ(vertical.a * -7 + vertical.d, 0);
  EXPECT_EQ(vertical.b, 0);
}

// Extreme extents from outside must neither overflow (UBSan) nor wrap into nonsense.
TEST(KTRectTest, ExtremeValuesSaturate) {
  const CKTRect huge(INT_MAX, INT_MAX, INT_MAX, INT_MAX);
  const CKTRect low(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  EXPECT_EQ(huge.Right(), int64_t{INT_MAX} * 2 - 1);
  EXPECT_TRUE(huge.Contains(INT_MAX, INT_MAX));
  EXPECT_FALSE(huge.Intersects(low));
  EXPECT_TRUE(huge.Intersects(huge));
  const CKTRect cut = low.Intersect(huge);
  EXPECT_LE(cut.width, 0);
  CKTRect moved = huge;
  moved.Offset(INT_MAX, INT_MAX);
  EXPECT_EQ(moved.x, INT_MAX);
  moved.Inflate(INT_MAX, INT_MIN);
  EXPECT_EQ(moved.width, INT_MAX);
  EXPECT_EQ(moved.height, INT_MIN);
  EXPECT_EQ(huge.GetWinRect().right, INT_MAX);
  EXPECT_EQ(low.Interpolate(huge, 500).x, 0);
  EXPECT_EQ(huge.FitAspect(INT_MAX, 1).width, INT_MAX);
  EXPECT_EQ(huge.ScaledToWidth(INT_MAX).height, INT_MAX);
  EXPECT_EQ(huge.RowCell(INT_MAX, 1, INT_MAX).y, INT_MAX);
  EXPECT_EQ(huge.PercentColumn(0, 98, INT_MIN, INT_MAX, INT_MIN).x, INT_MAX);
  CKTRect merged = huge;
  EXPECT_TRUE(merged.MergeWith(CKTRect(0, INT_MAX, INT_MAX, INT_MAX)));
  EXPECT_EQ(merged.x, 0);
  EXPECT_EQ(merged.width, INT_MAX);
  CKTRect split = low;
  EXPECT_EQ(split.SplitBottom(INT_MIN, INT_MAX, true).height, INT_MIN);
  EXPECT_EQ(split.height, INT_MAX);
}

}  // namespace

#include "floatrect.h"

#include <gtest/gtest.h>

namespace {

void ExpectRect(const CFloatRect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.width, w);
  EXPECT_FLOAT_EQ(r.height, h);
}

TEST(CFloatRect, NormalizeMovesTheOriginOfNegativeExtents) {
  CFloatRect r(10, 20, -4, -6);
  r.Normalize();
  ExpectRect(r, 6, 14, 4, 6);
  EXPECT_FLOAT_EQ(r.Right(), 10);
  EXPECT_FLOAT_EQ(r.Bottom(), 20);
}

TEST(CFloatRect, InflateAndExtendCorner) {
  CFloatRect r(10, 10, 20, 4);
  r.Inflate(1.5f, 2.0f);
  ExpectRect(r, 8.5f, 8, 23, 8);
  struct Case {
    int corner;
    float x, y;
  } const cases[] = {{0, -1.5f, -1.5f}, {1, 0, -1.5f}, {2, 0, 0}, {3, -1.5f, 0}};
  for (const Case& c : cases) {
    CFloatRect box(0, 0, 10, 10);
    box.ExtendCorner(c.corner, 1.5f);
    ExpectRect(box, c.x, c.y, 11.5f, 11.5f);
  }
  CFloatRect unknown(0, 0, 10, 10);
  unknown.ExtendCorner(7, 3);
  ExpectRect(unknown, 0, 0, 10, 10);
}

TEST(CFloatRect, SplitsTakeTheStripOff) {
  CFloatRect r(0, 0, 100, 40);
  ExpectRect(r.SplitTop(10), 0, 0, 100, 10);
  ExpectRect(r.SplitBottom(10), 0, 30, 100, 10);
  ExpectRect(r.SplitLeft(5), 0, 10, 5, 20);
  ExpectRect(r.SplitRight(5), 95, 10, 5, 20);
  ExpectRect(r, 5, 10, 90, 20);
  EXPECT_TRUE(r.ContainsPoint(5, 10));
  EXPECT_FALSE(r.ContainsPoint(95, 10));  // right edge excluded
  EXPECT_FALSE(r.ContainsPoint(5, 30));
}

}  // namespace

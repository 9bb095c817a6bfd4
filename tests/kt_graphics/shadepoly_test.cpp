// Span and point lists: growth, ordering, bounds, flips and the cursor walk.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "shadepoly.h"

namespace {

// Keeps the list's own order, so comparing the result checks the ordering as well as the contents.
std::vector<std::pair<int, int>> Points(const CPointList& list) {
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < list.GetCount(); ++i) points.emplace_back(list.GetX(i), list.GetY(i));
  return points;
}

TEST(CEdgeListTest, PushIgnoresEmptySpansAndGrowsBy128) {
  CEdgeList spans(0, 0);
  spans.Push(1, 1, 0);
  spans.Push(1, 1, -5);
  spans.Push(1, 1, INT_MIN);
  EXPECT_EQ(spans.GetCount(), 0);
  // The 129th span is the first that does not fit in 128, which forces the second growth step and
  // shows that earlier spans survive it.
  for (int i = 0; i < 129; ++i) spans.Push(i, -i, i + 1);
  EXPECT_EQ(spans.GetCount(), 129);
  EXPECT_EQ(spans.GetCapacity(), 256);
  for (int i = 0; i < 129; ++i) {
    EXPECT_EQ(spans.GetX(i), i);
    EXPECT_EQ(spans.GetY(i), -i);
    EXPECT_EQ(spans.GetLength(i), i + 1);
  }
  const CEdgeList copy(spans);
  EXPECT_EQ(copy.GetCount(), 129);
  // A copy gets room for exactly the spans it holds, not the spare capacity of its source.
  EXPECT_EQ(copy.GetCapacity(), 129);
  EXPECT_EQ(copy.GetLength(128), 129);
}

TEST(CEdgeListTest, BoundsFlipContainsAndFindRow) {
  CEdgeList spans;
  EXPECT_EQ(spans.GetBounds(), CKTRect(0, 0, 0, 0));
  spans.Push(5, 7, 3);
  EXPECT_EQ(spans.GetBounds(), CKTRect(5, 7, 3, 1));
  spans.Push(-2, 9, 4);
  // The columns run from -2 up to 5 + 3 = 8, a width of 10, and rows 7 to 9 give a height of 3.
  EXPECT_EQ(spans.GetBounds(), CKTRect(-2, 7, 10, 3));
  EXPECT_TRUE(spans.Contains(8, 7));   // the pixel just after the span counts
  EXPECT_FALSE(spans.Contains(9, 7));
  EXPECT_FALSE(spans.Contains(4, 7));
  EXPECT_EQ(spans.FindRow(9), 1);
  // A missing row gives the same answer as a hit at index 0, so callers must know that the row
  // exists.
  EXPECT_EQ(spans.FindRow(100), 0);

  CEdgeList one;
  one.Push(1, 0, 3);
  one.Push(0, 1, 1);
  // A span lands at width - x - length: 10 - 1 - 3 = 6 and 10 - 0 - 1 = 9. Rows become 4 - 1 - y,
  // and the order of the list is reversed so that rows still ascend.
  one.Flip(10, 4, true, true);
  ASSERT_EQ(one.GetCount(), 2);
  EXPECT_EQ(one.GetX(0), 9);  // (0, 1, 1) comes first after the y mirror
  EXPECT_EQ(one.GetY(0), 2);
  EXPECT_EQ(one.GetX(1), 6);
  EXPECT_EQ(one.GetY(1), 3);
  EXPECT_EQ(one.GetLength(1), 3);

  CEdgeList extreme;
  extreme.Push(INT_MAX - 1, INT_MIN, INT_MAX);
  extreme.Offset(INT_MAX, INT_MIN);  // saturates instead of overflowing
  EXPECT_EQ(extreme.GetX(0), INT_MAX);
  EXPECT_EQ(extreme.GetY(0), INT_MIN);
  // The results of this call and the next are not compared. They just have to cope with
  // coordinates at the limits of int.
  extreme.GetBounds();
  extreme.Flip(INT_MIN, INT_MAX, true, true);
}

TEST(CPointListTest, SortedInsertDuplicatesAndRemoval) {
  CPointList list;
  // The last digit of x records how many points were there at insertion. The result shows
  // descending y, with equal rows kept in order of arrival: 51 before 52.
  for (int y : {3, 5, 5, 1}) list.InsertSortedByY(y * 10 + list.GetCount(), y);
  EXPECT_EQ(Points(list), (std::vector<std::pair<int, int>>{{51, 5}, {52, 5}, {30, 3}, {13, 1}}));

  CPointList dups;
  for (auto p : {std::pair{1, 1}, {1, 1}, {1, 1}, {2, 1}}) dups.Push(p.first, p.second);
  // The point (2, 1) stays although it shares its y, since both coordinates must match to count as
  // a duplicate.
  dups.RemoveDuplicates();
  EXPECT_EQ(Points(dups), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
  dups.RemoveAt(5);  // reported, nothing removed
  dups.RemoveAt(-1);
  EXPECT_EQ(dups.GetCount(), 2);
  dups.RemoveAt(0);
  EXPECT_EQ(Points(dups), (std::vector<std::pair<int, int>>{{2, 1}}));
  dups.Pop();
  dups.Pop();
  EXPECT_EQ(dups.GetCount(), 0);
  EXPECT_EQ(dups.GetX(0), 0);  // out of range: reported, 0

  CPointList many;
  for (int i = 0; i < 300; ++i) many.Push(i, i);
  EXPECT_EQ(many.GetCapacity(), 384);
  EXPECT_EQ(many.GetY(299), 299);
}

TEST(CPointListTest, LookupWalksFromTheCursor) {
  CPointList profile;
  for (int y = 10; y <= 14; ++y) profile.Push(100 + y, y);
  // Whether this first lookup used the cursor is not checked, as the cursor may still hold what
  // another list left behind.
  EXPECT_EQ(profile.LookupX(10), 110);
  EXPECT_EQ(profile.LookupX(11), 111);
  // The flag is static and describes the latest lookup, so each check must directly follow the
  // lookup it is about.
  EXPECT_TRUE(CPointList::LastLookupUsedCursor());
  EXPECT_EQ(profile.LookupX(12), 112);
  EXPECT_TRUE(CPointList::LastLookupUsedCursor());
  EXPECT_EQ(profile.LookupX(11), 111);  // one step back
  EXPECT_TRUE(CPointList::LastLookupUsedCursor());
  EXPECT_EQ(profile.LookupX(14), 114);
  // Going from 11 to 14 skips rows, unlike the single steps before, so the point is found without
  // the cursor.
  EXPECT_FALSE(CPointList::LastLookupUsedCursor());
  EXPECT_EQ(profile.LookupX(99), 0);
  EXPECT_EQ(profile.LookupX(100), 0);  // key moved on, index kept, no point at 100
  CPointList empty;
  EXPECT_EQ(empty.LookupX(15), 0);  // cursor index from another list is not trusted
}

}  // namespace

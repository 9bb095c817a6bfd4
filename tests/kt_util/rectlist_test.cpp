/*
 * Tests CRectList, a list of up to 256 rectangles that together cover an area. The randomised
 * tests apply the same operations to the list and to a painted Grid, then Compare checks the
 * covered cells of one against the other. Other tests pin the exact entries and their order for
 * hand-made layouts, for moves, for invalid indexes and for extreme coordinates. Two situations
 * loosen the checks: a full list may drop pieces, and Add may leave overlapping entries, which
 * AddLeavesOverlap predicts from the state before the call.
 */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "ktrect.h"
#include "report_capture.h"

namespace {

std::string Show(const CRectList& list) {
  std::string text;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const CKTRect r = list.GetAt(i);
    text += "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
            std::to_string(r.width) + "," + std::to_string(r.height) + ") ";
  }
  return text;
}

std::vector<CKTRect> Entries(const CRectList& list) {
  std::vector<CKTRect> entries;
  for (int32_t i = 0; i < list.GetCount(); ++i) entries.push_back(list.GetAt(i));
  return entries;
}

// Counts assertion reports while alive.
class ReportCounter : public kttest::ReportCapture {
 public:
  int Count() const { return AssertionCount(); }
};

// Painted boolean grid: the independent picture of what the list should cover.
class Grid {
 public:
  static constexpr int kSize = 80;
  // Fills columns x to x + width - 1 and rows likewise without clipping, so the rectangle must lie
  // inside the grid.
  void Paint(const CKTRect& r, bool value) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) cells_[y][x] = value;
    }
  }
  bool At(int x, int y) const { return cells_[y][x]; }
  void Clear() { *this = Grid(); }

 private:
  bool cells_[kSize][kSize] = {};
};

struct Coverage {
  bool insideGrid = true;
  bool disjoint = true;
  bool nonEmpty = true;
  int missing = 0;  // cells the grid has and the list lacks
  int extra = 0;    // cells the list has and the grid lacks
};

Coverage Compare(const CRectList& list, const Grid& grid) {
  Coverage result;
  // Static, so it keeps its contents between calls and has to be zeroed each time.
  static int counts[Grid::kSize][Grid::kSize];
  for (auto& row : counts) for (int& c : row) c = 0;
  for (const CKTRect& r : Entries(list)) {
    if (r.width <= 0 || r.height <= 0) result.nonEmpty = false;
    // An entry outside the grid is flagged and skipped, since counting it would write past the
    // array. Right() and Bottom() are the last covered column and row: x 70 with width 10 ends at
    // 79 and is accepted.
    if (r.x < 0 || r.y < 0 || r.Right() >= Grid::kSize || r.Bottom() >= Grid::kSize) {
      result.insideGrid = false;
      continue;
    }
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) ++counts[y][x];
    }
  }
  for (int y = 0; y < Grid::kSize; ++y) {
    for (int x = 0; x < Grid::kSize; ++x) {
      if (counts[y][x] > 1) result.disjoint = false;
      if (grid.At(x, y) && counts[y][x] == 0) ++result.missing;
      if (!grid.At(x, y) && counts[y][x] > 0) ++result.extra;
    }
  }
  return result;
}

// Add's first step replaces entry 0 by a rectangle covering it and leaves later entries
// that only partly overlap the rectangle: the one stated case of overlapping entries.
bool AddLeavesOverlap(const CRectList& list, const CKTRect& r) {
  if (list.GetCount() == 0) return false;
  const CKTRect first = list.GetAt(0);
  // Only a rectangle that covers entry 0 without lying inside it takes the replacing path; equal
  // rectangles count as inside and change nothing. Call this before Add, because Add alters the
  // entries it looks at.
  if (r.IsInside(first) || !first.IsInside(r)) return false;
  for (int32_t j = 1; j < list.GetCount(); ++j) {
    const CKTRect later = list.GetAt(j);
    if (later.Intersects(r) && !later.IsInside(r)) return true;
  }
  return false;
}

TEST(RectListTest, RandomAddSubtractMatchesPaintedGrid) {
  int checkedWithRoom = 0, overlapCases = 0;
  for (unsigned seed : {1u, 2u, 3u, 42u, 1234u, 99991u}) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    CRectList list;
    Grid grid;
    for (int step = 0; step < 1500; ++step) {
      const int x = pick(0, 70), y = pick(0, 70);
      CKTRect r(x, y, pick(1, Grid::kSize - x), pick(1, Grid::kSize - y));
      if (pick(0, 3) == 0) r = CKTRect(x, y, pick(1, 6), pick(1, 6));  // small ones fragment
      const int operation = pick(0, 9);
      // With at most three pieces per entry the list cannot fill up while under 80.
      const bool roomForPieces = list.GetCount() < 80;
      bool overlapAllowed = false;
      // Of ten draws, six add, three subtract and one merges; a merge must leave the covered cells
      // as they are, so the grid is not touched.
      if (operation < 6) {
        overlapAllowed = AddLeavesOverlap(list, r);
        const CKTRect added = r;
        list.Add(r);
        grid.Paint(added, true);
      } else if (operation < 9) {
        list.Subtract(r);
        grid.Paint(r, false);
      } else {
        list.MergeAdjacent();
      }
      const Coverage coverage = Compare(list, grid);
      ASSERT_TRUE(coverage.insideGrid) << "seed " << seed << " step " << step;
      ASSERT_TRUE(coverage.nonEmpty) << "seed " << seed << " step " << step << ": " << Show(list);
      ASSERT_EQ(coverage.extra, 0) << "seed " << seed << " step " << step;
      // Cells may be missing only when the list could have run full; extra cells are refused in
      // either case.
      if (roomForPieces) {
        ++checkedWithRoom;
        ASSERT_EQ(coverage.missing, 0) << "seed " << seed << " step " << step;
      }
      if (overlapAllowed) {
        ++overlapCases;
        // A later subtraction stops at the first entry containing its rectangle, so an
        // overlapping list no longer tracks the grid: start again.
        list.Clear();
        grid.Clear();
        continue;
      }
      ASSERT_TRUE(coverage.disjoint) << "seed " << seed << " step " << step << ": " << Show(list);
      // Starting again above 150 entries keeps the list small enough for the strict check to run
      // often. List and grid are cleared together, or they would no longer describe the same area.
      if (list.GetCount() > 150) {
        list.Clear();
        grid.Clear();
      }
    }
  }
  // Guards against a run that skips its own checks: more than 5000 of the 9000 steps must have had
  // room.
  EXPECT_GT(checkedWithRoom, 5000);
  EXPECT_GT(overlapCases, 0);
}

// A full list drops pieces but never covers more than it was given and stays disjoint.
TEST(RectListTest, FullListDropsPiecesOnly) {
  for (unsigned seed : {7u, 8u}) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    CRectList list;
    Grid grid;
    for (int cell = 0; cell < 256; ++cell) {  // a checkerboard of 1x1 entries
      // The even coordinates leave a gap round each entry, for example cell 17 at (2, 2), so
      // nothing touches and all 256 places are taken by AddRaw.
      const CKTRect r((cell % 16) * 2, (cell / 16) * 2, 1, 1);
      list.AddRaw(&r);
      grid.Paint(r, true);
    }
    ASSERT_EQ(list.GetCount(), 256);
    for (int step = 0; step < 300; ++step) {
      const int x = pick(0, 40), y = pick(0, 40);
      CKTRect r(x, y, pick(1, 30), pick(1, 30));
      const CKTRect given = r;
      bool overlapAllowed = false;
      if (pick(0, 1) == 0) {
        overlapAllowed = AddLeavesOverlap(list, r);
        list.Add(r);
        grid.Paint(given, true);
      } else {
        list.Subtract(r);
        grid.Paint(given, false);
      }
      const Coverage coverage = Compare(list, grid);
      ASSERT_LE(list.GetCount(), 256);
      ASSERT_TRUE(coverage.nonEmpty) << "step " << step;
      ASSERT_EQ(coverage.extra, 0) << "step " << step;
      // Once entries overlap, the grid no longer predicts later subtractions, so this seed ends
      // here.
      if (overlapAllowed) break;
      ASSERT_TRUE(coverage.disjoint) << "step " << step << ": " << Show(list);
    }
  }
}

TEST(RectListTest, KnownAdds) {
  CRectList list;
  CKTRect a(0, 0, 10, 10), b(10, 0, 5, 10);
  list.Add(a);
  list.Add(b);
  EXPECT_EQ(Entries(list), std::vector<CKTRect>({{0, 0, 15, 10}}));

  CRectList overlapping;
  CKTRect first(0, 0, 10, 10), second(5, 5, 10, 10);
  overlapping.Add(first);
  overlapping.Add(second);
  // 100 + 100 less the shared 5 by 5 corner is 175: the overlap is counted once.
  EXPECT_EQ(overlapping.GetArea(), 175);
  EXPECT_EQ(overlapping.GetBounds(), CKTRect(0, 0, 15, 15));

  CRectList inside;  // entry 0 already covers it: nothing added
  CKTRect big(0, 0, 10, 10), small(2, 2, 3, 3), empty(1, 1, 0, 5);
  inside.Add(big);
  inside.Add(small);
  inside.Add(empty);
  EXPECT_EQ(Entries(inside), std::vector<CKTRect>({{0, 0, 10, 10}}));
}

TEST(RectListTest, AddOverEntryZeroKeepsPartlyOverlappingEntries) {
  CRectList list;
  const CKTRect seedEntries[] = {{2, 2, 2, 2}, {20, 20, 2, 2}, {8, 8, 10, 10}, {5, 5, 1, 1}};
  for (const CKTRect& r : seedEntries) list.AddRaw(&r);
  CKTRect cover(0, 0, 10, 10);
  list.Add(cover);
  // The cover swallows entry 0 and takes its place, (5,5,1,1) lies inside it and goes, and
  // (8,8,10,10) sticks out and stays whole.
  EXPECT_EQ(Entries(list), std::vector<CKTRect>({{0, 0, 10, 10}, {20, 20, 2, 2}, {8, 8, 10, 10}}));
}

TEST(RectListTest, SubtractCutsAroundAContainedRectangle) {
  CRectList list;
  list.AppendValues(0, 0, 10, 10);
  list.Subtract(CKTRect(3, 3, 2, 2));
  // Four pieces surround the hole: left and right of it in rows 3 to 4, full-width strips above
  // and below. Their areas 6 + 30 + 50 + 10 make 96, the 100 cells less the 4 removed.
  EXPECT_EQ(Entries(list), std::vector<CKTRect>({{0, 3, 3, 2}, {0, 0, 10, 3}, {0, 5, 10, 5},
                                                  {5, 3, 5, 2}}));
  CRectList edge;
  edge.AppendValues(0, 0, 10, 10);
  edge.Subtract(CKTRect(0, 0, 10, 4));
  EXPECT_EQ(Entries(edge), std::vector<CKTRect>({{0, 4, 10, 6}}));
  edge.Subtract(CKTRect(-5, -5, 50, 50));
  EXPECT_EQ(edge.GetCount(), 0);
}

// An empty or negative rectangle covers nothing; cutting around it would create
// overlapping pieces.
TEST(RectListTest, SubtractOfEmptyRectangleChangesNothing) {
  for (const CKTRect& r : {CKTRect(3, 3, 0, 2), CKTRect(3, 3, -5, 2), CKTRect(3, 3, 2, -1)}) {
    CRectList list;
    list.AppendValues(0, 0, 10, 10);
    list.Subtract(r);
    EXPECT_EQ(Entries(list), std::vector<CKTRect>({{0, 0, 10, 10}}));
  }
}

// Entries still overlapping the added rectangle (raw-appended lists, where the
// subtraction stopped at an entry containing it) are trimmed so that nothing overlaps.
TEST(RectListTest, AddTrimsEntriesTheSubtractionLeftOverlapping) {
  struct Case {
    const char* what;
    std::vector<CKTRect> raw;
    CKTRect added;
    std::vector<CKTRect> expected;
  };
  // The entry at (100,100) keeps index 0 away from the added rectangle, so the replacing path of
  // Add is not taken. In the first row columns 15 to 19 of the last entry are already covered, so
  // it shrinks to start at 20. In the second the added rectangle gives way instead and is stored
  // 15 wide.
  const Case cases[] = {
      {"entry start moved past the rectangle",
       {{100, 100, 1, 1}, {0, 0, 20, 20}, {15, 5, 10, 4}},
       {0, 0, 20, 20},
       {{100, 100, 1, 1}, {20, 5, 5, 4}, {0, 0, 20, 20}}},
      {"rectangle ends where the entry begins",
       {{100, 100, 1, 1}, {0, 10, 20, 5}, {15, 0, 10, 30}},
       {0, 10, 20, 5},
       {{100, 100, 1, 1}, {15, 0, 10, 30}, {0, 10, 15, 5}}},
      {"entry inside the rectangle is dropped, not left empty",
       {{100, 100, 1, 1}, {0, 0, 20, 20}, {5, 5, 3, 3}},
       {0, 0, 20, 20},
       {{100, 100, 1, 1}, {0, 0, 20, 20}}},
  };
  for (const auto& c : cases) {
    CRectList list;
    for (const CKTRect& r : c.raw) list.AddRaw(&r);
    CKTRect added = c.added;
    list.Add(added);
    EXPECT_EQ(Entries(list), c.expected) << c.what << ": " << Show(list);
  }
}

TEST(RectListTest, MergeAdjacent) {
  CRectList touching;
  touching.AppendValues(0, 0, 10, 10);
  touching.AppendValues(10, 0, 5, 10);
  touching.MergeAdjacent();
  EXPECT_EQ(Entries(touching), std::vector<CKTRect>({{0, 0, 15, 10}}));

  CRectList gap;
  gap.AppendValues(0, 0, 10, 10);
  // Column 10 stays free between the two, so they must not be joined.
  gap.AppendValues(11, 0, 5, 10);
  gap.MergeAdjacent();
  EXPECT_EQ(gap.GetCount(), 2);

  CRectList column;  // joins chain through re-examination of entry 0
  // Entry 0 (rows 20 to 29) first joins rows 10 to 19 and only then touches rows 0 to 9, which an
  // earlier look had passed over.
  column.AppendValues(0, 20, 4, 10);
  column.AppendValues(0, 0, 4, 10);
  column.AppendValues(0, 10, 4, 10);
  column.MergeAdjacent();
  EXPECT_EQ(Entries(column), std::vector<CKTRect>({{0, 0, 4, 30}}));

  // After a vertical join the next horizontal neighbour no longer shares the entry's
  // rows; joining it anyway would cover (10..14, 10..14), which no entry held.
  CRectList corner;
  corner.AppendValues(0, 0, 10, 10);
  corner.AppendValues(0, 10, 10, 5);
  corner.AppendValues(10, 0, 5, 10);
  corner.MergeAdjacent();
  // 100 + 50 + 50 cells; a single 15 by 15 entry would cover 225.
  EXPECT_EQ(corner.GetArea(), 200);
  EXPECT_EQ(Entries(corner), std::vector<CKTRect>({{0, 0, 10, 15}, {10, 0, 5, 10}}));
}

TEST(RectListTest, RawAppendsAndIndexes) {
  ReportCounter reports;
  CRectList list;
  // The 257th append is dropped without a report, and so are the null pointer and the zero-width
  // rectangle below.
  for (int i = 0; i < 257; ++i) list.AppendValues(i, 0, 1, 1);
  EXPECT_EQ(list.GetCount(), 256);
  EXPECT_EQ(list.GetAt(255), CKTRect(255, 0, 1, 1));
  list.AddRaw(nullptr);
  list.AppendValues(0, 0, 0, 5);
  EXPECT_EQ(list.GetCount(), 256);

  EXPECT_EQ(reports.Count(), 0);
  EXPECT_EQ(list.GetAt(256), CKTRect());
  EXPECT_EQ(list.GetAt(-1), CKTRect());
  list.RemoveAt(256);
  EXPECT_EQ(list.GetCount(), 256);
  // One report for each bad index: two from GetAt, which returns a default rectangle, and one from
  // RemoveAt, which removes nothing.
  EXPECT_EQ(reports.Count(), 3);

  list.RemoveAt(0);
  EXPECT_EQ(list.GetAt(0), CKTRect(1, 0, 1, 1));
  EXPECT_EQ(list.GetCount(), 255);

  CRectList empty;
  EXPECT_EQ(empty.GetBounds(), CKTRect());
  EXPECT_EQ(empty.GetArea(), 0);

  auto copy = list.Clone();
  EXPECT_EQ(Entries(*copy), Entries(list));
  copy->Offset(1, 0);
  EXPECT_EQ(copy->GetAt(0), CKTRect(2, 0, 1, 1));
  list.SubtractFrom(*copy);
  // SubtractFrom cuts the list's entries out of its argument: the list covers x 1 to 255, the
  // shifted copy 2 to 256, so only 256 remains.
  EXPECT_EQ(Entries(*copy), std::vector<CKTRect>({{256, 0, 1, 1}}));
}

TEST(RectListTest, SortForMoveOrdersSourcesBeforeTargets) {
  CRectList list;
  list.AppendValues(5, 0, 1, 1);
  list.AppendValues(0, 5, 1, 1);
  list.AppendValues(5, 5, 1, 1);
  list.AppendValues(0, 0, 1, 1);
  // When pixels are moved in place, a rectangle must be handled before another one is written over
  // it, so the entries furthest along the direction come first. The order within a column is not
  // checked here.
  list.SortForMove(1, 0);  // moving right: rightmost first
  EXPECT_EQ(list.GetAt(0).x, 5);
  EXPECT_EQ(list.GetAt(1).x, 5);
  list.SortForMove(-1, -1);  // moving up-left: top first, then left first
  EXPECT_EQ(Entries(list), std::vector<CKTRect>({{0, 0, 1, 1}, {5, 0, 1, 1}, {0, 5, 1, 1},
                                                  {5, 5, 1, 1}}));
  list.SortForMove(0, 1);  // moving down: bottom rows first, x order kept
  EXPECT_EQ(Entries(list), std::vector<CKTRect>({{0, 5, 1, 1}, {5, 5, 1, 1}, {0, 0, 1, 1},
                                                  {5, 0, 1, 1}}));
}

// Bad extents from outside: the list must stay UBSan clean and keep its entries valid.
TEST(RectListTest, ExtremeRectanglesDoNotOverflow) {
  // Sums such as x + width can exceed int for these values. Each of the six is paired with each,
  // itself included.
  const CKTRect extremes[] = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                              {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                              {0, 0, INT_MAX, INT_MAX},
                              {INT_MIN, 0, INT_MAX, 1},
                              {-1, -1, INT_MAX, INT_MAX},
                              {INT_MAX - 5, INT_MIN, 10, INT_MAX}};
  CRectList list;
  for (const CKTRect& a : extremes) {
    for (const CKTRect& b : extremes) {
      list.Clear();
      CKTRect first = a, second = b;
      list.Add(first);
      list.Add(second);
      list.Subtract(CKTRect(5, 5, 10, 10));
      list.Subtract(b);
      list.MergeAdjacent();
      list.Offset(INT_MAX, INT_MIN);
      list.SortForMove(1, -1);
      EXPECT_GE(list.GetArea(), 0);
      // The result is not compared; the call only has to run without overflowing.
      list.GetBounds();
      for (const CKTRect& r : Entries(list)) {
        EXPECT_GT(r.width, 0);
        EXPECT_GT(r.height, 0);
      }
    }
  }
}

}  // namespace

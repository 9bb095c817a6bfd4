// Quarter-circle corner profiles of the rounded-rectangle operations.
#include <utility>
#include <vector>

#include "dibdc.h"
#include "dibdc_roundrect.h"
#include "ktreport.h"
#include "shadepoly.h"

namespace {

using Point = std::pair<int32_t, int32_t>;

void ReplaceList(CPointList* list, const std::vector<Point>& points) {
  list->Clear();
  for (const Point& p : points) {
    list->Push(p.first, p.second);
  }
}

// Moves the profile of radius - 1 (or radius) one pixel outward: points on or above the
// diagonal go up, the rest go out sideways, and the pixel where the two halves meet is
// added so the outline stays closed.
std::vector<Point> MoveOutward(const CPointList& source, int32_t radius, bool onePerRow) {
  std::vector<Point> moved;
  bool pastDiagonal = false;
  bool haveCorner = false;
  Point corner;
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const int32_t px = source.GetX(i);
    const int32_t py = source.GetY(i);
    // Source points run from (0, r) down to the side, so the first one with y < x begins the lower
    // half and the flag then stays set.
    if (!pastDiagonal && py < px) {
      pastDiagonal = true;
      haveCorner = true;
      // If the walk came straight down into this point, as from (3, 3) to (3, 2), the moved points
      // are (3, 4) and (4, 2) and the gap is at (4, 3). Otherwise the gap is right above the
      // point.
      const bool previousReaches = i > 0 && source.GetX(i - 1) >= px;
      corner = Point(previousReaches ? px + 1 : px, py + 1);
    }
    const Point next = pastDiagonal ? Point(px + 1, py) : Point(px, py + 1);
    if (next.first <= radius && next.second <= radius) {
      moved.push_back(next);
    }
  }
  // The corner is appended after the walk, so the result is not in row order.
  if (haveCorner && corner.first <= radius && corner.second <= radius) {
    moved.push_back(corner);
  }
  if (!onePerRow) {
    return moved;
  }
  std::vector<Point> reduced;
  for (size_t i = 0; i < moved.size(); ++i) {
    if (i + 1 == moved.size() || moved[i + 1].second != moved[i].second) {
      reduced.push_back(moved[i]);
    }
  }
  return reduced;
}

}  // namespace

// A radius that is too large leaves the list empty. Radius 2 gives (0, 2), (1, 2), (2, 1), (2, 0);
// with onePerRow, (0, 2) is dropped.
void CKTDibDC::QuarterCirclePoints(CPointList* list, int32_t radius, bool onePerRow) {
  list->Clear();
  if (radius > kMaxCornerRadius) {
    LogError("ERROR: corner radius %d is too large", radius);
    return;
  }
  list->Push(0, radius);
  // Error-term walk of the 8-connected quarter circle from the top (0, r) to the side.
  int64_t x = 0;
  int64_t y = radius;
  // The error is the squared distance of the diagonal neighbour (x + 1, y - 1) minus r squared;
  // the updates below keep that true after a sideways, downward or diagonal step.
  int64_t error = 2 * (1 - int64_t{radius});
  int64_t lastRow = radius;
  while (y >= 0) {
    const bool a = 2 * error - 2 * x - 1 < 0;
    const bool b = 2 * y + 2 * error - 1 < 0;
    int64_t nextError = error + 2 * x - 2 * y + 6;
    if (error < 0 && b) {
      nextError = error + 2 * x + 3;
    }
    if (error > 0 && !a) {
      nextError = error - 2 * y + 3;
    }
    if (error <= 0 || a) {
      ++x;
    }
    const int64_t nextY = (error < 0 && b) ? y : y - 1;
    if (nextY >= 0) {
      // Replacing the previous point of the same row keeps the outermost x of that row.
      if (onePerRow && nextY == lastRow) {
        list->Pop();
      }
      list->Push(static_cast<int32_t>(x), static_cast<int32_t>(nextY));
      lastRow = nextY;
    }
    error = nextError;
    y = nextY;
  }
}

// Radius 3 gives (0, 3), (1, 3), (2, 2), (3, 1), (3, 0); moved inward this is (0, 2), (1, 2), (2,
// 1), (2, 0), because (2, 2) lands on (1, 2) again and is dropped.
void CKTDibDC::InsetCornerPoints(CPointList* list) {
  std::vector<Point> inset;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const int32_t px = list->GetX(i);
    const int32_t py = list->GetY(i);
    const Point p = px < py ? Point(px, py - 1) : Point(px - 1, py);
    if (inset.empty() || inset.back() != p) {
      inset.push_back(p);
    }
  }
  ReplaceList(list, inset);
}

void CKTDibDC::BuildCornerPoints(CPointList* list, int32_t radius, bool onePerRow,
                                 int32_t mode) {
  // Combinations of these bits without a case leave the list as it was.
  switch (mode & 0x23) {
    case 0:
      QuarterCirclePoints(list, radius, onePerRow);
      break;
    case 1:
      QuarterCirclePoints(list, radius == INT32_MAX ? radius : radius + 1, onePerRow);
      InsetCornerPoints(list);
      break;
    case 2:
    case 0x20: {
      CPointList source;
      const bool smaller = (mode & 0x23) == 2;
      // MoveOutward compares neighbouring points, so it needs the full walk and does the reduction
      // to one point per row itself.
      QuarterCirclePoints(&source, smaller && radius != INT32_MIN ? radius - 1 : radius,
                          false);
      ReplaceList(list, MoveOutward(source, radius, onePerRow));
      break;
    }
    default:
      break;
  }
}

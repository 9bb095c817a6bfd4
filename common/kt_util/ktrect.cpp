/*
 * Integer rectangle arithmetic for layout: moving and resizing, merging, cutting strips, dividing
 * into cells and fitting proportions, plus plane equations for axis-aligned edges. Sums are
 * widened to 64 bits and narrowed through ClampToInt32, often by way of MakeRect, so that
 * intermediate results do not wrap. Sizes may become negative in the deflating and splitting
 * methods; the Part methods limit their strip instead. Halves truncate, and the centring methods
 * share that rounding so they agree with each other.
 */
#include "ktrect.h"

#include <cmath>
#include <limits>

namespace {

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Layout steps are doubles; a zero row count gives inf or NaN, which must not reach an
// int conversion (undefined) but simply saturate.
int32_t TruncToInt32(double value) {
  if (std::isnan(value)) return 0;
  // Both limits are exact as doubles, so whatever passes the two tests fits after truncation.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A zero count of rows or columns has no cells; keep the step finite.
double CellStep(int32_t extent, int32_t gap, int32_t parts) {
  // The extra gap stands for the one the last cell does not have. An extent of 100 with gap 10 in
  // 3 parts gives a step of 110 / 3 = 36.67, of which 26.67 is cell.
  return parts == 0 ? 0.0 : (double(extent) + gap) / parts;
}

CKTRect MakeRect(int64_t x, int64_t y, int64_t w, int64_t h) {
  return CKTRect(ClampToInt32(x), ClampToInt32(y), ClampToInt32(w), ClampToInt32(h));
}

int64_t Clamp64(int64_t v, int64_t low, int64_t high) { return v < low ? low : (v > high ? high : v); }

}  // namespace

bool CKTRect::HasSameXSpan(const CKTRect& other) const {
  // With x equal, comparing the ends amounts to comparing the widths.
  return x == other.x && int64_t{x} + width == int64_t{other.x} + other.width;
}

bool CKTRect::HasSameYSpan(const CKTRect& other) const {
  return y == other.y && int64_t{y} + height == int64_t{other.y} + other.height;
}

bool CKTRect::IsXSpanInside(const CKTRect& other) const {
  return x >= other.x && Right() <= other.Right();
}

bool CKTRect::IsYSpanInside(const CKTRect& other) const {
  return y >= other.y && Bottom() <= other.Bottom();
}

void CKTRect::Deflate(int32_t dx, int32_t dy) { *this = Deflated(dx, dy); }

// The size changes by twice the margin: dx = 3 turns x 10, width 10 into x 7, width 16. Negative
// margins shrink, with no stop at zero.
void CKTRect::Inflate(int32_t dx, int32_t dy) {
  *this = MakeRect(int64_t{x} - dx, int64_t{y} - dy, int64_t{width} + 2 * int64_t{dx},
                   int64_t{height} + 2 * int64_t{dy});
}

// The order is left, right, top, bottom. Left 5 and right 10 turn x 0, width 100 into x 5, width
// 85.
void CKTRect::DeflateMargins(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  *this = MakeRect(int64_t{x} + left, int64_t{y} + top, int64_t{width} - left - right,
                   int64_t{height} - top - bottom);
}

// An even size puts the extra cell before the centre: width 4 at cx 10 starts at 8 and covers 8 to
// 11, while width 5 covers 8 to 12.
void CKTRect::CenterAt(int32_t cx, int32_t cy) {
  x = ClampToInt32(int64_t{cx} - width / 2);
  y = ClampToInt32(int64_t{cy} - height / 2);
}

void CKTRect::CenterOn(const CKTRect& other) {
  CenterAt(ClampToInt32(int64_t{other.x} + other.width / 2),
           ClampToInt32(int64_t{other.y} + other.height / 2));
}

// Grows each axis on its own and never shrinks one. The origin is worked out first because it
// needs the old size: x 10, width 4 expanded to 9 gives x = 10 + 2 - 4 = 8, and the centre stays
// at 12.
void CKTRect::ExpandCentered(int32_t w, int32_t h) {
  if (width < w) {
    x = ClampToInt32(int64_t{x} + width / 2 - w / 2);
    width = w;
  }
  if (height < h) {
    y = ClampToInt32(int64_t{y} + height / 2 - h / 2);
    height = h;
  }
}

// The shrinking counterpart of ExpandCentered; a width already within the limit is left alone.
void CKTRect::LimitWidthCentered(int32_t w) {
  if (w < width) {
    x = ClampToInt32(int64_t{x} + width / 2 - w / 2);
    width = w;
  }
}

void CKTRect::LimitHeightCentered(int32_t h) {
  if (h < height) {
    y = ClampToInt32(int64_t{y} + height / 2 - h / 2);
    height = h;
  }
}

void CKTRect::LimitSizeCentered(int32_t w, int32_t h) {
  LimitWidthCentered(w);
  LimitHeightCentered(h);
}

// Measures the same distance from the opposite edge: x 10, width 20 in a total of 100 moves to 70,
// and a second flip brings it back to 10.
void CKTRect::Mirror(bool flipX, bool flipY, int32_t totalWidth, int32_t totalHeight) {
  if (flipX) x = ClampToInt32(int64_t{totalWidth} - x - width);
  if (flipY) y = ClampToInt32(int64_t{totalHeight} - y - height);
}

// Joins two rectangles only when the union is itself a rectangle: equal spans on one axis,
// touching or overlapping on the other. Right() and Bottom() are taken as the last column and row
// inside, hence the + 1 in both the tests and the new size. A refusal changes nothing.
bool CKTRect::MergeWith(const CKTRect& other) {
  const bool joinsHorizontally =
      HasSameYSpan(other) && other.x <= Right() + 1 && x <= other.Right() + 1;
  const bool joinsVertically =
      HasSameXSpan(other) && other.y <= Bottom() + 1 && y <= other.Bottom() + 1;
  if (!joinsHorizontally && !joinsVertically) return false;
  const int64_t left = Min64(x, other.x);
  const int64_t top = Min64(y, other.y);
  *this = MakeRect(left, top, Max64(Right(), other.Right()) - left + 1,
                   Max64(Bottom(), other.Bottom()) - top + 1);
  return true;
}

// 0 gives this rectangle and 1000 the other; values outside that range extrapolate. Division
// truncates towards zero: from 10 to 20 at 250 gives 12500 / 1000 = 12.
CKTRect CKTRect::Interpolate(const CKTRect& other, int32_t perMille) const {
  const int64_t keep = 1000 - int64_t{perMille};
  auto mix = [&](int32_t mine, int32_t theirs) {
    return (int64_t{mine} * keep + int64_t{theirs} * perMille) / 1000;
  };
  return MakeRect(mix(x, other.x), mix(y, other.y), mix(width, other.width),
                  mix(height, other.height));
}

CKTRect CKTRect::Deflated(int32_t dx, int32_t dy) const {
  return MakeRect(int64_t{x} + dx, int64_t{y} + dy, int64_t{width} - 2 * int64_t{dx},
                  int64_t{height} - 2 * int64_t{dy});
}

CKTRect CKTRect::TopPart(int32_t n) const {
  // Asking for more than the height gives the whole rectangle, and a negative n or height gives an
  // empty strip.
  return CKTRect(x, y, width, ClampToInt32(Clamp64(n, 0, Max64(height, 0))));
}

CKTRect CKTRect::BottomPart(int32_t n) const {
  const int64_t part = Clamp64(n, 0, Max64(height, 0));
  // Placed with the limited part, not n, so an oversized request cannot start above the rectangle.
  return MakeRect(x, int64_t{y} + height - part, width, part);
}

CKTRect CKTRect::LeftPart(int32_t n) const {
  return CKTRect(x, y, ClampToInt32(Clamp64(n, 0, Max64(width, 0))), height);
}

CKTRect CKTRect::RightPart(int32_t n) const {
  const int64_t part = Clamp64(n, 0, Max64(width, 0));
  return MakeRect(int64_t{x} + width - part, y, part, height);
}

// The size includes the gap: size 30 with gap 5 returns a strip 25 high and moves the rest down by
// 30. Nothing is limited to the height here, and without remove this rectangle is left as it was.
CKTRect CKTRect::SplitTop(int32_t size, int32_t gap, bool remove) {
  const CKTRect strip = MakeRect(x, y, width, int64_t{size} - gap);
  if (remove) {
    y = ClampToInt32(int64_t{y} + size);
    height = ClampToInt32(int64_t{height} - size);
  }
  return strip;
}

// The gap lies between the rest and the strip. For y 0, height 100, size 30 and gap 5 the strip
// covers 75 to 100 and the remaining height is 70.
CKTRect CKTRect::SplitBottom(int32_t size, int32_t gap, bool remove) {
  const CKTRect strip =
      MakeRect(x, int64_t{y} + height + gap - size, width, int64_t{size} - gap);
  if (remove) height = ClampToInt32(int64_t{height} - size);
  return strip;
}

CKTRect CKTRect::SplitLeft(int32_t size, int32_t gap, bool remove) {
  const CKTRect strip = MakeRect(x, y, int64_t{size} - gap, height);
  if (remove) {
    width = ClampToInt32(int64_t{width} - size);
    x = ClampToInt32(int64_t{x} + size);
  }
  return strip;
}

// Works from the old width, so the strip has to be computed before the width is reduced.
CKTRect CKTRect::SplitRight(int32_t size, int32_t gap, bool remove) {
  const CKTRect strip =
      MakeRect(int64_t{x} + width + gap - size, y, int64_t{size} - gap, height);
  if (remove) width = ClampToInt32(int64_t{width} - size);
  return strip;
}

// A null result means no strip was asked for and this rectangle is unchanged; otherwise the
// strip's space is always removed.
std::unique_ptr<CKTRect> CKTRect::SplitOffTop(int32_t size, int32_t gap) {
  if (size <= 0) return nullptr;
  return std::make_unique<CKTRect>(SplitTop(size, gap, true));
}

std::unique_ptr<CKTRect> CKTRect::SplitOffBottom(int32_t size, int32_t gap) {
  if (size <= 0) return nullptr;
  return std::make_unique<CKTRect>(SplitBottom(size, gap, true));
}

std::unique_ptr<CKTRect> CKTRect::SplitOffLeft(int32_t size, int32_t gap) {
  if (size <= 0) return nullptr;
  return std::make_unique<CKTRect>(SplitLeft(size, gap, true));
}

std::unique_ptr<CKTRect> CKTRect::SplitOffRight(int32_t size, int32_t gap) {
  if (size <= 0) return nullptr;
  return std::make_unique<CKTRect>(SplitRight(size, gap, true));
}

CKTRect CKTRect::RowCell(int32_t row, int32_t rows, int32_t gap) const {
  const double step = CellStep(height, gap, rows);
  // Each start is rounded from the exact step, so errors do not add up. Height 100, gap 10 and 3
  // rows start at 0, 37 and 73, each 26 high; the rounding shows up as gaps of 11 and 10.
  return MakeRect(x, int64_t{y} + TruncToInt32(row * step + 0.5), width,
                  TruncToInt32(step - gap));
}

CKTRect CKTRect::ColumnCell(int32_t column, int32_t columns, int32_t gap) const {
  const double step = CellStep(width, gap, columns);
  return MakeRect(int64_t{x} + TruncToInt32(column * step + 0.5), y,
                  TruncToInt32(step - gap), height);
}

// Uses the formulas of RowCell and ColumnCell for each axis, so grid cells line up with plain rows
// and columns.
CKTRect CKTRect::GridCell(int32_t row, int32_t column, int32_t rows, int32_t columns,
                          int32_t gap) const {
  const double stepX = CellStep(width, gap, columns);
  const double stepY = CellStep(height, gap, rows);
  return MakeRect(int64_t{x} + TruncToInt32(column * stepX + 0.5),
                  int64_t{y} + TruncToInt32(row * stepY + 0.5), TruncToInt32(stepX - gap),
                  TruncToInt32(stepY - gap));
}

CKTRect CKTRect::PercentColumn(int32_t /*ignored*/, int32_t percent, int32_t reserve,
                               int32_t offset, int32_t gap) const {
  // Outside this range the whole rectangle is returned and the offset is ignored. With a reserve
  // of 0, percentages 1 to 98 are accepted.
  if (!(percent > 0 && int64_t{percent} < 99 - int64_t{reserve})) return *this;
  // Adding the gap here and taking it off below lets columns add up: width 210, gap 10 at 50
  // percent gives 110 - 10 = 100, and two of those plus the gap fill 210.
  const float columnWidth = float(int64_t{width} + gap) * float(percent) / 100.0f;
  return MakeRect(int64_t{x} + offset, y, int64_t{TruncToInt32(columnWidth)} - gap, height);
}

// Keeps the proportions and the centre: 100 x 50 scaled to width 200 becomes 200 x 100, with x
// moved back by 50 and y by 25. The height follows the width's direction, so one test picks
// growing or shrinking for both axes.
CKTRect CKTRect::ScaledToWidth(int32_t w) const {
  if (w <= 0 || width <= 0) return CKTRect();
  const int32_t h = ClampToInt32(int64_t{w} * height / width);
  CKTRect scaled = *this;
  if (width < w) {
    scaled.ExpandCentered(w, h);
  } else {
    scaled.LimitSizeCentered(w, h);
  }
  return scaled;
}

// The same with the axes swapped: 200 x 100 scaled to height 50 becomes 100 x 50.
CKTRect CKTRect::ScaledToHeight(int32_t h) const {
  if (h <= 0 || height <= 0) return CKTRect();
  const int32_t w = ClampToInt32(int64_t{h} * width / height);
  CKTRect scaled = *this;
  if (height < h) {
    scaled.ExpandCentered(w, h);
  } else {
    scaled.LimitSizeCentered(w, h);
  }
  return scaled;
}

// Finds the largest centred area of proportion w:h by trimming one axis. In 400 x 200, 1:1 gives
// 200 x 200 and 4:1 gives 400 x 100.
CKTRect CKTRect::FitAspect(int32_t w, int32_t h) const {
  // A non-positive w would divide by zero below; it has no aspect to fit either.
  if (h <= 0 || height <= 0 || w <= 0) return CKTRect();
  // Proportions are compared in whole percent, so 301 x 200 and 3:2 both count as 150 and take the
  // second branch.
  const int64_t current = int64_t{width} * 100 / height;
  const int64_t wanted = int64_t{w} * 100 / h;
  CKTRect fitted = *this;
  if (wanted < current) {
    fitted.LimitSizeCentered(ClampToInt32(int64_t{w} * height / h), height);
  } else {
    fitted.LimitSizeCentered(width, ClampToInt32(int64_t{h} * width / w));
  }
  return fitted;
}

// The right and bottom edges lie one past the last cell: x 10, width 20 gives right 30.
WinRect CKTRect::GetWinRect() const {
  WinRect win;
  win.left = x;
  win.top = y;
  win.right = ClampToInt32(int64_t{x} + width);
  win.bottom = ClampToInt32(int64_t{y} + height);
  return win;
}

// Solves a*x + b*y + c*z + d = 0 through the three points. (a, b, c) is the cross product of p1 -
// p0 and p2 - p0, not scaled to unit length; swapping two points reverses all signs, and points on
// one line give a zero normal.
KTPlane CKTRect::PlaneFromPoints(const float p0[3], const float p1[3], const float p2[3]) {
  const float x0 = p0[0], y0 = p0[1], z0 = p0[2];
  const float x1 = p1[0], y1 = p1[1], z1 = p1[2];
  const float x2 = p2[0], y2 = p2[1], z2 = p2[2];
  KTPlane plane;
  plane.a = y0 * (z1 - z2) + y1 * (z2 - z0) + y2 * (z0 - z1);
  plane.b = z0 * (x1 - x2) + z1 * (x2 - x0) + z2 * (x0 - x1);
  plane.c = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
  plane.d = -(x0 * (y1 * z2 - y2 * z1) + x1 * (y2 * z0 - y0 * z2) + x2 * (y0 * z1 - y1 * z0));
  return plane;
}

// Unflipped, the points give b = 10000 and d = -10000 * v, positive where y > v; flip reverses the
// signs, so the positive side is y < v.
KTPlane CKTRect::HorizontalPlane(float v, bool flip) {
  const float s = flip ? -100.0f : 100.0f;
  const float p0[3] = {0, v, 0}, p1[3] = {0, v, s}, p2[3] = {100, v, s};
  return PlaneFromPoints(p0, p1, p2);
}

// The same for x: a = 10000 and d = -10000 * v make x > v the positive side, and flip makes it x <
// v.
KTPlane CKTRect::VerticalPlane(float v, bool flip) {
  const float s = flip ? -100.0f : 100.0f;
  const float p0[3] = {v, 0, 0}, p1[3] = {v, 100, 0}, p2[3] = {v, 100, s};
  return PlaneFromPoints(p0, p1, p2);
}

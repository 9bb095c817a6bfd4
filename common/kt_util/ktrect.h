#pragma once
// Integer rectangles of every interface (CKTRect, CDXYRect) and the bounded list of
// disjoint rectangles used as the dirty region of the raster surfaces (CRectList).
//
// Fields are 32-bit as the wire and the callers expect, but edges and sums are worked
// out in 64 bits and stored back saturated, so extreme values from outside (x or width
// near INT_MAX) give clamped results instead of signed overflow.
#include <cstdint>
#include <limits>
#include <memory>

// Exclusive-edge rectangle as Win32 stores it (right = x + width, bottom = y + height).
struct WinRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Plane a*x + b*y + c*z + d = 0 used for clipping in 3-D.
struct KTPlane {
  float a = 0;
  float b = 0;
  float c = 0;
  float d = 0;
};

class CKTRect {
 public:
  CKTRect() = default;
  CKTRect(int32_t x, int32_t y, int32_t width, int32_t height)
      : x(x), y(y), width(width), height(height) {}
  CKTRect(const CKTRect&) = default;
  CKTRect& operator=(const CKTRect&) = default;
  // No virtual destructor: the rectangles derived from this one add no fields, and without a
  // table pointer a rectangle is four plain ints, copied and returned in registers.
  ~CKTRect() = default;

  // Inclusive right and bottom edges; 64-bit so that they never overflow.
  int64_t Right() const { return int64_t{x} + width - 1; }
  int64_t Bottom() const { return int64_t{y} + height - 1; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }

  // Tests (inclusive edges). The small ones are inline: a touch or a frame walks every
  // surface through them, and a call each cost more than the test.
  bool Contains(int32_t px, int32_t py) const {
    return x <= px && px <= Right() && y <= py && py <= Bottom();
  }
  bool ContainsX(int32_t v) const { return x <= v && v < int64_t{x} + width; }
  bool ContainsY(int32_t v) const { return y <= v && v < int64_t{y} + height; }
  bool Intersects(const CKTRect& other) const {
    return Bottom() >= other.y && other.Bottom() >= y && Right() >= other.x && other.Right() >= x;
  }
  bool IsInside(const CKTRect& other) const {
    return x >= other.x && Right() <= other.Right() && y >= other.y && Bottom() <= other.Bottom();
  }
  bool operator==(const CKTRect& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
  bool operator!=(const CKTRect& other) const { return !(*this == other); }
  bool HasSameXSpan(const CKTRect& other) const;
  bool HasSameYSpan(const CKTRect& other) const;
  bool IsXSpanInside(const CKTRect& other) const;
  bool IsYSpanInside(const CKTRect& other) const;

  // Changes in place.
  inline void Offset(int32_t dx, int32_t dy);
  void Deflate(int32_t dx, int32_t dy);
  void Inflate(int32_t dx, int32_t dy);
  void DeflateMargins(int32_t left, int32_t right, int32_t top, int32_t bottom);
  void CenterAt(int32_t cx, int32_t cy);
  void CenterOn(const CKTRect& other);
  void ExpandCentered(int32_t w, int32_t h);
  void LimitWidthCentered(int32_t w);
  void LimitHeightCentered(int32_t h);
  void LimitSizeCentered(int32_t w, int32_t h);
  void Mirror(bool flipX, bool flipY, int32_t totalWidth, int32_t totalHeight);
  bool MergeWith(const CKTRect& other);

  // New rectangles; this one is unchanged unless `remove` is set.
  inline CKTRect Intersect(const CKTRect& other) const;
  CKTRect Interpolate(const CKTRect& other, int32_t perMille) const;
  CKTRect Deflated(int32_t dx, int32_t dy) const;
  CKTRect TopPart(int32_t n) const;
  CKTRect BottomPart(int32_t n) const;
  CKTRect LeftPart(int32_t n) const;
  CKTRect RightPart(int32_t n) const;
  CKTRect SplitTop(int32_t size, int32_t gap, bool remove);
  CKTRect SplitBottom(int32_t size, int32_t gap, bool remove);
  CKTRect SplitLeft(int32_t size, int32_t gap, bool remove);
  CKTRect SplitRight(int32_t size, int32_t gap, bool remove);
  // The strip is always taken off this rectangle; null (and no change) for size <= 0.
  std::unique_ptr<CKTRect> SplitOffTop(int32_t size, int32_t gap);
  std::unique_ptr<CKTRect> SplitOffBottom(int32_t size, int32_t gap);
  std::unique_ptr<CKTRect> SplitOffLeft(int32_t size, int32_t gap);
  std::unique_ptr<CKTRect> SplitOffRight(int32_t size, int32_t gap);
  CKTRect RowCell(int32_t row, int32_t rows, int32_t gap) const;
  CKTRect ColumnCell(int32_t column, int32_t columns, int32_t gap) const;
  CKTRect GridCell(int32_t row, int32_t column, int32_t rows, int32_t columns,
                   int32_t gap) const;
  CKTRect PercentColumn(int32_t ignored, int32_t percent, int32_t reserve, int32_t offset,
                        int32_t gap) const;
  CKTRect ScaledToWidth(int32_t w) const;
  CKTRect ScaledToHeight(int32_t h) const;
  CKTRect FitAspect(int32_t w, int32_t h) const;
  WinRect GetWinRect() const;

  // Edge planes for 3-D clipping; the rectangle itself is not read.
  static KTPlane PlaneFromPoints(const float p0[3], const float p1[3], const float p2[3]);
  static KTPlane HorizontalPlane(float v, bool flip);
  static KTPlane VerticalPlane(float v, bool flip);

  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The same rectangle built from a corner and extents.
class CDXYRect : public CKTRect {
 public:
  CDXYRect(int32_t x, int32_t y, int32_t dx, int32_t dy) : CKTRect(x, y, dx, dy) {}
  CDXYRect(const CKTRect& other) : CKTRect(other) {}  // NOLINT: same fields, same meaning
};

// Saturates a 64-bit intermediate into a 32-bit field.
inline int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

inline void CKTRect::Offset(int32_t dx, int32_t dy) {
  x = ClampToInt32(int64_t{x} + dx);
  y = ClampToInt32(int64_t{y} + dy);
}

inline CKTRect CKTRect::Intersect(const CKTRect& other) const {
  int64_t rx = other.x, ry = other.y, rw = other.width, rh = other.height;
  if (rx > Right()) {
    rx = Right();
    rw = 0;
  }
  if (ry > Bottom()) {
    ry = Bottom();
    rh = 0;
  }
  if (rx < x) {
    rw -= x - rx;
    rx = x;
  }
  if (ry < y) {
    rh -= y - ry;
    ry = y;
  }
  const int64_t rightLimit = int64_t{x} + width - rx;
  const int64_t bottomLimit = int64_t{y} + height - ry;
  if (rw > rightLimit) rw = rightLimit;
  if (rh > bottomLimit) rh = bottomLimit;
  return CKTRect(ClampToInt32(rx), ClampToInt32(ry), ClampToInt32(rw), ClampToInt32(rh));
}

class CRectList {
 public:
  static constexpr int kMaxEntries = 256;

  CRectList() = default;
  virtual ~CRectList() = default;

  void Clear() { count_ = 0; }
  int32_t GetCount() const { return count_; }

  // Raw appends: no union, no disjointness; full lists and empty rectangles are ignored.
  void AppendValues(int32_t x, int32_t y, int32_t w, int32_t h);
  void AddRaw(const CKTRect* rect);

  // Union and difference; `rect` may come back shortened.
  void Add(CKTRect& rect);
  void Subtract(const CKTRect& rect);
  void SubtractFrom(CRectList& other) const;
  void MergeAdjacent();

  CKTRect GetAt(int32_t index) const;
  void RemoveAt(int32_t index);
  CKTRect GetBounds() const;
  // Saturates at INT32_MAX for areas that do not fit.
  int32_t GetArea() const;
  void Offset(int32_t dx, int32_t dy);
  void AddAllTo(CRectList& other) const;
  void CopyFrom(const CRectList& other);
  std::unique_ptr<CRectList> Clone() const;
  void SortForMove(int32_t dx, int32_t dy);

  // Entry operations (index must be within the list).
  void Swap(int32_t i, int32_t j);
  void MoveEntryLeft(int32_t i, int64_t v);
  void MoveEntryTop(int32_t i, int64_t v);
  void SetEntryRight(int32_t i, int64_t right);
  void SetEntryBottom(int32_t i, int64_t bottom);
  void SetEntryWidth(int32_t i, int64_t w);
  void SetEntryHeight(int32_t i, int64_t h);
  int64_t GetEntryRight(int32_t i) const;
  int64_t GetEntryBottom(int32_t i) const;
  void TrimTop(int32_t i, int64_t n);
  void TrimBottom(int32_t i, int64_t n);
  void TrimLeft(int32_t i, int64_t n);
  void TrimRight(int32_t i, int64_t n);
  void JoinHorizontal(int32_t i, int32_t j);
  void JoinVertical(int32_t i, int32_t j);
  bool MergeInto(int32_t i, const CKTRect& rect);

  bool EntryHasSameXSpan(int32_t i, const CKTRect& rect) const;
  bool EntryHasSameYSpan(int32_t i, const CKTRect& rect) const;
  bool EntryIsXSpanInside(int32_t i, const CKTRect& rect) const;
  bool EntryIsYSpanInside(int32_t i, const CKTRect& rect) const;
  bool EntryIntersects(int32_t i, const CKTRect& rect) const;
  bool EntryIsInside(int32_t i, const CKTRect& rect) const;
  bool EntryContains(int32_t i, const CKTRect& rect) const;
  bool EntryContainsX(int32_t i, int64_t v) const;
  bool EntryContainsY(int32_t i, int64_t v) const;

 private:
  CKTRect Entry(int32_t i) const { return CKTRect(x_[i], y_[i], width_[i], height_[i]); }
  void SetEntry(int32_t i, const CKTRect& rect);
  bool ValidIndex(int32_t i) const { return i >= 0 && i < count_; }
  void RemoveEntriesInside(int32_t from, const CKTRect& rect);
  void TrimOverlap(int32_t i, CKTRect& rect);
  void CutAroundContained(int32_t i, const CKTRect& rect);
  bool CutOverlapping(int32_t i, const CKTRect& rect);

  int32_t x_[kMaxEntries] = {};
  int32_t y_[kMaxEntries] = {};
  int32_t width_[kMaxEntries] = {};
  int32_t height_[kMaxEntries] = {};
  int32_t count_ = 0;
};

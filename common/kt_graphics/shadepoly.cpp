/*
 * Keeps growable lists of points and of horizontal spans, builds rounded shapes as spans and
 * mirrors line segments. The lists hold parallel int arrays that grow together, and a failed
 * growth is logged and leaves the old contents usable. A shape builder clears its list, gets a
 * corner profile from CKTDibDC as a point list and turns it into spans relative to the shape's own
 * origin. Single corners are built at the bottom right and then flipped into place. Point lookup
 * by row shares one process-wide cursor between all lists.
 */
#include "shadepoly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "dibdc.h"
#include "isqrt.h"
#include "ktreport.h"

namespace {

constexpr int32_t kGrowStep = 128;
constexpr char kSourceName[] = "shadepoly";

// The walk cursor of LookupX: one per process, used from the drawing thread only.
int32_t gLookupLastKey = std::numeric_limits<int32_t>::min();
int32_t gLookupLastIndex = 0;
bool gLookupUsedCursor = false;

// New array of `capacity` ints holding the first `count` of `old` (which is freed).
int32_t* Regrow(int32_t* old, int32_t count, int32_t capacity) {
  // The old array is only read here. The Grow methods delete it themselves once every new array
  // exists, so a failure can still fall back on it.
  auto* grown = new (std::nothrow) int32_t[size_t(capacity)];
  if (grown != nullptr && old != nullptr && count > 0) {
    std::memcpy(grown, old, size_t(count) * sizeof(int32_t));
  }
  return grown;
}

bool CanGrow(int32_t capacity) {
  // The subtraction comes first because capacity + kGrowStep could overflow; the second test runs
  // only when the sum fits.
  return capacity <= std::numeric_limits<int32_t>::max() - kGrowStep &&
         capacity + kGrowStep < 0x40000000;
}

}  // namespace

// ---- CPointList ----

CPointList::~CPointList() {
  delete[] xs_;
  delete[] ys_;
}

bool CPointList::Grow() {
  if (!CanGrow(capacity_)) {
    LogError("ERROR: point list cannot grow past %d entries", capacity_);
    return false;
  }
  const int32_t capacity = capacity_ + kGrowStep;
  int32_t* xs = Regrow(xs_, count_, capacity);
  int32_t* ys = Regrow(ys_, count_, capacity);
  // Both new arrays must exist before either old one is released, or xs_ and ys_ could end up with
  // different sizes. delete[] accepts the null one.
  if (xs == nullptr || ys == nullptr) {
    delete[] xs;
    delete[] ys;
    LogError("ERROR: out of memory for a point list of %d entries", capacity);
    return false;
  }
  delete[] xs_;
  delete[] ys_;
  xs_ = xs;
  ys_ = ys;
  capacity_ = capacity;
  return true;
}

void CPointList::Push(int32_t x, int32_t y) {
  if (count_ >= capacity_ && !Grow()) return;
  xs_[count_] = x;
  ys_[count_] = y;
  ++count_;
}

// Walks past entries with an equal or larger y, so a list filled only through this method runs
// from high to low. Adding y 5 to rows 9, 5, 2 puts it at index 2, after the existing 5.
void CPointList::InsertSortedByY(int32_t x, int32_t y) {
  if (count_ >= capacity_ && !Grow()) return;
  int32_t at = 0;
  while (at < count_ && ys_[at] >= y) ++at;
  for (int32_t i = count_; i > at; --i) {
    xs_[i] = xs_[i - 1];
    ys_[i] = ys_[i - 1];
  }
  xs_[at] = x;
  ys_[at] = y;
  ++count_;
}

void CPointList::Pop() {
  if (count_ > 0) --count_;
}

bool CPointList::ValidIndex(int32_t index, int line) const {
  if (index >= 0 && index < count_) return true;
  ReportAssertion(kSourceName, line, 1);
  return false;
}

void CPointList::RemoveAt(int32_t index) {
  if (!ValidIndex(index, 912)) return;
  for (int32_t i = index; i + 1 < count_; ++i) {
    xs_[i] = xs_[i + 1];
    ys_[i] = ys_[i + 1];
  }
  --count_;
}

int32_t CPointList::GetX(int32_t index) const { return ValidIndex(index, 708) ? xs_[index] : 0; }
int32_t CPointList::GetY(int32_t index) const { return ValidIndex(index, 729) ? ys_[index] : 0; }

void CPointList::SetX(int32_t index, int32_t x) {
  if (ValidIndex(index, 719)) xs_[index] = x;
}

void CPointList::SetY(int32_t index, int32_t y) {
  if (ValidIndex(index, 740)) ys_[index] = y;
}

void CPointList::RemoveDuplicates() {
  if (count_ < 2) return;
  int32_t i = 1;
  while (i < count_) {
    if (xs_[i] == xs_[i - 1] && ys_[i] == ys_[i - 1]) {
      // i stays put after a removal because the next entry has moved into its place, so three
      // equal points in a row shrink to one. Equal points that are not neighbours remain.
      RemoveAt(i);
    } else {
      ++i;
    }
  }
}

// Tries the entry next to the last hit when y is one more or one less than the last key, and
// otherwise scans from the start. The cursor may come from another list, so the index is checked
// against count_ and the row against ys_ before use. A row with no entry gives 0, which can also
// be a real x.
int32_t CPointList::LookupX(int32_t y) const {
  const int64_t lastKey = gLookupLastKey;
  const int32_t last = gLookupLastIndex;
  gLookupLastKey = y;
  gLookupUsedCursor = false;
  if (int64_t{y} == lastKey + 1 && last + 1 >= 0 && last + 1 < count_ && ys_[last + 1] == y) {
    gLookupLastIndex = last + 1;
    gLookupUsedCursor = true;
    return xs_[last + 1];
  }
  if (int64_t{y} == lastKey - 1 && last - 1 >= 0 && last - 1 < count_ && ys_[last - 1] == y) {
    gLookupLastIndex = last - 1;
    gLookupUsedCursor = true;
    return xs_[last - 1];
  }
  for (int32_t i = 0; i < count_; ++i) {
    if (ys_[i] == y) {
      gLookupLastIndex = i;
      return xs_[i];
    }
  }
  return 0;
}

bool CPointList::LastLookupUsedCursor() { return gLookupUsedCursor; }

// ---- CEdgeList ----

CEdgeList::CEdgeList(int32_t tag, int32_t capacity) : tag_(tag) {
  if (capacity <= 0) return;
  if (capacity >= 0x40000000) {
    LogError("ERROR: span list capacity %d refused", capacity);
    return;
  }
  xs_ = new (std::nothrow) int32_t[size_t(capacity)];
  ys_ = new (std::nothrow) int32_t[size_t(capacity)];
  lengths_ = new (std::nothrow) int32_t[size_t(capacity)];
  if (xs_ == nullptr || ys_ == nullptr || lengths_ == nullptr) {
    LogError("ERROR: out of memory for a span list of %d entries", capacity);
    delete[] xs_;
    delete[] ys_;
    delete[] lengths_;
    xs_ = ys_ = lengths_ = nullptr;
    return;
  }
  capacity_ = capacity;
}

CEdgeList::CEdgeList(const CEdgeList& other) : tag_(other.tag_) {
  if (other.count_ <= 0) return;
  xs_ = Regrow(nullptr, 0, other.count_);
  ys_ = Regrow(nullptr, 0, other.count_);
  lengths_ = Regrow(nullptr, 0, other.count_);
  if (xs_ == nullptr || ys_ == nullptr || lengths_ == nullptr) {
    LogError("ERROR: out of memory copying a span list of %d entries", other.count_);
    delete[] xs_;
    delete[] ys_;
    delete[] lengths_;
    xs_ = ys_ = lengths_ = nullptr;
    return;
  }
  const size_t bytes = size_t(other.count_) * sizeof(int32_t);
  std::memcpy(xs_, other.xs_, bytes);
  std::memcpy(ys_, other.ys_, bytes);
  std::memcpy(lengths_, other.lengths_, bytes);
  count_ = capacity_ = other.count_;
}

CEdgeList::~CEdgeList() {
  delete[] xs_;
  delete[] ys_;
  delete[] lengths_;
}

bool CEdgeList::Grow() {
  if (!CanGrow(capacity_)) {
    LogError("ERROR: span list cannot grow past %d entries", capacity_);
    return false;
  }
  const int32_t capacity = capacity_ + kGrowStep;
  int32_t* xs = Regrow(xs_, count_, capacity);
  int32_t* ys = Regrow(ys_, count_, capacity);
  int32_t* lengths = Regrow(lengths_, count_, capacity);
  if (xs == nullptr || ys == nullptr || lengths == nullptr) {
    delete[] xs;
    delete[] ys;
    delete[] lengths;
    LogError("ERROR: out of memory for a span list of %d entries", capacity);
    return false;
  }
  delete[] xs_;
  delete[] ys_;
  delete[] lengths_;
  xs_ = xs;
  ys_ = ys;
  lengths_ = lengths;
  capacity_ = capacity;
  return true;
}

void CEdgeList::Push(int32_t x, int32_t y, int32_t length) {
  // The builders lean on this: an empty left or right part of a row can be pushed without a test
  // and leaves no entry.
  if (length <= 0) return;
  if (count_ + 1 > capacity_ && !Grow()) return;
  xs_[count_] = x;
  ys_[count_] = y;
  lengths_[count_] = length;
  ++count_;
}

void CEdgeList::Offset(int32_t dx, int32_t dy) {
  for (int32_t i = 0; i < count_; ++i) {
    xs_[i] = ClampToInt32(int64_t{xs_[i]} + dx);
    ys_[i] = ClampToInt32(int64_t{ys_[i]} + dy);
  }
}

void CEdgeList::Flip(int32_t width, int32_t height, bool mirrorX, bool mirrorY) {
  if (mirrorY) {
    // Mirroring turns the row order round, so the arrays are reversed too, and spans that ran top
    // to bottom still do.
    std::reverse(xs_, xs_ + count_);
    std::reverse(ys_, ys_ + count_);
    std::reverse(lengths_, lengths_ + count_);
    for (int32_t i = 0; i < count_; ++i) {
      ys_[i] = ClampToInt32(int64_t{height} - ys_[i] - 1);
    }
  }
  if (mirrorX) {
    for (int32_t i = 0; i < count_; ++i) {
      // The span's far end becomes its start: in a width of 10, a span at 2 with length 3 covers 2
      // to 4 and moves to 10 - 2 - 3 = 5, covering 5 to 7.
      xs_[i] = ClampToInt32(int64_t{width} - xs_[i] - lengths_[i]);
    }
  }
}

bool CEdgeList::Contains(int32_t x, int32_t y) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (ys_[i] == y && xs_[i] <= x && int64_t{x} <= int64_t{xs_[i]} + lengths_[i]) return true;
  }
  return false;
}

int32_t CEdgeList::FindRow(int32_t y) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (ys_[i] == y) return i;
  }
  return 0;
}

// Tracks the last covered column and row, then adds one for the size: a single span at x 4 with
// length 3 has right 6 and width 3.
CKTRect CEdgeList::GetBounds() const {
  if (count_ == 0) return CKTRect(0, 0, 0, 0);
  int64_t left = xs_[0], top = ys_[0];
  int64_t right = int64_t{xs_[0]} + lengths_[0] - 1, bottom = ys_[0];
  for (int32_t i = 1; i < count_; ++i) {
    left = std::min<int64_t>(left, xs_[i]);
    top = std::min<int64_t>(top, ys_[i]);
    right = std::max<int64_t>(right, int64_t{xs_[i]} + lengths_[i] - 1);
    bottom = std::max<int64_t>(bottom, ys_[i]);
  }
  return CKTRect(int32_t(left), int32_t(top), ClampToInt32(right - left + 1),
                 ClampToInt32(bottom - top + 1));
}

// ---- Shape builders ----

namespace {

// Largest side a builder accepts: the rows and spans it makes stay within a surface.
constexpr int64_t kMaxShapeSide = 1 << 16;

struct RoundedCorners {
  bool topLeft;
  bool topRight;
  bool bottomLeft;
  bool bottomRight;
};

// Modes 0 to 3 round the top, bottom, left and right pair of corners; any other value, such as the
// -1 the frame builder passes, rounds all four.
RoundedCorners CornersOfMode(int32_t mode) {
  switch (mode) {
    case 0: return {true, true, false, false};
    case 1: return {false, false, true, true};
    case 2: return {true, false, true, false};
    case 3: return {false, true, false, true};
    default: return {true, true, true, true};
  }
}

bool ShapeSizeAllowed(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxShapeSide && height <= kMaxShapeSide;
}

// The mirroring that turns a shape built with its rounded corner at the bottom right into
// one rounded at corner 4 to 7 (bottom-left, top-left, top-right, bottom-right).
void FlipFromBottomRight(CEdgeList* list, int32_t corner, int32_t width, int32_t height) {
  switch (corner & 3) {
    case 0: list->Flip(width, height, true, false); break;
    case 1: list->Flip(width, height, true, true); break;
    case 2: list->Flip(width, height, false, true); break;
    default: break;
  }
}

// Spans of the inside of a width x height rectangle inset by `border` whose chosen corners
// are rounded with the profile's radius r: one span per profile point on the upper arc row
// and one on the lower, full inner rows between.
void PushInside(CEdgeList* list, int64_t width, int64_t height, int64_t border, int64_t r,
                const CPointList& profile, RoundedCorners corners) {
  const int64_t innerLeft = border;
  const int64_t innerEnd = width - border;  // exclusive
  auto push = [&](int64_t row, bool roundLeft, bool roundRight, int64_t px) {
    // With width 100, border 2, r 10 and px 4, a row rounded on both sides runs from 2 + 10 - 4 =
    // 8 to 98 - 10 + 4 = 92, so 84 columns.
    const int64_t start = roundLeft ? border + r - px : innerLeft;
    const int64_t end = roundRight ? innerEnd - r + px : innerEnd;
    list->Push(int32_t(start), int32_t(row), int32_t(end - start));
  };
  for (int32_t i = 0; i < profile.GetCount(); ++i) {
    const int64_t px = profile.GetX(i);
    const int64_t py = profile.GetY(i);
    push(border + r - py, corners.topLeft, corners.topRight, px);
    push(height - border - r - 1 + py, corners.bottomLeft, corners.bottomRight, px);
  }
  // At py 0 the arcs reach rows border + r and height - border - r - 1, so the full rows lie
  // strictly between them; the loop does not run when nothing is left.
  for (int64_t row = border + r + 1; row <= height - border - r - 2; ++row) {
    list->Push(int32_t(innerLeft), int32_t(row), int32_t(innerEnd - innerLeft));
  }
}

// The rounded-rectangle radius for a shape: at most `limit`, never negative.
int32_t LimitedRadius(int64_t radius, int64_t limit) {
  return int32_t(std::max<int64_t>(0, std::min<int64_t>(radius, limit)));
}

}  // namespace

// The builders call this without using its answer, so a list with another tag is reported but
// still built.
bool CEdgeList::CheckBuilderTag(int line) const {
  if (tag_ == 0) return true;
  ReportAssertion(kSourceName, line, 1);
  return false;
}

void CEdgeList::BuildRoundRect(int32_t width, int32_t height, int32_t border, int32_t radius,
                               int32_t cornerMode, bool inset) {
  CheckBuilderTag(424);
  Clear();
  if (!ShapeSizeAllowed(width, height) || border < 0) return;
  if (cornerMode >= 4 && cornerMode <= 7) {
    // One rounded corner: built at the bottom right, then mirrored into place.
    const RoundedCorners bottomRight{false, false, false, true};
    const int64_t innerSide = std::min<int64_t>(width, height) - 2 * int64_t{border};
    if (innerSide <= 0) return;
    // Half the inner side less one keeps the upper and lower arcs apart: at height 20 without a
    // border, r is at most 9, and py 0 falls on rows 9 and 10. A limit below zero becomes radius
    // 0.
    const int32_t r = LimitedRadius(radius, innerSide / 2 - 1);
    CPointList profile;
    CKTDibDC::BuildCornerPoints(&profile, r, true, 0);
    if (inset) CKTDibDC::InsetCornerPoints(&profile);
    PushInside(this, width, height, border, r, profile, bottomRight);
    FlipFromBottomRight(this, cornerMode, width, height);
    return;
  }
  const int64_t innerSide = std::min<int64_t>(width, height) - 2 * int64_t{border};
  if (innerSide <= 0) return;
  const int32_t r = LimitedRadius(radius, innerSide / 2 - 1);
  CPointList profile;
  CKTDibDC::BuildCornerPoints(&profile, r, true, 0);
  if (inset) CKTDibDC::InsetCornerPoints(&profile);
  PushInside(this, width, height, border, r, profile, CornersOfMode(cornerMode));
}

void CEdgeList::BuildRoundRectFrame(int32_t width, int32_t height, int32_t border,
                                    int32_t radius, int32_t sides) {
  CheckBuilderTag(320);
  Clear();
  if (!ShapeSizeAllowed(width, height) || border < 0) return;
  const int64_t innerWidth = int64_t{width} - 2 * int64_t{border};
  const int64_t innerHeight = int64_t{height} - 2 * int64_t{border};
  int64_t limit = std::min(innerWidth, innerHeight) / 2;
  // Sides 0 and 1 round both ends of a horizontal edge, 2 and 3 both ends of a vertical one, so
  // only that dimension limits the radius.
  if (sides == 0 || sides == 1) limit = innerWidth / 2 - 1;
  if (sides == 2 || sides == 3) limit = innerHeight / 2 - 1;
  const RoundedCorners corners = CornersOfMode(sides >= 0 && sides <= 3 ? sides : -1);
  // The inside, one span a row, indexed by row; the frame is the rest of each row.
  std::vector<std::pair<int64_t, int64_t>> inside(size_t(height), {0, 0});
  if (innerWidth > 0 && innerHeight > 0) {
    const int32_t r = LimitedRadius(radius, limit);
    CPointList profile;
    CKTDibDC::BuildCornerPoints(&profile, r, true, 0);
    CEdgeList spans;
    PushInside(&spans, width, height, border, r, profile, corners);
    for (int32_t i = 0; i < spans.GetCount(); ++i) {
      const int64_t row = spans.GetY(i);
      // The radius may exceed the other dimension: with sides 0, width 100, height 20, no border
      // and radius 30, py 0 gives row 30. Such rows are skipped, and for a row met twice the later
      // span wins.
      if (row < 0 || row >= height) continue;
      inside[size_t(row)] = {spans.GetX(i), int64_t{spans.GetX(i)} + spans.GetLength(i)};
    }
  }
  for (int32_t row = 0; row < height; ++row) {
    const auto [start, end] = inside[size_t(row)];
    if (end <= start) {
      Push(0, row, width);
      continue;
    }
    Push(0, row, int32_t(start));
    Push(int32_t(end), row, int32_t(width - end));
  }
}

void CEdgeList::BuildCornerRect(int32_t corner, int32_t radius, int32_t width, int32_t height,
                                int32_t profileMode) {
  Clear();
  if (!ShapeSizeAllowed(width, height) || corner < 4 || corner > 7) return;
  // A single arc shares its side with no other, so the radius may reach the shorter side less one.
  // With height 10 and r 3, rows 0 to 5 are full and the arc starts at row 6.
  const int32_t r = LimitedRadius(radius, std::min(width, height) - 1);
  CPointList profile;
  CKTDibDC::BuildCornerPoints(&profile, r, true, profileMode);
  // Built with the rounded corner at the bottom right: full rows above the arc, then the
  // arc rows, each from the left edge to the arc.
  for (int32_t row = 0; row < height - r - 1; ++row) Push(0, row, width);
  for (int32_t i = 0; i < profile.GetCount(); ++i) {
    const int64_t end = int64_t{width} - r + profile.GetX(i);
    Push(0, int32_t(int64_t{height} - r - 1 + profile.GetY(i)), int32_t(end));
  }
  FlipFromBottomRight(this, corner, width, height);
}

void CEdgeList::BuildCornerTile(int32_t corner, int32_t radius, int32_t size,
                                int32_t profileMode, bool filled) {
  CheckBuilderTag(filled ? 208 : 232);
  Clear();
  if (!ShapeSizeAllowed(size, size) || corner < 0 || corner > 7) return;
  // Corners 0 to 3 name the same positions as 4 to 7, as the flip looks at the low two bits only.
  // Filled, they give the shape inside the arc, otherwise just the arc.
  if (corner < 4 && filled) {
    BuildCornerRect(corner + 4, radius, size, size, profileMode);
    return;
  }
  const int32_t r = LimitedRadius(radius, size - 1);
  CPointList profile;
  // The outside takes one point a row; the arc alone keeps every pixel of it.
  CKTDibDC::BuildCornerPoints(&profile, r, corner >= 4, profileMode);
  const int64_t arcLeft = int64_t{size} - 1 - r;
  for (int32_t i = 0; i < profile.GetCount(); ++i) {
    const int64_t px = profile.GetX(i);
    const int32_t row = int32_t(int64_t{size} - 1 - r + profile.GetY(i));
    if (corner >= 4) {
      // Runs from the arc pixel to the right edge: at size 10, r 4 and px 3 it starts at 8 with
      // length 2.
      Push(int32_t(arcLeft + px), row, int32_t(r - px + 1));
    } else {
      Push(int32_t(arcLeft + px), row, 1);
    }
  }
  FlipFromBottomRight(this, corner, size, size);
}

void CEdgeList::BuildTab(int32_t width, int32_t height, int32_t rightRadius, int32_t tipRadius,
                         int32_t direction, int32_t notch) {
  CheckBuilderTag(583);
  Clear();
  if (!ShapeSizeAllowed(width, height)) return;
  const int64_t t = std::clamp<int64_t>(tipRadius, 0, height / 2);
  const int32_t r = LimitedRadius(rightRadius, std::min(width, height) / 2 - 1);
  CPointList profile;
  CKTDibDC::BuildCornerPoints(&profile, r, true, 0);
  // The right end per row (exclusive): the full width, less the rounding of its corners.
  std::vector<int64_t> ends(size_t(height), width);
  for (int32_t i = 0; i < profile.GetCount(); ++i) {
    const int64_t end = int64_t{width} - r + profile.GetX(i);
    const int64_t py = profile.GetY(i);
    // The same profile point serves the top and the bottom corner. The radius limit keeps both
    // rows within ends as long as py lies in 0 to r.
    ends[size_t(r - py)] = end;
    ends[size_t(height - 1 - r + py)] = end;
  }
  // The tip's circle touches both 45-degree edges: centre t * sqrt(2) from the tip, in
  // sixteenths of a pixel for rounding.
  const int64_t centre16 = ISqrt64(2 * t * t * 256);
  const int64_t slotStart = height / 2;
  const int64_t slotEnd = slotStart + std::max<int64_t>(0, notch);
  for (int32_t row = 0; row < height; ++row) {
    // The distance from the middle row is also the column where the 45-degree edge starts. Height
    // 21 gives 10 for row 0 and 0 for row 10; an even height has two middle rows at 0.
    const int64_t dy = std::abs(2 * int64_t{row} - (height - 1)) / 2;
    int64_t start = dy;
    // Within t / sqrt(2) rows of the middle the circle replaces the edges. For t 8 and dy 0,
    // centre16 is 181 and the root 128, so start is (181 - 128 + 8) / 16 = 3; adding 8 rounds to
    // the nearest pixel.
    if (2 * dy * dy < t * t) {
      start = (centre16 - ISqrt64((t * t - dy * dy) * 256) + 8) / 16;
    }
    if (start < 0) {
      ReportAssertion(kSourceName, 583, 1);
      start = 0;
    }
    const int64_t end = ends[size_t(row)];
    // The slot takes out notch columns from height / 2 on and splits the row in two. Push drops
    // the right part when the row ends before the slot does.
    if (notch > 0 && start < slotStart) {
      Push(int32_t(start), row, int32_t(std::min(end, slotStart) - start));
      Push(int32_t(slotEnd), row, int32_t(end - slotEnd));
    } else {
      const int64_t from = notch > 0 ? std::max(start, slotEnd) : start;
      Push(int32_t(from), row, int32_t(end - from));
    }
  }
  // The tip is built on the left; direction 3 turns it to the right.
  if (direction == 3) Flip(width, height, true, false);
}

// ---- CSegment ----

namespace {

// One axis of a segment: mirror across `extent`, then start from the other end.
void MirrorAxis(int32_t* start, int32_t* delta, int32_t extent, bool mirror, bool normalise) {
  if (mirror) {
    *start = ClampToInt32(int64_t{extent} - *start);
    *delta = ClampToInt32(-int64_t{*delta});
  }
  // Keeps the same pixels but walks them the other way: start 5 with delta 3 becomes start 7 with
  // delta -3. Doing it twice restores the segment, and a zero delta is left alone.
  if (normalise && *delta != 0) {
    *start = ClampToInt32(int64_t{*start} + (*delta > 0 ? int64_t{*delta} - 1 : int64_t{*delta} + 1));
    *delta = ClampToInt32(-int64_t{*delta});
  }
}

}  // namespace

// Both coordinates are checked although only x moves; a negative one is reported and left as it
// is.
void CSegment::MirrorX(int32_t width, bool mirror, bool normalise) {
  MirrorAxis(&x, &dx, width, mirror, normalise);
  if (x < 0) ReportAssertion(kSourceName, 974, 1);
  if (y < 0) ReportAssertion(kSourceName, 975, 1);
}

void CSegment::MirrorY(int32_t height, bool mirror, bool normalise) {
  MirrorAxis(&y, &dy, height, mirror, normalise);
  if (x < 0) ReportAssertion(kSourceName, 1006, 1);
  if (y < 0) ReportAssertion(kSourceName, 1007, 1);
}

void CSegment::Normalise() {
  MirrorX(0, false, true);
  MirrorY(0, false, true);
}

void NormaliseAll(CSegment* segments, int32_t count) {
  for (int32_t i = 0; segments != nullptr && i < count; ++i) segments[i].Normalise();
}

// Mask utilities of the shading templates: bounds, span extraction, merges, mirrors,
// hole filling, row ramps and the rounded gloss. They work on the stored block (natural
// height); the low byte of a pixel is its mask value.
#include <algorithm>
#include <memory>
#include <vector>

#include "ktutil.h"
#include "shadedib.h"
#include "shadepoly.h"

namespace {

// Treats a shading template as a mask: finds the extent of its shape, cuts it into row spans,
// combines it with other templates and turns it round. Two-template operations first pass through
// Overlap, which clips the source to the destination, and then walk matching rows from StoredRow.
// The span passes read rows with GetPixelPtr instead, so they run inside AtNaturalHeight, which
// switches rows_ for the duration. The row ramps fill from the stored colour pair, and the gloss
// uses the spans to lighten another surface. In low bytes, the cutting and edge operations take 1
// to 15 as partial coverage and 16 or more as inside.
inline int64_t Channel(uint32_t pixel, int index) { return (pixel >> (8 * index)) & 0xFF; }

inline uint32_t Low(uint32_t pixel) { return pixel & 0xFF; }

// Bounds of the pixels that pass the test, as a rectangle (empty: all zero).
template <typename Test>
CKTRect BoundsOf(CShadeDIB& tpl, int32_t firstColumn, int32_t rows,
                 uint32_t* (*row)(CShadeDIB&, int32_t), Test test) {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* line = row(tpl, y);
    // A missing row ends the scan, and the bounds gathered so far are still returned.
    if (line == nullptr) break;
    for (int32_t x = firstColumn; x < tpl.GetWidth(); ++x) {
      if (!test(line[x])) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // right starts at -1 and moves only when a pixel passes, so it doubles as the sign that none
  // did.
  if (right < 0) return CKTRect(0, 0, 0, 0);
  return CKTRect(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

// Takes y at natural height whatever height is currently shown, and returns null outside the
// block. A template with its own pixels is indexed directly; one with just a parent goes through
// the base class, with rows_ raised for that call so that rows beyond the shown height can be
// reached.
uint32_t* CShadeDIB::StoredRow(int32_t y) {
  if (y < 0 || y >= naturalHeight_) return nullptr;
  if (pixels_ != nullptr) return pixels_ + int64_t{y} * stride_;
  if (parent_ == nullptr) return nullptr;
  const int32_t shown = rows_;
  rows_ = naturalHeight_;
  uint32_t* row = CKTDibDC::GetPixelPtr(0, y);
  rows_ = shown;
  return row;
}

// x and y are read and then moved to the clipped position; sx and sy receive the matching start in
// the source. A 10 wide source placed at x = -3 on a 20 wide template gives x 0, width 7 and sx 3.
// On failure the arguments are left untouched.
bool CShadeDIB::Overlap(CShadeDIB* source, int32_t* x, int32_t* y, int32_t* width,
                        int32_t* height, int32_t* sx, int32_t* sy) {
  if (source == nullptr || !HasTemplate() || !source->HasTemplate()) return false;
  const int64_t left = std::max<int64_t>(*x, 0), top = std::max<int64_t>(*y, 0);
  const int64_t right = std::min<int64_t>(int64_t{*x} + source->width_, width_);
  const int64_t bottom = std::min<int64_t>(int64_t{*y} + source->naturalHeight_, naturalHeight_);
  if (right <= left || bottom <= top) return false;
  *sx = int32_t(left - *x);
  *sy = int32_t(top - *y);
  *x = int32_t(left);
  *y = int32_t(top);
  *width = int32_t(right - left);
  *height = int32_t(bottom - top);
  return true;
}

CKTRect CShadeDIB::MaskBounds() {
  return BoundsOf(*this, 0, naturalHeight_,
                  [](CShadeDIB& t, int32_t y) { return t.StoredRow(y); },
                  [](uint32_t p) { return Low(p) != 0; });
}

CKTRect CShadeDIB::MaskBoundsNot255() {
  return BoundsOf(*this, 0, naturalHeight_,
                  [](CShadeDIB& t, int32_t y) { return t.StoredRow(y); },
                  [](uint32_t p) { return Low(p) != 0xFF; });
}

// Works like the two passes above but starts at column 1, so content in column 0 is ignored. The
// rectangle is still in template coordinates.
CKTRect CShadeDIB::MaskBoundsFrom(bool not255) {
  auto row = [](CShadeDIB& t, int32_t y) { return t.StoredRow(y); };
  if (not255) return BoundsOf(*this, 1, naturalHeight_, row, [](uint32_t p) { return Low(p) != 0xFF; });
  return BoundsOf(*this, 1, naturalHeight_, row, [](uint32_t p) { return Low(p) != 0; });
}

// Finds the rectangle between the first and last rows and columns that are more than half covered,
// which trims the thin outer rows of a rounded shape. An empty list means no restriction and
// returns the whole template; when no row or no column qualifies, the result is empty.
CKTRect CShadeDIB::InteriorBounds(const CEdgeList& spans) {
  if (spans.GetCount() == 0) return CKTRect(0, 0, width_, naturalHeight_);
  const CKTRect bounds = spans.GetBounds();
  if (bounds.width <= 0 || bounds.height <= 0) return CKTRect(0, 0, 0, 0);
  std::vector<int64_t> rowCover(size_t(bounds.height), 0), columnCover(size_t(bounds.width), 0);
  for (int32_t i = 0; i < spans.GetCount(); ++i) {
    const int64_t row = int64_t{spans.GetY(i)} - bounds.y;
    if (row < 0 || row >= bounds.height) continue;
    // Lengths are simply added up, so spans that overlap within a row count twice.
    rowCover[size_t(row)] += spans.GetLength(i);
    const int64_t from = std::max<int64_t>(int64_t{spans.GetX(i)} - bounds.x, 0);
    const int64_t to = std::min<int64_t>(from + spans.GetLength(i), bounds.width);
    for (int64_t c = from; c < to; ++c) ++columnCover[size_t(c)];
  }
  int64_t left = -1, right = -1, top = -1, bottom = -1;
  for (int64_t r = 0; r < bounds.height; ++r) {
    // Exactly half is not enough: with bounds 10 wide a row needs 6 covered pixels. Thin rows
    // between two good ones do not split the result, since only the outermost matches are kept.
    if (rowCover[size_t(r)] * 2 <= bounds.width) continue;
    if (top < 0) top = r;
    bottom = r;
  }
  for (int64_t c = 0; c < bounds.width; ++c) {
    if (columnCover[size_t(c)] * 2 <= bounds.height) continue;
    if (left < 0) left = c;
    right = c;
  }
  if (top < 0 || left < 0) return CKTRect(0, 0, 0, 0);
  return CKTRect(int32_t(bounds.x + left), int32_t(bounds.y + top), int32_t(right - left + 1),
                 int32_t(bottom - top + 1));
}

namespace {

// Gives at most one span per row, from the first passing pixel to the last, with gaps between them
// included. A row with pixels set at 2, 3 and 8 yields start 2, length 7.
template <typename Test>
std::unique_ptr<CEdgeList> OuterSpans(CShadeDIB& tpl, Test test) {
  auto spans = std::make_unique<CEdgeList>(0);
  for (int32_t y = 0; y < tpl.GetNaturalHeight(); ++y) {
    const uint32_t* line = tpl.GetPixelPtr(0, y);
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < tpl.GetWidth(); ++x) {
      if (!test(line[x])) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (first >= 0) spans->Push(first, y, last - first + 1);
  }
  return spans;
}

// Unlike OuterSpans this splits a row at its gaps, so pixels at 2, 3 and 8 yield two spans, 2 with
// length 2 and 8 with length 1. Spans come out in order of row, then column.
template <typename Test>
std::unique_ptr<CEdgeList> Runs(CShadeDIB& tpl, Test test) {
  auto spans = std::make_unique<CEdgeList>(0);
  for (int32_t y = 0; y < tpl.GetNaturalHeight(); ++y) {
    const uint32_t* line = tpl.GetPixelPtr(0, y);
    for (int32_t x = 0; x < tpl.GetWidth();) {
      if (!test(line[x])) {
        ++x;
        continue;
      }
      int32_t end = x;
      while (end < tpl.GetWidth() && test(line[end])) ++end;
      spans->Push(x, y, end - x);
      x = end;
    }
  }
  return spans;
}

}  // namespace

// The span passes read rows through the shown-height mapping only at natural height.
template <typename Pass>
std::unique_ptr<CEdgeList> CShadeDIB::AtNaturalHeight(Pass pass) {
  // An empty list is returned rather than null, so callers such as GlossRounded can use the result
  // without a check.
  if (!HasTemplate()) return std::make_unique<CEdgeList>(0);
  const int32_t shown = rows_;
  rows_ = naturalHeight_;
  auto spans = pass();
  rows_ = shown;
  return spans;
}

std::unique_ptr<CEdgeList> CShadeDIB::OuterSpansNot255() {
  return AtNaturalHeight([this] { return OuterSpans(*this, [](uint32_t p) { return Low(p) != 0xFF; }); });
}

std::unique_ptr<CEdgeList> CShadeDIB::OuterSpansNonZero() {
  return AtNaturalHeight([this] { return OuterSpans(*this, [](uint32_t p) { return Low(p) != 0; }); });
}

// Tests the whole pixel, so one that carries light bits above a zero mask byte still counts.
// RunsLowNonZero leaves such a pixel out.
std::unique_ptr<CEdgeList> CShadeDIB::RunsNonZero() {
  return AtNaturalHeight([this] { return Runs(*this, [](uint32_t p) { return p != 0; }); });
}

std::unique_ptr<CEdgeList> CShadeDIB::RunsNot255() {
  return AtNaturalHeight([this] { return Runs(*this, [](uint32_t p) { return Low(p) != 0xFF; }); });
}

std::unique_ptr<CEdgeList> CShadeDIB::RunsLowNonZero() {
  return AtNaturalHeight([this] { return Runs(*this, [](uint32_t p) { return Low(p) != 0; }); });
}

void CShadeDIB::MergeMax(CShadeDIB* source, int32_t x, int32_t y) {
  int32_t width = 0, height = 0, sx = 0, sy = 0;
  if (!Overlap(source, &x, &y, &width, &height, &sx, &sy)) return;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* to = StoredRow(y + i) + x;
    const uint32_t* from = source->StoredRow(sy + i) + sx;
    for (int32_t c = 0; c < width; ++c) {
      // The mask byte decides, but the whole pixel moves, so light bits stay with the mask they
      // were made for. Equal values keep the destination.
      if (Low(from[c]) > Low(to[c])) to[c] = from[c];
    }
  }
}

// The counterpart of MergeMax keeps the lower mask. It works only where the two overlap;
// destination pixels outside the source are not lowered.
void CShadeDIB::MergeMin(CShadeDIB* source, int32_t x, int32_t y) {
  int32_t width = 0, height = 0, sx = 0, sy = 0;
  if (!Overlap(source, &x, &y, &width, &height, &sx, &sy)) return;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* to = StoredRow(y + i) + x;
    const uint32_t* from = source->StoredRow(sy + i) + sx;
    for (int32_t c = 0; c < width; ++c) {
      if (Low(from[c]) < Low(to[c])) to[c] = from[c];
    }
  }
}

// Mode 0 copies as is, 1 mirrors left to right, 2 top to bottom and 3 both ways. Modes 0, 1 and 3
// overwrite, zeros included, while mode 2 replaces a pixel only when the source mask is higher.
void CShadeDIB::CopyMirrored(CShadeDIB* source, int32_t x, int32_t y, int32_t mode) {
  if (mode < 0 || mode > 3) return;
  int32_t width = 0, height = 0, sx = 0, sy = 0;
  // The position before clipping is kept because mirroring runs over the whole source, not over
  // the visible piece. With a 10 wide source at x = -3, column 0 is its fourth column and so reads
  // source column 9 - 3 = 6.
  const int32_t placedX = x, placedY = y;
  if (!Overlap(source, &x, &y, &width, &height, &sx, &sy)) return;
  const bool mirrorX = mode == 1 || mode == 3, mirrorY = mode >= 2;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* to = StoredRow(y + i);
    // The source pixel that lands on this destination row and column.
    const int32_t row = mirrorY ? source->naturalHeight_ - 1 - (y + i - placedY) : sy + i;
    const uint32_t* from = source->StoredRow(row);
    for (int32_t c = 0; c < width; ++c) {
      const int32_t column =
          mirrorX ? source->width_ - 1 - (x + c - placedX) : sx + c;
      const uint32_t p = from[column];
      if (mode == 2 && Low(p) <= Low(to[x + c])) continue;
      to[x + c] = p;
    }
  }
}

void CShadeDIB::CutMask(CShadeDIB* source, int32_t x, int32_t y) {
  int32_t width = 0, height = 0, sx = 0, sy = 0;
  if (!Overlap(source, &x, &y, &width, &height, &sx, &sy)) return;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* to = StoredRow(y + i) + x;
    const uint32_t* from = source->StoredRow(sy + i) + sx;
    for (int32_t c = 0; c < width; ++c) {
      const uint32_t value = Low(from[c]);
      if (Low(to[c]) == 0 || value == 0) continue;
      // A source edge pixel leaves the complement of its coverage, so 5 becomes 11, and a source
      // value of 16 or more removes the pixel. The second byte is kept, but the two light bytes
      // are dropped.
      to[c] = value < 16 ? (to[c] & 0xFF00) | (16 - value) : 0;
    }
  }
}

void CShadeDIB::InvertEdges(CShadeDIB* source, int32_t x, int32_t y) {
  int32_t width = 0, height = 0, sx = 0, sy = 0;
  if (!Overlap(source, &x, &y, &width, &height, &sx, &sy)) return;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* to = StoredRow(y + i) + x;
    const uint32_t* from = source->StoredRow(sy + i) + sx;
    for (int32_t c = 0; c < width; ++c) {
      const uint32_t edge = Low(to[c]);
      // Only partly covered destination pixels change; empty and inside ones are skipped. The new
      // value complements the source: 4 gives 12, 0 gives 16, and 16 or more gives 0.
      if (edge < 1 || edge > 15) continue;
      to[c] = (to[c] & 0xFF00) | (16 - std::min<uint32_t>(Low(from[c]), 16));
    }
  }
}

// Fills a pixel that is zero in both this template and the other surface with the mean of its
// neighbours. The outermost rows and columns are never filled, as they lack a full set of four
// neighbours, which is why at least 3 by 3 is needed.
void CShadeDIB::FillHoles(CKTDibDC* other) {
  if (other == nullptr || !HasTemplate() || !other->IsValid()) return;
  const int32_t width = std::min(width_, other->GetWidth());
  const int32_t rows = std::min(naturalHeight_, other->GetHeight());
  if (width < 3 || rows < 3) return;
  // Neighbours are read from the template as it was, so the order of the pass does not
  // leak filled values into later holes.
  std::vector<uint32_t> before;
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* line = StoredRow(y);
    before.insert(before.end(), line, line + width);
  }
  auto at = [&](int32_t x, int32_t y) { return before[size_t(y) * size_t(width) + size_t(x)]; };
  for (int32_t y = 1; y < rows - 1; ++y) {
    const uint32_t* otherRow = other->GetPixelPtr(0, y);
    uint32_t* line = StoredRow(y);
    for (int32_t x = 1; x < width - 1; ++x) {
      if (at(x, y) != 0 || otherRow[x] != 0) continue;
      const uint32_t neighbours[4] = {at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1)};
      int64_t sum0 = 0, sum1 = 0, count = 0;
      for (uint32_t n : neighbours) {
        // Empty neighbours are left out of the mean instead of pulling it down: 10, 20 and two
        // zeros give 15. With no neighbour set, the hole stays.
        if (n == 0) continue;
        sum0 += Channel(n, 0);
        sum1 += Channel(n, 1);
        ++count;
      }
      // Only the two low bytes are averaged, so a filled hole carries no light bits.
      if (count > 0) line[x] = uint32_t(sum0 / count) | uint32_t(sum1 / count) << 8;
    }
  }
}

void CShadeDIB::FlipVertical() {
  if (!HasTemplate()) return;
  // The rows are read back from a full copy, because writing in place would destroy rows still to
  // be read. If the copy cannot be made, the template stays unchanged.
  std::unique_ptr<CShadeDIB> clone(new CShadeDIB(width_, naturalHeight_, 0));
  if (!clone->IsValid()) return;
  for (int32_t y = 0; y < naturalHeight_; ++y) {
    std::copy(StoredRow(y), StoredRow(y) + width_, clone->StoredRow(y));
  }
  for (int32_t y = 0; y < naturalHeight_; ++y) {
    const uint32_t* from = clone->StoredRow(naturalHeight_ - 1 - y);
    std::copy(from, from + width_, StoredRow(y));
  }
}

void CShadeDIB::FlipHorizontal() {
  if (!HasTemplate()) return;
  std::unique_ptr<CShadeDIB> clone(new CShadeDIB(width_, naturalHeight_, 0));
  if (!clone->IsValid()) return;
  for (int32_t y = 0; y < naturalHeight_; ++y) {
    std::copy(StoredRow(y), StoredRow(y) + width_, clone->StoredRow(y));
  }
  for (int32_t y = 0; y < naturalHeight_; ++y) {
    const uint32_t* from = clone->StoredRow(y);
    uint32_t* to = StoredRow(y);
    for (int32_t x = 0; x < width_; ++x) to[x] = from[width_ - 1 - x];
  }
}

// Copies rect to (toX, toY) mirrored left to right. Columns 0 to 3 copied to x = 4 put old column
// 3 in column 4 and old column 0 in column 7.
void CShadeDIB::MirrorRect(const CKTRect& rect, int32_t toX, int32_t toY) {
  if (!HasTemplate() || rect.width <= 0 || rect.height <= 0) return;
  std::vector<uint32_t> row;
  for (int64_t i = 0; i < rect.height; ++i) {
    const int64_t fromY = int64_t{rect.y} + i, destY = int64_t{toY} + i;
    if (fromY < 0 || fromY >= naturalHeight_ || destY < 0 || destY >= naturalHeight_) continue;
    const uint32_t* from = StoredRow(int32_t(fromY));
    // The source row is buffered first, so a destination that overlaps it in the same row does not
    // read pixels already overwritten.
    row.assign(size_t(rect.width), 0);
    for (int64_t c = 0; c < rect.width; ++c) {
      const int64_t column = int64_t{rect.x} + c;
      if (column >= 0 && column < width_) row[size_t(c)] = from[column];
    }
    uint32_t* to = StoredRow(int32_t(destY));
    for (int64_t c = 0; c < rect.width; ++c) {
      const int64_t column = int64_t{toX} + c;
      const int64_t sourceColumn = int64_t{rect.x} + rect.width - 1 - c;
      // Positions whose source or destination column lies off the template are skipped, so the
      // zeros that pad the buffer are not written.
      if (column < 0 || column >= width_ || sourceColumn < 0 || sourceColumn >= width_) continue;
      to[column] = row[size_t(rect.width - 1 - c)];
    }
  }
}

// Gives the colour for one row of a vertical ramp. Rows up to the inset take the first colour and
// rows from rows - inset on the second, in between mixed by a weight of 0 to 255; with 10 rows and
// inset 2, row 5 has 3 * 255 / 6 = 127. When the insets leave no room, the first colour is used
// throughout.
uint32_t CShadeDIB::RampColorAt(int32_t row, int32_t rows, int32_t inset) const {
  const int64_t span = int64_t{rows} - 2 * int64_t{inset};
  const int64_t w =
      span > 0 ? std::clamp<int64_t>((int64_t{row} - inset) * 255 / span, 0, 255) : 0;
  // Each end colour is held as two parts that are joined here. They come from SetRampPair, which
  // BuildRoundRectTemplate calls, so the pair must be set before a ramp is drawn.
  const uint32_t a = rampPair_[0] | rampPair_[1], b = rampPair_[2] | rampPair_[3];
  uint32_t color = 0xFF000000u;
  for (int c = 0; c < 3; ++c) {
    color |= uint32_t((Channel(a, c) * (255 - w) + Channel(b, c) * w) / 255) << (8 * c);
  }
  return color;
}

void CShadeDIB::FillRowsRamp(const CKTRect& rect, int32_t inset) {
  if (!HasTemplate()) return;
  for (int64_t i = 0; i < rect.height; ++i) {
    // The ramp counts rows from the top of rect, so moving the rectangle does not change its
    // colours. The last column passed is inclusive.
    FillRow(RampColorAt(int32_t(i), rect.height, inset), rect.x,
            ClampToInt32(int64_t{rect.x} + rect.width - 1), ClampToInt32(int64_t{rect.y} + i));
  }
}

void CShadeDIB::FillRowsColor(uint32_t color, const CKTRect& rect) {
  if (!HasTemplate()) return;
  for (int64_t i = 0; i < rect.height; ++i) {
    FillRow(color, rect.x, ClampToInt32(int64_t{rect.x} + rect.width - 1),
            ClampToInt32(int64_t{rect.y} + i));
  }
}

void CShadeDIB::LightenRow(CKTDibDC* surface, int32_t x, int32_t y, int32_t width,
                           int32_t amount, int32_t inset, int32_t leftRamp, int32_t rightRamp) {
  if (surface == nullptr || !surface->IsValid() || y < 0 || y >= surface->GetHeight()) return;
  // The inset is taken off both ends before clipping to the surface, and a negative inset counts
  // as none.
  const int64_t from = std::max<int64_t>(int64_t{x} + std::max(inset, 0), 0);
  const int64_t to = std::min<int64_t>(int64_t{x} + width - std::max(inset, 0),
                                       surface->GetWidth());
  if (to <= from) return;
  const int64_t full = std::clamp(amount, 0, 255);
  uint32_t* line = surface->GetPixelPtr(0, y);
  for (int64_t column = from; column < to; ++column) {
    // Ramps in from each end: the first and last pixels get the least.
    int64_t a = full;
    if (leftRamp > 0 && column - from < leftRamp) {
      // Divides by the ramp length plus one, so the first pixel already gets some light and the
      // pixel after the ramp gets the full amount. Amount 200 over a ramp of 3 gives 50, 100, 150,
      // then 200. Where both ramps meet, the smaller result wins.
      a = std::min(a, full * (column - from + 1) / (int64_t{leftRamp} + 1));
    }
    if (rightRamp > 0 && to - 1 - column < rightRamp) {
      a = std::min(a, full * (to - column) / (int64_t{rightRamp} + 1));
    }
    const uint32_t p = line[column];
    uint32_t lit = p & 0xFF000000u;
    for (int c = 1; c < 3; ++c) {
      const int64_t v = Channel(p, c);
      // Moves the channel towards 255 by a share of what is left, so it cannot overflow. A value
      // of 100 with amount 128 gains 155 * 128 / 255 = 77 and becomes 177.
      lit |= uint32_t(v + (255 - v) * a / 255) << (8 * c);
    }
    line[column] = lit | 0xFF;
  }
}

// Lightens the target under the upper half of this template's shape, following the outline row by
// row. The template itself is only read.
void CShadeDIB::GlossRounded(CKTDibDC* target, int32_t x, int32_t y, int32_t topStart,
                             int32_t topEnd, int32_t radius) {
  if (target == nullptr || !HasTemplate()) return;
  const int64_t half = naturalHeight_ / 2;
  // The cap keeps the squares in the chord calculation well within int.
  const int64_t r = std::clamp<int64_t>(radius, 0, 4096);
  const auto spans = OuterSpansNonZero();
  for (int64_t i = 0; i < half; ++i) {
    const int64_t targetRow = int64_t{y} + i;
    if (targetRow < 0 || targetRow >= target->GetHeight()) continue;
    // Strength starts at topStart and heads for topEnd, which would fall on the first row of the
    // lower half and so is not quite reached. From 200 to 0 over 4 rows it runs 200, 150, 100, 50.
    const int64_t strength = half > 0 ? topStart + (int64_t{topEnd} - topStart) * i / half : 0;
    // Rows within the radius of the top start further in, like a circle's chord.
    int64_t rounding = 0;
    // With radius 10, row 0 is inset by the full 10, row 2 by 10 - 6 = 4 and row 4 by 10 - 8 = 2.
    // LightenRow takes this off both ends, so a span no longer than twice the inset gets no light.
    if (i < r) rounding = r - ISqrt(int((r * r - (r - i) * (r - i))));
    for (int32_t k = 0; k < spans->GetCount(); ++k) {
      if (spans->GetY(k) != i) continue;
      LightenRow(target, ClampToInt32(int64_t{x} + spans->GetX(k)), int32_t(targetRow),
                 spans->GetLength(k), int32_t(std::clamp<int64_t>(strength, 0, 255)),
                 int32_t(rounding), 0, 0);
    }
  }
}

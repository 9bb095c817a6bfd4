// CRectList: the dirty region of the raster surfaces, at most 256 disjoint rectangles.
#include "ktrect.h"
#include "ktreport.h"

namespace {

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

int64_t Distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Checks neither the index nor the size, so an empty rectangle can be stored; the caller then has
// to remove the entry.
void CRectList::SetEntry(int32_t i, const CKTRect& rect) {
  x_[i] = rect.x;
  y_[i] = rect.y;
  width_[i] = rect.width;
  height_[i] = rect.height;
}

// Empty pieces are dropped here, which lets the cutting code pass every possible piece without
// testing it first. A full list drops the rectangle too.
void CRectList::AppendValues(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (count_ >= kMaxEntries || w <= 0 || h <= 0) return;
  x_[count_] = x;
  y_[count_] = y;
  width_[count_] = w;
  height_[count_] = h;
  ++count_;
}

// Does no overlap handling; keeping the entries disjoint is up to the caller.
void CRectList::AddRaw(const CKTRect* rect) {
  if (rect != nullptr) AppendValues(rect->x, rect->y, rect->width, rect->height);
}

CKTRect CRectList::GetAt(int32_t index) const {
  if (!ValidIndex(index)) {
    KT_ASSERT(ValidIndex(index));
    return CKTRect();
  }
  return Entry(index);
}

void CRectList::RemoveAt(int32_t index) {
  if (!ValidIndex(index)) {
    KT_ASSERT(ValidIndex(index));
    return;
  }
  // Closes the gap and keeps the order, so later entries move down by one. A loop that removes at
  // k must look at k again.
  for (int32_t k = index; k + 1 < count_; ++k) {
    x_[k] = x_[k + 1];
    y_[k] = y_[k + 1];
    width_[k] = width_[k + 1];
    height_[k] = height_[k + 1];
  }
  --count_;
}

CKTRect CRectList::GetBounds() const {
  if (count_ == 0) return CKTRect();
  // Right and bottom edges are inclusive: x 10 with width 5 ends at 14, hence the + 1 when the
  // size is formed. 64 bits hold edges beyond the 32-bit range.
  int64_t left = x_[0], top = y_[0], right = GetEntryRight(0), bottom = GetEntryBottom(0);
  for (int32_t i = 1; i < count_; ++i) {
    left = Min64(left, x_[i]);
    top = Min64(top, y_[i]);
    right = Max64(right, GetEntryRight(i));
    bottom = Max64(bottom, GetEntryBottom(i));
  }
  return CKTRect(ClampToInt32(left), ClampToInt32(top), ClampToInt32(right - left + 1),
                 ClampToInt32(bottom - top + 1));
}

int32_t CRectList::GetArea() const {
  // Entries of INT_MAX by INT_MAX are 2^62 each: stop adding once the 32-bit answer is
  // saturated, before 64 bits could overflow.
  int64_t area = 0;
  for (int32_t i = 0; i < count_ && area <= INT32_MAX; ++i) {
    // Area covered by two overlapping entries would be counted twice.
    area += int64_t{width_[i]} * height_[i];
  }
  return ClampToInt32(area);
}

void CRectList::Offset(int32_t dx, int32_t dy) {
  for (int32_t i = 0; i < count_; ++i) {
    // Positions saturate at the 32-bit limits instead of wrapping, and the sizes stay as they are.
    x_[i] = ClampToInt32(int64_t{x_[i]} + dx);
    y_[i] = ClampToInt32(int64_t{y_[i]} + dy);
  }
}

void CRectList::AddAllTo(CRectList& other) const {
  const int32_t entries = count_;  // `other` may be this list
  for (int32_t i = 0; i < entries; ++i) {
    other.AppendValues(x_[i], y_[i], width_[i], height_[i]);
  }
}

void CRectList::CopyFrom(const CRectList& other) {
  // Without this test, Clear would empty the source before it is read.
  if (&other == this) return;
  Clear();
  other.AddAllTo(*this);
}

std::unique_ptr<CRectList> CRectList::Clone() const {
  auto copy = std::make_unique<CRectList>();
  copy->CopyFrom(*this);
  return copy;
}

// Puts the entries lying furthest in the direction of movement first, so that when they are moved
// in list order a destination does not cover a source still to be moved.
void CRectList::SortForMove(int32_t dx, int32_t dy) {
  // Bubble sorts are stable, so the y order keeps the x order among equal rows.
  auto bubble = [this](bool ascending, const int32_t* key) {
    for (int32_t pass = 0; pass + 1 < count_; ++pass) {
      for (int32_t k = 0; k + 1 < count_ - pass; ++k) {
        const bool outOfOrder = ascending ? key[k] > key[k + 1] : key[k] < key[k + 1];
        // key points into the live arrays, so Swap moves the sort key along with its rectangle.
        if (outOfOrder) Swap(k, k + 1);
      }
    }
  };
  if (dx != 0) bubble(dx < 0, x_);
  // Running last makes y the main key. For dx 3, dy -2 the list ends up by ascending y and, within
  // a row, by descending x.
  if (dy != 0) bubble(dy < 0, y_);
}

void CRectList::Swap(int32_t i, int32_t j) {
  const CKTRect first = Entry(i);
  SetEntry(i, Entry(j));
  SetEntry(j, first);
}

// Moves the left edge and keeps the right one, which must therefore be read before x changes. x
// 10, width 5 moved to 12 keeps right edge 14 and gets width 3; moving past the right edge leaves
// a width of 0 or less.
void CRectList::MoveEntryLeft(int32_t i, int64_t v) {
  const int64_t right = GetEntryRight(i);
  x_[i] = ClampToInt32(v);
  width_[i] = ClampToInt32(right - x_[i] + 1);
}

void CRectList::MoveEntryTop(int32_t i, int64_t v) {
  const int64_t bottom = GetEntryBottom(i);
  y_[i] = ClampToInt32(v);
  height_[i] = ClampToInt32(bottom - y_[i] + 1);
}

void CRectList::SetEntryRight(int32_t i, int64_t right) {
  width_[i] = ClampToInt32(right - x_[i] + 1);
}

void CRectList::SetEntryBottom(int32_t i, int64_t bottom) {
  height_[i] = ClampToInt32(bottom - y_[i] + 1);
}

void CRectList::SetEntryWidth(int32_t i, int64_t w) { width_[i] = ClampToInt32(w); }

void CRectList::SetEntryHeight(int32_t i, int64_t h) { height_[i] = ClampToInt32(h); }

// Inclusive edge, widened first because x + width can exceed 32 bits. A width of 0 gives x - 1.
int64_t CRectList::GetEntryRight(int32_t i) const { return int64_t{x_[i]} + width_[i] - 1; }

int64_t CRectList::GetEntryBottom(int32_t i) const { return int64_t{y_[i]} + height_[i] - 1; }

// Splits the top n rows off into a new entry, and entry i keeps the rest. With y 0, height 10 and
// n 3, the new entry has rows 0 to 2 and entry i rows 3 to 9. The other three trims work the same
// way on their edges.
void CRectList::TrimTop(int32_t i, int64_t n) {
  if (n <= 0) return;
  // The piece is copied from the untrimmed entry, so this has to come before the edge moves.
  AppendValues(x_[i], y_[i], width_[i], ClampToInt32(n));
  MoveEntryTop(i, int64_t{y_[i]} + n);
}

void CRectList::TrimBottom(int32_t i, int64_t n) {
  if (n <= 0) return;
  // With y 0, height 10 and n 3 the bottom is 9, so the piece starts at row 9 - 3 + 1 = 7. The top
  // stays, and shrinking the height is enough.
  AppendValues(x_[i], ClampToInt32(GetEntryBottom(i) - n + 1), width_[i], ClampToInt32(n));
  SetEntryHeight(i, int64_t{height_[i]} - n);
}

void CRectList::TrimLeft(int32_t i, int64_t n) {
  if (n <= 0) return;
  AppendValues(x_[i], y_[i], ClampToInt32(n), height_[i]);
  MoveEntryLeft(i, int64_t{x_[i]} + n);
}

void CRectList::TrimRight(int32_t i, int64_t n) {
  if (n <= 0) return;
  AppendValues(ClampToInt32(GetEntryRight(i) - n + 1), y_[i], ClampToInt32(n), height_[i]);
  SetEntryWidth(i, int64_t{width_[i]} - n);
}

void CRectList::JoinHorizontal(int32_t i, int32_t j) {
  // Taken before x changes, since the right edge is computed from x and width.
  const int64_t right = Max64(GetEntryRight(i), GetEntryRight(j));
  x_[i] = x_[i] < x_[j] ? x_[i] : x_[j];
  SetEntryRight(i, right);
  // Removing j shifts the entries behind it; entry i keeps its index as long as i is less than j.
  RemoveAt(j);
}

// Makes entry i the hull of both, which covers no extra area when the two have the same columns
// and touch.
void CRectList::JoinVertical(int32_t i, int32_t j) {
  const int64_t bottom = Max64(GetEntryBottom(i), GetEntryBottom(j));
  y_[i] = y_[i] < y_[j] ? y_[i] : y_[j];
  SetEntryBottom(i, bottom);
  RemoveAt(j);
}

bool CRectList::MergeInto(int32_t i, const CKTRect& rect) {
  // Works on a copy, so a failed merge leaves the stored entry as it was.
  CKTRect entry = Entry(i);
  if (!entry.MergeWith(rect)) return false;
  SetEntry(i, entry);
  return true;
}

bool CRectList::EntryHasSameXSpan(int32_t i, const CKTRect& rect) const {
  return Entry(i).HasSameXSpan(rect);
}
bool CRectList::EntryHasSameYSpan(int32_t i, const CKTRect& rect) const {
  return Entry(i).HasSameYSpan(rect);
}
bool CRectList::EntryIsXSpanInside(int32_t i, const CKTRect& rect) const {
  return Entry(i).IsXSpanInside(rect);
}
bool CRectList::EntryIsYSpanInside(int32_t i, const CKTRect& rect) const {
  return Entry(i).IsYSpanInside(rect);
}
bool CRectList::EntryIntersects(int32_t i, const CKTRect& rect) const {
  return Entry(i).Intersects(rect);
}
bool CRectList::EntryIsInside(int32_t i, const CKTRect& rect) const {
  return Entry(i).IsInside(rect);
}
// The reverse of EntryIsInside: here the entry covers the rectangle.
bool CRectList::EntryContains(int32_t i, const CKTRect& rect) const {
  return rect.IsInside(Entry(i));
}
bool CRectList::EntryContainsX(int32_t i, int64_t v) const {
  return x_[i] <= v && v <= GetEntryRight(i);
}
bool CRectList::EntryContainsY(int32_t i, int64_t v) const {
  return y_[i] <= v && v <= GetEntryBottom(i);
}

// k advances just when nothing was removed, because a removal brings the next entry to the same
// index.
void CRectList::RemoveEntriesInside(int32_t from, const CKTRect& rect) {
  for (int32_t k = from; k < count_;) {
    if (EntryIsInside(k, rect)) {
      RemoveAt(k);
    } else {
      ++k;
    }
  }
}

// Trims `rect` and entry i against each other where a list too full for the pieces of
// the subtraction (or a list built by raw appends) left them overlapping. Each trim
// ends one rectangle exactly where the other begins.
void CRectList::TrimOverlap(int32_t i, CKTRect& rect) {
  auto crossYInside = [](const CKTRect& a, const CKTRect& b) { return a.IsYSpanInside(b); };
  auto crossXInside = [](const CKTRect& a, const CKTRect& b) { return a.IsXSpanInside(b); };
  // Moves the left and top edges while right and bottom stay put. The size can drop to 0 or below,
  // which Add tests for afterwards.
  auto startAt = [](CKTRect& r, int64_t newX, int64_t newY) {
    const int64_t right = r.Right(), bottom = r.Bottom();
    r.x = ClampToInt32(newX);
    r.y = ClampToInt32(newY);
    r.width = ClampToInt32(right - r.x + 1);
    r.height = ClampToInt32(bottom - r.y + 1);
  };
  // The four steps below change this copy and rect in turn, so each one tests the shapes the
  // earlier ones left.
  CKTRect entry = Entry(i);

  // A rectangle is shortened in x just when its rows lie within the other's, so the strip it loses
  // is covered by the other. Entry x 0 to 9 and rect x 6 to 15 in the same rows: rect now starts
  // at 10 with width 6.
  if (rect.x >= entry.x && rect.x <= entry.Right() && crossYInside(rect, entry)) {
    startAt(rect, entry.Right() + 1, rect.y);
  } else if (entry.x >= rect.x && entry.x <= rect.Right() && crossYInside(entry, rect)) {
    startAt(entry, rect.Right() + 1, entry.y);
  }
  // The same for right edges. If rect covers x 4 to 13 in rows strictly inside those of an entry
  // starting at x 10, its width becomes 10 - 4 = 6.
  if (rect.Right() >= entry.x && rect.Right() <= entry.Right() && crossYInside(rect, entry)) {
    rect.width = ClampToInt32(int64_t{entry.x} - rect.x);
  } else if (entry.Right() >= rect.x && entry.Right() <= rect.Right() &&
             crossYInside(entry, rect)) {
    entry.width = ClampToInt32(int64_t{rect.x} - entry.x);
  }
  // The same two steps for the y direction, where the columns must lie within the other's.
  if (rect.y >= entry.y && rect.y <= entry.Bottom() && crossXInside(rect, entry)) {
    startAt(rect, rect.x, entry.Bottom() + 1);
  } else if (entry.y >= rect.y && entry.y <= rect.Bottom() && crossXInside(entry, rect)) {
    startAt(entry, entry.x, rect.Bottom() + 1);
  }
  if (rect.Bottom() >= entry.y && rect.Bottom() <= entry.Bottom() &&
      crossXInside(rect, entry)) {
    rect.height = ClampToInt32(int64_t{entry.y} - rect.y);
  } else if (entry.Bottom() >= rect.y && entry.Bottom() <= rect.Bottom() &&
             crossXInside(entry, rect)) {
    entry.height = ClampToInt32(int64_t{rect.y} - entry.y);
  }
  // The entry may be empty by now; Add removes it in that case.
  SetEntry(i, entry);
}

// The rectangle is taken by reference and may come back trimmed, so a caller that needs the
// original must keep a copy.
void CRectList::Add(CKTRect& rect) {
  if (rect.IsEmpty()) return;
  if (count_ > 0) {
    if (EntryContains(0, rect)) return;
    if (EntryIsInside(0, rect)) {
      SetEntry(0, rect);
      RemoveEntriesInside(1, rect);
      return;
    }
  }
  // Area already listed under the rectangle is cut out first, so that it can then be merged or
  // appended without being listed twice.
  Subtract(rect);
  for (int32_t j = 0; j < count_;) {
    if (MergeInto(j, rect)) {
      RemoveEntriesInside(j + 1, rect);
      return;
    }
    if (EntryIntersects(j, rect)) {
      TrimOverlap(j, rect);
      // Nothing is left to add: the trimmed parts are covered by entries.
      if (rect.IsEmpty()) return;
      if (Entry(j).IsEmpty()) {
        // The next entry moves to index j, so j must not advance.
        RemoveAt(j);
        continue;
      }
    }
    ++j;
  }
  AppendValues(rect.x, rect.y, rect.width, rect.height);
}

// Entry i holds the whole of `rect`: above and below (full width) and right (rect's
// rows) become new entries, the entry keeps what lies left of it.
void CRectList::CutAroundContained(int32_t i, const CKTRect& rect) {
  const CKTRect entry = Entry(i);
  const int64_t rectRight = rect.Right(), rectBottom = rect.Bottom();
  // For a 10 x 10 entry at 0,0 and a 2 x 2 rect at 3,4 the pieces are 10 x 4 at 0,0, 10 x 4 at
  // 0,6, 5 x 2 at 5,4 and, kept in the entry, 3 x 2 at 0,4: 96 units, the 100 less the 4 removed.
  AppendValues(entry.x, entry.y, entry.width, ClampToInt32(int64_t{rect.y} - entry.y));
  AppendValues(entry.x, ClampToInt32(rectBottom + 1), entry.width,
               ClampToInt32(entry.Bottom() - rectBottom));
  AppendValues(ClampToInt32(rectRight + 1), rect.y, ClampToInt32(entry.Right() - rectRight),
               rect.height);
  const int64_t leftWidth = int64_t{rect.x} - entry.x;
  // The rectangle starts at the entry's left edge. The pieces appended above stay; just the old
  // entry goes.
  if (leftWidth <= 0) {
    RemoveAt(i);
    return;
  }
  SetEntry(i, CKTRect(entry.x, rect.y, ClampToInt32(leftWidth), rect.height));
}

// Entry i overlaps `rect` without containing it: cut its overlap away, keeping the
// rest as the entry and new entries. Answers false when the entry is left empty.
bool CRectList::CutOverlapping(int32_t i, const CKTRect& rect) {
  const CKTRect entry = Entry(i);
  const int64_t rectRight = rect.Right(), rectBottom = rect.Bottom();
  // One span of the entry lies inside the rectangle, so the cut goes right across it and leaves at
  // most a strip on each side. Rows 0 to 9 cut by rows 3 to 5 leave heights 3 and 4.
  if (entry.IsXSpanInside(rect) || entry.IsYSpanInside(rect)) {
    const bool vertical = entry.IsXSpanInside(rect);
    CKTRect before = vertical
        ? CKTRect(entry.x, entry.y, entry.width, ClampToInt32(int64_t{rect.y} - entry.y))
        : CKTRect(entry.x, entry.y, ClampToInt32(int64_t{rect.x} - entry.x), entry.height);
    CKTRect after = vertical
        ? CKTRect(entry.x, ClampToInt32(rectBottom + 1), entry.width,
                  ClampToInt32(entry.Bottom() - rectBottom))
        : CKTRect(ClampToInt32(rectRight + 1), entry.y,
                  ClampToInt32(entry.Right() - rectRight), entry.height);
    if (!before.IsEmpty() && !after.IsEmpty()) {
      // Two strips need one more entry; a single strip reuses the old one.
      AppendValues(after.x, after.y, after.width, after.height);
      SetEntry(i, before);
    } else if (!before.IsEmpty()) {
      SetEntry(i, before);
    } else if (!after.IsEmpty()) {
      SetEntry(i, after);
    } else {
      // Both strips are empty just when the whole entry lies inside the rectangle, and Subtract
      // has removed such entries before calling.
      KT_ASSERT(!"overlapping entry has no part outside the rectangle");
      SetEntry(i, CKTRect());
    }
  } else if (rect.ContainsX(entry.x) || (entry.Right() >= rect.x && entry.Right() <= rectRight)) {
    // The rectangle reaches over the left or right side. Rows above and below it are split off at
    // full width first, leaving the entry with the shared rows alone; a negative amount means
    // there are none on that side.
    TrimTop(i, int64_t{rect.y} - entry.y);
    TrimBottom(i, entry.Bottom() - rectBottom);
    // Keeps the part beside the rectangle. A 10 x 10 entry at 0,0 cut by a 10 x 10 rect at 6,6
    // gives a new 10 x 6 entry at 0,0 and keeps 6 x 4 at 0,6.
    if (entry.Right() >= rect.x && entry.Right() <= rectRight) {
      SetEntryWidth(i, int64_t{rect.x} - entry.x);
    } else {
      MoveEntryLeft(i, rectRight + 1);
    }
  } else if (rect.ContainsY(entry.y) ||
             (entry.Bottom() >= rect.y && entry.Bottom() <= rectBottom)) {
    // Here the entry extends past the rectangle on both sides, so full-height columns are split
    // off left and right, and the middle column keeps what lies above or below.
    TrimLeft(i, int64_t{rect.x} - entry.x);
    TrimRight(i, entry.Right() - rectRight);
    if (entry.Bottom() >= rect.y && entry.Bottom() <= rectBottom) {
      SetEntryHeight(i, int64_t{rect.y} - entry.y);
    } else {
      MoveEntryTop(i, rectBottom + 1);
    }
  } else {
    KT_ASSERT(!"entry crosses the rectangle without touching an edge");
  }
  // False tells Subtract to remove the entry.
  return width_[i] > 0 && height_[i] > 0;
}

void CRectList::Subtract(const CKTRect& rect) {
  // An empty or negative rectangle covers nothing; cutting around it would make
  // overlapping pieces.
  if (rect.IsEmpty()) return;
  // The first pass settles containment. Among disjoint entries, one that holds the whole rectangle
  // is the only one touching it, so the work ends there.
  for (int32_t i = 0; i < count_;) {
    if (EntryContains(i, rect)) {
      CutAroundContained(i, rect);
      return;
    }
    if (EntryIsInside(i, rect)) {
      RemoveAt(i);
      continue;
    }
    ++i;
  }
  // Pieces appended during the cutting lie outside the rectangle and need no visit. A removal
  // shifts the original entries down, so the bound shrinks with it.
  int32_t entriesToVisit = count_;
  for (int32_t i = 0; i < entriesToVisit && i < count_;) {
    if (EntryIntersects(i, rect) && !CutOverlapping(i, rect)) {
      RemoveAt(i);
      --entriesToVisit;
      continue;
    }
    ++i;
  }
}

void CRectList::SubtractFrom(CRectList& other) const {
  // A list subtracted from itself is empty; the loop below would be changing the entries it reads.
  if (&other == this) {
    other.Clear();
    return;
  }
  for (int32_t i = 0; i < count_; ++i) other.Subtract(Entry(i));
}

void CRectList::MergeAdjacent() {
  KT_ASSERT(count_ <= kMaxEntries);
  // i stays in place after a join, because the grown entry may now fit one that was passed over
  // earlier. This repeat also catches the entry that a join moved into slot j.
  for (int32_t i = 0; i < count_;) {
    bool joined = false;
    for (int32_t j = i + 1; j < count_; ++j) {
      // Compared with the entry as it now stands: after a join in the other direction
      // the first-seen shape would make the hull cover area no entry held.
      const CKTRect current = Entry(i);
      const int64_t right = current.Right(), bottom = current.Bottom();
      // Edges are inclusive, so a right edge of 9 and a left edge of 10 touch at distance 1, and
      // distance 0 means one shared column. Equal rows make the joined rectangle exact.
      if (EntryHasSameYSpan(j, current) &&
          (Distance(current.x, GetEntryRight(j)) <= 1 || Distance(right, x_[j]) <= 1)) {
        JoinHorizontal(i, j);
        joined = true;
      } else if (EntryHasSameXSpan(j, current) &&
                 (Distance(current.y, GetEntryBottom(j)) <= 1 || Distance(bottom, y_[j]) <= 1)) {
        JoinVertical(i, j);
        joined = true;
      }
    }
    if (!joined) ++i;
  }
}

#pragma once
// Growable integer lists that describe shapes row by row: points (corner profiles of
// rounded rectangles) and horizontal spans (x, y, length) that the surfaces fill and blit.
#include <cstdint>

#include "ktrect.h"

class CPointList {
 public:
  CPointList() = default;
  CPointList(const CPointList&) = delete;
  CPointList& operator=(const CPointList&) = delete;
  virtual ~CPointList();

  void Push(int32_t x, int32_t y);
  // Keeps the list in descending y; a new point goes after the points of equal y.
  void InsertSortedByY(int32_t x, int32_t y);
  void Pop();
  void RemoveAt(int32_t index);
  void RemoveDuplicates();
  void Clear() { count_ = 0; }

  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }
  int32_t GetX(int32_t index) const;
  int32_t GetY(int32_t index) const;
  void SetX(int32_t index, int32_t x);
  void SetY(int32_t index, int32_t y);

  // The x of a point with this y, or 0. Walks that step one row up or down find the
  // next point from a process-wide cursor without searching.
  int32_t LookupX(int32_t y) const;
  // Whether the last LookupX was answered from the cursor (for tests of the walk).
  static bool LastLookupUsedCursor();

 private:
  bool ValidIndex(int32_t index, int line) const;
  bool Grow();

  int32_t* xs_ = nullptr;
  int32_t* ys_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

class CEdgeList {
 public:
  explicit CEdgeList(int32_t tag = 0, int32_t capacity = 0);
  CEdgeList(const CEdgeList& other);
  CEdgeList& operator=(const CEdgeList&) = delete;
  virtual ~CEdgeList();

  // Spans of length <= 0 are ignored.
  void Push(int32_t x, int32_t y, int32_t length);
  void Offset(int32_t dx, int32_t dy);
  void Flip(int32_t width, int32_t height, bool mirrorX, bool mirrorY);
  // The pixel just after a span counts as inside.
  bool Contains(int32_t x, int32_t y) const;
  int32_t FindRow(int32_t y) const;
  CKTRect GetBounds() const;
  void Clear() { count_ = 0; }

  int32_t GetTag() const { return tag_; }
  int32_t GetCount() const { return count_; }
  int32_t GetCapacity() const { return capacity_; }
  // Index must be within 0 .. count - 1.
  int32_t GetX(int32_t index) const { return xs_[index]; }
  int32_t GetY(int32_t index) const { return ys_[index]; }
  int32_t GetLength(int32_t index) const { return lengths_[index]; }

  // Span builders for rounded shapes. Each replaces the list's spans; the corner profile is
  // the one the surface's rounded-rectangle operations draw (CKTDibDC::BuildCornerPoints),
  // so a built shape covers the pixels those operations cover. They expect a tag of 0 (any
  // other is a broken invariant). Corner numbers: 4 bottom-left, 5 top-left, 6 top-right,
  // 7 bottom-right.

  // The inside of the rectangle inset by `border`. Corner mode 0 rounds only the top
  // corners, 1 the bottom, 2 the left, 3 the right, 4 to 7 the one numbered corner, any
  // other all four. `inset` moves the profile one step inward.
  void BuildRoundRect(int32_t width, int32_t height, int32_t border, int32_t radius,
                      int32_t cornerMode, bool inset);
  // What BuildRoundRect leaves of the whole rectangle; `sides` chooses the rounded corners
  // as BuildRoundRect's modes 0 to 3 do, any other value all four.
  void BuildRoundRectFrame(int32_t width, int32_t height, int32_t border, int32_t radius,
                           int32_t sides);
  // A size x size tile. Corners 0 to 3 (bottom-left, top-left, top-right, bottom-right):
  // the rounded corner's inside (`filled`) or its arc alone; corners 4 to 7: the area
  // outside the arc, the arc included (always filled). `profileMode` is BuildCornerPoints'.
  void BuildCornerTile(int32_t corner, int32_t radius, int32_t size, int32_t profileMode,
                       bool filled);
  // A width x height rectangle whose corner 4 to 7 is rounded.
  void BuildCornerRect(int32_t corner, int32_t radius, int32_t width, int32_t height,
                       int32_t profileMode);
  // A tab pointing left to a tip at half height along 45-degree edges, the tip rounded by
  // `tipRadius`, the right end's corners by `rightRadius`; direction 3 points it right. A
  // notch above 0 cuts a slot that many columns wide where the tip meets the body (at
  // column height / 2), so the rows that reach past it have two spans.
  void BuildTab(int32_t width, int32_t height, int32_t rightRadius, int32_t tipRadius,
                int32_t direction, int32_t notch);

 private:
  bool Grow();
  bool CheckBuilderTag(int line) const;

  int32_t tag_ = 0;
  int32_t* xs_ = nullptr;
  int32_t* ys_ = nullptr;
  int32_t* lengths_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// A line segment from (x, y) by (dx, dy).
struct CSegment {
  int32_t x = 0;
  int32_t y = 0;
  int32_t dx = 0;
  int32_t dy = 0;

  // `mirror`: reflect across width (height); `normalise`: when the delta is not 0, start
  // from the segment's other end and negate the delta. A negative x or y after it is a
  // broken invariant.
  void MirrorX(int32_t width, bool mirror, bool normalise);
  void MirrorY(int32_t height, bool mirror, bool normalise);
  void Normalise();
};

void NormaliseAll(CSegment* segments, int32_t count);

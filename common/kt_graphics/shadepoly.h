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

 private:
  bool Grow();

  int32_t tag_ = 0;
  int32_t* xs_ = nullptr;
  int32_t* ys_ = nullptr;
  int32_t* lengths_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

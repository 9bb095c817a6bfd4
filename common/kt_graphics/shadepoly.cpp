#include "shadepoly.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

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
  auto* grown = new (std::nothrow) int32_t[size_t(capacity)];
  if (grown != nullptr && old != nullptr && count > 0) {
    std::memcpy(grown, old, size_t(count) * sizeof(int32_t));
  }
  return grown;
}

bool CanGrow(int32_t capacity) {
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
      RemoveAt(i);
    } else {
      ++i;
    }
  }
}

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
    std::reverse(xs_, xs_ + count_);
    std::reverse(ys_, ys_ + count_);
    std::reverse(lengths_, lengths_ + count_);
    for (int32_t i = 0; i < count_; ++i) {
      ys_[i] = ClampToInt32(int64_t{height} - ys_[i] - 1);
    }
  }
  if (mirrorX) {
    for (int32_t i = 0; i < count_; ++i) {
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

/*
 * Keeps pointer-sized values in one contiguous block that is replaced whenever the capacity
 * changes. Add and InsertAt grow it in steps through GrowForOneMore, while Append sizes it
 * exactly; both routes end in SetCapacity, the one place that allocates. Detach and TakeFrom hand
 * the block on without copying.
 */
#include "ktarray.h"

#include <algorithm>
#include <new>

#include "ktreport.h"

namespace {

// Above this many elements the block size no longer fits the 32-bit byte count the
// array was designed around; such requests fail rather than wrap.
constexpr int32_t kCapacityLimit = 0x40000000;

// A full array of 512 grows to 520, one of 1024 to 1056, and one of 2000 to 2256.
int32_t GrowthStep(int32_t count) {
  if (count <= 512) return 8;
  if (count <= 1024) return 32;
  return 256;
}

}  // namespace

bool CKTArray::SetCapacity(int32_t capacity) {
  if (capacity < count_ || capacity >= kCapacityLimit) {
    LogError("ERROR: array capacity %d refused (count %d)", capacity, count_);
    return false;
  }
  // The nothrow form turns an allocation failure into a false return, with the old block still in
  // place.
  std::unique_ptr<intptr_t[]> block(new (std::nothrow) intptr_t[capacity > 0 ? capacity : 1]);
  if (!block) {
    LogError("ERROR: no memory for %d array elements", capacity);
    return false;
  }
  // Must precede the move below, which frees the old block.
  std::copy(items_.get(), items_.get() + count_, block.get());
  items_ = std::move(block);
  capacity_ = capacity;
  return true;
}

bool CKTArray::GrowForOneMore() {
  if (count_ < capacity_) return true;
  return SetCapacity(count_ + GrowthStep(count_));
}

int32_t CKTArray::Add(intptr_t value) {
  // Failure shows as an unchanged count, so a caller has to compare with the count it had before.
  if (!GrowForOneMore()) return count_;
  items_[count_++] = value;
  return count_;
}

int32_t CKTArray::InsertAt(int32_t index, intptr_t value) {
  if (index < 0 || index > count_) {
    KT_ASSERT(index >= 0 && index <= count_);
    return count_;
  }
  if (!GrowForOneMore()) return count_;
  // Copies from the end because the ranges overlap by all but one slot; a forward copy would
  // overwrite values not yet moved.
  std::copy_backward(items_.get() + index, items_.get() + count_,
                     items_.get() + count_ + 1);
  items_[index] = value;
  return ++count_;
}

intptr_t CKTArray::GetAt(int32_t index) const {
  if (index < 0 || index >= count_) return 0;
  return items_[index];
}

bool CKTArray::RemoveValue(intptr_t value) {
  if (count_ == 0) return false;
  intptr_t* end = std::remove(items_.get(), items_.get() + count_, value);
  const auto kept = static_cast<int32_t>(end - items_.get());
  const bool removed = kept != count_;
  count_ = kept;
  return removed;
}

int32_t CKTArray::Append(const CKTArray& other) {
  const int32_t otherCount = other.count_;  // `other` may be this array
  if (otherCount == 0) return count_;
  const int64_t total = int64_t{count_} + otherCount;
  // The capacity becomes exactly the total, even if that trims spare room: 3 + 2 elements in a
  // block of 100 leave a capacity of 5.
  if (total >= kCapacityLimit || !SetCapacity(static_cast<int32_t>(total))) {
    LogError("ERROR: array append of %d elements refused", otherCount);
    return count_;
  }
  // Reads other's block after the resize, so appending an array to itself copies from the new
  // block, not the freed one.
  std::copy(other.items_.get(), other.items_.get() + otherCount, items_.get() + count_);
  count_ += otherCount;
  return count_;
}

// The count is reset here, so a caller that needs the length must read it first.
std::unique_ptr<intptr_t[]> CKTArray::Detach() {
  capacity_ = 0;
  count_ = 0;
  return std::move(items_);
}

void CKTArray::TakeFrom(CKTArray& other) {
  // Without this, taking from itself would keep the block but zero its counts.
  if (&other == this) return;
  items_ = std::move(other.items_);
  capacity_ = other.capacity_;
  count_ = other.count_;
  other.capacity_ = 0;
  other.count_ = 0;
}

void CKTArray::RemoveAll() {
  items_.reset();
  capacity_ = 0;
  count_ = 0;
}

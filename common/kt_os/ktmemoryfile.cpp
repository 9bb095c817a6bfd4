/*
 * Keeps a file's content in one malloc block and serves the file interface from it. Writes append
 * at the length while reads and seeks move a separate position, so content can be read while it is
 * still arriving. Writes go through Reserve, which may move the block, so a pointer from GetData
 * holds only until the next growth. Reads and skips also record how far they tried to reach, which
 * the overrun test uses. Nothing here locks.
 */
#include "ktmemoryfile.h"

#include <cstdlib>
#include <cstring>

#include "ktreport.h"

CMemoryFile::CMemoryFile(uint32_t initialSize, int growthStep, uint32_t declaredSize)
    : CMemoryFile(CKTString(), initialSize, growthStep, declaredSize) {}

CMemoryFile::CMemoryFile(const CKTString& path, uint32_t initialSize, int growthStep,
                         uint32_t declaredSize)
    : CKTFile(path), growthStep_(growthStep), declaredSize_(declaredSize) {
  uint32_t capacity = initialSize < kMinimumCapacity ? kMinimumCapacity : initialSize;
  data_ = static_cast<uint8_t*>(std::malloc(capacity));
  // After a failed allocation the capacity is 0, so the first Reserve tries again through realloc
  // on null.
  capacity_ = data_ != nullptr ? capacity : 0;
}

CMemoryFile::~CMemoryFile() { std::free(data_); }

void CMemoryFile::ReleaseContent() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  position_ = 0;
}

// Grows in whole steps: with capacity 1024 and step 1000, a request for 2500 lacks 1476 bytes,
// rounds up to two steps and gives 3024. The sums are 64-bit so that passing UINT32_MAX is
// noticed.
bool CMemoryFile::Reserve(uint32_t size) {
  if (size < capacity_) return true;
  if (growthStep_ <= 0) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return false;
  }
  uint64_t step = static_cast<uint64_t>(growthStep_);
  uint64_t wanted = size;
  uint64_t capacity = capacity_;
  if (capacity < wanted) capacity += ((wanted - capacity + step - 1) / step) * step;
  if (capacity > UINT32_MAX) return false;
  if (capacity == capacity_ && data_ != nullptr) return true;
  if (capacity == 0) capacity = step;
  auto* grown = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(capacity)));
  // A failed realloc leaves the old block valid, so data_ is replaced only after success.
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

bool CMemoryFile::Write(const void* source, int count) {
  if (count < 0 || (source == nullptr && count > 0)) return false;
  uint64_t end = static_cast<uint64_t>(length_) + static_cast<uint64_t>(count);
  if (end > UINT32_MAX || !Reserve(static_cast<uint32_t>(end))) return false;
  if (count > 0) std::memcpy(data_ + length_, source, static_cast<size_t>(count));
  length_ = static_cast<uint32_t>(end);
  return true;
}

bool CMemoryFile::Truncate(uint32_t size) {
  if (size > length_) return false;
  length_ = size;
  if (position_ > length_) position_ = length_;
  return true;
}

void CMemoryFile::NoteReadEnd(uint64_t end) {
  uint32_t clamped = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
  if (clamped > furthestReadEnd_) furthestReadEnd_ = clamped;
}

// The end is noted before the bounds check, so a refused read still counts towards HasReadOverrun.
// A refused read copies nothing and leaves the position alone.
bool CMemoryFile::ReadBuffered(void* destination, int count) {
  if (count < 0 || (destination == nullptr && count > 0)) return false;
  uint64_t end = static_cast<uint64_t>(position_) + static_cast<uint64_t>(count);
  NoteReadEnd(end);
  if (end > length_) return false;
  if (count > 0) std::memcpy(destination, data_ + position_, static_cast<size_t>(count));
  position_ = static_cast<uint32_t>(end);
  return true;
}

bool CMemoryFile::Read(void* destination, int count) { return ReadBuffered(destination, count); }

bool CMemoryFile::SkipReadBytes(uint64_t count) {
  uint64_t end = static_cast<uint64_t>(position_) + count;
  NoteReadEnd(end);
  if (end > length_) return false;
  position_ = static_cast<uint32_t>(end);
  return true;
}

uint32_t CMemoryFile::Seek(int32_t distance, int method) {
  int64_t target;
  switch (method) {
    case kSeekBegin: target = distance; break;
    case kSeekCurrent: target = static_cast<int64_t>(position_) + distance; break;
    // The distance is subtracted: length 100 and distance 10 give 90. A target beyond the content
    // is accepted, and reads there fail until writes catch up.
    case kSeekEnd: target = static_cast<int64_t>(length_) - distance; break;
    default: return position_;
  }
  if (target < 0) target = 0;
  if (target > UINT32_MAX) target = UINT32_MAX;
  position_ = static_cast<uint32_t>(target);
  return position_;
}

uint32_t CMemoryFile::SeekRaw(int32_t distance, int method) { return Seek(distance, method); }
uint32_t CMemoryFile::GetPosition() { return position_; }

bool CMemoryFile::Open(int, int, int, int) {
  position_ = 0;
  return true;
}

bool CMemoryFile::IsOpen() { return true; }
uint32_t CMemoryFile::GetSize() { return declaredSize_ != 0 ? declaredSize_ : length_; }
bool CMemoryFile::IsComplete() { return declaredSize_ != 0 && position_ >= declaredSize_; }
// Compares with the present length: a 4-byte read at 8 of 10 bytes reports an overrun until two
// more bytes are appended.
bool CMemoryFile::HasReadOverrun() { return furthestReadEnd_ > length_; }
CKTTime CMemoryFile::GetModifyTime() { return CKTTime(); }
CKTTime CMemoryFile::GetCreationTime() { return CKTTime(); }
CKTTime CMemoryFile::GetAccessTime() { return CKTTime(); }

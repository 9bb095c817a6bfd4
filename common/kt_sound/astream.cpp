/*
 * Queues audio blocks for a wave device and takes them back in two steps. OnHeaderDone links a
 * header the driver has finished with into a second list, and ReapDone later finds its block,
 * unprepares it, passes on the recording or counts the played bytes, and deletes it. Headers live
 * inside their blocks, so a header must leave the returned list before its block is freed. The
 * returned-header lock covers that list and also keeps blocks alive while durations, sizes and
 * levels are summed.
 */
#include "astream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "ktreport.h"
#include "wavdevice.h"

CAudioBlock::CAudioBlock(CAudioStream* owner, uint32_t stampLow, uint32_t stampHigh)
    : m_owner(owner), m_stampLow(stampLow), m_stampHigh(stampHigh) {}

CAudioBlock::~CAudioBlock() { delete[] m_buffer; }

bool CAudioBlock::Allocate(int64_t n) {
  // The margin of 64 leaves room for the rounding below without passing the 32-bit limit.
  if (n < 0 || n > std::numeric_limits<int32_t>::max() - 64) {
    LogError("ERROR: audio block size %lld refused", static_cast<long long>(n));
    return false;
  }
  if (n > m_capacity) {
    // Rounds up to a multiple of 64 that is greater than n: 100 gives 128, and 128 gives 192. A
    // request for 0 bytes on a new block never gets here, so its buffer stays null.
    const int64_t capacity = (n / 64) * 64 + 64;
    uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    // The old buffer is freed after the new one exists, so a failed allocation leaves the block as
    // it was.
    if (buffer == nullptr) return false;
    delete[] m_buffer;
    m_buffer = buffer;
    m_capacity = static_cast<uint32_t>(capacity);
  }
  m_length = static_cast<uint32_t>(n);
  // Resetting the header wipes its flags and link, so this must not run while the driver or the
  // returned list still holds the block.
  m_header = platform::WaveHeader();
  m_header.data = m_buffer;
  m_header.bufferLength = m_length;
  return true;
}

int PeakLevel16(const uint8_t* bytes, uint32_t length) {
  int peak = 0;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    // Joins two little-endian bytes; an odd last byte is ignored. The magnitude is taken as an
    // int, so -32768 becomes 32768 and gives level 100, while 16384 gives 50.
    const int sample = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
    peak = std::max(peak, std::abs(sample));
  }
  return peak / 327;
}

bool CAudioBlock::CopyFrom(const platform::WaveFormat* format, const void* samples, int64_t n) {
  if (n > 0 && samples == nullptr) return false;
  if (!Allocate(n)) return false;
  if (n > 0) std::memcpy(m_buffer, samples, static_cast<size_t>(n));
  // With no format, or one that is not 16-bit, the level keeps its former value, 0 on a new block.
  if (format != nullptr && format->bitsPerSample == 16) m_level = PeakLevel16(m_buffer, m_length);
  return true;
}

CAudioStream::CAudioStream() = default;

CAudioStream::~CAudioStream() { DeleteAll(); }

void CAudioStream::DeleteAll() {
  // The returned list points into the blocks, so it is emptied first, under the lock, before they
  // are freed.
  CKTLock guard(&m_returnedLock);
  m_returnedHead = nullptr;
  m_returnedTail = nullptr;
  while (!IsEmpty()) delete static_cast<CAudioBlock*>(RemoveHead());
}

void CAudioStream::AbandonAll() {
  CKTLock guard(&m_returnedLock);
  m_returnedHead = nullptr;
  m_returnedTail = nullptr;
  RemoveAll();
}

double CAudioStream::GetTotalSeconds() {
  // A format that is not set yet has rate 0; answering 0 avoids the division. At 32000 bytes per
  // second a block of 6400 bytes counts as 0.2 seconds.
  if (m_format.avgBytesPerSec == 0) return 0;
  CKTLock guard(&m_returnedLock);  // no reclaim removes a block during the walk
  double total = 0;
  for (KTPosition at = GetHeadPositionLocked(); at != nullptr;) {
    auto* block = static_cast<CAudioBlock*>(GetNextLocked(at));
    total += static_cast<double>(block->GetLength()) / m_format.avgBytesPerSec;
  }
  return total;
}

double CAudioStream::GetPendingSeconds() {
  if (m_format.avgBytesPerSec == 0) return 0;
  CKTLock guard(&m_returnedLock);  // no reclaim removes a block during the walk
  double total = 0;
  for (KTPosition at = GetHeadPositionLocked(); at != nullptr;) {
    auto* block = static_cast<CAudioBlock*>(GetNextLocked(at));
    // A block counts until its header is marked done, even if it was never given to the driver.
    // Done blocks that still wait for ReapDone are left out.
    if ((block->GetHeader()->flags & platform::kWaveHeaderDone) == 0) {
      total += static_cast<double>(block->GetLength()) / m_format.avgBytesPerSec;
    }
  }
  return total;
}

CAudioBlock* CAudioStream::AddCopy(const platform::WaveFormat* format, const void* samples,
                                   int64_t byteCount) {
  // Zero stamps mean no time stamp, so ReapDone makes no OnPTS call for this block.
  auto* block = new (std::nothrow) CAudioBlock(this, 0, 0);
  if (block == nullptr) return nullptr;
  if (!block->CopyFrom(format, samples, byteCount)) {
    delete block;
    return nullptr;
  }
  AddTail(block);
  return block;
}

CAudioBlock* CAudioStream::AddEmptyBlock() {
  // The block has no buffer until Allocate or CopyFrom is called on it.
  auto* block = new (std::nothrow) CAudioBlock(this, 0, 0);
  if (block != nullptr) AddTail(block);
  return block;
}

CAudioBlock* CAudioStream::AddBufferCopy(const platform::WaveFormat* format, const void* data,
                                         int64_t length) {
  return AddCopy(format, data, length);
}

void CAudioStream::AddBlock(CAudioBlock* block) {
  // From here on the stream owns the block, and ReapDone or DeleteAll will delete it.
  if (block != nullptr) AddTail(block);
}

void CAudioStream::OnHeaderDone(platform::WaveHeader* header) {
  if (header == nullptr) return;
  CKTLock guard(&m_returnedLock);
  // Head and tail must be both null or both set. A mismatch is reported, and the header is still
  // appended.
  if (m_returnedHead == nullptr && m_returnedTail != nullptr) ReportAssertion("astream", 226, 1);
  if (m_returnedHead != nullptr && m_returnedTail == nullptr) ReportAssertion("astream", 232, 1);
  header->next = nullptr;
  if (m_returnedTail != nullptr) {
    m_returnedTail->next = header;
  } else {
    m_returnedHead = header;
  }
  m_returnedTail = header;
}

CAudioBlock* CAudioStream::FindBlockOf(const platform::WaveHeader* header) {
  // Compares addresses along the list, so the cost grows with the number of queued blocks. The
  // caller must hold the returned-header lock.
  for (KTPosition at = GetHeadPositionLocked(); at != nullptr;) {
    auto* block = static_cast<CAudioBlock*>(GetNextLocked(at));
    if (block->GetHeader() == header) return block;
  }
  return nullptr;
}

void CAudioStream::ReapDone(platform::WaveDevice* output, platform::WaveDevice* input,
                            CAudioStream* target, CWAVDevice* device) {
  CKTLock guard(&m_returnedLock);  // returned-header lock before the list lock
  while (m_returnedHead != nullptr) {
    platform::WaveHeader* header = m_returnedHead;
    // The header is unlinked before anything else because it is freed together with its block
    // below.
    m_returnedHead = header->next;
    if (m_returnedHead == nullptr) m_returnedTail = nullptr;
    header->next = nullptr;

    CAudioBlock* block = FindBlockOf(header);
    if (block == nullptr) {
      LogError("WARN: returned audio header belongs to no block; dropped");
      continue;
    }
    if ((block->GetStampLow() != 0 || block->GetStampHigh() != 0) && device != nullptr) {
      device->OnPTS(block->GetStampLow(), block->GetStampHigh());
    }
    // If both handles are given, the block is treated as input.
    if (input != nullptr) {
      if (platform::WaveUnprepare(input, header) != platform::kWaveOk) {
        ReportAssertion("astream", 315, 1);
      }
      // Only what was recorded: a stop, a reset or a gap returns a buffer partly filled.
      if (header->lostBefore > 0) {
        LogError("WARN: wave input was late; %u bytes of recording lost", header->lostBefore);
      }
      const uint32_t recorded = header->bytesRecorded;
      if (device != nullptr && recorded > 0) device->UpdateInputLevel(header->data, recorded);
      // The bytes are copied because this block is deleted below. The null format leaves the
      // copy's level at 0; the input level goes through UpdateInputLevel instead.
      if (target != nullptr && recorded > 0) target->AddBufferCopy(nullptr, header->data, recorded);
    } else if (output != nullptr) {
      if (platform::WaveUnprepare(output, header) != platform::kWaveOk) {
        ReportAssertion("astream", 315, 1);
      }
      if (device != nullptr) device->AddBytesPlayed(header->bufferLength);
    } else {
      ReportAssertion("astream", 319, 1);
    }
    // Unlinking comes before deletion so the list never holds a freed block.
    Remove(block);
    delete block;
  }
  if (!IsEmpty()) {
    // With the finished blocks gone, the head is the next one in turn, and this flag lets GetLevel
    // count it.
    auto* head = static_cast<CAudioBlock*>(GetHead());
    if (head != nullptr) head->m_flags |= AUDIO_BLOCK_STARTED;
  }
}

uint64_t CAudioStream::GetQueuedBytes() {
  CKTLock guard(&m_returnedLock);  // no reclaim removes a block during the walk
  uint64_t total = 0;
  for (KTPosition at = GetHeadPositionLocked(); at != nullptr;) {
    total += static_cast<CAudioBlock*>(GetNextLocked(at))->GetLength();
  }
  return total;
}

bool CAudioStream::GetLevel(int* level) {
  CKTLock guard(&m_returnedLock);  // no reclaim removes a block during the walk
  int sum = 0;
  int counted = 0;
  for (KTPosition at = GetHeadPositionLocked(); at != nullptr;) {
    auto* block = static_cast<CAudioBlock*>(GetNextLocked(at));
    // Stops at the first block that was already counted or has not started, so a block's level is
    // reported once. False means there is nothing new since the last call.
    if ((block->m_flags & AUDIO_BLOCK_LEVEL_TAKEN) != 0 || (block->m_flags & AUDIO_BLOCK_STARTED) == 0) break;
    block->m_flags |= AUDIO_BLOCK_LEVEL_TAKEN;
    sum += block->GetLevel();
    ++counted;
  }
  if (counted == 0) return false;
  // Integer average: levels 40 and 61 give 50. The blocks are marked as taken even when level is
  // null.
  if (level != nullptr) *level = sum / counted;
  return true;
}

/*
 * Rebuilds whole VP8 frames from fragments that may come in any order, twice or overlapping. A
 * datagram is checked against its own length, its fragment header is decoded, and the bytes are
 * copied into the slot of its frame id, or into a slot freed for a new id. Each slot keeps one bit
 * per byte, so completeness rests on distinct bytes and not on a count of fragments. Frames handed
 * out stay in the slots, so a caller must use one before its slot is taken for another id.
 */
#include "vpxbuffer.h"

#include <algorithm>
#include <cstring>

#include "rtpheader.h"

// The bitmap takes 200000 / 64 = 3125 words; the frame bytes themselves start uninitialised, so
// only ranges marked as received mean anything.
CVPXFrame::CVPXFrame() : buffer_(new unsigned char[kFrameBytes]), receivedBits_((kFrameBytes + 63) / 64) {}

// Works word by word: offset 60 with length 10 sets bits 60-63 of word 0, then bits 0-5 of word 1.
// The caller must have checked the range against the slot, as nothing is checked here.
uint32_t CVPXFrame::MarkReceived(uint32_t offset, uint32_t length) {
  uint32_t added = 0;
  const uint32_t end = offset + length;
  for (uint32_t at = offset; at < end;) {
    const uint32_t bit = at % 64;
    const uint32_t take = std::min<uint32_t>(64 - bit, end - at);
    // A full word gets its own case because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = (take == 64 ? ~uint64_t{0} : ((uint64_t{1} << take) - 1)) << bit;
    uint64_t& word = receivedBits_[at / 64];
    added += static_cast<uint32_t>(__builtin_popcountll(mask & ~word));
    word |= mask;
    at += take;
  }
  return added;
}

uint32_t CVPXFrame::ReceivedBelow(uint32_t end) const {
  uint32_t count = 0;
  for (uint32_t word = 0; word < end / 64; ++word) count += static_cast<uint32_t>(__builtin_popcountll(receivedBits_[word]));
  // For end 130 this counts words 0 and 1 whole and the lowest 2 bits of word 2.
  if (end % 64 != 0) {
    count += static_cast<uint32_t>(__builtin_popcountll(receivedBits_[end / 64] & ((uint64_t{1} << (end % 64)) - 1)));
  }
  return count;
}

bool CVPXFrame::IsComplete() const {
  // The length stays 0 until the fragment flagged as last arrives, so a frame cannot be complete
  // before that, whatever else is there.
  if (expectedLength_ == 0 || received_ < expectedLength_) return false;
  // Bytes past the announced end may have counted; then count only those before it.
  return highestEnd_ <= expectedLength_ || ReceivedBelow(expectedLength_) == expectedLength_;
}

bool CVPXFrame::AddFragment(uint16_t frameId, const unsigned char* bytes, uint32_t offset,
                            uint32_t length, bool last) {
  // A new id reuses the slot by clearing the counters and bits; the old bytes stay in the buffer
  // but no longer count.
  if (empty_ || frameId != frameId_) {
    expectedLength_ = 0;
    received_ = 0;
    highestEnd_ = 0;
    std::fill(receivedBits_.begin(), receivedBits_.end(), 0);
    frameId_ = frameId;
    empty_ = false;
  }
  // Written so that offset + length cannot wrap past the check.
  if (offset > kFrameBytes - 1 || length > kFrameBytes - 1 - offset) {
    return false;
  }
  if (last) {
    expectedLength_ = offset + length;
  }
  std::memcpy(buffer_.get() + offset, bytes, length);
  received_ += MarkReceived(offset, length);
  highestEnd_ = std::max(highestEnd_, offset + length);
  return true;
}

CVPXBuffer::CVPXBuffer() {
  slots_[0].reset(new CVPXFrame());
  slots_[1].reset(new CVPXFrame());
}

VPXFragmentHeader CVPXBuffer::ReadFragmentHeader(const unsigned char* p) {
  auto u32 = [](const unsigned char* q) {
    return static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
           (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[3]) << 24);
  };
  VPXFragmentHeader header;
  header.frameId = static_cast<uint16_t>(p[0] | (p[1] << 8));
  header.length = static_cast<uint16_t>(p[2] | (p[3] << 8));
  header.offset = u32(p + 4);
  header.flags = u32(p + 8);
  return header;
}

int CVPXBuffer::RotationCode(uint32_t flags) {
  int code = 0;
  if (flags & 0x2) {
    code = 3;
  }
  if (flags & 0x4) {
    code = 2;
  }
  if (flags & 0x8) {
    code = 4;
  }
  return code;
}

// The slot already holding this id wins, so late and repeated fragments join their own frame
// instead of opening a second one.
CVPXFrame* CVPXBuffer::AddFragment(const VPXFragmentHeader& header, const unsigned char* bytes) {
  CVPXFrame* slot = nullptr;
  for (auto& candidate : slots_) {
    if (!candidate->IsEmpty() && candidate->GetFrameId() == header.frameId) {
      slot = candidate.get();
    }
  }
  if (slot == nullptr) {
    // An empty slot first, then the older frame; ids wrap from 65535 to 0.
    if (slots_[0]->IsEmpty()) {
      slot = slots_[0].get();
    } else if (slots_[1]->IsEmpty()) {
      slot = slots_[1].get();
    } else {
      // With ids 65535 and 0 the distance is 1, so slot 0 is the older and is replaced; with 10
      // and 8 it is -2 and slot 1 goes.
      const int slot1AfterSlot0 = SequenceDistance(slots_[0]->GetFrameId(), slots_[1]->GetFrameId());
      slot = slot1AfterSlot0 < 0 ? slots_[1].get() : slots_[0].get();
    }
  }
  if (!slot->AddFragment(header.frameId, bytes, header.offset, header.length,
                         (header.flags & 1) != 0)) {
    reports_.Report(kFaultFragmentPastFrame, __FILE__, __LINE__,
                    "WARN: VP8 fragment past the 200000-byte frame dropped", false);
    return nullptr;
  }
  return slot->IsComplete() ? slot : nullptr;
}

CVPXFrame* CVPXBuffer::AddDatagram(const unsigned char* bytes, int length, int* rotation) {
  if (bytes == nullptr || length < kRTPHeaderBytes + kFragmentHeaderBytes) {
    reports_.Report(kFaultShortDatagram, __FILE__, __LINE__,
                    "WARN: VP8 datagram under 24 bytes dropped", false);
    return nullptr;
  }
  const VPXFragmentHeader header = ReadFragmentHeader(bytes + kRTPHeaderBytes);
  // The check above keeps this difference from going negative: a datagram of 1224 bytes may carry
  // a fragment of up to 1000.
  if (header.length > length - kRTPHeaderBytes - kFragmentHeaderBytes) {
    reports_.Report(kFaultFragmentPastDatagram, __FILE__, __LINE__,
                    "WARN: VP8 fragment longer than its datagram dropped", false);
    return nullptr;
  }
  if (rotation != nullptr) {
    *rotation = RotationCode(header.flags);
  }
  return AddFragment(header, bytes + kRTPHeaderBytes + kFragmentHeaderBytes);
}

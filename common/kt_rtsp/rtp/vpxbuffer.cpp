#include "vpxbuffer.h"

#include <cstring>

#include "rtpheader.h"

CVPXFrame::CVPXFrame() : buffer_(new unsigned char[kFrameBytes]) {}

bool CVPXFrame::AddFragment(uint16_t frameId, const unsigned char* bytes, uint32_t offset,
                            uint32_t length, bool last) {
  if (empty_ || frameId != frameId_) {
    expectedLength_ = 0;
    received_ = 0;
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
  received_ += length;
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

/*
 * Turns RTP packets into NAL units in two stages. AddPacket checks a packet and files a copy in a
 * slot; GetPacket frees the slots whose numbers match expected_, one after another, and ParseSlot
 * picks the H.264 or H.265 parser. A packet can yield no unit, one, or a list that later GetPacket
 * calls empty first. Units point into two shared buffers that later packets overwrite. position_
 * carries a half-built unit from packet to packet, and a full buffer moves expected_ past a lost
 * number.
 */
#include "h264depacketizer.h"

#include <cstring>

#include "ktreport.h"
#include "rtpheader.h"

namespace {

const unsigned char kStartCode[3] = {0, 0, 1};

// H.264 NAL unit types of RFC 6184 that carry other units.
enum {
  kH264StapA = 24,
  kH264StapB = 25,
  kH264Mtap16 = 26,
  kH264Mtap24 = 27,
  kH264FuA = 28,
  kH264FuB = 29,
};
// H.265 NAL unit types of RFC 7798.
enum {
  kH265LastSingle = 47,
  kH265Aggregation = 48,
  kH265Fragment = 49,
};

}  // namespace

CH264Depacketizer::CH264Depacketizer(int payloadTypeFilter, int mode)
    : singleUnit_(new unsigned char[kSingleUnitBytes]),
      reassembly_(new unsigned char[kReassemblyBytes]),
      payloadTypeFilter_(payloadTypeFilter),
      mode_(mode) {
  for (Slot& slot : slots_) {
    slot.bytes.reset(new unsigned char[kMaxPacketBytes]());
  }
}

// Frees the aggregate units nobody fetched. Units already handed out belong to the caller, but
// their bytes go away with the two buffers.
CH264Depacketizer::~CH264Depacketizer() { ClearPending(); }

void CH264Depacketizer::Fault(InputFault kind, int line, const char* text) {
  // A lost start fragment, an empty padding count or a late packet is ordinary network
  // damage: logged, never reported to the controller.
  const bool assertion =
      kind != kFaultFragmentWithoutStart && kind != kFaultBadPadding && kind != kFaultLate;
  reports_.Report(kind, __FILE__, line, text, assertion);
}

// Logs only on the change into the error state, so a buffer that keeps filling adds no lines until
// ClearErrorState.
void CH264Depacketizer::EnterErrorState() {
  if (!(flags_ & kFlagErrorState)) {
    LogError("JitterBuffer, error state");
    flags_ |= kFlagErrorState;
  }
}

// Signed distances keep the order across the 16-bit wrap: with expected_ at 65534, number 65535
// (distance 1) comes before number 1 (distance 3). Answers -1 when no slot is in use; AddPacket
// calls it only with a slot filled and so indexes without a check.
int CH264Depacketizer::OldestSlot() const {
  int oldest = -1;
  int oldestDistance = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (!slots_[i].inUse) {
      continue;
    }
    const int distance = SequenceDistance(expected_, slots_[i].sequence);
    if (oldest < 0 || distance < oldestDistance) {
      oldest = i;
      oldestDistance = distance;
    }
  }
  return oldest;
}

void CH264Depacketizer::AddPacket(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length < 12) {
    Fault(kFaultShortPacket, __LINE__, "WARN: RTP packet under 12 bytes dropped");
    return;
  }
  // Checked before the sequence state: an RTCP packet's length field would otherwise be
  // taken for a sequence number.
  if ((bytes[0] >> 6) != 2) {
    Fault(kFaultBadVersion, __LINE__, "WARN: RTP packet with a version other than 2 dropped");
    return;
  }
  // The whole byte is compared, so an RTP packet with the marker bit and payload type 72 to 76 is
  // dropped here too.
  if (bytes[1] >= 200 && bytes[1] <= 204) {
    Fault(kFaultRTCP, __LINE__, "WARN: RTCP packet on the RTP port dropped");
    return;
  }
  std::memcpy(&ssrc_, bytes + 8, sizeof ssrc_);
  const uint16_t sequence = GetU16BE(bytes + 2);
  // Going from 10 to 13 adds 2. Reordering cancels out: 10, 12, 11, 13 adds 1, -2 and 1. A
  // repeated number subtracts 1.
  if (hasLast_) {
    gapCount_ += SequenceDistance(lastSequence_, sequence) - 1;
  }
  lastSequence_ = sequence;
  hasLast_ = true;

  // With expected_ at 100, numbers 0 to 99 are dropped as late, while 65535 is 101 behind and
  // passes as a restart. A number that is not behind is dropped only if a slot already holds it.
  if (hasExpected_) {
    const int behind = -SequenceDistance(expected_, sequence);
    bool held = false;
    for (const Slot& slot : slots_) {
      held = held || (slot.inUse && slot.sequence == sequence);
    }
    if (held || (behind > 0 && behind <= kLateWindow)) {
      Fault(kFaultLate, __LINE__, "WARN: late or duplicate RTP packet dropped");
      return;
    }
  }
  if (payloadTypeFilter_ >= 0 && payloadTypeFilter_ != (bytes[1] & 0x7F)) {
    return;
  }
  if (length > kMaxPacketBytes) {
    Fault(kFaultOversize, __LINE__, "WARN: RTP packet over 256000 bytes dropped");
    return;
  }

  int slotIndex = -1;
  for (int i = 0; i < kSlotCount && slotIndex < 0; ++i) {
    if (!slots_[i].inUse) {
      slotIndex = i;
    }
  }
  // Without a free slot the oldest held packet is overwritten and lost.
  const bool wasFree = slotIndex >= 0;
  if (!wasFree) {
    EnterErrorState();
    slotIndex = OldestSlot();
  }
  Slot& slot = slots_[slotIndex];
  std::memcpy(slot.bytes.get(), bytes, static_cast<size_t>(length));
  slot.length = length;
  slot.inUse = 1;
  slot.sequence = sequence;
  slot.timestamp = GetU32BE(bytes + 4);
  slot.marker = (bytes[1] & 0x80) != 0;
  if (!hasExpected_) {
    expected_ = sequence;
    hasExpected_ = true;
  }
  if (wasFree) {
    int used = 0;
    for (const Slot& s : slots_) {
      used += s.inUse;
    }
    // Filling the eighth slot gives up on the missing number. If 5 is lost and 6 to 13 arrive,
    // storing 13 moves expected_ from 5 to 6, and GetPacket can go on.
    if (used < kSlotCount) {
      return;
    }
    EnterErrorState();
    flags_ |= kFlagBufferFilled;
  }
  expected_ = slots_[OldestSlot()].sequence;
}

CDataPacket* CH264Depacketizer::GetPacket() {
  if (pendingHead_ != nullptr) {
    return PopPending();
  }
  bool releasedAny = false;
  bool released = true;
  // Scans again after a pass that released something, because the next number may sit in a slot
  // already passed.
  while (released) {
    released = false;
    for (Slot& slot : slots_) {
      if (!slot.inUse || slot.sequence != expected_) {
        continue;
      }
      slot.inUse = 0;
      ++expected_;
      released = true;
      releasedAny = true;
      if (CDataPacket* unit = ParseSlot(slot)) {
        return unit;
      }
    }
  }
  // Logged only when packets wait behind a missing number; an empty buffer is the normal end of
  // the caller's loop.
  if (!releasedAny) {
    for (const Slot& slot : slots_) {
      if (slot.inUse) {
        LogError("ERROR: Can't find packet seq no: %d", static_cast<int>(expected_));
        break;
      }
    }
  }
  return nullptr;
}

CDataPacket* CH264Depacketizer::ParseSlot(Slot& slot) {
  RTPHeader header;
  switch (ReadRTPHeader(slot.bytes.get(), slot.length, &header)) {
    case kRTPHeaderOk:
      break;
    case kRTPHeaderBadPadding:
      Fault(kFaultBadPadding, __LINE__, "WARN: RTP padding covers the whole packet");
      return nullptr;
    default:
      Fault(kFaultHeaderPastPacket, __LINE__,
            "WARN: RTP header (CSRC, extension) reaches past its packet");
      return nullptr;
  }
  const unsigned char* payload = slot.bytes.get() + header.payloadOffset;
  CDataPacket* unit = nullptr;
  if (mode_ == kVideoCodecH264) {
    unit = ParseH264(payload, header.payloadLength, header.timestamp, slot.marker);
  } else if (mode_ == kVideoCodecH265) {
    unit = ParseH265(payload, header.payloadLength, header.timestamp);
  }
  // Only the packet's last unit ends the access unit: with an aggregate the others wait
  // in the pending list.
  if (unit != nullptr && pendingHead_ == nullptr) unit->endOfAccessUnit = slot.marker;
  return unit;
}

// The copy fits: a packet has at most 256000 bytes, of which the RTP header takes at least 12, so
// payload and start code need at most 255991.
CDataPacket* CH264Depacketizer::SingleUnit(const unsigned char* payload, int length,
                                           uint32_t timestamp) {
  std::memcpy(singleUnit_.get(), kStartCode, 3);
  std::memcpy(singleUnit_.get() + 3, payload, static_cast<size_t>(length));
  return new CDataPacket(singleUnit_.get(), length + 3, timestamp);
}

// Types 0 to 23 pass through whole, STAP-A is split at once, and FU-A leaves the switch for the
// reassembly below, which answers null until the end fragment. Types 30 and 31 are dropped without
// a report.
CDataPacket* CH264Depacketizer::ParseH264(const unsigned char* payload, int length,
                                          uint32_t timestamp, bool marker) {
  const int type = payload[0] & 0x1F;
  if (type <= 23) {
    return SingleUnit(payload, length, timestamp);
  }
  switch (type) {
    case kH264StapA: {
      // Its units share the reassembly buffer: a fragmented unit still open lost its end.
      position_ = -1;
      int offset = 1;
      int write = 0;
      // A size field and at least one unit byte must remain. Sizes 10 and 20 fill a 35-byte
      // payload and give units at buffer offsets 0 and 13. Each unit trades two size bytes for
      // three of start code, so one packet's units stay well below kReassemblyBytes.
      while (length - offset > 2) {
        const int size = GetU16BE(payload + offset);
        offset += 2;
        if (size == 0 || size > length - offset) {
          Fault(kFaultBadAggregate, __LINE__, "WARN: STAP-A unit size past its packet");
          offset = length;
          break;
        }
        unsigned char* unit = reassembly_.get() + write;
        std::memcpy(unit, kStartCode, 3);
        std::memcpy(unit + 3, payload + offset, static_cast<size_t>(size));
        CDataPacket* packet = new CDataPacket(unit, size + 3, timestamp);
        // Marked as a whole: the mark moves to the last unit as the list fills.
        if (pendingTail_ != nullptr) pendingTail_->endOfAccessUnit = false;
        packet->endOfAccessUnit = marker;
        if (pendingTail_ != nullptr) {
          pendingTail_->next = packet;
        } else {
          pendingHead_ = packet;
        }
        pendingTail_ = packet;
        write += size + 3;
        offset += size;
      }
      if (offset < length) {
        Fault(kFaultBadAggregate, __LINE__, "WARN: STAP-A cut short inside a size field");
      }
      // Hands out the first unit. GetPacket returns the rest before it parses another slot, which
      // could overwrite the shared buffer.
      return PopPending();
    }
    case kH264StapB:
    case kH264Mtap16:
    case kH264Mtap24:
    case kH264FuB:
      Fault(kFaultUnsupportedType, __LINE__,
            "WARN: unsupported H.264 packet (STAP-B, MTAP or FU-B) dropped");
      return nullptr;
    case kH264FuA:
      break;
    default:
      return nullptr;
  }

  if (length < 2) {
    Fault(kFaultShortFragment, __LINE__, "WARN: FU-A without its FU header dropped");
    return nullptr;
  }
  const unsigned char fuHeader = payload[1];
  if (fuHeader & 0x80) {
    position_ = 0;
    // Only a buffer that fills after this start fragment is released, and before the end fragment
    // is, discards the unit.
    flags_ &= ~kFlagBufferFilled;
    // The NAL header byte takes its top three bits from the first payload byte and its type from
    // the FU header: 0x7C and 0x85 give 0x65.
    savedHeader_ = static_cast<unsigned char>((payload[0] & 0xE0) | (fuHeader & 0x1F));
  } else if (position_ < 0) {
    Fault(kFaultFragmentWithoutStart, __LINE__,
          "WARN: H.264 fragments without their start fragment dropped");
    return nullptr;
  }
  const int fragmentLength = length - 2;
  // position_ counts fragment bytes only; the 4 is room for the start code and the header byte,
  // written once the unit is complete.
  if (4 + static_cast<int64_t>(position_) + fragmentLength > kReassemblyBytes) {
    position_ = -1;
    Fault(kFaultUnitTooLarge, __LINE__, "WARN: fragmented unit over 1000000 bytes dropped");
    return nullptr;
  }
  std::memcpy(reassembly_.get() + 4 + position_, payload + 2, static_cast<size_t>(fragmentLength));
  position_ += fragmentLength;
  if (!(fuHeader & 0x40)) {
    return nullptr;
  }
  std::memcpy(reassembly_.get(), kStartCode, 3);
  reassembly_[3] = savedHeader_;
  const int unitLength = position_ + 4;
  position_ = -1;
  // Fragments that waited through a full jitter buffer may have lost a piece.
  if (flags_ & kFlagBufferFilled) {
    return nullptr;
  }
  return new CDataPacket(reassembly_.get(), unitLength, timestamp);
}

CDataPacket* CH264Depacketizer::ParseH265(const unsigned char* payload, int length,
                                          uint32_t timestamp) {
  const int type = (payload[0] >> 1) & 0x3F;
  if (type <= kH265LastSingle) {
    return SingleUnit(payload, length, timestamp);
  }
  if (type != kH265Fragment) {
    Fault(kFaultUnsupportedType, __LINE__,
          "WARN: unsupported H.265 packet (aggregation, PACI or reserved) dropped");
    return nullptr;
  }
  if (length < 3) {
    Fault(kFaultShortFragment, __LINE__, "WARN: H.265 FU without its FU header dropped");
    return nullptr;
  }
  const unsigned char fuHeader = payload[2];
  const unsigned char* rest = payload + 3;
  const int restLength = length - 3;
  if (restLength == 0) {
    return nullptr;
  }
  if (fuHeader & 0x80) {
    unsigned char* unit = reassembly_.get();
    std::memcpy(unit, kStartCode, 3);
    // Puts the FU header's type back into the first of the two NAL header bytes: 0x62 and 0x93
    // give 0x26, type 19.
    unit[3] = static_cast<unsigned char>((payload[0] & 0x81) | ((fuHeader & 0x3F) << 1));
    unit[4] = payload[1];
    // Unlike in ParseH264, position_ includes the start code and header here, so at the end it is
    // the unit's length.
    position_ = 5;
  } else if (position_ <= 0) {
    Fault(kFaultFragmentWithoutStart, __LINE__,
          "WARN: H.265 fragments without their start fragment dropped");
    return nullptr;
  }
  if (static_cast<int64_t>(position_) + restLength > kReassemblyBytes) {
    position_ = -1;
    Fault(kFaultUnitTooLarge, __LINE__, "WARN: fragmented unit over 1000000 bytes dropped");
    return nullptr;
  }
  std::memcpy(reassembly_.get() + position_, rest, static_cast<size_t>(restLength));
  position_ += restLength;
  if (!(fuHeader & 0x40)) {
    return nullptr;
  }
  const int unitLength = position_;
  position_ = -1;
  return new CDataPacket(reassembly_.get(), unitLength, timestamp);
}

// Passes ownership of the head to the caller. The tail must be cleared with the last unit, or the
// STAP-A loop would append to a packet the caller may have deleted.
CDataPacket* CH264Depacketizer::PopPending() {
  CDataPacket* head = pendingHead_;
  if (head != nullptr) {
    pendingHead_ = head->next;
    if (pendingHead_ == nullptr) {
      pendingTail_ = nullptr;
    }
    head->next = nullptr;
  }
  return head;
}

void CH264Depacketizer::ClearPending() {
  while (CDataPacket* packet = PopPending()) {
    delete packet;
  }
}

// Subtracts instead of adding, so no sum can overflow. In a 100-byte buffer, 10 bytes at offset 90
// are inside and 11 are not; an empty range right at the end counts as inside.
bool CH264Depacketizer::OwnsBytes(const unsigned char* bytes, int length) const {
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  auto inside = [&](const unsigned char* buffer, int size) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    return length >= 0 && start >= base && start - base <= static_cast<uintptr_t>(size) &&
           static_cast<uintptr_t>(length) <= static_cast<uintptr_t>(size) - (start - base);
  };
  return inside(singleUnit_.get(), kSingleUnitBytes) || inside(reassembly_.get(), kReassemblyBytes);
}

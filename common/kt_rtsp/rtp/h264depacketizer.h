#pragma once
// CH264Depacketizer: turns the RTP packets of an H.264 (RFC 6184) or H.265 (RFC 7798)
// camera stream into Annex-B units (00 00 01 + NAL unit). Packets are put back in
// sequence order through eight jitter slots; FU-A / H.265 FU fragments are reassembled and
// STAP-A packets split. Single-threaded: the camera view's session thread owns it.
#include <cstdint>
#include <memory>

#include "inputreports.h"
#include "videocodec.h"

// One unit handed to the caller, who deletes it. The bytes belong to the depacketizer and
// stay valid until the next AddPacket or GetPacket call.
class CDataPacket {
 public:
  CDataPacket(const unsigned char* bytes, int length, uint32_t timestamp)
      : bytes(bytes), length(length), timestamp(timestamp) {}
  const unsigned char* bytes;  // start code included
  int length;
  uint32_t timestamp;
  // The last unit taken from a packet with the RTP marker bit: its access unit is
  // complete, so the caller can decode it now instead of waiting for the next timestamp.
  bool endOfAccessUnit = false;
  CDataPacket* next = nullptr;  // link of the pending list
};

class CH264Depacketizer {
 public:
  static constexpr int kSlotCount = 8;
  static constexpr int kMaxPacketBytes = 256000;
  static constexpr int kSingleUnitBytes = 256000;
  static constexpr int kReassemblyBytes = 1000000;
  // Numbers at most this far behind the expectation are late or duplicate, not a restart.
  static constexpr int kLateWindow = 100;

  // Kinds of bad input, each reported once per depacketizer.
  enum InputFault {
    kFaultShortPacket = 0,
    kFaultBadVersion,
    kFaultRTCP,
    kFaultOversize,
    kFaultHeaderPastPacket,
    kFaultBadPadding,
    kFaultShortFragment,
    kFaultBadAggregate,
    kFaultUnsupportedType,
    kFaultUnitTooLarge,
    kFaultFragmentWithoutStart,
    kFaultLate,
  };

  // payloadTypeFilter < 0 accepts every payload type; mode is kVideoCodecH264 or
  // kVideoCodecH265 (any other mode yields nothing).
  CH264Depacketizer(int payloadTypeFilter, int mode);
  ~CH264Depacketizer();
  CH264Depacketizer(const CH264Depacketizer&) = delete;
  CH264Depacketizer& operator=(const CH264Depacketizer&) = delete;

  // Stores one received RTP packet (header included) in the jitter buffer.
  void AddPacket(const unsigned char* bytes, int length);
  // The next complete unit, or null; call in a loop after every AddPacket.
  CDataPacket* GetPacket();

  bool IsInErrorState() const { return (flags_ & kFlagErrorState) != 0; }
  void ClearErrorState() { flags_ &= ~kFlagErrorState; }

  // What the camera view hands to the RTSP session and its overlay. The SSRC holds the four
  // bytes as they stand in the packet (network order), as the session's reports carry them.
  uint32_t GetSSRC() const { return ssrc_; }
  int GetExpectedSequence() const { return hasExpected_ ? expected_ : -1; }
  int GetGapCount() const { return gapCount_; }
  const CInputReports& Reports() const { return reports_; }

  // For invariant checks: where unit bytes may lie.
  bool OwnsBytes(const unsigned char* bytes, int length) const;

 private:
  struct Slot {
    int inUse = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    int length = 0;
    std::unique_ptr<unsigned char[]> bytes;
  };
  enum { kFlagErrorState = 1, kFlagBufferFilled = 2 };

  void EnterErrorState();
  int OldestSlot() const;  // smallest sequence number in signed order from the expectation
  CDataPacket* ParseSlot(Slot& slot);
  CDataPacket* ParseH264(const unsigned char* payload, int length, uint32_t timestamp,
                         bool marker);
  CDataPacket* ParseH265(const unsigned char* payload, int length, uint32_t timestamp);
  CDataPacket* SingleUnit(const unsigned char* payload, int length, uint32_t timestamp);
  CDataPacket* PopPending();
  void ClearPending();
  void Fault(InputFault kind, int line, const char* text);

  uint32_t ssrc_ = 0;
  bool hasExpected_ = false;
  uint16_t expected_ = 0;
  std::unique_ptr<unsigned char[]> singleUnit_;
  std::unique_ptr<unsigned char[]> reassembly_;
  int position_ = -1;  // -1: discarding until the next start fragment
  unsigned char savedHeader_ = 0;
  int payloadTypeFilter_;
  int mode_;
  bool hasLast_ = false;
  uint16_t lastSequence_ = 0;
  int gapCount_ = 0;
  Slot slots_[kSlotCount];
  int flags_ = 0;
  CDataPacket* pendingHead_ = nullptr;
  CDataPacket* pendingTail_ = nullptr;
  CInputReports reports_;
};

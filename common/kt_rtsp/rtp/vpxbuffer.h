#pragma once
// CVPXBuffer: whole VP8 frames from the fragments of the panel media server's own format
// (a 12-byte little-endian fragment header behind the RTP header). Two frame slots, so the
// fragments of two consecutive frames may interleave.
#include <cstdint>
#include <memory>
#include <vector>

#include "inputreports.h"

class CVPXFrame {
 public:
  static constexpr int kFrameBytes = 200000;

  CVPXFrame();
  CVPXFrame(const CVPXFrame&) = delete;
  CVPXFrame& operator=(const CVPXFrame&) = delete;

  // Answers false when the fragment does not fit the slot and was dropped.
  bool AddFragment(uint16_t frameId, const unsigned char* bytes, uint32_t offset,
                   uint32_t length, bool last);
  // Every byte up to the expected length arrived: a repeated or overlapping fragment counts
  // its bytes once, so it cannot stand in for a lost one.
  bool IsComplete() const;

  const unsigned char* GetData() const { return buffer_.get(); }
  int GetLength() const { return static_cast<int>(expectedLength_); }
  uint16_t GetFrameId() const { return frameId_; }
  bool IsEmpty() const { return empty_; }

 private:
  // Marks `length` bytes from `offset` as received; answers how many were new.
  uint32_t MarkReceived(uint32_t offset, uint32_t length);
  uint32_t ReceivedBelow(uint32_t end) const;

  std::unique_ptr<unsigned char[]> buffer_;
  std::vector<uint64_t> receivedBits_;  // one bit per byte of the frame slot
  uint32_t expectedLength_ = 0;
  uint32_t received_ = 0;  // distinct bytes received
  uint32_t highestEnd_ = 0;
  uint16_t frameId_ = 0;
  bool empty_ = true;  // never used: chosen before any slot holding a frame
};

// The 12-byte fragment header (little-endian).
struct VPXFragmentHeader {
  uint16_t frameId = 0;
  uint16_t length = 0;
  uint32_t offset = 0;
  uint32_t flags = 0;  // bit 0 last fragment; bits 1-3 picture rotation
};

class CVPXBuffer {
 public:
  static constexpr int kRTPHeaderBytes = 12;
  static constexpr int kFragmentHeaderBytes = 12;

  enum InputFault { kFaultShortDatagram = 0, kFaultFragmentPastDatagram, kFaultFragmentPastFrame };

  CVPXBuffer();

  // Adds one fragment; answers the frame complete after it, or null. A fragment arriving
  // after its frame was complete answers that frame again.
  CVPXFrame* AddFragment(const VPXFragmentHeader& header, const unsigned char* bytes);

  // One received datagram: RTP header (skipped as it stands), fragment header, bytes.
  // `rotation` (when given) receives the rotation code of the flags: 0, or 3, 2, 4 for
  // bits 1, 2, 3, the highest set bit winning.
  CVPXFrame* AddDatagram(const unsigned char* bytes, int length, int* rotation);

  static VPXFragmentHeader ReadFragmentHeader(const unsigned char* bytes);
  static int RotationCode(uint32_t flags);

  const CVPXFrame& Slot(int index) const { return *slots_[index & 1]; }
  const CInputReports& Reports() const { return reports_; }

 private:
  std::unique_ptr<CVPXFrame> slots_[2];
  CInputReports reports_;
};

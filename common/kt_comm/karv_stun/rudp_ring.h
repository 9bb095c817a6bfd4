#pragma once
// CRingBuffer: one direction of a reliable-UDP link. The sending ring cuts bytes into
// numbered frames, keeps them until acknowledged and retransmits them by time-out, early
// deadline and burst; the receiving ring stores frames by sequence and hands the bytes
// over in order. Time comes from GetTickCount; datagrams leave through the owning link.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rudp_params.h"

enum : uint8_t {
  kRUDPOpData = 128,
  kRUDPOpDataAck = 129,
  kRUDPOpAcks = 130,
};
constexpr uint16_t kRUDPNoAck = 0xFFFF;

enum RUDPFrameState : uint8_t {
  FRAME_STATE_INIT = 0,
  FRAME_STATE_INFLIGHT = 1,
  FRAME_STATE_RETRY = 2,
  FRAME_STATE_BURST = 3,
  FRAME_STATE_ACKED = 4,
  FRAME_STATE_RX_OK = 5,
};

// What a ring needs of the link that owns it.
class CRingLink {
 public:
  virtual ~CRingLink() = default;
  // The oldest queued acknowledgement, kRUDPNoAck when none.
  virtual uint16_t PopAck() = 0;
  virtual void QueueAck(uint16_t sequence) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // One datagram to the peer; the bytes sent, or -1.
  virtual int SendDatagram(const uint8_t* data, int length) = 0;
};

struct RUDPFrame {
  uint8_t* packet = nullptr;
  int32_t readOffset = 0;
  int32_t length = 0;
  uint16_t tries = 0;
  uint32_t sendTime = 0;
  uint32_t earlyDeadline = 0;
  RUDPFrameState state = FRAME_STATE_INIT;
  uint16_t sequenceMark = 0;
  // Sending ring: the order of the frame's latest transmission, and how many frames sent
  // after it have been acknowledged since; two mean it was lost (resent at once).
  uint32_t sendOrder = 0;
  uint8_t laterAcks = 0;
};

class CRingBuffer {
 public:
  static constexpr int kFrameHeaderBytes = 3;
  static constexpr int kRetryWindowFrames = 4;
  static constexpr int kRttSamples = 16;
  static constexpr uint16_t kMaxTries = 11;
  static constexpr uint8_t kLaterAcksForResend = 2;

  // `params` must satisfy RUDPParamsUsable (checked by the link at its boundary). The ring
  // reads no clock: every call that times frames takes the tick count `now` from its caller,
  // so retransmissions are testable without sleeping.
  CRingBuffer(const RUDPParams& params, uint32_t now);
  virtual ~CRingBuffer();
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Sending side.
  int Transmit(const uint8_t* data, int length, CRingLink* link, int copies, uint32_t now);
  void ProcessACK(const uint16_t* sequences, int count, CRingLink* link, uint32_t now);
  int TransmitRetries(CRingLink* link, uint32_t now);
  int RetransmitBurst(CRingLink* link, uint16_t mark, uint16_t tries, uint32_t now);
  uint32_t NextRetryDelay(uint32_t now) const;

  // Receiving side. `sequenceAndPayload` holds the bytes after the opcode.
  enum class RxVerdict { kStored, kDuplicate, kBehindWindow, kAheadOfWindow, kMalformed };
  // The verdict for a frame before it is stored (no side effects).
  RxVerdict ClassifyRX(const uint8_t* sequenceAndPayload, int length) const;
  bool StoreRX(const uint8_t* sequenceAndPayload, int length, CRingLink* link);
  int Read(uint8_t* buffer, int length);
  bool FrameReady() const;

  int InFlightCount() const;
  bool IsAboveHighWater() const;
  bool IsTXFull() const;
  int Span() const;
  int FreeFrames() const;
  int FreeSpace() const;
  int PendingBytes() const;
  int UnackedBytes() const;
  RUDPFrame* FrameForSequence(uint16_t sequence, bool verify);
  int AverageRTT() const;
  void LogStats() const;
  void DumpRX() const;

  const RUDPParams& Params() const { return m_params; }
  uint16_t SequenceModulus() const { return m_sequenceModulus; }
  uint16_t NextSequence() const { return m_nextSequence; }
  int Head() const { return m_head; }
  int Tail() const { return m_tail; }
  const RUDPFrame& FrameAt(int index) const { return m_frames[static_cast<size_t>(index)]; }
  uint32_t SentCount() const { return m_sent; }
  uint32_t RetryCount() const { return m_retries; }
  uint32_t DuplicateAckCount() const { return m_duplicateAcks; }

 private:
  int Advance(int index, int steps = 1) const { return (index + steps) % m_params.ringSize; }
  static uint16_t StoredSequence(const RUDPFrame& frame);
  uint16_t NextSeq(uint16_t sequence) const;
  int SendFrame(CRingLink* link, RUDPFrame& frame);
  void AddRttSample(uint32_t milliseconds);
  void MarkSent(RUDPFrame& frame);
  // Counts an acknowledgement of `acked` against the unanswered frames sent before it.
  void CountLaterAck(const RUDPFrame& acked, uint32_t now);

  RUDPParams m_params;
  std::vector<uint8_t> m_storage;
  std::vector<RUDPFrame> m_frames;
  int m_head = 0;
  int m_tail = 0;
  uint16_t m_nextSequence = 0;
  // Receiving ring: the sequence expected in the head slot.
  uint16_t m_headSequence = 0;
  uint32_t m_statsStart = 0;
  uint32_t m_rtt[kRttSamples];
  int m_nextRtt = 0;
  uint16_t m_sequenceModulus = 0;
  uint32_t m_sent = 0;
  uint32_t m_retries = 0;
  uint32_t m_duplicateAcks = 0;
  uint32_t m_sendOrder = 0;
};

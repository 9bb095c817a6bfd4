/*
 * Keeps a window of numbered frames between head and tail, and serves either direction of a link.
 * When sending, Transmit cuts bytes into frames at the tail, ProcessACK marks answered frames and
 * moves the head, and TransmitRetries resends what stays unanswered. When receiving, StoreRX puts
 * a frame in the slot its sequence names, the tail passes over frames without a gap, and Read
 * empties them from the head. Datagrams and acknowledgements go out through the CRingLink passed
 * in. Slot and sequence stay tied as sequence % ring size, and the caller has to serialise access.
 */
#include "rudp_ring.h"

#include <algorithm>
#include <cstring>

#include "ktreport.h"
#include "ktticks.h"

namespace {

constexpr uint32_t kEarlyDeadlineMs = 100;
constexpr uint32_t kMinEarlyDeadlineMs = 10;
constexpr int kMinProbeMs = 20;
constexpr uint32_t kMaxRttSampleMs = 5000;
constexpr int kMinTimeoutMs = 500;
constexpr int kMaxTimeoutMs = 5000;
constexpr int kTimeoutStepMs = 500;
constexpr int kDumpSlots = 64;

uint16_t ReadU16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void WriteU16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

// 0 means "no deadline", so a deadline that lands on tick 0 moves one tick later.
uint32_t DeadlineAt(uint32_t tick) { return tick == 0 ? 1 : tick; }

// The signed difference survives the wrap of the tick counter: deadline 0xFFFFFFF0 against now
// 0x10 gives 32, so it has passed. A deadline equal to now has not.
bool TickPassed(uint32_t deadline, uint32_t now) {
  return static_cast<int32_t>(now - deadline) > 0;
}

}  // namespace

CRingBuffer::CRingBuffer(const RUDPParams& params, uint32_t now) : m_params(params) {
  KT_ASSERT(RUDPParamsUsable(params));
  const size_t slotBytes = static_cast<size_t>(m_params.payloadSize) + 8;
  m_storage.assign(static_cast<size_t>(m_params.ringSize) * slotBytes, 0);
  m_frames.resize(static_cast<size_t>(m_params.ringSize));
  for (size_t i = 0; i < m_frames.size(); ++i) m_frames[i].packet = m_storage.data() + i * slotBytes;
  m_statsStart = now;
  // Samples start at a pessimistic 1000 ms, so the first time-out is min(2000, 1500) = 1500 ms
  // until real round trips replace them.
  std::fill(std::begin(m_rtt), std::end(m_rtt), 1000u);
  // A multiple of the ring size, so a sequence always maps to the same slot.
  int perRing = std::max(1, 0x7FFF / m_params.ringSize);
  // With 384 slots, 85 * 384 = 32640: sequence 32639 uses slot 383 and its successor, 0, uses slot
  // 0.
  m_sequenceModulus = static_cast<uint16_t>(perRing * m_params.ringSize);
}

CRingBuffer::~CRingBuffer() = default;

uint16_t CRingBuffer::StoredSequence(const RUDPFrame& frame) { return ReadU16(frame.packet + 1); }

uint16_t CRingBuffer::NextSeq(uint16_t sequence) const {
  return static_cast<uint16_t>((sequence + 1u) % m_sequenceModulus);
}

int CRingBuffer::SendFrame(CRingLink* link, RUDPFrame& frame) {
  const int packetLength = frame.length + kFrameHeaderBytes;
  return link->SendDatagram(frame.packet, packetLength) == packetLength ? 1 : 0;
}

// Counts sendings instead of using ticks, which several frames can share. A resent frame gets a
// new number, so answers to frames sent before the resend no longer count against it.
void CRingBuffer::MarkSent(RUDPFrame& frame) {
  frame.sendOrder = ++m_sendOrder;
  frame.laterAcks = 0;
}

// If frames A, B and C go out in that order and A is lost, the answers to B and C raise its count
// to two and make it due.
void CRingBuffer::CountLaterAck(const RUDPFrame& acked, uint32_t now) {
  // Acknowledgements name frames one by one, so two answered frames sent after one that
  // is still unanswered mean it was lost: it is due now, not when the window has filled.
  for (int index = m_head; index != m_tail; index = Advance(index)) {
    RUDPFrame& other = m_frames[static_cast<size_t>(index)];
    if (&other == &acked || other.state == FRAME_STATE_ACKED || other.tries == 0) continue;
    if (static_cast<int32_t>(acked.sendOrder - other.sendOrder) <= 0) continue;
    if (other.laterAcks < kLaterAcksForResend) ++other.laterAcks;
    if (other.laterAcks >= kLaterAcksForResend) other.earlyDeadline = DeadlineAt(now - 1);
  }
}

void CRingBuffer::AddRttSample(uint32_t milliseconds) {
  m_rtt[m_nextRtt] = std::min(milliseconds, kMaxRttSampleMs);
  m_nextRtt = (m_nextRtt + 1) % kRttSamples;
}

int CRingBuffer::Transmit(const uint8_t* data, int length, CRingLink* link, int copies, uint32_t now) {
  // An average of 50 ms gives a probe after 200 ms; the initial 1000 ms gives 4000, above the 500
  // ms limit, so no probe is set.
  const int probeDelay = std::max(4 * AverageRTT(), kMinProbeMs);
  int taken = 0;
  // The test comes before each frame, so the span can pass the limit by one: with 384 slots and
  // the largest stop span, 382, it ends at 383, and the tail does not run into the head.
  while (taken < length && !IsAboveHighWater()) {
    const uint16_t ack = link->PopAck();
    const bool withAck = ack != kRUDPNoAck;
    // A riding acknowledgement takes its two bytes from the payload, 507 instead of 509, so the
    // packet does not outgrow its slot.
    const int room = withAck ? m_params.payloadSize - 2 : m_params.payloadSize;
    const int chunk = std::min(room, length - taken);

    RUDPFrame& frame = m_frames[static_cast<size_t>(m_tail)];
    uint8_t* packet = frame.packet;
    packet[0] = withAck ? kRUDPOpDataAck : kRUDPOpData;
    WriteU16(packet + 1, m_nextSequence);
    std::memcpy(packet + kFrameHeaderBytes, data + taken, static_cast<size_t>(chunk));
    if (withAck) WriteU16(packet + kFrameHeaderBytes + chunk, ack);
    frame.sendTime = now;
    // A frame lost with nothing sent after it gets no later answers to reveal it: where the
    // link is fast enough, it is probed after four round trips instead of the time-out.
    frame.earlyDeadline = probeDelay < kMinTimeoutMs ? DeadlineAt(now + probeDelay) : 0;
    frame.length = chunk;
    frame.readOffset = 0;
    frame.tries = 1;
    frame.state = FRAME_STATE_INFLIGHT;
    frame.sequenceMark = NextSeq(m_nextSequence);
    MarkSent(frame);
    ++m_sent;

    const int packetLength = chunk + kFrameHeaderBytes + (withAck ? 2 : 0);
    const int sends = copies == 1 ? 3 : 1;
    for (int i = 0; i < sends; ++i) {
      if (link->SendDatagram(packet, packetLength) != packetLength) {
        LogError("Error Sending datagram in Ring buffer");
        return -1;
      }
    }
    // Retransmissions carry no acknowledgement: the peer has it already or will get a newer one.
    packet[0] = kRUDPOpData;

    m_nextSequence = NextSeq(m_nextSequence);
    // The frame is filled in before the tail moves, as from then on the retry and acknowledgement
    // scans include it.
    link->Lock();
    m_tail = Advance(m_tail);
    link->Unlock();
    taken += chunk;
  }
  return taken;
}

// Answers name single frames, so they may come in any order. For each, neighbours still waiting
// may get an earlier deadline and the frame is marked; the head moves at the end. A sequence whose
// slot now holds another frame is skipped.
void CRingBuffer::ProcessACK(const uint16_t* sequences, int count, CRingLink* link, uint32_t now) {
  bool headAcked = false;
  for (int i = 0; i < count; ++i) {
    RUDPFrame* frame = FrameForSequence(sequences[i], true);
    if (frame == nullptr) continue;
    const bool unanswered = frame->state != FRAME_STATE_ACKED && frame->tries > 0;
    switch (frame->state) {
      case FRAME_STATE_INFLIGHT: {
        const uint32_t roundTrip = ElapsedMsBetween(frame->sendTime, now);
        // Two round trips, but no more than the fixed delay: on a fast link a lost frame
        // that no later answer reveals waits milliseconds, not a tenth of a second.
        const uint32_t earlyDelay = static_cast<uint32_t>(
            std::clamp(2 * AverageRTT(), static_cast<int>(kMinEarlyDeadlineMs),
                       static_cast<int>(kEarlyDeadlineMs)));
        // Frames sent around the acknowledged one that are still unanswered were
        // probably lost: retry them soon rather than at their full time-out.
        for (int index = m_head; index != m_tail; index = Advance(index)) {
          RUDPFrame& other = m_frames[static_cast<size_t>(index)];
          if (&other == frame || other.state == FRAME_STATE_ACKED || other.tries == 0) continue;
          const int32_t sentAfter = static_cast<int32_t>(other.sendTime - frame->sendTime);
          // A neighbour sent 5 ms after the answered frame gets 5 ms more, as its own answer is
          // due that much later.
          const uint32_t extra = sentAfter > 0 ? static_cast<uint32_t>(sentAfter) : 0;
          // Never later: a stream of acknowledgements must not keep a lost frame waiting.
          const uint32_t deadline = DeadlineAt(now + earlyDelay + extra);
          if (other.earlyDeadline == 0 || static_cast<int32_t>(deadline - other.earlyDeadline) < 0) {
            other.earlyDeadline = deadline;
          }
        }
        AddRttSample(roundTrip);
        break;
      }
      case FRAME_STATE_RETRY:
      case FRAME_STATE_BURST:
        LogInfo("Frame %d recovered", sequences[i]);
        // An answer to a timed-out frame shows the path works, so frames that waited with it are
        // resent at once. Only the last sequence of a packet can start this, so one packet causes
        // at most one burst.
        if (frame->state == FRAME_STATE_RETRY && i == count - 1) {
          frame->state = FRAME_STATE_ACKED;
          RetransmitBurst(link, frame->sequenceMark, frame->tries, now);
          AddRttSample(ElapsedMsBetween(frame->sendTime, now));
        }
        break;
      case FRAME_STATE_ACKED:
        ++m_duplicateAcks;
        LogInfo("Frame %d duplicate ACK", sequences[i]);
        break;
      default:
        break;
    }
    if (unanswered) CountLaterAck(*frame, now);
    frame->tries = 0;
    frame->state = FRAME_STATE_ACKED;
    if (frame == &m_frames[static_cast<size_t>(m_head)]) headAcked = true;
  }
  if (headAcked) {
    link->Lock();
    // Answers for 1 and 2 leave the head at 0; once 0 is answered, it passes all three.
    while (m_head != m_tail && m_frames[static_cast<size_t>(m_head)].state == FRAME_STATE_ACKED) {
      m_head = Advance(m_head);
    }
    link->Unlock();
  }
}

// Returns 0 when a frame has used up its tries or a send fails, and the receive thread then takes
// the link down.
int CRingBuffer::TransmitRetries(CRingLink* link, uint32_t now) {
  if (m_head == m_tail) return 1;
  const int average = AverageRTT();
  const int base = std::min(2 * average, average + 500);
  const int probeDelay = std::max(4 * average, kMinProbeMs);
  int index = m_head;
  // The whole window: a lost frame far from the head is as due as one at it.
  for (; index != m_tail; index = Advance(index)) {
    RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
    if (frame.state == FRAME_STATE_ACKED) continue;
    // For an average of 100 ms the base is 200, giving 500 for the first try after the lower
    // limit, 700 for the second and 1200 for the third; growth stops at 5000.
    const int timeout =
        std::clamp(base + kTimeoutStepMs * (static_cast<int>(frame.tries) - 1), kMinTimeoutMs, kMaxTimeoutMs);
    const bool timedOut = ElapsedMsBetween(frame.sendTime, now) > static_cast<uint32_t>(timeout);
    const bool deadlinePassed = frame.earlyDeadline != 0 && TickPassed(frame.earlyDeadline, now);
    if (!timedOut && !deadlinePassed) continue;
    if (frame.tries >= kMaxTries) {
      LogError("Too many retries on packet: sq:%d", StoredSequence(frame));
      return 0;
    }
    LogInfo("%d Retransmit packet idx %d seq %d att #%d", ElapsedMsBetween(m_statsStart, now), index,
            StoredSequence(frame), frame.tries + 1);
    frame.state = FRAME_STATE_RETRY;
    ++frame.tries;
    frame.sendTime = now;
    // The first resend is probed like a first send; later ones wait their growing time-outs,
    // so a peer that stalls for a while is not given up after a few fast probes.
    frame.earlyDeadline = frame.tries == 2 && probeDelay < timeout ? DeadlineAt(now + probeDelay) : 0;
    // Frames before this mark were sent before the resend, so once it is answered, RetransmitBurst
    // can suspect those still waiting.
    frame.sequenceMark = m_nextSequence;
    MarkSent(frame);
    ++m_retries;
    LogStats();
    if (!SendFrame(link, frame)) return 0;
  }
  return 1;
}

// Looks at no more than kRetryWindowFrames slots from the head, answered ones included. Frames
// sent as often as the answered one are skipped: after an answer on try 2, only those on try 1 go
// again. If a send fails, the frame's time-out brings it back later.
int CRingBuffer::RetransmitBurst(CRingLink* link, uint16_t mark, uint16_t tries, uint32_t now) {
  const uint32_t burstStart = now;
  int result = 1;
  int index = m_head;
  for (int looked = 0; looked < kRetryWindowFrames && index != m_tail; ++looked, index = Advance(index)) {
    RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
    if (StoredSequence(frame) == mark) break;
    if (frame.state == FRAME_STATE_ACKED || frame.tries >= tries) continue;
    LogInfo("%d Retransmit Burst packet %d att #%d", ElapsedMsBetween(m_statsStart, burstStart),
            StoredSequence(frame), frame.tries + 1);
    frame.state = FRAME_STATE_BURST;
    ++frame.tries;
    frame.sendTime = burstStart;
    frame.earlyDeadline = 0;
    frame.sequenceMark = m_nextSequence;
    MarkSent(frame);
    ++m_retries;
    if (!SendFrame(link, frame)) {
      result = 0;
      break;
    }
  }
  LogStats();
  return result;
}

// Tells how long a caller may sleep before TransmitRetries has work, so the time-out formula must
// match the one there. A time-out of 500 ms at age 120 leaves 380, or 40 if an early deadline is
// 40 ms away. With nothing waiting it returns 0xFFFF.
uint32_t CRingBuffer::NextRetryDelay(uint32_t now) const {
  if (m_head == m_tail) return 0xFFFF;
  const int average = AverageRTT();
  const int base = std::min(2 * average, average + 500);
  uint32_t soonest = 0xFFFF;
  int index = m_head;
  for (; index != m_tail; index = Advance(index)) {
    const RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
    if (frame.state == FRAME_STATE_ACKED) continue;
    const int timeout =
        std::clamp(base + kTimeoutStepMs * (static_cast<int>(frame.tries) - 1), kMinTimeoutMs, kMaxTimeoutMs);
    const uint32_t age = ElapsedMsBetween(frame.sendTime, now);
    uint32_t wait = age > static_cast<uint32_t>(timeout) ? 0 : static_cast<uint32_t>(timeout) - age;
    if (frame.earlyDeadline != 0) {
      const int32_t untilDeadline = static_cast<int32_t>(frame.earlyDeadline - now);
      wait = std::min<uint32_t>(wait, untilDeadline < 0 ? 0 : static_cast<uint32_t>(untilDeadline));
    }
    soonest = std::min(soonest, wait);
  }
  return soonest;
}

CRingBuffer::RxVerdict CRingBuffer::ClassifyRX(const uint8_t* sequenceAndPayload, int length) const {
  if (sequenceAndPayload == nullptr || length < 2 || length - 2 > m_params.payloadSize) {
    return RxVerdict::kMalformed;
  }
  const uint16_t sequence = ReadU16(sequenceAndPayload);
  if (sequence >= m_sequenceModulus) return RxVerdict::kMalformed;
  // Adding the modulus keeps the difference positive across the wrap: with 32640 sequences and the
  // head at 32630, sequence 5 is 15 ahead.
  const int ahead = (sequence - m_headSequence + m_sequenceModulus) % m_sequenceModulus;
  // The slot just before head never becomes in-order data, so it is outside the window.
  if (ahead <= m_params.ringSize - 2) {
    const RUDPFrame& frame = m_frames[static_cast<size_t>(sequence % m_params.ringSize)];
    const bool held = frame.state == FRAME_STATE_RX_OK && StoredSequence(frame) == sequence;
    return held ? RxVerdict::kDuplicate : RxVerdict::kStored;
  }
  // Outside the window the nearer half decides. With the head at 0, sequence 32639 is 1 behind, an
  // old frame, while 400 is 32240 behind and so counts as ahead.
  const int behind = (m_headSequence - sequence + m_sequenceModulus) % m_sequenceModulus;
  return behind <= m_sequenceModulus / 2 ? RxVerdict::kBehindWindow : RxVerdict::kAheadOfWindow;
}

// The result says whether Read has data, not whether this frame was stored. Malformed frames and
// those ahead of the window get no acknowledgement, so the sender still counts them as unanswered.
bool CRingBuffer::StoreRX(const uint8_t* sequenceAndPayload, int length, CRingLink* link) {
  const RxVerdict verdict = ClassifyRX(sequenceAndPayload, length);
  switch (verdict) {
    case RxVerdict::kMalformed:
      LogError("ERROR: RUDP data frame of %d bytes refused (payload size %d)", length + 1, m_params.payloadSize);
      return FrameReady();
    case RxVerdict::kAheadOfWindow:
      LogError("ERROR: RUDP frame %d ahead of the receive window (head %d) dropped", ReadU16(sequenceAndPayload),
               m_headSequence);
      return FrameReady();
    case RxVerdict::kBehindWindow:
    case RxVerdict::kDuplicate:
      // Our acknowledgement was lost: answer again so the sender stops retrying.
      link->QueueAck(ReadU16(sequenceAndPayload));
      return FrameReady();
    case RxVerdict::kStored:
      break;
  }
  const uint16_t sequence = ReadU16(sequenceAndPayload);
  RUDPFrame& frame = m_frames[static_cast<size_t>(sequence % m_params.ringSize)];
  const int payloadLength = length - 2;
  frame.packet[0] = kRUDPOpData;
  WriteU16(frame.packet + 1, sequence);
  std::memcpy(frame.packet + kFrameHeaderBytes, sequenceAndPayload + 2, static_cast<size_t>(payloadLength));
  frame.length = payloadLength;
  frame.readOffset = 0;
  frame.tries = 0;
  frame.sendTime = 0;
  frame.earlyDeadline = 0;
  frame.state = FRAME_STATE_RX_OK;

  // The tail moves only if this frame fills the slot at the tail, and then also passes the held
  // frames after it: with 2 and 3 waiting, the arrival of 1 moves it by three. One slot stays
  // free, so that head equal to tail means empty.
  uint16_t expected = sequence;
  while (Advance(m_tail) != m_head) {
    const RUDPFrame& atTail = m_frames[static_cast<size_t>(m_tail)];
    if (atTail.state != FRAME_STATE_RX_OK || StoredSequence(atTail) != expected) break;
    m_tail = Advance(m_tail);
    expected = NextSeq(expected);
  }
  link->QueueAck(sequence);
  return FrameReady();
}

// Bytes run on across frame borders. A frame larger than the buffer stays at the head and
// readOffset keeps the place: 509 bytes read 200 at a time come as 200, 200 and 109.
int CRingBuffer::Read(uint8_t* buffer, int length) {
  if (length <= 0 || buffer == nullptr) {
    LogInfo("Read0 #3");
    return 0;
  }
  int copied = 0;
  while (copied < length && m_head != m_tail) {
    RUDPFrame& frame = m_frames[static_cast<size_t>(m_head)];
    if (frame.state != FRAME_STATE_RX_OK) {
      if (copied == 0) LogInfo("Read0 #2");
      break;
    }
    const int count = std::min(frame.length - frame.readOffset, length - copied);
    std::memcpy(buffer + copied, frame.packet + kFrameHeaderBytes + frame.readOffset, static_cast<size_t>(count));
    copied += count;
    frame.readOffset += count;
    if (frame.readOffset >= frame.length) {
      frame.state = FRAME_STATE_INIT;
      frame.sendTime = 0;
      frame.tries = 0;
      frame.earlyDeadline = 0;
      // Head and head sequence move together; ClassifyRX relies on that to see a late copy of this
      // frame as behind the window.
      m_head = Advance(m_head);
      m_headSequence = NextSeq(m_headSequence);
    }
  }
  return copied;
}

bool CRingBuffer::FrameReady() const {
  if (m_head == m_tail) return false;
  const RUDPFrame& frame = m_frames[static_cast<size_t>(m_head)];
  return frame.state == FRAME_STATE_RX_OK && frame.readOffset < frame.length;
}

int CRingBuffer::InFlightCount() const {
  int count = 0;
  for (int index = m_head; index != m_tail; index = Advance(index)) {
    if (m_frames[static_cast<size_t>(index)].state != FRAME_STATE_ACKED) ++count;
  }
  return count;
}

// Answered frames sent after a lost one leave the in-flight count but not the span, so the span
// limit stops the sender from running far past a gap.
bool CRingBuffer::IsAboveHighWater() const {
  return InFlightCount() > m_params.stopInFlight || Span() > m_params.stopSpan;
}

bool CRingBuffer::IsTXFull() const {
  return InFlightCount() > m_params.resumeInFlight || Span() > m_params.resumeSpan;
}

// With the head at 380, the tail at 2 and 384 slots, the span is 2 - 380 + 384 = 6.
int CRingBuffer::Span() const {
  return m_tail >= m_head ? m_tail - m_head : m_tail - m_head + m_params.ringSize;
}

int CRingBuffer::FreeFrames() const { return m_params.ringSize - Span(); }

// An empty ring has every slot free but can hold one frame less, since the tail must not meet the
// head: 383 * 509 = 194947 bytes by default.
int CRingBuffer::FreeSpace() const {
  return std::min(FreeFrames(), m_params.ringSize - 1) * m_params.payloadSize;
}

int CRingBuffer::PendingBytes() const {
  int bytes = 0;
  for (int index = m_head; index != m_tail; index = Advance(index)) {
    const RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
    bytes += frame.length - frame.readOffset;
  }
  return bytes;
}

int CRingBuffer::UnackedBytes() const {
  int bytes = 0;
  for (int index = m_head; index != m_tail; index = Advance(index)) {
    const RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
    if (frame.state != FRAME_STATE_ACKED) bytes += frame.length;
  }
  return bytes;
}

// Sequences 0 and 384 share slot 0 in a ring of 384, so verify catches an answer for a frame whose
// slot has been used again. Without verify the result is never null.
RUDPFrame* CRingBuffer::FrameForSequence(uint16_t sequence, bool verify) {
  const int index = sequence % m_params.ringSize;
  RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
  if (verify && StoredSequence(frame) != sequence) {
    LogError("Unexpected sequence got sequence %d at index %d, expected %d", sequence, index,
             StoredSequence(frame));
    return nullptr;
  }
  return &frame;
}

int CRingBuffer::AverageRTT() const {
  uint32_t sum = 0;
  for (uint32_t sample : m_rtt) sum += sample;
  return static_cast<int>(sum / kRttSamples);
}

void CRingBuffer::LogStats() const {
  const uint32_t lossPerThousand = m_sent == 0 ? 0 : static_cast<uint32_t>(uint64_t{m_retries} * 1000 / m_sent);
  const uint32_t extraPercent = m_retries == 0 ? 0 : static_cast<uint32_t>(uint64_t{m_duplicateAcks} * 100 / m_retries);
  LogInfo("%d RTT: %03d NTX: %05d NRETRY: %05d NDACK: %05d LOSS/K: %d EXTRA RTX: %d%%",
          ElapsedMs(m_statsStart), AverageRTT(), m_sent, m_retries, m_duplicateAcks, lossPerThousand,
          extraPercent);
}

// Walks on from the head without stopping at the tail, so frames held beyond a gap show up too.
void CRingBuffer::DumpRX() const {
  LogInfo("****************************************");
  LogInfo("RING BUFFER RX DUMP");
  LogInfo("Head = %d", m_head);
  LogInfo("Tail = %d", m_tail);
  int index = m_head;
  for (int shown = 0; shown < std::min(kDumpSlots, m_params.ringSize); ++shown, index = Advance(index)) {
    const RUDPFrame& frame = m_frames[static_cast<size_t>(index)];
    const char* name = "FRAME_STATE_INIT";
    switch (frame.state) {
      case FRAME_STATE_INFLIGHT:
      case FRAME_STATE_RETRY:
        name = "FRAME_STATE_INFLIGHT";
        break;
      case FRAME_STATE_BURST:
        LogInfo("STUN ERROR");
        continue;
      case FRAME_STATE_ACKED:
        name = "FRAME_STATE_ACKED";
        break;
      case FRAME_STATE_RX_OK:
        name = "FRAME_STATE_RX_OK";
        break;
      default:
        break;
    }
    LogInfo("Idx: %5dd Seq: %05d %s", index, StoredSequence(frame), name);
  }
  LogInfo("END");
  LogInfo("****************************************");
}

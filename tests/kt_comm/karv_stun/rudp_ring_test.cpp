/*
 * Tests the ring buffer alone, with neither sockets nor threads. Each test passes the time into
 * the ring's calls by hand, and a fake link records the datagrams sent and holds the
 * acknowledgements queued. The sending tests go from Transmit through ProcessACK to
 * TransmitRetries and check which frames leave at which millisecond; the receiving tests go from
 * StoreRX to Read. Deadlines are tested on both sides of the limit, since a frame is due only
 * after its time has passed, not at it.
 */
#include "rudp_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The time the tests hand to the ring's calls; no clock is installed, so a ring that read
// one would see the real tick count and time its frames wrongly.
struct ManualTicks {
  uint32_t now = 10000;
};

// Records what the ring sends and plays the link's acknowledgement queue.
class FakeLink : public CRingLink {
 public:
  std::vector<std::vector<uint8_t>> sent;
  std::deque<uint16_t> queued;
  bool failSends = false;

  // Hands out the oldest acknowledgement first, and the marker value when none waits, which makes
  // the ring send a plain data frame.
  uint16_t PopAck() override {
    if (queued.empty()) return kRUDPNoAck;
    uint16_t oldest = queued.front();
    queued.pop_front();
    return oldest;
  }
  void QueueAck(uint16_t sequence) override { queued.push_back(sequence); }
  // The tests run on one thread, so the lock calls have nothing to guard.
  void Lock() override {}
  void Unlock() override {}
  int SendDatagram(const uint8_t* data, int length) override {
    // A failed send is not recorded, so the list holds only datagrams that went out.
    if (failSends) return -1;
    sent.emplace_back(data, data + length);
    return length;
  }
  // The sequence follows the opcode byte, low byte first.
  uint16_t SequenceOf(size_t index) const { return static_cast<uint16_t>(sent[index][1] | sent[index][2] << 8); }
};

// Sets only three values; the others keep the defaults of RUDPParams, on which the limits expected
// in the tests rest.
RUDPParams Params(int32_t payload, int32_t ring, int32_t stopSpan = 24) {
  RUDPParams params;
  params.payloadSize = payload;
  params.ringSize = ring;
  params.stopSpan = stopSpan;
  return params;
}

// Builds what StoreRX takes: the sequence, low byte first, and the payload, without the opcode
// that leads a datagram.
std::vector<uint8_t> Frame(uint16_t sequence, const std::string& payload) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(sequence & 0xFF), static_cast<uint8_t>(sequence >> 8)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

class RingTest : public ::testing::Test {
 protected:
  // Sends one frame of `bytes` payload bytes.
  void SendOne(CRingBuffer& ring, int bytes = 10) {
    std::vector<uint8_t> data(static_cast<size_t>(bytes), 0x5A);
    ASSERT_EQ(bytes, ring.Transmit(data.data(), bytes, &link_, 0, ticks_.now));
  }
  // The whole list goes into one ProcessACK call, so the tests can tell a batch from
  // acknowledgements that arrive one after another.
  void Ack(CRingBuffer& ring, std::vector<uint16_t> sequences) {
    ring.ProcessACK(sequences.data(), static_cast<int>(sequences.size()), &link_, ticks_.now);
  }

  ManualTicks ticks_;
  FakeLink link_;
};

TEST(RUDPParamsTest, UsableBoundsAndRoundTrip) {
  struct Case {
    RUDPParams params;
    bool usable;
    const char* why;
  };
  // The limits are tested in pairs: payload 3 and 2045 pass while 2 and 2046 fail, and a stop span
  // may reach ring size - 2, so 4094 passes with 4096 frames but 383 fails with 384.
  const Case cases[] = {
      {RUDPParams{509, 24, 8, 24, 4, 384}, true, "link on a socket"},
      {RUDPParams{509, 24, 8, 24, 4, 256}, true, "link without socket"},
      {RUDPParams{1390, 24, 8, 128, 127, 512}, true, "hole punch"},
      {RUDPParams{3, 0, 0, 0, 0, 2}, true, "smallest"},
      {RUDPParams{2045, 24, 8, 4094, 4, 4096}, true, "largest"},
      {RUDPParams{2, 24, 8, 24, 4, 384}, false, "payload below 3"},
      {RUDPParams{2046, 24, 8, 24, 4, 384}, false, "payload overruns the receive buffer"},
      {RUDPParams{509, 24, 8, 0, 4, 1}, false, "ring of one frame"},
      {RUDPParams{509, 24, 8, 0, 4, 0}, false, "ring of zero frames"},
      {RUDPParams{509, 24, 8, 24, 4, 4097}, false, "ring too large"},
      {RUDPParams{509, 24, 8, 383, 4, 384}, false, "stop span wraps onto unacknowledged frames"},
      {RUDPParams{509, -1, 8, 24, 4, 384}, false, "negative stop in-flight"},
      {RUDPParams{509, 24, -8, 24, 4, 384}, false, "negative resume in-flight"},
      {RUDPParams{509, 24, 8, -24, 4, 384}, false, "negative stop span"},
      {RUDPParams{509, 24, 8, 24, -4, 384}, false, "negative resume span"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.usable, RUDPParamsUsable(c.params)) << c.why;
  }
  uint8_t bytes[kRUDPParamsBytes];
  RUDPParamsWrite(RUDPParams{1390, 24, 8, 128, 127, 512}, bytes);
  EXPECT_EQ(0x6E, bytes[0]);  // 1390 little-endian
  EXPECT_EQ(0x05, bytes[1]);
  RUDPParams back = RUDPParamsRead(bytes);
  EXPECT_EQ(1390, back.payloadSize);
  EXPECT_EQ(127, back.resumeSpan);
  EXPECT_EQ(512, back.ringSize);
}

TEST_F(RingTest, SequenceModulusIsAMultipleOfTheRing) {
  // The modulus is the largest multiple of the ring size below 32768: 85 * 384 = 32640, while 86 *
  // 384 = 33024 is too large. For 512 it is 63 * 512 = 32256, as 64 * 512 is 32768 itself.
  const std::pair<int, int> cases[] = {{384, 32640}, {256, 32512}, {512, 32256}, {2, 32766}, {4096, 28672}};
  for (auto [ringSize, modulus] : cases) {
    // The stop span is 0 because the ring of two frames allows no more.
    CRingBuffer ring(Params(509, ringSize, 0), ticks_.now);
    EXPECT_EQ(modulus, ring.SequenceModulus()) << ringSize;
  }
}

// Since the modulus is a multiple of the ring size, sequence % ring size names the same slot
// before and after the wrap. Otherwise frame 0 of the next round would land on a slot out of step
// with the head.
TEST_F(RingTest, SequenceWrapsAtTheModulusIntoTheSameSlot) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  for (int i = 0; i < 32641; ++i) {
    SendOne(ring, 1);
    uint16_t sequence = link_.SequenceOf(link_.sent.size() - 1);
    ASSERT_EQ(i % 32640, sequence);
    // Acknowledging at once keeps the window open; without it Transmit would stop after 25 frames.
    Ack(ring, {sequence});
    link_.sent.clear();
  }
  // Frame 32640 went out as 0 from slot 0, as frame 0 did.
  EXPECT_EQ(1, ring.Head());
  EXPECT_EQ(1, ring.NextSequence());
  EXPECT_EQ(0, ring.Span());
}

TEST_F(RingTest, PacketLayoutWithAndWithoutPiggybackedAck) {
  CRingBuffer ring(Params(1390, 512, 128), ticks_.now);
  std::vector<uint8_t> data(4000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  link_.queued.push_back(0x1234);
  // With one acknowledgement queued, the first frame gives up two payload bytes to carry it: 3 +
  // 1388 + 2 = 1393 bytes, the same size as the plain second frame with 3 + 1390.
  ASSERT_EQ(1388 + 1390, ring.Transmit(data.data(), 1388 + 1390, &link_, 0, ticks_.now));
  ASSERT_EQ(2u, link_.sent.size());
  const auto& withAck = link_.sent[0];
  ASSERT_EQ(1393u, withAck.size());
  EXPECT_EQ(kRUDPOpDataAck, withAck[0]);
  EXPECT_EQ(0, memcmp(withAck.data() + 3, data.data(), 1388));
  EXPECT_EQ(0x34, withAck[1391]);
  EXPECT_EQ(0x12, withAck[1392]);
  const auto& plain = link_.sent[1];
  ASSERT_EQ(1393u, plain.size());
  EXPECT_EQ(kRUDPOpData, plain[0]);
  EXPECT_EQ(1, plain[1]);
  EXPECT_EQ(0, memcmp(plain.data() + 3, data.data() + 1388, 1390));

  // The retransmission of the first frame carries no acknowledgement.
  link_.sent.clear();
  ticks_.now += 1501;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  ASSERT_EQ(2u, link_.sent.size());
  // The frame keeps its 1388 payload bytes when sent again, so without the acknowledgement it is 3
  // + 1388 = 1391 bytes long.
  EXPECT_EQ(1391u, link_.sent[0].size());
  EXPECT_EQ(kRUDPOpData, link_.sent[0][0]);
}

TEST_F(RingTest, CopiesFlagSendsEachFrameThreeTimesAndSendFailureGivesMinusOne) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  std::vector<uint8_t> data(600, 1);
  EXPECT_EQ(600, ring.Transmit(data.data(), 600, &link_, 1, ticks_.now));
  // 600 bytes fill one frame of 509 and one of 91, and each goes out three times. The return value
  // still counts the payload once.
  EXPECT_EQ(6u, link_.sent.size());
  link_.failSends = true;
  EXPECT_EQ(-1, ring.Transmit(data.data(), 10, &link_, 0, ticks_.now));
}

TEST_F(RingTest, TransmitStopsAboveTheHighWater) {
  CRingBuffer ring(Params(509, 384), ticks_.now);  // stop in-flight 24, stop span 24
  std::vector<uint8_t> data(509 * 40, 3);
  // The window closes only when a count exceeds 24, so the 25th frame still goes out. The result
  // is the number of bytes taken, and the caller keeps the remaining 15 frames' worth.
  EXPECT_EQ(509 * 25, ring.Transmit(data.data(), static_cast<int>(data.size()), &link_, 0, ticks_.now));
  EXPECT_TRUE(ring.IsAboveHighWater());
  EXPECT_TRUE(ring.IsTXFull());
  EXPECT_EQ(0, ring.Transmit(data.data(), 10, &link_, 0, ticks_.now));
  std::vector<uint16_t> all;
  // Answers 22 of the 25 frames. Sending resumes at lower limits than those that stopped it, so
  // three frames left over are few enough.
  for (uint16_t s = 0; s < 22; ++s) all.push_back(s);
  Ack(ring, all);
  EXPECT_EQ(3, ring.Span());
  EXPECT_FALSE(ring.IsTXFull());  // in flight 3 <= 8, span 3 <= 4
  EXPECT_EQ(509 * 3, ring.UnackedBytes());
}

TEST_F(RingTest, RetransmitsAtGrowingTimeoutsAndEndsAfterTheEleventhSend) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  SendOne(ring);
  link_.sent.clear();
  // With every sample at 1000 ms: 1500 ms after the first send, 500 ms more per try, at most 5000.
  const uint32_t expectedTimeouts[] = {1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5000, 5000};
  for (uint32_t timeout : expectedTimeouts) {
    // The clock stands at the latest send here, so the remaining delay equals the full timeout of
    // this try.
    EXPECT_EQ(timeout, ring.NextRetryDelay(ticks_.now));
    ticks_.now += timeout;
    ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
    EXPECT_TRUE(link_.sent.empty()) << "retransmitted at exactly " << timeout;
    ticks_.now += 1;
    ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
    ASSERT_EQ(1u, link_.sent.size()) << "not retransmitted after " << timeout;
    EXPECT_EQ(FRAME_STATE_RETRY, ring.FrameAt(0).state);
    link_.sent.clear();
  }
  // One first send and ten retransmissions make eleven tries. When the last one expires too,
  // TransmitRetries returns 0 and sends nothing, while the retry count stays at 10.
  EXPECT_EQ(11, ring.FrameAt(0).tries);
  ticks_.now += 5001;
  EXPECT_EQ(0, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(10u, ring.RetryCount());
}

// An answer to a later frame gives earlier unanswered ones a deadline well before their time-out.
// Frames 3 and 4 see only one later answer, so the immediate resend after two answers does not
// hide the deadline.
TEST_F(RingTest, AckGivesUnansweredFramesAnEarlyDeadline) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  const uint32_t start = ticks_.now;
  for (int i = 0; i < 6; ++i) SendOne(ring);  // 0..5 at start
  Ack(ring, {0, 1, 2});                        // three round trips of 0 ms
  ticks_.now += 10;
  SendOne(ring);  // 6, sent 10 ms after 5
  ticks_.now = start + 40;
  Ack(ring, {5});
  // A later acknowledgement never moves an early deadline later: 3 and 4 keep the one the
  // first acknowledgement gave them (moving it on every answer starved lost frames).
  EXPECT_EQ(start + 100, ring.FrameAt(3).earlyDeadline);
  EXPECT_EQ(start + 100, ring.FrameAt(4).earlyDeadline);
  // The numbers add up as 40 + 10 + 100: the tick of the answer to 5, the 10 ms by which 6 was
  // sent after 5, and 100 ms on top.
  EXPECT_EQ(start + 150, ring.FrameAt(6).earlyDeadline);
  // The average covers 16 samples that start at 1000 ms. Four have been replaced, three by 0 and
  // one by 40, which gives 12040 / 16 = 752.
  EXPECT_EQ((12 * 1000 + 40) / 16, ring.AverageRTT());

  link_.sent.clear();
  ticks_.now = start + 100;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_TRUE(link_.sent.empty());
  ticks_.now = start + 101;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  ASSERT_EQ(2u, link_.sent.size());
  EXPECT_EQ(3, link_.SequenceOf(0));
  EXPECT_EQ(4, link_.SequenceOf(1));
  // The resend clears the early deadline; 0 means that none is set.
  EXPECT_EQ(0u, ring.FrameAt(3).earlyDeadline);
}

TEST_F(RingTest, TwoLaterAnswersResendALostFrameAtOnceAnywhereInTheWindow) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  for (int i = 0; i < 16; ++i) SendOne(ring);  // 0..15 at one tick
  // 1 and 10 are lost; the answers to the others arrive in order.
  Ack(ring, {0, 2});
  link_.sent.clear();
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_TRUE(link_.sent.empty()) << "one later answer is not yet a loss";
  // Frame 1 now has many later answers, but frame 10 has only the one to 11, so just frame 1 is
  // sent again.
  Ack(ring, {3, 4, 5, 6, 7, 8, 9, 11});
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  ASSERT_EQ(1u, link_.sent.size());
  EXPECT_EQ(1, link_.SequenceOf(0));
  Ack(ring, {12});
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  // Nine frames from the head, far past the four the window used to look at.
  ASSERT_EQ(2u, link_.sent.size());
  EXPECT_EQ(10, link_.SequenceOf(1));
  // A resent frame needs two answers to frames sent after the resend before it goes again.
  Ack(ring, {13, 14});
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_EQ(2u, link_.sent.size());
  EXPECT_EQ(2u, ring.RetryCount());
}

TEST_F(RingTest, OnAFastLinkALoneFrameIsProbedOnceBeforeItsTimeOut) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  // Sixteen samples of 0 ms push out all the starting values of 1000 and bring the average down to
  // 0.
  for (uint16_t i = 0; i < 16; ++i) {  // sixteen round trips of 0 ms
    SendOne(ring);
    Ack(ring, {i});
  }
  ASSERT_EQ(0, ring.AverageRTT());
  const uint32_t start = ticks_.now;
  SendOne(ring);  // 16, the last frame sent, lost
  link_.sent.clear();
  ticks_.now = start + 20;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_TRUE(link_.sent.empty());
  ticks_.now = start + 21;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  ASSERT_EQ(1u, link_.sent.size());
  // The first resend is probed too; the next waits for the time-out of its try.
  ticks_.now = start + 42;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  ASSERT_EQ(2u, link_.sent.size());
  // After the third send the probe no longer applies. With the average at 0 only the growing part
  // of the time-out is left, two steps of 500 ms, and 1000 ms exactly is not yet late.
  ticks_.now = start + 42 + 1000;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_EQ(2u, link_.sent.size());
  ticks_.now = start + 42 + 1001;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));
  EXPECT_EQ(3u, link_.sent.size());
}

TEST_F(RingTest, OutOfOrderAndDuplicateAcks) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  for (int i = 0; i < 7; ++i) SendOne(ring);
  // The head stops at the gap left by 5 although 6 is answered. Once 5 is answered, the head jumps
  // over both to 7.
  Ack(ring, {0, 1, 2, 3, 4, 6});
  EXPECT_EQ(5, ring.Head());
  EXPECT_EQ(1, ring.InFlightCount());
  Ack(ring, {5});
  EXPECT_EQ(7, ring.Head());
  Ack(ring, {6});
  EXPECT_EQ(1u, ring.DuplicateAckCount());
  // An acknowledgement for a sequence the slot does not hold changes nothing.
  Ack(ring, {384 + 3});
  EXPECT_EQ(FRAME_STATE_ACKED, ring.FrameAt(3).state);
  EXPECT_EQ(7, ring.Head());
}

TEST_F(RingTest, RecoveredRetryBurstsTheOlderFramesUpToItsMark) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  SendOne(ring);  // 0
  ticks_.now += 1000;
  SendOne(ring);  // 1
  ticks_.now += 501;
  ASSERT_EQ(1, ring.TransmitRetries(&link_, ticks_.now));  // only 0 is due
  EXPECT_EQ(FRAME_STATE_RETRY, ring.FrameAt(0).state);
  // The mark is the next sequence at the time of the resend, so it separates frames sent before it
  // from those sent after.
  EXPECT_EQ(2, ring.FrameAt(0).sequenceMark);
  ticks_.now += 100;
  SendOne(ring);  // 2, sent after the retransmission
  link_.sent.clear();
  ticks_.now += 100;
  // The answer shows that the path works again, so unanswered frames below mark 2 are resent at
  // once. That is frame 1; frame 2 left after the resend and may still be answered.
  Ack(ring, {0});
  ASSERT_EQ(1u, link_.sent.size());
  EXPECT_EQ(1, link_.SequenceOf(0));
  EXPECT_EQ(FRAME_STATE_BURST, ring.FrameAt(1).state);
  EXPECT_EQ(2, ring.FrameAt(1).tries);
  EXPECT_EQ(FRAME_STATE_INFLIGHT, ring.FrameAt(2).state);
  EXPECT_EQ(1, ring.Head());
  // The round trip counts from the resend, 100 + 100 = 200 ms, and not from the first send 1701 ms
  // ago.
  EXPECT_EQ((15 * 1000 + 200) / 16, ring.AverageRTT());
}

// Receiving side: what happens to each kind of incoming frame.
TEST_F(RingTest, StoreRXJudgesEachFrameAgainstTheWindow) {
  struct Case {
    uint16_t sequence;
    int payloadBytes;
    bool stored;
    bool acked;
    const char* why;
  };
  // Receiving ring of 384 frames whose head expects sequence 0.
  const Case cases[] = {
      {0, 509, true, true, "head of the window, full payload"},
      {382, 1, true, true, "last sequence of the window"},
      {383, 1, false, false, "one past the window (the slot before head)"},
      {10000, 1, false, false, "far ahead"},
      {20000, 1, false, true, "more than half the sequence space ahead counts as behind"},
      {32639, 1, false, true, "just behind the window: acknowledged again"},
      {0, 510, false, false, "longer than the payload size"},
      {32640, 1, false, false, "not a sequence of this modulus"},
  };
  for (const Case& c : cases) {
    // A new ring for each row keeps the head at 0, so no stored frame affects the next row.
    CRingBuffer ring(Params(509, 384), ticks_.now);
    link_.queued.clear();
    auto frame = Frame(c.sequence, std::string(static_cast<size_t>(c.payloadBytes), 'x'));
    ring.StoreRX(frame.data(), static_cast<int>(frame.size()), &link_);
    const RUDPFrame& slot = ring.FrameAt(c.sequence % 384);
    EXPECT_EQ(c.stored, slot.state == FRAME_STATE_RX_OK) << c.why;
    EXPECT_EQ(c.acked ? 1u : 0u, link_.queued.size()) << c.why;
  }
  CRingBuffer ring(Params(509, 384), ticks_.now);
  uint8_t oneByte = 0;
  ring.StoreRX(&oneByte, 1, &link_);  // no room for a sequence
  EXPECT_EQ(0, ring.Tail());
}

TEST_F(RingTest, ReceivedFramesAreReadInOrderAndDuplicatesStoredOnce) {
  CRingBuffer ring(Params(509, 384), ticks_.now);
  auto second = Frame(1, "world");
  auto first = Frame(0, "hello ");
  // StoreRX returns false while a gap keeps the new frame from being read. The missing frame 0
  // then moves the tail over both, from 0 to 2.
  EXPECT_FALSE(ring.StoreRX(second.data(), static_cast<int>(second.size()), &link_));
  EXPECT_EQ(0, ring.Tail());
  EXPECT_TRUE(ring.StoreRX(first.data(), static_cast<int>(first.size()), &link_));
  EXPECT_EQ(2, ring.Tail());
  auto changed = Frame(1, "WORLD");
  ring.StoreRX(changed.data(), static_cast<int>(changed.size()), &link_);
  // The duplicate of 1 is acknowledged a second time, but its changed text must not replace the
  // stored one, as the read below shows.
  EXPECT_EQ((std::deque<uint16_t>{1, 0, 1}), link_.queued);
  EXPECT_EQ(11, ring.PendingBytes());

  char buffer[32] = {};
  EXPECT_EQ(3, ring.Read(reinterpret_cast<uint8_t*>(buffer), 3));
  // A frame read in part stays at the head: 3 of its 6 bytes are gone, and the next read takes the
  // other 3 and the 5 of the following frame.
  EXPECT_TRUE(ring.FrameReady());
  EXPECT_EQ(8, ring.Read(reinterpret_cast<uint8_t*>(buffer) + 3, 30));
  EXPECT_STREQ("hello world", buffer);
  EXPECT_FALSE(ring.FrameReady());
  EXPECT_EQ(0, ring.Read(reinterpret_cast<uint8_t*>(buffer), 30));
  EXPECT_EQ(384, ring.FreeFrames());

  // Frames read are behind the window now: acknowledged again, not stored.
  link_.queued.clear();
  ring.StoreRX(first.data(), static_cast<int>(first.size()), &link_);
  EXPECT_EQ(1u, link_.queued.size());
  EXPECT_FALSE(ring.FrameReady());
  EXPECT_EQ(2, ring.Tail());
}

TEST_F(RingTest, ReceiveWindowFollowsTheReaderAcrossTheWrap) {
  CRingBuffer ring(Params(16, 4, 2), ticks_.now);  // modulus 32764
  uint8_t buffer[16];
  // Ten frames beyond the modulus of 32764 carry the window across the wrap, where sequence 0 has
  // to follow 32763 without a gap.
  for (int i = 0; i < 32764 + 10; ++i) {
    uint16_t sequence = static_cast<uint16_t>(i % 32764);
    auto frame = Frame(sequence, std::string(1, static_cast<char>(i)));
    ASSERT_TRUE(ring.StoreRX(frame.data(), static_cast<int>(frame.size()), &link_)) << i;
    ASSERT_EQ(1, ring.Read(buffer, 16));
    ASSERT_EQ(static_cast<uint8_t>(i), buffer[0]);
  }
  EXPECT_EQ(4, ring.FreeFrames());
  // Free space counts one frame less than the free slots, in line with a window of ring size - 1:
  // 3 * 16 = 48 bytes from four empty slots.
  EXPECT_EQ(3 * 16, ring.FreeSpace());
}

}  // namespace

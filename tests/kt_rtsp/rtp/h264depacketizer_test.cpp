/*
 * Feeds hand-made RTP packets to the H.264 and H.265 depacketizer and compares the units that come
 * out. AddPacket takes a packet in, and GetPacket is called until it returns null, giving one unit
 * per call behind a 00 00 01 start code. The tests cover the sequence logic (reordering, loss,
 * wrap, duplicates), the rebuilding of aggregated and fragmented units, malformed input, and the
 * mark on the last unit of an access unit. Most sequence tests use three-byte units that carry
 * their own sequence number, so the output order can be read from the payload.
 */
#include "h264depacketizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "rtp_test_util.h"

using rtptest::Bytes;
using rtptest::MakeRTP;
using rtptest::PacketSpec;

namespace {

// The SSRC's bytes in memory: they must be the packet's, whatever the host's byte order.
Bytes SSRCBytes(const CH264Depacketizer& d) {
  const uint32_t ssrc = d.GetSSRC();
  Bytes bytes(4);
  std::memcpy(bytes.data(), &ssrc, 4);
  return bytes;
}

// A single-NAL H.264 packet whose NAL carries its own sequence number, so order shows.
Bytes Single(uint16_t sequence, int payloadType = 96) {
  // The payload is a three-byte NAL of type 1 whose last two bytes repeat the sequence number,
  // high byte first: 300 gives 0x41 0x01 0x2C. Numbers reads them back.
  PacketSpec spec;
  spec.sequence = sequence;
  spec.payloadType = payloadType;
  spec.timestamp = 1000u + sequence;
  return MakeRTP(spec, {0x41, static_cast<unsigned char>(sequence >> 8),
                        static_cast<unsigned char>(sequence)});
}

void Add(CH264Depacketizer& d, const Bytes& packet) {
  d.AddPacket(packet.data(), static_cast<int>(packet.size()));
}

// Drains GetPacket; answers the units without their start codes, checking each has one.
std::vector<Bytes> Drain(CH264Depacketizer& d) {
  std::vector<Bytes> units;
  while (CDataPacket* raw = d.GetPacket()) {
    // The caller owns the CDataPacket object, but its bytes lie in the depacketizer's memory, so
    // the content is copied out before the next GetPacket.
    std::unique_ptr<CDataPacket> unit(raw);
    EXPECT_GE(unit->length, 3);
    EXPECT_EQ(Bytes(unit->bytes, unit->bytes + 3), (Bytes{0, 0, 1}));
    EXPECT_TRUE(d.OwnsBytes(unit->bytes, unit->length));
    units.emplace_back(unit->bytes + 3, unit->bytes + unit->length);
  }
  return units;
}

// The sequence numbers the Single units carry.
std::vector<int> Numbers(const std::vector<Bytes>& units) {
  std::vector<int> numbers;
  // -1 marks a unit that does not have the size made by Single, so it breaks the comparison
  // instead of passing as a number.
  for (const auto& unit : units) numbers.push_back(unit.size() == 3 ? (unit[1] << 8) | unit[2] : -1);
  return numbers;
}

// Drains after each packet, so a packet that is held back shows up only when a later one releases
// it.
std::vector<int> FeedAndDrain(CH264Depacketizer& d, const std::vector<int>& order) {
  std::vector<int> out;
  for (int n : order) {
    // The cast wraps, so callers may pass negative numbers: 13 - 101 = -88 becomes 65448.
    Add(d, Single(static_cast<uint16_t>(n)));
    for (int m : Numbers(Drain(d))) out.push_back(m);
  }
  return out;
}

}  // namespace

TEST(H264Depacketizer, ReordersAndCountsGaps) {
  rtptest::ReportCapture reports;
  CH264Depacketizer d(96, kVideoCodecH264);
  std::vector<int> out;
  Add(d, Single(1));
  for (int m : Numbers(Drain(d))) out.push_back(m);
  Add(d, Single(3));
  // Nothing comes out here, because 3 is held while 2 is missing. When 2 arrives both are released
  // in order and the gap count falls back to 0.
  for (int m : Numbers(Drain(d))) out.push_back(m);
  EXPECT_EQ(reports.CountLines("ERROR: Can't find packet seq no: 2"), 1);
  EXPECT_EQ(d.GetGapCount(), 1);
  for (int n : {2, 4}) {
    Add(d, Single(static_cast<uint16_t>(n)));
    for (int m : Numbers(Drain(d))) out.push_back(m);
  }
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(d.GetGapCount(), 0);
  EXPECT_EQ(d.GetExpectedSequence(), 5);
  EXPECT_EQ(SSRCBytes(d), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_FALSE(d.IsInErrorState());
}

TEST(H264Depacketizer, LossWaitsForAFullBufferThenGoesOn) {
  rtptest::ReportCapture reports;
  // A payload type of -1 switches the filter off, so packets of type 96 pass.
  CH264Depacketizer d(-1, kVideoCodecH264);
  EXPECT_EQ(FeedAndDrain(d, {1, 2, 3, 4}), (std::vector<int>{1, 2, 3, 4}));
  // Seven packets wait behind the missing 5. The eighth, 13, fills the buffer, which then gives up
  // on 5 and releases all eight in order.
  EXPECT_TRUE(FeedAndDrain(d, {6, 7, 8, 9, 10, 11, 12}).empty());
  EXPECT_FALSE(d.IsInErrorState());
  EXPECT_EQ(FeedAndDrain(d, {13}), (std::vector<int>{6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_TRUE(d.IsInErrorState());
  EXPECT_EQ(reports.CountLines("JitterBuffer, error state"), 1);
  // Unlike a packet that is only reordered, one that is given up stays in the gap count.
  EXPECT_EQ(d.GetGapCount(), 1);
  // The lost packet arriving now is late: dropped, the stream goes on.
  EXPECT_TRUE(FeedAndDrain(d, {5}).empty());
  // Clearing the error state leaves the sequence position alone, so 14 follows 13 at once.
  d.ClearErrorState();
  EXPECT_EQ(FeedAndDrain(d, {14}), (std::vector<int>{14}));
  EXPECT_FALSE(d.IsInErrorState());
}

TEST(H264Depacketizer, SequenceNumbersWrapWithoutErrorState) {
  rtptest::ReportCapture reports;
  CH264Depacketizer d(-1, kVideoCodecH264);
  // 65535 is followed by 0, so after these four packets the expected number is 2 and nothing
  // counts as missing.
  EXPECT_EQ(FeedAndDrain(d, {65534, 65535, 0, 1}), (std::vector<int>{65534, 65535, 0, 1}));
  EXPECT_FALSE(d.IsInErrorState());
  EXPECT_EQ(d.GetGapCount(), 0);
  EXPECT_EQ(d.GetExpectedSequence(), 2);
  // Reordered across the wrap.
  CH264Depacketizer e(-1, kVideoCodecH264);
  // 0 is held until 65535 arrives. Compared as plain numbers it would look 65534 behind and be
  // taken for an old packet, so distances have to be taken modulo 65536.
  EXPECT_EQ(FeedAndDrain(e, {65534, 0, 65535, 1}), (std::vector<int>{65534, 65535, 0, 1}));
  EXPECT_EQ(e.GetGapCount(), 0);
  // A first packet numbered 0 counts as a number.
  CH264Depacketizer f(-1, kVideoCodecH264);
  // If 0 were treated as no number seen yet, 2 would pass for the first packet and come out ahead
  // of 1.
  EXPECT_EQ(FeedAndDrain(f, {0, 2, 1, 3}), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(f.GetGapCount(), 0);
  EXPECT_EQ(reports.CountLines("JitterBuffer"), 0);
}

TEST(H264Depacketizer, LateAndDuplicatePacketsAreDropped) {
  CH264Depacketizer d(-1, kVideoCodecH264);
  // 13 is held because 12 is missing.
  EXPECT_EQ(FeedAndDrain(d, {10, 11, 13}), (std::vector<int>{10, 11}));
  EXPECT_TRUE(FeedAndDrain(d, {13, 11, 10}).empty());  // held, then released twice
  EXPECT_EQ(FeedAndDrain(d, {12}), (std::vector<int>{12, 13}));
  EXPECT_FALSE(d.IsInErrorState());
  // More than 100 behind is taken as a new start and waits until the jitter buffer is full.
  EXPECT_TRUE(FeedAndDrain(d, {13 - 101}).empty());
}

TEST(H264Depacketizer, PayloadTypeFilterStillCountsSequence) {
  CH264Depacketizer d(96, kVideoCodecH264);
  Add(d, Single(1));
  // 2 was not sent, so 3 opens a gap of one even though its payload type 97 is filtered out. 4
  // then follows 3 directly and adds no further gap.
  Add(d, Single(3, 97));
  EXPECT_EQ(d.GetGapCount(), 1);
  EXPECT_EQ(Numbers(Drain(d)), (std::vector<int>{1}));
  Add(d, Single(4));
  EXPECT_EQ(d.GetGapCount(), 1);
}

TEST(H264Depacketizer, StapAYieldsEachUnitOnItsOwnCall) {
  CH264Depacketizer d(-1, kVideoCodecH264);
  const Bytes sps = {0x67, 0x42, 0x00, 0x1e, 0xab};
  const Bytes pps = {0x68, 0xce, 0x38, 0x80};
  // 0x18 is type 24, a STAP-A. A two-byte size, high byte first, precedes each unit inside it: 0 5
  // for the first and 0 4 for the second.
  Bytes payload = {0x18, 0, 5};
  payload.insert(payload.end(), sps.begin(), sps.end());
  payload.insert(payload.end(), {0, 4});
  payload.insert(payload.end(), pps.begin(), pps.end());
  PacketSpec spec;
  spec.sequence = 7;
  Add(d, MakeRTP(spec, payload));
  std::unique_ptr<CDataPacket> first(d.GetPacket());
  ASSERT_TRUE(first);
  EXPECT_EQ(Bytes(first->bytes + 3, first->bytes + first->length), sps);
  std::unique_ptr<CDataPacket> second(d.GetPacket());
  ASSERT_TRUE(second);
  // The second unit gets a start code of its own; the size field in front of it must not appear in
  // the output.
  EXPECT_EQ(Bytes(second->bytes, second->bytes + second->length), (Bytes{0, 0, 1, 0x68, 0xce, 0x38, 0x80}));
  // The first unit's bytes are still intact while the pending list drains.
  EXPECT_EQ(Bytes(first->bytes + 3, first->bytes + first->length), sps);
  EXPECT_EQ(d.GetPacket(), nullptr);
}

TEST(H264Depacketizer, FragmentedUnitsAreRebuilt) {
  CH264Depacketizer d(-1, kVideoCodecH264);
  PacketSpec spec;
  // FU-A: indicator NRI 0x60 | 28, header start/end | type 5.
  spec.sequence = 1;
  // The rebuilt NAL header joins the top three bits of the indicator with the type from the FU
  // header: (0x7C & 0xE0) | 5 = 0x65. Bit 0x80 marks the start and 0x40 the end, so 0x85, 0x05 and
  // 0x45 are the first, middle and last fragment.
  Add(d, MakeRTP(spec, {0x7C, 0x85, 1, 2, 3}));
  spec.sequence = 2;
  Add(d, MakeRTP(spec, {0x7C, 0x05, 4, 5}));
  spec.sequence = 3;
  Add(d, MakeRTP(spec, {0x7C, 0x45, 6}));
  EXPECT_EQ(Drain(d), (std::vector<Bytes>{{0x65, 1, 2, 3, 4, 5, 6}}));
  // Middle and end fragments whose start was lost are dropped.
  spec.sequence = 4;
  Add(d, MakeRTP(spec, {0x7C, 0x05, 7}));
  spec.sequence = 5;
  Add(d, MakeRTP(spec, {0x7C, 0x45, 8}));
  EXPECT_TRUE(Drain(d).empty());

  // H.265 FU: payload header type 49 (0x62 0x01), FU header type 19 (IDR_W_RADL).
  CH264Depacketizer h(-1, kVideoCodecH265);
  spec.sequence = 1;
  Add(h, MakeRTP(spec, {0x63, 0x01, 0x80 | 19, 0xA, 0xB}));
  spec.sequence = 2;
  Add(h, MakeRTP(spec, {0x63, 0x01, 0x40 | 19, 0xC}));
  // Rebuilt header: (0x63 & 0x81) | (19 << 1) = 0x27, then 0x01.
  EXPECT_EQ(Drain(h), (std::vector<Bytes>{{0x27, 0x01, 0xA, 0xB, 0xC}}));
}

TEST(H264Depacketizer, FullBufferDuringAnH264FragmentDropsItsUnitButNotH265s) {
  for (int mode : {kVideoCodecH264, kVideoCodecH265}) {
    CH264Depacketizer d(-1, mode);
    PacketSpec spec;
    // The same three steps for both codecs. In H.265 the FU header comes after a two-byte payload
    // header, so the fragment data starts one byte later than in H.264.
    const Bytes start = mode == kVideoCodecH264 ? Bytes{0x7C, 0x85, 1} : Bytes{0x62, 0x01, 0x80 | 1, 1};
    const Bytes middle = mode == kVideoCodecH264 ? Bytes{0x7C, 0x05, 2} : Bytes{0x62, 0x01, 1, 2};
    const Bytes end = mode == kVideoCodecH264 ? Bytes{0x7C, 0x45, 3} : Bytes{0x62, 0x01, 0x40 | 1, 3};
    spec.sequence = 1;
    Add(d, MakeRTP(spec, start));
    EXPECT_TRUE(Drain(d).empty());
    // 2 is lost; 3..10 fill the buffer.
    for (uint16_t n = 3; n <= 9; ++n) {
      // Seven middle fragments and the end fragment make eight packets behind the missing 2,
      // enough for the buffer to give up on it.
      spec.sequence = n;
      Add(d, MakeRTP(spec, middle));
    }
    spec.sequence = 10;
    Add(d, MakeRTP(spec, end));
    EXPECT_TRUE(d.IsInErrorState());
    // H.264 drops the open unit when the loss is accepted. H.265 keeps it and delivers one unit
    // that lacks the bytes of packet 2.
    EXPECT_EQ(Drain(d).size(), mode == kVideoCodecH264 ? 0u : 1u) << mode;
  }
}

TEST(H264Depacketizer, OversizeFragmentedUnitIsDroppedUntilTheNextStart) {
  CH264Depacketizer d(-1, kVideoCodecH264);
  Bytes chunk(200000, 0x11);
  Bytes payload = {0x7C, 0x85};
  payload.insert(payload.end(), chunk.begin(), chunk.end());
  PacketSpec spec;
  uint16_t n = 1;
  // The numbers run on without a gap through both units, so only the size can be the cause of a
  // drop.
  spec.sequence = n++;
  Add(d, MakeRTP(spec, payload));
  EXPECT_TRUE(Drain(d).empty());
  payload[1] = 0x05;
  for (int i = 0; i < 4; ++i) {  // 5 x 200,000 = 1,000,000 > 999,996
    spec.sequence = n++;
    Add(d, MakeRTP(spec, payload));
    EXPECT_TRUE(Drain(d).empty());
  }
  payload[1] = 0x45;
  spec.sequence = n++;
  // The end fragment must not deliver a shortened unit: after the limit is passed, fragments are
  // ignored until a new start.
  Add(d, MakeRTP(spec, payload));
  EXPECT_TRUE(Drain(d).empty());
  // The largest unit that fits: 999,996 fragment bytes.
  Bytes last(999996 - 4 * 200000, 0x22);
  // A new start fragment comes straight after the dropped unit and must begin with an empty
  // buffer. Four chunks and 199,996 bytes then reach the limit exactly.
  payload.assign({0x7C, 0x85});
  payload.insert(payload.end(), chunk.begin(), chunk.end());
  spec.sequence = n++;
  Add(d, MakeRTP(spec, payload));
  payload[1] = 0x05;
  for (int i = 0; i < 3; ++i) {
    spec.sequence = n++;
    Add(d, MakeRTP(spec, payload));
  }
  payload.assign({0x7C, 0x45});
  payload.insert(payload.end(), last.begin(), last.end());
  spec.sequence = n++;
  Add(d, MakeRTP(spec, payload));
  // Five packets have been added without draining, fewer than the eight that fill the buffer, so
  // they come out as one unit without an error.
  const auto units = Drain(d);
  ASSERT_EQ(units.size(), 1u);
  // The 999,996 fragment bytes plus the rebuilt one-byte NAL header. With the three start code
  // bytes, which Drain removes, the unit takes 1,000,000 bytes.
  EXPECT_EQ(units[0].size(), 999997u);
}

TEST(H264Depacketizer, HeaderFieldsAreSkipped) {
  CH264Depacketizer d(-1, kVideoCodecH264);
  PacketSpec spec;
  spec.sequence = 1;
  spec.csrcCount = 2;
  spec.extensionWords = 3;
  spec.padding = 5;
  // Two CSRC entries take 8 bytes and the extension 4 + 3 * 4 = 16, so the payload starts at 12 +
  // 8 + 16 = 36. The 5 padding bytes behind it must not become part of the unit.
  Add(d, MakeRTP(spec, {0x41, 9, 8}));
  EXPECT_EQ(Drain(d), (std::vector<Bytes>{{0x41, 9, 8}}));
}

// Bad input: nothing comes out, nothing is read outside the packet (ASan), and each kind
// is reported at most once however often it comes.
TEST(H264Depacketizer, BadInputIsDroppedAndReportedOnce) {
  struct Case {
    const char* reason;
    int mode;
    Bytes packet;
    int assertions;  // reports for two copies of the packet
  };
  PacketSpec plain;
  auto rtp = [](PacketSpec spec, Bytes payload) { return MakeRTP(spec, payload); };
  Bytes csrcPast = rtp(plain, {0x41});
  // The low four bits of the first byte count the CSRC entries: 15 of them need 60 bytes, but only
  // one byte follows the fixed header.
  csrcPast[0] |= 0x0F;
  Bytes extensionPast = rtp(plain, {0x41, 0, 0, 0});
  extensionPast[0] |= 0x10;
  Bytes extensionLengthPast = rtp(plain, {0xBE, 0xDE, 0x00, 0x09, 0x41});
  // Bit 0x10 announces an extension, so the first four payload bytes become its header. Its length
  // of 9 words asks for 36 bytes where one is left.
  extensionLengthPast[0] |= 0x10;
  Bytes paddingAll = rtp(plain, {0x41, 0, 40});
  // Bit 0x20 announces padding, and the last byte gives its length: 40, more than the 15 bytes of
  // the whole packet. Such a packet is dropped without a report, hence the 0 in its row.
  paddingAll[0] |= 0x20;
  Bytes version1 = rtp(plain, {0x41});
  // The version is in the top two bits, so 0x40 is version 1 where RTP uses 2.
  version1[0] = 0x40;
  Bytes rtcp = {0x80, 200, 0, 6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The first payload byte selects the path. H.264 keeps the type in the low five bits, so 0x19 is
  // 25. H.265 keeps it in the six bits above the lowest, so 0x6E >> 1 is 55.
  const std::vector<Case> cases = {
      {"under 12 bytes", kVideoCodecH264, Bytes(11, 0x80), 1},
      {"empty", kVideoCodecH264, Bytes{}, 1},
      {"version 1", kVideoCodecH264, version1, 1},
      {"RTCP sender report", kVideoCodecH264, rtcp, 1},
      {"CSRC list past the packet", kVideoCodecH264, csrcPast, 1},
      {"extension header past the packet", kVideoCodecH264, extensionPast, 1},
      {"extension length past the packet", kVideoCodecH264, extensionLengthPast, 1},
      {"padding covering the packet", kVideoCodecH264, paddingAll, 0},
      {"FU-A of one byte", kVideoCodecH264, rtp(plain, {0x7C}), 1},
      {"STAP-A size past the packet", kVideoCodecH264, rtp(plain, {0x18, 0, 9, 0x67}), 1},
      {"STAP-A cut inside a size", kVideoCodecH264, rtp(plain, {0x18, 0}), 1},
      {"STAP-A of zero size", kVideoCodecH264, rtp(plain, {0x18, 0, 0, 0, 0}), 1},
      {"STAP-B", kVideoCodecH264, rtp(plain, {0x19, 0, 0, 0, 1, 0x41}), 1},
      {"MTAP16", kVideoCodecH264, rtp(plain, {0x1A, 0, 0, 0, 1, 0x41}), 1},
      {"MTAP24", kVideoCodecH264, rtp(plain, {0x1B, 0, 0, 0, 1, 0x41}), 1},
      {"FU-B", kVideoCodecH264, rtp(plain, {0x1D, 0x85, 0, 1, 2}), 1},
      {"H.265 FU of two bytes", kVideoCodecH265, rtp(plain, {0x62, 0x01}), 1},
      {"H.265 aggregation packet", kVideoCodecH265, rtp(plain, {0x60, 0x01, 0, 2, 0x40, 0x01}), 1},
      {"H.265 PACI", kVideoCodecH265, rtp(plain, {0x64, 0x01, 0, 0, 0}), 1},
      {"H.265 reserved type 55", kVideoCodecH265, rtp(plain, {0x6E, 0x01, 0}), 1},
      {"unknown mode", kVideoCodecMJPEG, rtp(plain, {0x41}), 0},
  };
  for (const auto& c : cases) {
    rtptest::ReportCapture reports;
    CH264Depacketizer d(-1, c.mode);
    for (uint16_t n = 1; n <= 2; ++n) {
      Bytes packet = c.packet;
      // The two copies get the numbers 1 and 2, since a repeated number would be dropped as a
      // duplicate before its payload is looked at. In the RTCP packet these bytes are the length
      // field and stay as they are.
      if (packet.size() >= 4 && packet[1] != 200) {
        packet[2] = 0;
        packet[3] = static_cast<unsigned char>(n);
      }
      // The empty case goes in as a null pointer with length 0.
      d.AddPacket(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()));
      EXPECT_TRUE(Drain(d).empty()) << c.reason;
    }
    EXPECT_EQ(reports.Assertions(), c.assertions) << c.reason;
    EXPECT_FALSE(d.IsInErrorState()) << c.reason;
  }
}

TEST(H264Depacketizer, RejectedHeadersLeaveTheSequenceStateAlone) {
  CH264Depacketizer d(-1, kVideoCodecH264);
  Add(d, Single(5));
  // Sets the state that the rejected packets must not touch: expected number 6, no gaps and the
  // SSRC of this packet.
  Drain(d);
  Bytes rtcp = {0x80, 201, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2};  // length 7 would read as a number
  // Read as RTP, its last four bytes would also replace the SSRC with 0 0 0 2.
  Add(d, rtcp);
  Bytes version0 = Single(900);
  version0[0] = 0x00;
  Add(d, version0);
  // Too short for the fixed header of 12 bytes, and its version bits are 0 as well.
  Add(d, Bytes(8, 0));
  EXPECT_EQ(d.GetGapCount(), 0);
  EXPECT_EQ(d.GetExpectedSequence(), 6);
  EXPECT_EQ(SSRCBytes(d), (Bytes{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(FeedAndDrain(d, {6}), (std::vector<int>{6}));
}

// The access-unit mark: only the last unit taken from a packet with the marker bit.
TEST(H264Depacketizer, MarkerBitEndsTheAccessUnitOnItsLastUnit) {
  // Collects the mark of each unit in the order of release, until GetPacket returns null.
  auto marks = [](CH264Depacketizer& d) {
    std::vector<bool> out;
    while (CDataPacket* raw = d.GetPacket()) {
      std::unique_ptr<CDataPacket> unit(raw);
      out.push_back(unit->endOfAccessUnit);
    }
    return out;
  };
  struct Case {
    const char* why;
    int mode;
    std::vector<std::pair<Bytes, bool>> packets;  // payload, marker
    std::vector<bool> want;
  } cases[] = {
      {"single units, the marked one last", kVideoCodecH264,
       {{{0x41, 1}, false}, {{0x41, 2}, true}}, {false, true}},
      {"STAP-A marked: its second unit", kVideoCodecH264,
       {{{0x18, 0, 2, 0x67, 1, 0, 2, 0x68, 2}, true}}, {false, true}},
      {"STAP-A unmarked", kVideoCodecH264, {{{0x18, 0, 2, 0x67, 1, 0, 2, 0x68, 2}, false}},
       {false, false}},
      {"FU-A: the end fragment's packet carries the bit", kVideoCodecH264,
       {{{0x7C, 0x85, 1}, false}, {{0x7C, 0x45, 2}, true}}, {true}},
      {"H.265 FU", kVideoCodecH265,
       {{{0x63, 0x01, 0x80 | 19, 0xA}, false}, {{0x63, 0x01, 0x40 | 19, 0xC}, true}}, {true}},
      {"H.265 single unit", kVideoCodecH265, {{{0x40, 0x01, 0xA}, true}}, {true}},
  };
  for (const Case& c : cases) {
    CH264Depacketizer d(-1, c.mode);
    std::vector<bool> got;
    // The numbers are consecutive, so no packet waits in the buffer and the marks depend on the
    // marker bits alone.
    uint16_t sequence = 10;
    for (const auto& [payload, marker] : c.packets) {
      PacketSpec spec;
      spec.sequence = sequence++;
      spec.marker = marker;
      Add(d, MakeRTP(spec, payload));
      // Drained after each packet, so the mark has to be right when the unit comes out, without a
      // look at the following packet. A start fragment yields no unit, which is why the two FU
      // packets give a single mark.
      for (bool mark : marks(d)) got.push_back(mark);
    }
    EXPECT_EQ(got, c.want) << c.why;
  }
}

/*
 * Feeds hand-made RTP/JPEG packets to CMJPEGFrames and compares the frames it hands out with a
 * header from BuildJPEGHeader followed by the scan bytes sent. A collector numbers the packets,
 * passes them in and stores what the callback delivers. A frame comes out when its marked packet
 * arrives or when the next packet with offset 0 does, so tests without markers must send one more
 * first packet before they look. Broken input must cost only the frame it hits, and the frame
 * after it must arrive whole.
 */
#include "mjpegframes.h"

#include <gtest/gtest.h>

#include "jpegheader.h"
#include "rtp_test_util.h"

using rtptest::Bytes;

namespace {

// Fields of the 8-byte main JPEG header. Width and height are in units of 8 pixels, so the default
// frame is 16 by 16.
struct Jpeg {
  uint32_t offset = 0;
  int type = 1;
  int q = 50;
  int width = 2;
  int height = 2;
  Bytes extra;  // restart header and/or table header, behind the main header
};

Jpeg At(uint32_t offset, int type = 1) {
  Jpeg j;
  j.offset = offset;
  j.type = type;
  return j;
}

Bytes Packet(uint16_t sequence, const Jpeg& j, const Bytes& scan, int padding = 0,
             bool marker = false) {
  rtptest::PacketSpec spec;
  spec.sequence = sequence;
  spec.marker = marker;
  spec.payloadType = 26;
  spec.padding = padding;
  Bytes payload;
  payload.reserve(8 + j.extra.size() + scan.size());
  // Main header in wire order: a zero byte, the 24-bit offset with its high byte first, type, Q,
  // width, height. The shifted offsets need no masks because the cast below keeps just the low
  // byte.
  for (uint32_t field : {0u, j.offset >> 16, j.offset >> 8, j.offset, uint32_t(j.type), uint32_t(j.q),
                         uint32_t(j.width), uint32_t(j.height)}) {
    payload.push_back(static_cast<unsigned char>(field));
  }
  for (unsigned char b : j.extra) payload.push_back(b);
  for (unsigned char b : scan) payload.push_back(b);
  return rtptest::MakeRTP(spec, payload);
}

struct Collector {
  std::vector<Bytes> frames;
  // The callback holds this, so a Collector must stay where it was built. The bytes are copied out
  // during the call.
  CMJPEGFrames frames_{[this](const unsigned char* b, int n) { frames.emplace_back(b, b + n); }};
  uint16_t sequence = 100;
  void Send(const Jpeg& j, const Bytes& scan, int padding = 0) { SendAs(sequence++, j, scan, padding); }
  // Takes an explicit number and leaves the counter alone, so a test can send an out-of-order
  // packet and then go on with the regular sequence.
  void SendAs(uint16_t n, const Jpeg& j, const Bytes& scan, int padding = 0) {
    const Bytes p = Packet(n, j, scan, padding);
    frames_.AddPacket(p.data(), static_cast<int>(p.size()));
  }
  // Starts the next frame so the one before is handed out.
  void Next() { Send(Jpeg{}, {0xEE}); }
  void SendMarked(const Jpeg& j, const Bytes& scan) {
    const Bytes p = Packet(sequence++, j, scan, 0, true);
    frames_.AddPacket(p.data(), static_cast<int>(p.size()));
  }
};

// The frame a test should receive. Tables passed in replace those computed from q, and q then has
// no effect on the result.
Bytes Expected(int type, int width, int height, int q, int restart, const Bytes& scan,
               const unsigned char* luma = nullptr, const unsigned char* chroma = nullptr) {
  unsigned char qLuma[64], qChroma[64];
  MakeJPEGQuantTables(q, qLuma, qChroma);
  Bytes header(kMaxJPEGHeaderBytes);
  header.resize(BuildJPEGHeader(header.data(), type, width, height, luma ? luma : qLuma,
                                chroma ? chroma : qChroma, restart));
  header.insert(header.end(), scan.begin(), scan.end());
  return header;
}

}  // namespace

TEST(MJPEGFrames, FramesAreFinishedByTheNextFirstPacket) {
  Collector c;
  c.Send(Jpeg{}, {1, 2, 3});
  Jpeg second;
  // The offset counts scan bytes already sent for this frame, here the three of the first packet.
  second.offset = 3;
  c.Send(second, {4, 5}, /*padding=*/4);  // padding never reaches the scan data
  EXPECT_TRUE(c.frames.empty());
  c.Next();
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], Expected(1, 2, 2, 50, 0, {1, 2, 3, 4, 5}));
  // Restart types and a width byte of 0 (255 units).
  Jpeg restart;
  // Type 64 is type 0 with a restart header, whose first two bytes hold the interval, 7. The
  // expected header is therefore type 0 with restart 7.
  restart.type = 64;
  restart.width = 0;
  restart.extra = {0x00, 0x07, 0xFF, 0xFF};
  c.Send(restart, {9});
  c.Next();
  // Next() sends a real frame of its own. Its 0xEE frame was closed by the restart packet and is
  // number 1, so the restart frame is number 2.
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[2], Expected(0, 255, 2, 50, 7, {9}));
  EXPECT_EQ(c.frames[2].size(), 629u + 1);
}

// The marker bit hands the frame out at once; the next frame's first packet then has
// nothing left to finish, and a lost marked packet still lets the next frame close it.
TEST(MJPEGFrames, TheMarkerBitFinishesTheFrame) {
  Collector c;
  c.Send(Jpeg{}, {1, 2});
  Jpeg second;
  second.offset = 2;
  c.SendMarked(second, {3});
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], Expected(1, 2, 2, 50, 0, {1, 2, 3}));
  // A frame of a single packet: offset 0 and the marker together both start and finish it.
  c.SendMarked(Jpeg{}, {7});
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1], Expected(1, 2, 2, 50, 0, {7}));
  // A marked fragment without its frame's first packet hands out nothing.
  c.SendMarked(second, {9});
  EXPECT_EQ(c.frames.size(), 2u);
  // Unmarked: the next first packet finishes it, as before.
  c.Send(Jpeg{}, {5});
  c.Next();
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[2], Expected(1, 2, 2, 50, 0, {5}));
}

TEST(MJPEGFrames, InBandTables) {
  // The two tables share no order or starting value, so swapped or mixed-up tables would show in
  // the comparison.
  unsigned char t1[64], t2[64];
  for (int i = 0; i < 64; ++i) {
    t1[i] = static_cast<unsigned char>(i + 1);
    t2[i] = static_cast<unsigned char>(200 - i);
  }
  Collector c;
  Jpeg two;
  two.q = 255;
  // The table header is a zero byte, a precision byte and a 16-bit length; 128 bytes make two
  // tables of 64, luma first.
  two.extra = {0, 0, 0, 128};
  two.extra.insert(two.extra.end(), t1, t1 + 64);
  two.extra.insert(two.extra.end(), t2, t2 + 64);
  c.Send(two, {1, 2});
  Jpeg later;
  later.q = 255;
  later.offset = 2;
  c.Send(later, {3});  // tables come only with offset 0
  Jpeg one = two;
  // A length of 64 brings a single table, which must then serve luma and chroma alike.
  one.extra = {0, 0, 0, 64};
  one.extra.insert(one.extra.end(), t1, t1 + 64);
  c.Send(one, {4});
  c.Next();
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0], Expected(1, 2, 2, 0, 0, {1, 2, 3}, t1, t2));
  EXPECT_EQ(c.frames[1], Expected(1, 2, 2, 0, 0, {4}, t1, t1));
}

TEST(MJPEGFrames, BrokenFramesAreNotHandedOut) {
  struct Case {
    const char* reason;
    std::function<void(Collector&)> breakIt;
  };
  // Builds a first packet with Q 255 whose table header is given and whose table bytes are filler,
  // so the announced and the real length can differ.
  auto tables = [](Bytes header, size_t tableBytes) {
    Jpeg j;
    j.q = 255;
    j.extra = std::move(header);
    j.extra.resize(j.extra.size() + tableBytes, 9);
    return j;
  };
  // Each action hits a frame that already holds three scan bytes. The older packet does not move
  // the counter, so the fragment after it again has the number that was due. In the size case 623
  // header bytes, offset 255,376 and 2 scan bytes add up to 256,001, one past the limit.
  const std::vector<Case> cases = {
      {"sequence gap", [](Collector& c) { c.sequence++; c.Send(At(3), {1}); }},
      {"older sequence", [](Collector& c) { c.SendAs(c.sequence - 5, At(3), {1}); }},
      {"payload under 8 bytes",
       [](Collector& c) {
         rtptest::PacketSpec spec;
         spec.sequence = c.sequence++;
         spec.payloadType = 26;
         const Bytes p = rtptest::MakeRTP(spec, {0, 0, 0, 3, 1, 50, 2});
         c.frames_.AddPacket(p.data(), static_cast<int>(p.size()));
       }},
      {"restart header cut", [](Collector& c) { c.Send(At(3, 65), {}); }},
      {"unknown type", [](Collector& c) { c.Send(At(3, 2), {1}); }},
      {"fragment past 256,000",
       [](Collector& c) { c.Send(At(256000 - 623 - 1), {1, 2}); }},
      {"CSRC past the packet",
       [](Collector& c) {
         Bytes p = Packet(c.sequence++, At(3), {1});
         // Sets the CSRC count to 15, which claims 60 bytes of list in a packet far shorter than
         // that.
         p[0] |= 0x0F;
         c.frames_.AddPacket(p.data(), static_cast<int>(p.size()));
       }},
  };
  for (const auto& k : cases) {
    Collector c;
    c.Send(Jpeg{}, {1, 2, 3});
    k.breakIt(c);
    Jpeg more;
    more.offset = 3;
    c.Send(more, {4});  // the broken frame takes no more fragments
    c.Next();
    Jpeg tail;
    tail.offset = 1;
    // Continues the 0xEE frame that Next() began, which shows that assembly works again right
    // after the broken one.
    c.Send(tail, {5});
    c.Next();
    ASSERT_EQ(c.frames.size(), 1u) << k.reason;
    EXPECT_EQ(c.frames[0], Expected(1, 2, 2, 50, 0, {0xEE, 5})) << k.reason;
  }
  // Bad table headers at offset 0: that frame never starts.
  const std::vector<std::pair<const char*, Jpeg>> badTables = {
      {"table length 32", tables({0, 0, 0, 32}, 32)},
      {"16-bit tables", tables({0, 1, 0, 128}, 128)},
      {"tables past the packet", tables({0, 0, 0, 128}, 100)},
      {"table header cut", tables({0, 0}, 0)},
  };
  for (const auto& [reason, jpeg] : badTables) {
    Collector c;
    c.Send(jpeg, {});
    Jpeg rest;
    rest.offset = 1;
    c.Send(rest, {1});
    // The first call only starts a frame, as nothing is pending; the second one finishes it. One
    // frame in total is therefore right.
    c.Next();
    c.Next();
    ASSERT_EQ(c.frames.size(), 1u) << reason;
    EXPECT_EQ(c.frames[0], Expected(1, 2, 2, 50, 0, {0xEE})) << reason;
  }
}

TEST(MJPEGFrames, JoinedMidFrameAndSequenceWrap) {
  Collector c;
  Jpeg middle;
  middle.offset = 40;
  c.Send(middle, {1, 2});
  c.Send(Jpeg{}, {7});
  EXPECT_TRUE(c.frames.empty());
  // 65535 then 0 are successors.
  Collector w;
  w.sequence = 65535;
  w.Send(Jpeg{}, {1});
  Jpeg second;
  second.offset = 1;
  w.Send(second, {2});
  // The 16-bit counter went from 65535 to 0 and then to 1, so the two fragments above really
  // straddle the wrap.
  EXPECT_EQ(w.sequence, 1);
  w.Next();
  ASSERT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(w.frames[0], Expected(1, 2, 2, 50, 0, {1, 2}));
  // Another payload type is skipped without breaking the frame order.
  Collector p;
  p.Send(Jpeg{}, {1});
  rtptest::PacketSpec spec;
  spec.sequence = p.sequence++;
  spec.payloadType = 96;
  // The payload would pass as a fragment at offset 1 with scan byte 9, so only its payload type
  // keeps it out. It still uses up a sequence number, which must not count as a gap.
  const Bytes other = rtptest::MakeRTP(spec, {0, 0, 0, 1, 1, 50, 2, 2, 9});
  p.frames_.AddPacket(other.data(), static_cast<int>(other.size()));
  p.Next();
  ASSERT_EQ(p.frames.size(), 1u);
  EXPECT_EQ(p.frames[0], Expected(1, 2, 2, 50, 0, {1}));
}

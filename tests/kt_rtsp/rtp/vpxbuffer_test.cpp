/*
 * Feeds fragments of video frames to CVPXBuffer and checks when a frame comes out complete, how
 * long it is and which bytes it holds. The payload of a fragment follows from its offset in the
 * frame, so a finished frame can be compared with one pattern from offset 0. Fragments go in
 * through Add, with the header already split into fields, or as raw datagrams with a 24-byte
 * header. A null answer means that the call gave no complete frame.
 */
#include "vpxbuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Each byte depends on its place in the frame, not in the fragment: place 1000 holds 7000 mod 256
// = 88 whether the pattern starts at 0 or at 1000. The values repeat after 256 bytes.
std::vector<unsigned char> Pattern(uint32_t offset, uint32_t length) {
  std::vector<unsigned char> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>((offset + i) * 7);
  return bytes;
}

// Bit 0 of the flags marks the last fragment, whose end gives the frame length. The length is cut
// to 16 bits, so it must stay below 65536.
CVPXFrame* Add(CVPXBuffer& buffer, uint16_t id, uint32_t offset, uint32_t length, bool last) {
  VPXFragmentHeader header;
  header.frameId = id;
  header.offset = offset;
  header.length = static_cast<uint16_t>(length);
  header.flags = last ? 1 : 0;
  const auto bytes = Pattern(offset, length);
  return buffer.AddFragment(header, bytes.data());
}

// The 24-byte datagram of the media server's VP8 sender.
std::vector<unsigned char> Datagram(uint16_t id, uint16_t length, uint32_t offset, uint32_t flags,
                                    int payloadBytes) {
  // Multi-byte fields from here on are little-endian: id at 12, length at 14, offset at 16, flags
  // at 20. The length is separate from payloadBytes, so a datagram can announce more bytes than it
  // carries.
  std::vector<unsigned char> d = {0x80, 110, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0,
                                  static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                  static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
  for (int s = 0; s < 32; s += 8) d.push_back(static_cast<unsigned char>(offset >> s));
  for (int s = 0; s < 32; s += 8) d.push_back(static_cast<unsigned char>(flags >> s));
  const auto bytes = Pattern(offset, static_cast<uint32_t>(payloadBytes));
  d.insert(d.end(), bytes.begin(), bytes.end());
  return d;
}
}  // namespace

TEST(VPXBuffer, CompletesFramesInEitherOrder) {
  for (bool reversed : {false, true}) {
    CVPXBuffer buffer;
    CVPXFrame* frame = reversed ? Add(buffer, 7, 1000, 500, true) : Add(buffer, 7, 0, 1000, false);
    EXPECT_EQ(frame, nullptr);
    frame = reversed ? Add(buffer, 7, 0, 1000, false) : Add(buffer, 7, 1000, 500, true);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetLength(), 1500);
    EXPECT_EQ(std::vector<unsigned char>(frame->GetData(), frame->GetData() + 1500), Pattern(0, 1500));
    // A late duplicate answers the frame again.
    EXPECT_EQ(Add(buffer, 7, 0, 1000, false), frame);
  }
}

TEST(VPXBuffer, InterleavedFramesAndSlotReuse) {
  CVPXBuffer buffer;
  // Frame 7 takes slot 0 and frame 8 slot 1, so both can be in progress at once.
  EXPECT_EQ(Add(buffer, 7, 0, 100, false), nullptr);
  EXPECT_EQ(Add(buffer, 8, 0, 100, false), nullptr);
  EXPECT_NE(Add(buffer, 7, 100, 10, true), nullptr);
  EXPECT_NE(Add(buffer, 8, 100, 20, true), nullptr);
  // Frame 9 replaces frame 7, the older one.
  EXPECT_EQ(Add(buffer, 9, 0, 10, false), nullptr);
  EXPECT_EQ(buffer.Slot(0).GetFrameId(), 9);
  EXPECT_EQ(buffer.Slot(1).GetFrameId(), 8);
  // A lost fragment leaves frame 9 incomplete until a later frame takes its slot.
  EXPECT_EQ(Add(buffer, 9, 20, 5, true), nullptr);
  // Frame 9 lacks bytes 10..19. Frame 10 takes slot 1 from the older frame 8, and frame 11 then
  // takes slot 0 from frame 9.
  EXPECT_EQ(Add(buffer, 10, 0, 5, true)->GetFrameId(), 10);
  EXPECT_EQ(Add(buffer, 11, 0, 5, true)->GetFrameId(), 11);
  EXPECT_EQ(buffer.Slot(0).GetFrameId(), 11);
  EXPECT_EQ(buffer.Slot(1).GetFrameId(), 10);
}

TEST(VPXBuffer, FrameIdsWrap) {
  CVPXBuffer buffer;
  // Interleaved pairs across 65535 -> 0: the older id's slot is reused every time.
  std::vector<uint16_t> completed;
  // The counter is 32 bits wide and runs on to 65539, while the casts turn 65536 into 0. Frames 0
  // and 1 must count as newer than 65534 and 65535, which a plain comparison of the ids would
  // deny.
  for (uint32_t id = 65532; id < 65532 + 8; id += 2) {
    const uint16_t a = static_cast<uint16_t>(id), b = static_cast<uint16_t>(id + 1);
    Add(buffer, a, 0, 50, false);
    Add(buffer, b, 0, 50, false);
    if (CVPXFrame* f = Add(buffer, a, 50, 50, true)) completed.push_back(f->GetFrameId());
    if (CVPXFrame* f = Add(buffer, b, 50, 50, true)) completed.push_back(f->GetFrameId());
  }
  EXPECT_EQ(completed, (std::vector<uint16_t>{65532, 65533, 65534, 65535, 0, 1, 2, 3}));
}

// Counting received bytes would not do: in the first case 1000 + 1000 + 500 gives 2500, the full
// frame length, though 1000..1999 is missing. The buffer has to know which places are filled.
TEST(VPXBuffer, RepeatedFragmentsNeverFillAHole) {
  struct Fragment {
    uint32_t offset;
    uint32_t length;
    bool last;
  };
  struct Case {
    const char* why;
    std::vector<Fragment> fragments;  // the hole 1000..1999 is never sent
  } cases[] = {
      {"a repeated first fragment", {{0, 1000, false}, {0, 1000, false}, {2000, 500, true}}},
      {"a repeated last fragment", {{2000, 500, true}, {2000, 500, true}, {2000, 500, true}, {0, 1000, false}}},
      {"overlapping fragments", {{0, 1000, false}, {500, 500, false}, {2000, 500, true}, {2200, 300, false}}},
      {"bytes past the announced end", {{0, 1000, false}, {3000, 2000, false}, {2000, 500, true}}},
  };
  for (const Case& c : cases) {
    CVPXBuffer buffer;
    for (const Fragment& f : c.fragments) {
      EXPECT_EQ(Add(buffer, 7, f.offset, f.length, f.last), nullptr) << c.why;
    }
    // The missing fragment, once it comes, completes the frame with every byte in place.
    CVPXFrame* frame = Add(buffer, 7, 1000, 1000, false);
    ASSERT_NE(frame, nullptr) << c.why;
    ASSERT_EQ(frame->GetLength(), 2500) << c.why;
    EXPECT_EQ(std::vector<unsigned char>(frame->GetData(), frame->GetData() + 2500), Pattern(0, 2500)) << c.why;
    // A duplicate after completion answers the frame again, as any fragment does.
    EXPECT_EQ(Add(buffer, 7, 0, 1000, false), frame) << c.why;
  }
  // A slot reused for a new frame forgets the old frame's bytes.
  CVPXBuffer buffer;
  EXPECT_EQ(Add(buffer, 1, 0, 1000, false), nullptr);
  EXPECT_EQ(Add(buffer, 2, 0, 10, false), nullptr);
  // Frame 1 had filled 0..999; if those bytes still counted, this fragment would complete frame 3
  // at once.
  EXPECT_EQ(Add(buffer, 3, 500, 500, true), nullptr);  // takes frame 1's slot
  EXPECT_NE(Add(buffer, 3, 0, 500, false), nullptr);
}

TEST(VPXBuffer, BoundsOfTheFrameSlot) {
  CVPXBuffer buffer;
  // 198999 + 1001 = 200000 is one byte more than the longest frame accepted, 199999.
  EXPECT_EQ(Add(buffer, 1, 199999 - 1000, 1001, true), nullptr);  // ends at 200,000
  CVPXFrame* frame = nullptr;
  for (uint32_t offset = 0; offset < 199999; offset += 50000) {
    // Sends 50000 bytes each at 0, 50000 and 100000, then 49999 at 150000 as the last fragment.
    frame = Add(buffer, 2, offset, offset + 50000 > 199999 ? 199999 - offset : 50000,
                offset + 50000 >= 199999);
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetLength(), 199999);
  // offset + length would wrap a 32-bit sum past the check.
  VPXFragmentHeader header;
  header.frameId = 3;
  // 0xFFFFFF00 + 0x200 comes to 0x100 in 32 bits, which would look like an end well within the
  // slot.
  header.offset = 0xFFFFFF00u;
  header.length = 0x200;
  const auto bytes = Pattern(0, 0x200);
  EXPECT_EQ(buffer.AddFragment(header, bytes.data()), nullptr);
}

TEST(VPXBuffer, DatagramsAndRotation) {
  CVPXBuffer buffer;
  int rotation = -1;
  // Flags 2 and 4 together give code 2, the code of 4 alone. The rotation is set even though the
  // frame is still incomplete.
  auto d = Datagram(5, 40, 0, 0x2 | 0x4, 40);
  EXPECT_EQ(buffer.AddDatagram(d.data(), static_cast<int>(d.size()), &rotation), nullptr);
  EXPECT_EQ(rotation, 2);
  d = Datagram(5, 10, 40, 0x1 | 0x8 | 0x2, 10);
  CVPXFrame* frame = buffer.AddDatagram(d.data(), static_cast<int>(d.size()), &rotation);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetLength(), 50);
  EXPECT_EQ(rotation, 4);
  // Flags 4 and 8 each win over 2, and flag 1, the last-fragment mark, gives the same code as no
  // flag.
  struct { uint32_t flags; int code; } codes[] = {{0, 0}, {1, 0}, {2, 3}, {4, 2}, {8, 4}, {6, 2}, {10, 4}};
  for (auto c : codes) EXPECT_EQ(CVPXBuffer::RotationCode(c.flags), c.code) << c.flags;
  // Under 24 bytes, and a fragment longer than its datagram: dropped, nothing read past it.
  for (int cut : {0, 11, 23}) {
    std::vector<unsigned char> shortDatagram(d.begin(), d.begin() + cut);
    EXPECT_EQ(buffer.AddDatagram(cut ? shortDatagram.data() : nullptr, cut, &rotation), nullptr);
  }
  d = Datagram(6, 11, 0, 1, 10);
  EXPECT_EQ(buffer.AddDatagram(d.data(), static_cast<int>(d.size()), &rotation), nullptr);
  EXPECT_TRUE(buffer.Reports().WasReported(CVPXBuffer::kFaultShortDatagram));
  EXPECT_TRUE(buffer.Reports().WasReported(CVPXBuffer::kFaultFragmentPastDatagram));
}

/*
 * Drives CSRTP sessions through libsrtp2 with hand-built RTP packets and checks what is protected,
 * accepted and refused. MakePacket lays out a header, a payload and spare room, Protect encrypts a
 * copy of it and cuts it to the protected length, and Unprotect hands those bytes to a receiving
 * session as a borrowed view. A receiver keeps replay state between calls, so the order of packets
 * within a test matters. The failure case goes through the srtp_create seam, whose flag is shared
 * by the whole process and has to be cleared again.
 */
#include "srtpsession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ertppacket.h"
#include "report_capture.h"
#include "ktstring.h"
#include "rtpbytes.h"
#include "srtp_create_seam.h"

namespace {

const unsigned char kKey[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

// A plain RTP packet with room for the SRTP trailer behind it.
std::vector<unsigned char> MakePacket(uint16_t sequence, uint32_t ssrc, int payloadBytes) {
  // The vector is longer than the packet: 40 payload bytes make a packet of 52, and callers pass
  // that 52 as the plain length while size() serves as the capacity.
  std::vector<unsigned char> packet(12 + payloadBytes + CSRTP::kTrailerRoom, 0);
  // 0x80 is RTP version 2 with no padding, extension or contributing sources, which fixes the
  // header at 12 bytes and the payload at offset 12.
  PutU8(packet.data(), 0x80);
  PutU8(packet.data() + 1, 96);
  PutU16BE(packet.data() + 2, sequence);
  PutU32BE(packet.data() + 4, 1234);
  PutU32BE(packet.data() + 8, ssrc);
  for (int i = 0; i < payloadBytes; ++i) {
    packet[12 + i] = static_cast<unsigned char>(i * 7);
  }
  return packet;
}

// Protects in place; answers the protected bytes (empty on refusal).
std::vector<unsigned char> Protect(CSRTP& session, std::vector<unsigned char> packet,
                                   int plainLength) {
  const int n = session.Protect(packet.data(), plainLength, static_cast<int>(packet.size()));
  packet.resize(n > 0 ? n : 0);
  return packet;
}

CERTPPacket* Unprotect(CSRTP& session, std::vector<unsigned char>& bytes) {
  const CERTPPacket view(CERTPPacket::Borrowed{}, bytes.data(), static_cast<int>(bytes.size()));
  return session.Unprotect(view);
}

}  // namespace

TEST(RtpBytes, StoresBigEndian) {
  unsigned char bytes[7] = {};
  PutU8(bytes, 0xAB);
  PutU16BE(bytes + 1, 0x1234);
  PutU32BE(bytes + 3, 0xDEADBEEF);
  const unsigned char expected[7] = {0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(bytes)));
}

TEST(ERTPPacket, OwnsCopiesAndBorrowsViews) {
  unsigned char source[4] = {1, 2, 3, 4};
  CERTPPacket copy(source, 4);
  source[0] = 9;
  EXPECT_TRUE(copy.OwnsData());
  EXPECT_EQ(copy.GetLength(), 4);
  EXPECT_EQ(copy.GetData()[0], 1);

  CERTPPacket view(CERTPPacket::Borrowed{}, source, 4);
  EXPECT_FALSE(view.OwnsData());
  EXPECT_EQ(view.GetData(), source);

  // A packet built from a number alone has that capacity but length 0; SetLength accepts up to 16
  // and leaves the length alone when it refuses.
  CERTPPacket empty(16);
  EXPECT_EQ(empty.GetLength(), 0);
  EXPECT_TRUE(empty.SetLength(16));
  EXPECT_FALSE(empty.SetLength(17));
  EXPECT_FALSE(empty.SetLength(-1));
  EXPECT_EQ(empty.GetLength(), 16);

  CERTPPacket refused(source, -5);
  EXPECT_EQ(refused.GetLength(), 0);
}

TEST(SRTPSession, RoundTripBySsrcType) {
  struct Case {
    unsigned int outboundSsrc;
    unsigned int inboundSsrc;
    uint32_t packetSsrc;
    bool protects;
    bool accepted;
    const char* why;
  };
  // Session SSRC 0 matches every packet, another value just its own. In the fourth row the sender
  // takes 0x2222 and the receiver bound to 0x1111 refuses it, so protects and accepted differ.
  const Case cases[] = {
      {0, 0, 0x1111, true, true, "both sides take any SSRC"},
      {0, 0, 0x2222, true, true, "any SSRC, another value"},
      {0x1111, 0x1111, 0x1111, true, true, "specific on both sides"},
      {0, 0x1111, 0x2222, true, false, "inbound bound to another SSRC refuses"},
      {0x1111, 0, 0x2222, false, false, "outbound bound to another SSRC refuses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CSRTP sender(CSRTP::kOutbound, c.outboundSsrc, kKey, sizeof(kKey));
    CSRTP receiver(CSRTP::kInbound, c.inboundSsrc, kKey, sizeof(kKey));
    ASSERT_TRUE(sender.IsUsable());
    ASSERT_TRUE(receiver.IsUsable());
    const std::vector<unsigned char> plain = MakePacket(5, c.packetSsrc, 40);
    std::vector<unsigned char> sent = Protect(sender, plain, 52);
    ASSERT_EQ(!sent.empty(), c.protects);
    if (!c.protects) {
      continue;
    }
    // 52 plain bytes plus the 10-byte authentication tag.
    EXPECT_EQ(sent.size(), 62u);
    EXPECT_NE(0, std::memcmp(sent.data() + 12, plain.data() + 12, 40));
    CERTPPacket* received = Unprotect(receiver, sent);
    ASSERT_EQ(received != nullptr, c.accepted);
    if (c.accepted) {
      ASSERT_EQ(received->GetLength(), 52);
      EXPECT_EQ(0, std::memcmp(received->GetData(), plain.data(), 52));
    }
  }
}

TEST(SRTPSession, OnlyTheFirstThirtyKeyBytesCount) {
  const std::vector<unsigned char> plain = MakePacket(1, 77, 16);
  auto protectWith = [&](const unsigned char* key, int length) {
    // A new session per call starts from the same state, so two outputs can differ through the key
    // alone.
    CSRTP session(CSRTP::kOutbound, 77, key, length);
    return Protect(session, plain, 28);
  };
  unsigned char tenPadded[30] = {};
  std::memcpy(tenPadded, kKey, 10);
  EXPECT_EQ(protectWith(kKey, 10), protectWith(tenPadded, 30));

  unsigned char longer[300];
  std::memcpy(longer, kKey, 30);
  std::memset(longer + 30, 0x5A, sizeof(longer) - 30);
  EXPECT_EQ(protectWith(longer, sizeof(longer)), protectWith(kKey, 30));
  // Without this inequality the two checks above would also pass for a session that ignored its
  // key.
  EXPECT_NE(protectWith(kKey, 10), protectWith(kKey, 30));
}

TEST(SRTPSession, RefusesTamperedReplayedAndOversizePackets) {
  CSRTP sender(CSRTP::kOutbound, 0, kKey, sizeof(kKey));
  CSRTP receiver(CSRTP::kInbound, 0, kKey, sizeof(kKey));

  std::vector<unsigned char> sent = Protect(sender, MakePacket(10, 9, 20), 32);
  std::vector<unsigned char> tampered = sent;
  // Byte 15 is the fourth payload byte; the tag covers it, so one flipped bit is enough for a
  // refusal.
  tampered[15] ^= 0x01;
  EXPECT_EQ(Unprotect(receiver, tampered), nullptr);
  std::vector<unsigned char> badTag = sent;
  badTag.back() ^= 0x80;
  EXPECT_EQ(Unprotect(receiver, badTag), nullptr);
  // The forged packets carried sequence 10 too, so accepting the genuine one shows that a failed
  // check does not enter it in the replay record.
  EXPECT_NE(Unprotect(receiver, sent), nullptr);
  EXPECT_EQ(Unprotect(receiver, sent), nullptr) << "replay";

  // The largest packet the session takes is 10000 bytes, tag included.
  std::vector<unsigned char> largest = Protect(sender, MakePacket(11, 9, 9978), 9990);
  ASSERT_EQ(largest.size(), 10000u);
  CERTPPacket* received = Unprotect(receiver, largest);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->GetLength(), 9990);

  std::vector<unsigned char> tooLarge = Protect(sender, MakePacket(12, 9, 9979), 9991);
  ASSERT_EQ(tooLarge.size(), 10001u);
  EXPECT_EQ(Unprotect(receiver, tooLarge), nullptr);
  // That packet is genuine, so only the size check refused it; libsrtp2 never saw
  // sequence 12, which a later packet may still use.
  CSRTP secondSender(CSRTP::kOutbound, 0, kKey, sizeof(kKey));
  // A fresh sender has not used sequence 12 yet, and the shared key makes its packet valid for the
  // same receiver; 16 plain bytes become 26.
  std::vector<unsigned char> next = Protect(secondSender, MakePacket(12, 9, 4), 16);
  ASSERT_EQ(next.size(), 26u);
  EXPECT_NE(Unprotect(receiver, next), nullptr);

  std::vector<unsigned char> headerOnly(5, 0x80);
  EXPECT_EQ(Unprotect(receiver, headerOnly), nullptr);
}

TEST(SRTPSession, ProtectRefusesBuffersWithoutTrailerRoom) {
  CSRTP sender(CSRTP::kOutbound, 0, kKey, sizeof(kKey));
  std::vector<unsigned char> packet = MakePacket(1, 3, 8);
  EXPECT_EQ(sender.Protect(packet.data(), 20, 20 + CSRTP::kTrailerRoom - 1), 0);
  EXPECT_EQ(sender.Protect(packet.data(), 0, static_cast<int>(packet.size())), 0);
  EXPECT_EQ(sender.Protect(nullptr, 20, 1000), 0);
  // The same buffer with its full room succeeds, so the refusals above came from the arguments; 20
  // + 10 = 30.
  EXPECT_EQ(sender.Protect(packet.data(), 20, static_cast<int>(packet.size())), 30);
}

TEST(SRTPSession, FailedCreationIsReportedOnceAndRefusesEverything) {
  kttest::ReportCapture reports;
  SetSrtpCreateRefused(true);
  CSRTP inbound(CSRTP::kInbound, 0, kKey, sizeof(kKey));
  CSRTP outbound(CSRTP::kOutbound, 0, kKey, sizeof(kKey));
  // Cleared before the working sender below is created, and before later tests, since the flag
  // outlives this one.
  SetSrtpCreateRefused(false);
  EXPECT_EQ(reports.AssertionCount(), 2);  // one report per failed construction
  EXPECT_FALSE(inbound.IsUsable());
  EXPECT_FALSE(outbound.IsUsable());

  std::vector<unsigned char> packet = MakePacket(1, 3, 20);
  EXPECT_EQ(outbound.Protect(packet.data(), 32, static_cast<int>(packet.size())), 0);
  // A packet protected by a working session is still refused by the failed one.
  CSRTP sender(CSRTP::kOutbound, 0, kKey, sizeof(kKey));
  std::vector<unsigned char> protectedPacket = Protect(sender, MakePacket(2, 3, 20), 32);
  ASSERT_EQ(protectedPacket.size(), 42u);
  EXPECT_EQ(Unprotect(inbound, protectedPacket), nullptr);
}

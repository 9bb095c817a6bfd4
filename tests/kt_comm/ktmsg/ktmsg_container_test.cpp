// Construction, growth, ownership and whole-message operations.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktmsg.h"
#include "ktmsg_test_util.h"
#include "ktstring.h"

namespace {

using ktmsg_test::BodyHex;
using ktmsg_test::MakePacket;
using ktmsg_test::PacketHex;

TEST(KtmsgContainer, CapacityGrowsInWholeSteps) {
  struct Case {
    int body;
    int capacity;
  };
  // A buffer holds the 8-byte header and the body, and its size is the next multiple of 4096 above
  // that sum, not equal to it. 4087 + 8 = 4095 fits in 4096, but 4088 + 8 = 4096 already takes
  // 8192, and 12280 + 8 = 12288 takes 16384.
  const Case cases[] = {{0, 4096}, {4087, 4096}, {4088, 8192}, {5000, 8192}, {12280, 16384}};
  for (const auto& c : cases) {
    CKTMSG message(true);  // no buffer yet, so the first allocation shows the rule
    ASSERT_TRUE(message.Reserve(c.body));
    EXPECT_EQ(message.GetCapacity(), c.capacity) << c.body;
  }
  // Writers grow the buffer and keep what was written.
  CKTMSG message(1, 2, 0, 1);
  // 2000 integers take 8000 bytes, 8008 with the header, so the buffer must grow once on the way.
  // Reading them back shows that growing kept the earlier ones.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(message.WriteI32(i));
  EXPECT_EQ(message.GetCapacity(), 8192);
  message.Rewind();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(message.ReadI32(), i);
}

TEST(KtmsgContainer, InitialLengthLimits) {
  CKTMSG atLimit(1, 2, CKTMSG::kMaxBodyLength, 1);
  EXPECT_EQ(atLimit.GetLength(), CKTMSG::kMaxBodyLength);
  EXPECT_EQ(atLimit.GetBody()[CKTMSG::kMaxBodyLength - 1], 0);  // reserved bytes are clear

  // The limit itself is allowed and one more is not. A refused length leaves a message without a
  // buffer that still has a valid header with body length 0. Header fields are written low byte
  // first, so id 0x0102 shows as 0201.
  for (int refused : {CKTMSG::kMaxBodyLength + 1, -1}) {
    CKTMSG message(0x0102, 0x0304, refused, 1);
    EXPECT_EQ(message.GetBody(), nullptr);
    EXPECT_EQ(PacketHex(message), "0201040300000000") << refused;
    // Setters on a bufferless message keep their values for the header.
    message.SetId(9);
    message.SetCode(10);
    EXPECT_EQ(PacketHex(message), "09000a0000000000");
  }
}

TEST(KtmsgContainer, ReceivedPacketIsWrappedInPlace) {
  auto packet = MakePacket(5, 20125, {1, 0, 0, 0, 2, 0, 0, 0});
  CKTMSG message(packet.data());
  EXPECT_EQ(message.GetBody(), packet.data() + 8);
  // The capacity of a wrapped packet is exactly its own size, 8 bytes of header and 8 of body, so
  // there is no room to add anything.
  EXPECT_EQ(message.GetCapacity(), 16);
  EXPECT_EQ(message.ReadI32(), 1);
  EXPECT_EQ(message.GetReadPtr(), packet.data() + 12);
  // A borrowed buffer is never grown: writing past it fails and leaves the body alone.
  message.Rewind();
  message.Skip(8);
  EXPECT_FALSE(message.WriteI32(3));
  EXPECT_EQ(message.GetLength(), 8);

  for (int32_t bad : {-1, CKTMSG::kMaxBodyLength + 1}) {
    std::vector<unsigned char> header = MakePacket(5, 6, {});
    // The body length sits at offset 4 of the header. It is overwritten here because MakePacket
    // fills in the true one.
    std::memcpy(header.data() + 4, &bad, 4);
    CKTMSG refused(header.data());
    // A packet with an impossible length is not taken over at all: id and code read 0xFFFF, and
    // there is no body to read from.
    EXPECT_EQ(refused.GetId(), 0xFFFF);
    EXPECT_EQ(refused.GetCode(), 0xFFFF);
    EXPECT_EQ(refused.GetLength(), 0);
    EXPECT_EQ(refused.GetBody(), nullptr);
    EXPECT_EQ(refused.ReadU8(), 0);
  }
}

TEST(KtmsgContainer, LoadPacketPadsAndCopyPacketKeepsTheLength) {
  auto packet = MakePacket(7, 300, {1, 2, 3, 4, 5});
  CKTMSG loaded(true);
  ASSERT_TRUE(loaded.LoadPacket(packet.data()));
  EXPECT_EQ(loaded.GetId(), 7);
  EXPECT_EQ(loaded.GetCode(), 300);
  // LoadPacket fills the 5 bytes up to 8 with zeros and counts them in the length. CopyPacket
  // below keeps the length at 5.
  EXPECT_EQ(BodyHex(loaded), "0102030405000000");
  EXPECT_EQ(loaded.GetCursor(), 0);
  EXPECT_TRUE(loaded.IsOwned());

  // Into a message that borrowed another packet: it takes a buffer of its own.
  auto other = MakePacket(1, 1, {9, 9, 9, 9});
  CKTMSG copied(other.data());
  ASSERT_TRUE(copied.CopyPacket(packet.data()));
  EXPECT_TRUE(copied.IsOwned());
  EXPECT_EQ(PacketHex(copied), "07002c01050000000102030405");
  // The packet that was borrowed before is left as it was, so the copy did not go into the
  // caller's memory.
  EXPECT_EQ(other[8], 9);

  // Loading its own packet is safe.
  ASSERT_TRUE(copied.LoadPacket(copied.GetPacket()));
  EXPECT_EQ(BodyHex(copied), "0102030405000000");

  std::vector<unsigned char> bad = MakePacket(1, 1, {});
  bad[7] = 0x80;  // negative length
  EXPECT_FALSE(loaded.LoadPacket(bad.data()));
  // A refused load leaves the earlier message in place, still with its padded 8 bytes.
  EXPECT_EQ(loaded.GetLength(), 8);
}

TEST(KtmsgContainer, ClonesAndCopies) {
  CKTMSG message(0x11, 0x22, 0, 1);
  message.WriteI32(1);
  message.WriteI32(2);
  message.SetRelayed(true);
  message.Rewind();
  // Moves the cursor to 4. Copies and clones take the whole body regardless, while CloneRemainder
  // starts at the cursor and so holds just the second integer.
  message.ReadI32();

  CKTMSG copy(message);
  EXPECT_EQ(PacketHex(copy), PacketHex(message));
  EXPECT_EQ(copy.GetFlag(), 1);
  // The relayed mark does not go along with a copy, so whoever copies a relayed message must set
  // it again if it matters.
  EXPECT_FALSE(copy.IsRelayed());
  EXPECT_NE(copy.GetBody(), message.GetBody());

  auto clone = message.Clone();
  EXPECT_EQ(PacketHex(*clone), PacketHex(message));
  auto rest = message.CloneRemainder();
  EXPECT_EQ(PacketHex(*rest), "1100220004000000" "02000000");
  auto padded = message.CloneWithPadding(8);
  // The 8 zero bytes are added after the existing 8, so the argument is an extra amount and not a
  // total size.
  EXPECT_EQ(BodyHex(*padded), "01000000" "02000000" "0000000000000000");
  EXPECT_FALSE(padded->IsRelayed());
  EXPECT_EQ(message.CloneWithPadding(-1), nullptr);
}

TEST(KtmsgContainer, IsEqualIgnoresTheSinkId) {
  CKTMSG a(1, 50, 0, 1), b(2, 50, 0, 1), c(1, 51, 0, 1), d(1, 50, 0, 1);
  for (CKTMSG* m : {&a, &b, &c, &d}) m->WriteI32(7);
  // One extra byte makes the body of d longer. Its first four bytes still equal those of a, so
  // comparing the common part alone would not do.
  d.WriteU8(0);
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_FALSE(a.IsEqual(c));
  EXPECT_FALSE(a.IsEqual(d));
  // Two messages without any content are equal even though they were constructed differently.
  CKTMSG e(true), f(false);
  EXPECT_TRUE(e.IsEqual(f));
}

TEST(KtmsgContainer, HeaderFollowsSettersAndWrites) {
  CKTMSG message(1, 2, 0, 1);
  message.WriteI32(5);
  message.SetId(0xABCD);
  message.SetCode(0x1234);
  EXPECT_EQ(PacketHex(message), "cdab341204000000" "05000000");
  EXPECT_EQ(message.GetPacketSize(), 12);

  // Writing after a read truncates the body at the cursor.
  message.WriteI32(6);
  message.Rewind();
  message.ReadI32();
  // The cursor stands at 4, so the body is cut there and the 6 is lost: 4 bytes for the 5 plus the
  // new 9 make a length of 5.
  message.WriteU8(9);
  EXPECT_EQ(BodyHex(message), "0500000009");

  EXPECT_TRUE(message.SetLength(2));
  EXPECT_EQ(PacketHex(message), "cdab3412020000000500");
  // The capacity includes the 8 header bytes, so a body of that size cannot fit. Both refused
  // calls leave the length at 2.
  EXPECT_FALSE(message.SetLength(message.GetCapacity()));  // more than the buffer holds
  EXPECT_FALSE(message.SetLength(-1));
  EXPECT_EQ(message.GetLength(), 2);
}

TEST(KtmsgContainer, InitEmptiesAndReserves) {
  CKTMSG message(1, 2, 0, 7);
  message.WriteI32(5);
  // The second argument reserves room and does not set the length: 5000 + 8 bytes need a capacity
  // of 8192, yet the body is empty. The id stays 1, since Init does not take one.
  ASSERT_TRUE(message.Init(99, 5000, 1));
  EXPECT_EQ(message.GetCode(), 99);
  EXPECT_EQ(message.GetFlag(), 1);
  EXPECT_EQ(message.GetLength(), 0);
  EXPECT_EQ(message.GetCapacity(), 8192);
  EXPECT_EQ(PacketHex(message), "0100630000000000");
}

TEST(KtmsgContainer, PaddingAndSkippedGapsAreZero) {
  CKTMSG message(1, 2, 0, 1);
  // Stale bytes in the buffer must not reach the wire through padding or gaps.
  message.WriteI32(-1);
  message.WriteI32(-1);
  message.Rewind();
  const unsigned char one = 1;
  // One byte is written and three zeros follow it, over bytes that held 0xFF a moment ago. The
  // 2-byte gap from Skip also lies over old 0xFF bytes, and it is cleared when the next write
  // closes it.
  message.WriteBytesPadded(&one, 1);
  message.Skip(2);
  message.WriteU8(3);
  EXPECT_EQ(BodyHex(message), "01000000" "0000" "03");
}

TEST(KtmsgContainer, RecycledBuffersNeverShowAnEarlierMessage) {
  // Buffers of dropped messages are reused on this thread: fill a few with 0xFF bytes.
  for (int i = 0; i < 20; ++i) {
    CKTMSG dirty(1, 2, 0, 1);
    // 4000 bytes and the header stay below 4096, so these buffers have the smallest size, the same
    // one the short messages below ask for.
    for (int word = 0; word < 1000; ++word) dirty.WriteI32(-1);
  }
  for (int i = 0; i < 20; ++i) {
    CKTMSG reserved(1, 2, 0, 1);
    ASSERT_TRUE(reserved.Reserve(64));
    // Reserve leaves the length at 0, but callers may fill the body through the pointer, so the
    // reserved bytes must be zero already.
    for (int b = 0; b < 64; ++b) ASSERT_EQ(reserved.GetBody()[b], 0) << b;
    CKTMSG sized(1, 2, 40, 1);
    EXPECT_EQ(BodyHex(sized), std::string(80, '0'));
    // A length claimed past what was written or reserved reads as zeros.
    CKTMSG claimed(1, 2, 0, 1);
    claimed.WriteU8(7);
    ASSERT_TRUE(claimed.SetLength(12));
    // One written byte and 11 claimed ones make 12, so 22 zero digits follow the 07.
    EXPECT_EQ(BodyHex(claimed), "07" + std::string(22, '0'));
    CKTMSG gap(1, 2, 0, 1);
    gap.Skip(6);
    gap.WriteU8(3);
    EXPECT_EQ(BodyHex(gap), "00000000000003");
  }
}

TEST(KtmsgContainer, StringsReadIntoAKeptBufferMatchFreshOnes) {
  CKTMSG message(1, 2, 0, 1);
  // The order switches between long and short and between narrow and wide, so the kept string must
  // shrink, grow and change its character size while it holds older text.
  const CKTString texts[] = {CKTString("a much longer narrow text"), CKTString("short"),
                             CKTString(u"wide \u00fc"), CKTString("x"), CKTString(""),
                             CKTString("narrow again, longer than before")};
  for (const CKTString& text : texts) message.WriteString(text);
  message.Rewind();
  CKTString kept;
  for (const CKTString& text : texts) {
    ASSERT_TRUE(message.ReadString(kept));
    EXPECT_EQ(kept.IsWide(), text.IsWide());
    ASSERT_EQ(kept.GetLength(), text.GetLength());
    // The comparison includes the terminator, hence length + 1, at two bytes per character for
    // wide text. A short string read over a longer one would otherwise pass with old characters
    // behind it.
    EXPECT_EQ(std::memcmp(kept.GetData(), text.GetData(),
                          static_cast<size_t>(text.GetLength() + 1) * (text.IsWide() ? 2 : 1)),
              0);
  }
}

}  // namespace

/*
 * Pins the byte layouts of the STUN packets by building or parsing them in local buffers and
 * comparing against fixed bytes, lengths and return values. The builder tests read their output
 * back as hex, while the reader tests feed in hand-made replies, sized at and around each limit.
 * Two small helpers assemble version 2 list replies, with a count that need not match the entries.
 * Later tests drive the byte reader and writer and the message frame to the ends of their buffers,
 * and the last one sends datagrams between two loopback sockets. Each test sets up its own data,
 * so they can run in any order.
 */
#include "stun_packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_socket.h"
#include "relay_fixture.h"
#include "stun_bytes.h"
#include "stun_transport.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The packet is one opcode byte plus a fixed 64-byte id field, 65 in all. An id of 70 characters
// is cut to 64 and fills the field without a terminator.
TEST(STUNPackets, FindCarriesAtMost64IdCharacters) {
  uint8_t out[kSTUNFindBytes];
  std::string longId(70, 'x');
  ASSERT_EQ(65, STUN_BuildFind(kSTUN_Find, longId.c_str(), out));
  EXPECT_EQ(2, out[0]);
  EXPECT_EQ(0, std::memcmp(out + 1, longId.data(), 64));

  // The buffer still holds the x's of the first packet, so the zeros expected from byte 5 on show
  // that the builder pads a short id itself.
  ASSERT_EQ(65, STUN_BuildFind(kSTUN_IsRegistered, "home", out));
  EXPECT_EQ(149, out[0]);
  EXPECT_EQ(0, std::memcmp(out + 1, "home", 4));
  for (int i = 5; i < 65; ++i) EXPECT_EQ(0, out[i]) << i;
}

// Multi-byte fields go out low byte first: 0x01020304 becomes 04 03 02 01. The list entry index
// has only 16 bits on the wire, so 0x0A0B0C0D is cut to 0x0C0D and sent as 0d 0c.
TEST(STUNPackets, ClientRequestsByteForByte) {
  uint8_t out[8];
  STUN_BuildMappedRequest(0x01020304, out);
  EXPECT_EQ("0a04030201", kttest::ToHex(out, 5));
  STUN_BuildPing(out);
  EXPECT_EQ("2e00000000", kttest::ToHex(out, 5));
  STUN_BuildListVersionRequest(7, out);
  EXPECT_EQ("110007000000", kttest::ToHex(out, 6));
  STUN_BuildListEntryRequest(2, 0x0A0B0C0D, out);
  EXPECT_EQ("11030d0c", kttest::ToHex(out, 4));
  STUN_BuildListRequestV2(1, out);
  EXPECT_EQ("300001000000", kttest::ToHex(out, 6));
}

TEST(STUNPackets, FrameTakesAtMost508PayloadBytes) {
  std::vector<uint8_t> payload(509, 0x5A);
  uint8_t frame[600];
  // A 4-byte header and 508 bytes of payload make 512. The length sits in header bytes 2 and 3,
  // low byte first: 508 is 0x01FC, hence fc 01.
  ASSERT_EQ(512, STUN_BuildFrame(payload.data(), 508, frame, sizeof(frame)));
  EXPECT_EQ("2400fc01", kttest::ToHex(frame, 4));
  EXPECT_EQ(508, STUN_ReadFrameHeader(frame));
  // The frame buffer has room for 513 bytes, so it is the payload limit that refuses 509 here, not
  // the capacity.
  EXPECT_EQ(0, STUN_BuildFrame(payload.data(), 509, frame, sizeof(frame)));
  EXPECT_EQ(0, STUN_SendFrameTCP(-1, payload.data(), 509));
}

// States run from 0 to 9, and numbers on either side give a dash. The known opcode names checked
// here are padded to 13 characters, while the fallback text is not; 10 shows that the opcode
// numbers have gaps.
TEST(STUNPackets, NameTables) {
  EXPECT_STREQ("Initialize", STUN_NetworkStateName(0));
  EXPECT_STREQ("Asymm NAT Detected", STUN_NetworkStateName(4));
  EXPECT_STREQ("TCP Best Route", STUN_NetworkStateName(9));
  EXPECT_STREQ("-", STUN_NetworkStateName(10));
  EXPECT_STREQ("-", STUN_NetworkStateName(-1));
  EXPECT_STREQ("FIND         ", STUN_OpcodeName(2));
  EXPECT_STREQ("TX PACKET+ACK", STUN_OpcodeName(129));
  EXPECT_STREQ("NO-OP        ", STUN_OpcodeName(31));
  EXPECT_STREQ("Unknown", STUN_OpcodeName(200));
  EXPECT_STREQ("Unknown", STUN_OpcodeName(10));
}

TEST(STUNPackets, AddressTexts) {
  uint8_t a[16], b[16];
  STUN_MakeAddrImage(0x0100007F, 8500, a);
  STUN_MakeAddrImage(0x0403020A, 40000, b);
  // The port is stored high byte first (8500 is 0x2134), whereas the IPv4 value is already in
  // memory order: 0x0100007F lies there as 7f 00 00 01.
  EXPECT_EQ("02002134" "7f000001" "0000000000000000", kttest::ToHex(a, 16));
  // The operands of + have no fixed evaluation order, so the line comes out right only if neither
  // formatter overwrites the other's text.
  std::string line = std::string(STUN_FormatAddr(a)) + " " + STUN_FormatAddrB(b);
  EXPECT_EQ("127.0.0.1:8500 10.2.3.4:40000", line);
  STUNAddressRecord v6;
  std::memset(&v6, 0, sizeof(v6));
  v6.family = kSTUNFamilyIPv6;
  // Bytes 2 and 3 hold the port and bytes 8 to 23 the IPv6 address. The port is returned as
  // stored, without swapping: 12 34 reads as 0x3412. The address text keeps its zero groups, and
  // an unknown family yields port 0.
  v6.address[2] = 0x12;
  v6.address[3] = 0x34;
  v6.address[8] = 0xFE;
  v6.address[9] = 0x80;
  v6.address[23] = 1;
  EXPECT_STREQ("FE80:0000:0000:0000:0000:0000:0000:0001", STUN_FormatAddr6(v6));
  EXPECT_EQ(0x3412, STUN_GetAddrPort(v6));
  v6.family = 5;
  EXPECT_EQ(0, STUN_GetAddrPort(v6));
}

// Replies shorter than their opcode's layout, or of another opcode, are refused.
TEST(STUNPackets, ShortRepliesAreRefused) {
  uint8_t image[16];
  uint32_t checksum = 0, count = 0, session = 0;
  uint16_t port = 0;
  int32_t load = 0, state = 0;
  STUNServerRecord record;
  std::vector<uint8_t> data(300, 0);
  struct Case {
    uint8_t opcode;
    int minimum;
    const char* what;
  } cases[] = {{11, 21, "mapped"}, {18, 9, "list version"}, {18, 195, "list entry"}, {13, 7, "grant"},
               {3, 17, "find ack"}, {150, 25, "registered"}};
  // Apart from the opcode the data is all zeros, so only opcode and length can decide. Each reader
  // is tried one byte short and at its minimum: the mapped reply fails at 20 and passes at 21.
  // Opcode 18 appears twice because its two layouts need 9 and 195 bytes.
  for (const Case& c : cases) {
    data[0] = c.opcode;
    for (int length : {c.minimum - 1, c.minimum}) {
      // Starting from false makes a case whose text matches none of the names below fail at its
      // minimum length instead of passing unnoticed.
      bool ok = false;
      if (std::string(c.what) == "mapped") ok = STUN_ReadMappedReply(data.data(), length, image, &checksum);
      if (std::string(c.what) == "list version") ok = STUN_ReadListVersionReply(data.data(), length, &checksum, &count);
      if (std::string(c.what) == "list entry") ok = STUN_ReadListEntryReply(data.data(), length, &record);
      if (std::string(c.what) == "grant") ok = STUN_ReadTurnGrant(data.data(), length, &session, &port);
      if (std::string(c.what) == "find ack") ok = STUN_ReadPeerAddress(data.data(), length, 3, image);
      if (std::string(c.what) == "registered") ok = STUN_ReadRegistered(data.data(), length, image, &state);
      EXPECT_EQ(length == c.minimum, ok) << c.what << " at " << length;
    }
  }
  // The ping reply must be exactly 25 bytes, so one byte more is refused as well as one less.
  data[0] = 46;
  EXPECT_FALSE(STUN_ReadPingReply(data.data(), 24, &checksum, &load));
  EXPECT_FALSE(STUN_ReadPingReply(data.data(), 26, &checksum, &load));
  EXPECT_TRUE(STUN_ReadPingReply(data.data(), 25, &checksum, &load));
  data[0] = 11;
  EXPECT_FALSE(STUN_ReadPingReply(data.data(), 25, &checksum, &load));
}

// The 195 bytes are the opcode, 64 of name, 128 of host and a port stored low byte first: 0x34
// 0x21 gives 0x2134, which is 8500.
TEST(STUNPackets, ListEntryReplyFieldsAndTerminators) {
  std::vector<uint8_t> reply(195, 0);
  reply[0] = 18;
  std::memset(reply.data() + 1, 'n', 64);   // a name filling its field is cut to 63
  std::memcpy(reply.data() + 65, "relay.example", 13);
  reply[193] = 0x34;
  reply[194] = 0x21;
  STUNServerRecord record;
  ASSERT_TRUE(STUN_ReadListEntryReply(reply.data(), 195, &record));
  EXPECT_EQ(std::string(63, 'n'), record.name);
  EXPECT_STREQ("relay.example", record.host);
  EXPECT_EQ(8500, record.port);

  // A host filling its 128 bytes is read whole; the record image and its checksum keep
  // the wire's bytes, and the port behind stays as it was.
  std::memset(reply.data() + 65, 'h', 128);
  ASSERT_TRUE(STUN_ReadListEntryReply(reply.data(), 195, &record));
  EXPECT_EQ(std::string(128, 'h'), record.host);
  EXPECT_EQ(8500, record.port);
  uint8_t image[kSTUNServerRecordBytes];
  STUN_WriteServerRecordImage(record, image);
  EXPECT_EQ(0, std::memcmp(image, reply.data() + 65, 128));
  EXPECT_EQ(0x34, image[128]);
  // The sum adds the bytes of name, host and port. The name counts with the 63 characters that
  // were kept, not the 64 received: 6930 + 13312 + 52 + 33 = 20327.
  EXPECT_EQ(uint32_t{63 * 'n' + 128 * 'h' + 0x34 + 0x21}, STUN_ServerRecordSum(record));
}

// Builds one entry: three strings, each behind a length byte and without a terminator, then the
// port low byte first. The length is a single byte, so strings must stay within 255 characters.
Bytes V2Entry(const std::string& name, const std::string& host, const std::string& label, uint16_t port) {
  Bytes out;
  for (const std::string* s : {&name, &host, &label}) {
    out.push_back(static_cast<uint8_t>(s->size()));
    out.insert(out.end(), s->begin(), s->end());
  }
  out.push_back(static_cast<uint8_t>(port));
  out.push_back(static_cast<uint8_t>(port >> 8));
  return out;
}

// The count is written as given and not taken from the entries, which lets a case announce more
// entries than it carries.
Bytes V2ListReply(uint32_t count, const std::vector<Bytes>& entries) {
  Bytes out = {'1', 0x78, 0x56, 0x34, 0x12};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

TEST(STUNPackets, V2ListReplyEntries) {
  STUNServerRecord records[kSTUNMaxListEntries];
  uint32_t checksum = 0;
  bool complete = false;
  struct Case {
    Bytes reply;
    int read;
    bool complete;
    const char* why;
  } cases[] = {
      {V2ListReply(1, {V2Entry("a", "h1", "eu", 8600)}), 1, true, "one entry"},
      {V2ListReply(2, {V2Entry("a", "h1", "eu", 8600)}), 1, false, "ends inside the second entry"},
      {V2ListReply(1, {V2Entry(std::string(64, 'n'), "h", "", 1)}), 1, true, "name filling its 64 bytes"},
      {V2ListReply(1, {V2Entry("a", std::string(128, 'h'), "", 1)}), 1, true, "host filling its 128 bytes"},
      {V2ListReply(1, {V2Entry("a", "h", std::string(32, 'l'), 1)}), 1, true, "label filling its 32 bytes"},
      {V2ListReply(1, {V2Entry(std::string(65, 'n'), "h", "", 1)}), 0, false, "name beyond its field"},
      {V2ListReply(1, {V2Entry("a", std::string(129, 'h'), "", 1)}), 0, false, "host beyond its field"},
      {V2ListReply(1, {V2Entry("a", "h", std::string(33, 'l'), 1)}), 0, false, "label beyond its field"},
      {V2ListReply(0xFFFFFFFF, {}), 0, false, "huge count, no entries"},
  };
  // The records, checksum and flag are reused from case to case, so a reply that breaks off must
  // clear the flag left true by an earlier one. Entries read before the break still count: two
  // announced and one present gives 1 and false.
  for (const Case& c : cases) {
    int read = STUN_ReadListReplyV2(c.reply.data(), static_cast<int>(c.reply.size()), &checksum, records, &complete);
    EXPECT_EQ(c.read, read) << c.why;
    EXPECT_EQ(c.complete, complete) << c.why;
  }
  // The first case is read again because later cases have overwritten the records.
  Bytes one = cases[0].reply;
  STUN_ReadListReplyV2(one.data(), static_cast<int>(one.size()), &checksum, records, &complete);
  EXPECT_EQ(0x12345678u, checksum);
  EXPECT_STREQ("a", records[0].name);
  EXPECT_STREQ("h1", records[0].host);
  EXPECT_STREQ("eu", records[0].label);
  EXPECT_EQ(8600, records[0].port);
  Bytes full = V2ListReply(1, {V2Entry(std::string(64, 'n'), std::string(128, 'h'), std::string(32, 'l'), 7)});
  ASSERT_EQ(1, STUN_ReadListReplyV2(full.data(), static_cast<int>(full.size()), &checksum, records, &complete));
  EXPECT_EQ(std::string(64, 'n'), records[0].name);
  EXPECT_EQ(std::string(128, 'h'), records[0].host);
  EXPECT_EQ(std::string(32, 'l'), records[0].label);
  EXPECT_EQ(7, records[0].port);

  // Forty entries are announced and present, but reading stops at 32. The reply still counts as
  // complete, so that flag does not tell that eight were dropped.
  std::vector<Bytes> many(40, V2Entry("s", "h", "", 1));
  Bytes reply = V2ListReply(40, many);
  EXPECT_EQ(32, STUN_ReadListReplyV2(reply.data(), static_cast<int>(reply.size()), &checksum, records, &complete));
  EXPECT_TRUE(complete);
}

TEST(STUNPackets, ActiveReplyReadsAtMost32Names) {
  Bytes reply = {'5', 40};
  for (int i = 0; i < 40; ++i) {
    // A name takes one byte when its flag is 0 and five when it is 1, as the 4-byte index follows
    // only a set flag. A reader that assumed a fixed entry size would lose its place at the first
    // even entry.
    reply.push_back(i % 2);
    if (i % 2) {
      for (int b = 0; b < 4; ++b) reply.push_back(b == 0 ? static_cast<uint8_t>(i) : 0);
    }
  }
  uint8_t flags[32];
  int32_t indexes[32];
  int count = 0;
  ASSERT_TRUE(STUN_ReadActiveReply(reply.data(), static_cast<int>(reply.size()), flags, indexes, &count));
  EXPECT_EQ(32, count);
  EXPECT_EQ(0, flags[0]);
  EXPECT_EQ(1, flags[31]);
  EXPECT_EQ(31, indexes[31]);
  // Two names are announced, but the first has only two of its four index bytes, so the whole
  // reply is refused.
  Bytes cut = {'5', 2, 1, 9, 0};
  EXPECT_FALSE(STUN_ReadActiveReply(cut.data(), static_cast<int>(cut.size()), flags, indexes, &count));

  const char* names[] = {"ab", "c"};
  uint8_t query[16];
  // Opcode, count, then each name behind its length byte: 2 + 3 + 2 = 7 bytes. With room for only
  // 6, nothing usable is built and the result is 0.
  ASSERT_EQ(7, STUN_BuildActiveQuery(names, 2, query, sizeof(query)));
  EXPECT_EQ("340202616201" "63", kttest::ToHex(query, 7));
  EXPECT_EQ(0, STUN_BuildActiveQuery(names, 2, query, 6));
}

TEST(STUNBytes, WriterAndReaderStopAtTheirEnds) {
  uint8_t buffer[8];
  karv_stun::CByteWriter writer(buffer, sizeof(buffer));
  EXPECT_TRUE(writer.PutInt32(0x11223344));
  EXPECT_TRUE(writer.PutString("ab"));
  // A refused write leaves the position alone, so the last byte can still be filled.
  EXPECT_FALSE(writer.PutInt16(1));  // one byte left
  EXPECT_TRUE(writer.PutByte(9));
  EXPECT_EQ(0, writer.Remaining());
  EXPECT_EQ("4433221102616209", kttest::ToHex(buffer, 8));

  karv_stun::CByteReader reader(buffer, 8);
  EXPECT_EQ(0x11223344u, reader.GetInt32());
  char text[2] = {0, 0};
  // A temporary reader makes this failed attempt, leaving the main reader's position as it was.
  EXPECT_FALSE(karv_stun::CByteReader(buffer + 4, 4).GetString(text, 1));  // longer than the capacity
  EXPECT_TRUE(reader.GetString(text, 2));
  EXPECT_EQ(0, std::memcmp(text, "ab", 2));
  // Only one byte is left, so the 16-bit read gives 0 without consuming it and the next call still
  // gets the 9. Past the end the result is 0 too, which the value alone cannot tell from a stored
  // zero.
  EXPECT_EQ(0, reader.GetInt16());
  EXPECT_EQ(9, reader.GetByte());
  EXPECT_EQ(0, reader.GetByte());
  uint8_t claim[] = {5, 'a', 'b'};
  char big[8];
  EXPECT_FALSE(karv_stun::CByteReader(claim, 3).GetString(big, 8));  // longer than the bytes left
}

TEST(STUNBytes, MessageFrameFields) {
  uint8_t data[64] = {0};
  CSTUNMessageFrame writer(data, 8, sizeof(data));
  ASSERT_EQ(1, writer.AppendU32(0xA1B2C3D4));
  ASSERT_EQ(1, writer.AppendString("hello", 5));
  // After the 8-byte header come 4 bytes for the number, 4 for the string length and 8 for the
  // text, as 5 characters are padded to a multiple of four. The header's length field counts only
  // the body, 16.
  EXPECT_EQ(8 + 4 + 4 + 8, writer.GetLength());
  EXPECT_EQ(16u, STUN_LoadU32(data + 4));

  CSTUNMessageFrame reader(data, writer.GetLength(), writer.GetLength());
  uint32_t word = 0;
  ASSERT_EQ(1, reader.ReadU32(&word));
  EXPECT_EQ(0xA1B2C3D4u, word);
  uint8_t block[8];
  int blockLength = 0;
  // The refusal must leave the cursor before the length, or the retry with a larger buffer would
  // start in the wrong place.
  EXPECT_EQ(0, reader.ReadBlock(block, 5, &blockLength));  // the length must stay below the capacity
  ASSERT_EQ(1, reader.ReadBlock(block, 8, &blockLength));
  EXPECT_EQ(5, blockLength);
  // The cursor counts from the start of the body and has passed the three padding bytes too: 4 + 4
  // + 8.
  EXPECT_EQ(16, reader.GetCursor());
  uint8_t byte;
  EXPECT_EQ(0, reader.ReadByte(&byte));

  // A header announcing more body than is held reads only what is held.
  STUN_StoreU32(data + 4, 1000);
  // Of the 14 bytes held, 6 are body. The two reads take 4 and 2, so nothing is left for an
  // address despite the announced 1000.
  CSTUNMessageFrame liar(data, 14, 14);
  uint16_t half;
  EXPECT_EQ(1, liar.ReadU32(&word));
  EXPECT_EQ(1, liar.ReadU16(&half));
  EXPECT_EQ(0, liar.SkipAddress());
}

// Datagrams along path records, received by a real socket on loopback.
TEST(STUNPackets, SendPacketWrapsOnlyWhenAPathNamesARelay) {
  int receiver = platform::CreateUdpSocket();
  // Port 0 lets the system pick a free port, which is then read back to build the addresses.
  ASSERT_TRUE(platform::BindIPv4(receiver, 0x0100007F, 0));
  uint32_t ip;
  uint16_t port;
  ASSERT_TRUE(platform::GetLocalIPv4(receiver, &ip, &port));
  int sender = platform::CreateUdpSocket();

  uint8_t receiverImage[16], elsewhere[16];
  STUN_MakeAddrImage(0x0100007F, port, receiverImage);
  STUN_MakeAddrImage(0x0403020A, 40000, elsewhere);
  // A path record is two 16-byte addresses: where to send, then the mapped address. Equal halves
  // mean a direct path, different ones a relay. The receiver stands in for the relay, so wrapped
  // packets arrive here as well.
  uint8_t direct[32], relayed[32];
  std::memcpy(direct, receiverImage, 16);
  std::memcpy(direct + 16, receiverImage, 16);
  std::memcpy(relayed, receiverImage, 16);
  std::memcpy(relayed + 16, elsewhere, 16);
  const uint8_t payload[] = {6};
  // Wrapping adds an opcode byte and a 16-byte address, so the scratch buffer needs 17 bytes
  // beyond the payload.
  uint8_t scratch[1 + 17];
  uint8_t got[64];
  bool ready = false;

  ASSERT_EQ(1, STUN_SendPacket(sender, payload, 1, scratch, direct, direct));
  ASSERT_TRUE(platform::PollSockets(&receiver, 1, false, 2000, &ready) > 0);
  EXPECT_EQ(1, platform::ReceiveSome(receiver, got, sizeof(got)));
  EXPECT_EQ(6, got[0]);

  // The peer path names a relay: opcode 24, the mapped half, then the payload.
  ASSERT_EQ(1, STUN_SendPacket(sender, payload, 1, scratch, direct, relayed));
  ASSERT_TRUE(platform::PollSockets(&receiver, 1, false, 2000, &ready) > 0);
  ASSERT_EQ(18, platform::ReceiveSome(receiver, got, sizeof(got)));
  EXPECT_EQ(24, got[0]);
  EXPECT_EQ(0, std::memcmp(got + 1, elsewhere, 16));
  EXPECT_EQ(6, got[17]);

  // Only our own path names the relay: the wrap goes to our relay.
  uint8_t ownRelayed[32];
  std::memcpy(ownRelayed, receiverImage, 16);
  std::memcpy(ownRelayed + 16, elsewhere, 16);
  // Both halves name an address other than the receiver's, so the datagram can arrive here only by
  // way of our own path's relay.
  uint8_t peerDirect[32];
  std::memcpy(peerDirect, elsewhere, 16);
  std::memcpy(peerDirect + 16, elsewhere, 16);
  ASSERT_EQ(1, STUN_SendPacket(sender, payload, 1, scratch, ownRelayed, peerDirect));
  ASSERT_TRUE(platform::PollSockets(&receiver, 1, false, 2000, &ready) > 0);
  EXPECT_EQ(18, platform::ReceiveSome(receiver, got, sizeof(got)));

  // The capture must exist before the call whose log line it is to hold. An empty payload is
  // refused with 0 and an error naming the size.
  relaytest::LogCapture logs;
  EXPECT_EQ(0, STUN_SendPacket(sender, payload, 0, scratch, direct, direct));
  EXPECT_TRUE(logs.Contains("ERROR bad send size in STUN_SendPacket (0)"));
  platform::ShutdownAndClose(sender);
  platform::ShutdownAndClose(receiver);
}

}  // namespace

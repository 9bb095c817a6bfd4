// Bytes on the wire, checked against the independent Python encoder.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ktmsg.h"
#include "ktmsg_test_util.h"
#include "ktrect.h"
#include "ktstring.h"

namespace {

using ktmsg_test::BodyHex;
using ktmsg_test::ReferenceHex;

// Holds the same body twice, as JSON for the Python encoder and as calls on CKTMSG. Both must be
// changed together, or the comparison fails for a reason unrelated to the writers.
struct WireCase {
  const char* reason;
  std::string description;  // JSON fields for the reference encoder
  // Returns false as soon as one writer fails, since the calls are chained with &&.
  std::function<bool(CKTMSG&)> write;
};

std::string RepeatedText(char c, int n) { return std::string(static_cast<size_t>(n), c); }

std::vector<WireCase> WireCases() {
  const std::string blob30 = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e";
  return {
      {"integers", R"([["u8",255],["u16",300],["i32",-2],["u8",7]])",
       [](CKTMSG& m) { return m.WriteU8(255) && m.WriteU16(300) && m.WriteI32(-2) && m.WriteU8(7); }},
      {"float and 64-bit", R"([["float",1.5],["i64",-81985529216486896]])",
       [](CKTMSG& m) { return m.WriteFloat(1.5f) && m.Write64(-81985529216486896LL); }},
      {"varints of 1, 2, 3 and 10 bytes",
       R"([["varuint",0],["varuint",300],["varuint",16384],["varuint",18446744073709551615]])",
       [](CKTMSG& m) {
         // The sizes change at powers of 128: 0 takes one byte, 300 two, 16384 = 128 * 128 is the
         // first to need three, and the maximum takes ten.
         return m.WriteVarUInt(0) && m.WriteVarUInt(300) && m.WriteVarUInt(16384) &&
                m.WriteVarUInt(UINT64_MAX);
       }},
      {"five-character narrow string: 12 bytes", R"([["str8","abcde"]])",
       [](CKTMSG& m) { return m.WriteString(CKTString("abcde")); }},
      {"three-character wide string: word 06 00 00 80", R"([["str16","abc"]])",
       [](CKTMSG& m) { return m.WriteString(CKTString(u"abc")); }},
      {"empty strings of both modes", R"([["str8",""],["str16",""],["u8",1]])",
       [](CKTMSG& m) {
         // A default-constructed CKTString is wide, so it must match the empty str16 entry. The
         // closing byte shows that an empty string is just its 4-byte length word.
         return m.WriteString(CKTString(CKTString::kNarrow)) && m.WriteString(CKTString()) &&
                m.WriteU8(1);
       }},
      {"Latin-1 and a wide string that needs no padding", R"([["str8","\u00e9\u00ff"],["str16","\u4e2dAB\u00e9"]])",
       [](CKTMSG& m) {
         return m.WriteString(CKTString("\xE9\xFF")) && m.WriteString(CKTString(u"\u4e2dAB\u00e9"));
       }},
      {"string of 4 bytes takes no padding", R"([["str8","wxyz"],["i32",9]])",
       [](CKTMSG& m) { return m.WriteString(CKTString("wxyz")) && m.WriteI32(9); }},
      {"30-byte wide enciphered blob: word 0x8800001E", "[[\"cipher\",\"" + blob30 + "\",16]]",
       [blob30](CKTMSG& m) {
         // The lambda holds its own copy of blob30 because it runs after WireCases() has returned
         // and the local string is gone.
         auto bytes = kttest::FromHex(blob30);
         return m.WriteCipherBlob(bytes.data(), 30, 16);
       }},
      {"narrow enciphered blob", R"([["cipher","aabbcc",8]])",
       [](CKTMSG& m) {
         const unsigned char blob[] = {0xAA, 0xBB, 0xCC};
         return m.WriteCipherBlob(blob, 3, 8);
       }},
      {"raw bytes are not padded", R"([["bytes","010203"],["u8",4]])",
       [](CKTMSG& m) {
         const unsigned char bytes[] = {1, 2, 3};
         return m.WriteBytes(bytes, 3) && m.WriteU8(4);
       }},
      {"padded bytes end in zeros", R"([["bytespad","0102030405"],["u8",6]])",
       [](CKTMSG& m) {
         const unsigned char bytes[] = {1, 2, 3, 4, 5};
         // Five bytes are filled up with three zeros, so the 06 lands at offset 8.
         return m.WriteBytesPadded(bytes, 5) && m.WriteU8(6);
       }},
      {"rectangles", R"([["rect32",-5,6,700,-8],["rectltrb",10,20,19,39],["rect16",-1,2,65535,32768]])",
       [](CKTMSG& m) {
         // The 16-bit form keeps the low half of each edge: 65535 goes out as ff ff, the same
         // bytes as -1, and 32768 as 00 80. The signed reader would return them as -1 and -32768.
         return m.WriteRect32(CKTRect(-5, 6, 700, -8)) && m.WriteRectLTRB(10, 20, 19, 39) &&
                m.WriteRect16(CKTRect(-1, 2, 65535, 32768));
       }},
      {"colours", R"([["color24",1193046],["colorints",16711935],["color4x16",4278255360]])",
       [](CKTMSG& m) {
         // JSON has no hex numbers, so the description gives these in decimal: 0x123456 is
         // 1193046, 0xFF00FF is 16711935 and 0xFF00FF00 is 4278255360.
         return m.WriteColor24(0x123456) && m.WriteColorInts(0xFF00FF) &&
                m.WriteColor4x16(0xFF00FF00u);
       }},
  };
}

// All descriptions go through one run of the encoder, and the results are matched by index, so
// their order must stay that of the cases.
TEST(KtmsgWire, BodiesMatchTheReferenceEncoder) {
  const auto cases = WireCases();
  std::vector<std::string> descriptions;
  for (const auto& c : cases) descriptions.push_back(c.description);
  const auto expected = ReferenceHex(descriptions);
  for (size_t i = 0; i < cases.size(); ++i) {
    CKTMSG message(1, 100, 0, 1);
    ASSERT_TRUE(cases[i].write(message)) << cases[i].reason;
    EXPECT_EQ(BodyHex(message), expected[i]) << cases[i].reason;
  }
}

// These bytes are written out by hand, so they still catch an error that the C++ writers and the
// Python encoder have in common.
TEST(KtmsgWire, KnownAnswersFromTheFormat) {
  CKTMSG narrow(0, 1, 0, 1);
  narrow.WriteString(CKTString("abcde"));
  // Length word 5, five characters, then three zeros to reach a multiple of four.
  EXPECT_EQ(BodyHex(narrow), "050000006162636465000000");

  CKTMSG wide(0, 1, 0, 1);
  wide.WriteString(CKTString(u"abc"));
  // The length word counts bytes, not characters: three wide characters give 6, and the top bit
  // marks wide text, so 0x80000006 is stored as 06 00 00 80.
  EXPECT_EQ(BodyHex(wide), "060000806100620063000000");

  CKTMSG cipher(0, 1, 0, 1);
  const std::vector<unsigned char> blob(30, 0x5A);
  cipher.WriteCipherBlob(blob.data(), 30, 16);
  // 0x8800001E stored low byte first: 0x1E is the length 30, 0x80000000 marks wide and 0x08000000
  // marks an enciphered blob.
  EXPECT_EQ(BodyHex(cipher).substr(0, 8), "1e000088");
  // The word keeps the true length of 30 while the stored data is padded to 32.
  EXPECT_EQ(cipher.GetLength(), 4 + 32);

  CKTMSG varint(0, 1, 0, 1);
  varint.WriteVarUInt(300);
  EXPECT_EQ(BodyHex(varint), "ac02");
}

TEST(KtmsgWire, PacketHeaderMatchesTheReference) {
  const auto expected =
      ReferenceHex({R"({"id":4660,"code":9501,"fields":[["i32",7],["str16","ok"]]})",
                    R"({"id":65535,"code":65535,"fields":[]})"});
  // 0x1234 is the 4660 of the description. The header starts 34 12 1d 25, and the length is 12:
  // four for the integer, four for the string's word and four for its text.
  CKTMSG message(0x1234, 9501, 0, 1);
  message.WriteI32(7);
  message.WriteString(CKTString(u"ok"));
  EXPECT_EQ(ktmsg_test::PacketHex(message), expected[0]);

  // A message without a buffer still hands out an 8-byte header.
  CKTMSG empty(true);
  // There is no body to point to, yet PacketHex below still gets a header, with id and code both
  // 65535 and length 0.
  EXPECT_EQ(empty.GetBody(), nullptr);
  EXPECT_EQ(ktmsg_test::PacketHex(empty), expected[1]);
}

TEST(KtmsgWire, LongStringsMatchTheReference) {
  // Padding of every residue, and a string above the read limit (writers do not check it).
  std::vector<std::string> descriptions;
  // The short lengths need 3, 2, 1 and 3 padding bytes. 10001 is one past the 10000 that
  // ReadString accepts, and gives a body of 4 + 10001 + 3 = 10008 bytes.
  std::vector<int> lengths = {1, 2, 3, 5, 10001};
  for (int n : lengths) {
    descriptions.push_back("[[\"str8\",\"" + RepeatedText('q', n) + "\"]]");
  }
  const auto expected = ReferenceHex(descriptions);
  for (size_t i = 0; i < lengths.size(); ++i) {
    CKTMSG message(0, 1, 0, 1);
    ASSERT_TRUE(message.WriteString(CKTString(RepeatedText('q', lengths[i]).c_str())));
    EXPECT_EQ(BodyHex(message), expected[i]) << "length " << lengths[i];
  }
}

}  // namespace

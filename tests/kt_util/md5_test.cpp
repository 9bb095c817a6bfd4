/*
 * Tests the MD5 class and the MD5Text helper against published digests and, for random data,
 * against a reference script. The class is used in a fixed order: Update as often as needed, then
 * Final, then read the digest; Init starts over. MD5Text gives the digest of a string as hex or as
 * raw bytes, the raw form being cut at a zero byte.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ktstring.h"
#include "test_support.h"

namespace {

std::string Md5Hex(const std::string& text) {
  CMD5 md5;
  md5.Update(text.data(), text.size());
  md5.Final();
  return md5.GetHexDigest();
}

TEST(CMD5Test, Rfc1321Suite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(CMD5Test, HexDigestOnlyAfterFinalAndFinalOnlyOnce) {
  CMD5 md5;
  md5.Update("abc", 3);
  EXPECT_STREQ(md5.GetHexDigest(), "");
  md5.Final();
  md5.Update("more", 4);  // ignored once finished
  md5.Final();
  EXPECT_STREQ(md5.GetHexDigest(), "900150983cd24fb0d6963f7d28e17f72");
  const unsigned char expectedFirst[2] = {0x90, 0x01};
  EXPECT_EQ(md5.GetDigest()[0], expectedFirst[0]);
  EXPECT_EQ(md5.GetDigest()[1], expectedFirst[1]);
  // A finished object ignores Update and Final until Init starts a new message.
  md5.Init();
  EXPECT_STREQ(md5.GetHexDigest(), "");
  md5.Final();
  EXPECT_STREQ(md5.GetHexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

// Lengths around the 56- and 64-byte padding boundaries, fed in uneven pieces, against
// an independent MD5.
TEST(CMD5Test, PiecewiseUpdatesMatchReference) {
  std::mt19937 generator(5);
  // Padding needs one marker byte and eight length bytes, so 55 bytes still fit one 64-byte block
  // (55 + 1 + 8) while 56 spill into a second; 119 and 120 repeat this for two blocks.
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
    std::vector<unsigned char> data(length);
    for (auto& b : data) b = static_cast<unsigned char>(generator());
    CMD5 md5;
    size_t offset = 0;
    // Pieces grow as 1, 4, 13, 40, 121 and so on, and the last is cut to what is left, so updates
    // start and end within blocks.
    for (size_t piece = 1; offset < length; piece = piece * 3 + 1) {
      size_t take = std::min(piece, length - offset);
      md5.Update(data.data() + offset, take);
      offset += take;
    }
    md5.Final();
    bool ok = false;
    std::string expected = kttest::RunPython(
        "tools/oracles/codecs_reference.py", {"md5", kttest::ToHex(data.data(), data.size())}, &ok);
    ASSERT_TRUE(ok);
    // The script's output ends in a newline.
    EXPECT_EQ(std::string(md5.GetHexDigest()) + "\n", expected) << length;
  }
}

TEST(CMD5Test, MD5TextHexAndRaw) {
  // Wide text gives the digest of the plain bytes abc.
  CKTString hex = MD5Text(CKTString(u"abc"), false);
  EXPECT_TRUE(hex.Equals("900150983cd24fb0d6963f7d28e17f72"));
  CKTString raw = MD5Text(CKTString("abc"), true);
  ASSERT_EQ(raw.GetLength(), 16);  // this digest has no zero byte
  EXPECT_EQ(raw.GetAt(0), 0x90);
  EXPECT_EQ(raw.GetAt(15), 0x72);
  // a5 77 1b ce 93 e2 00 ...: the raw text ends at the first zero byte.
  CKTString rawShort = MD5Text(CKTString("38"), true);
  ASSERT_EQ(rawShort.GetLength(), 6);
  EXPECT_EQ(rawShort.GetAt(5), 0xE2);
}

}  // namespace

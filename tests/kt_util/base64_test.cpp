/*
 * Checks base64 in both directions against fixed texts and against a reference script run through
 * Python. A coder object holds the result of its last Encode and its last Decode, and the tests
 * read them back through the getters. Decoding is lenient about blanks, missing padding and a set
 * high bit, but a character outside the alphabet or a misplaced pad fails the whole text and
 * leaves an empty result.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Built from pointer and length, so decoded zero bytes would be kept and a wrong length would
// show.
std::string Decoded(const Base64Coder& coder) {
  return std::string(coder.GetDecoded(), coder.GetDecodedLength());
}

TEST(Base64CoderTest, Rfc4648VectorsBothWays) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}, {"abcd", "YWJjZA=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Base64Coder coder;
    ASSERT_TRUE(coder.Encode(c.bytes));
    EXPECT_STREQ(coder.GetEncoded(), c.text);
    EXPECT_EQ(coder.GetEncodedLength(), std::strlen(c.text));
    ASSERT_TRUE(coder.Decode(c.text));
    EXPECT_EQ(Decoded(coder), c.bytes);
    EXPECT_STREQ(coder.GetDecoded(), c.bytes);  // callers read the result as a C string
  }
}

TEST(Base64CoderTest, NothingCodedReadsEmpty) {
  Base64Coder coder;
  EXPECT_STREQ(coder.GetEncoded(), "");
  EXPECT_STREQ(coder.GetDecoded(), "");
  // A null text counts as an empty one: both calls succeed and the result stays empty.
  EXPECT_TRUE(coder.Encode(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(coder.Decode(static_cast<const char*>(nullptr)));
  EXPECT_STREQ(coder.GetEncoded(), "");
}

TEST(Base64CoderTest, BlanksAreSkipped) {
  const char* texts[] = {"Zm9v\r\nYmFy", "Zm9v YmFy", "\tZm9vYm\nFy\r\n", "Z m 9 v Y m F y"};
  for (const char* text : texts) {
    Base64Coder coder;
    ASSERT_TRUE(coder.Decode(text)) << text;
    EXPECT_EQ(Decoded(coder), "foobar") << text;
  }
}

// Lengths count only whole bytes: padded groups and a short last group give no extras.
TEST(Base64CoderTest, DecodedLengthCountsOnlyRealBytes) {
  // Each character carries 6 bits. A last group of two has 12, enough for one byte, and a group of
  // three has 18, enough for two; the left-over bits are dropped. A single character has too few
  // for a byte.
  const struct {
    const char* text;
    const char* bytes;
    const char* why;
  } cases[] = {
      {"YWJjZA==", "abcd", "two pads"},
      {"YWJjZGU=", "abcde", "one pad"},
      {"YWJjZA", "abcd", "unpadded last group of 2"},
      {"YWJjZGU", "abcde", "unpadded last group of 3"},
      {"YWJjZ", "abc", "a lone character holds no whole byte"},
      {"YQ==YQ==", "aa", "padded groups one after another"},
      {"YQ=", "a", "short pad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Base64Coder coder;
    ASSERT_TRUE(coder.Decode(c.text));
    EXPECT_EQ(Decoded(coder), c.bytes);
    EXPECT_EQ(coder.GetDecodedLength(), std::strlen(c.bytes));
  }
}

TEST(Base64CoderTest, BadCharactersFailTheWholeText) {
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"Zm9v*mFy", "asterisk"},
      {"Zm9v-mFy", "URL-safe minus"},
      {"Zm9v_mFy", "URL-safe underscore"},
      {std::string("Zm9v\0mFy", 8), "zero byte"},
      {"Zm9v\x80mFy", "code 128"},
      {"Zm9v\xFFmFy", "code 255"},
      {"=m9v", "pad first"},
      {"Z=9v", "pad second"},
      {"Zm=v", "data after a pad in one group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Base64Coder coder;
    // A good text is decoded first, so the checks below also show that a failure clears the
    // earlier result.
    ASSERT_TRUE(coder.Decode("Zm9v"));
    EXPECT_FALSE(coder.Decode(c.text.data(), c.text.size()));
    EXPECT_EQ(coder.GetDecodedLength(), 0u);
    EXPECT_STREQ(coder.GetDecoded(), "");
  }
}

// Alphabet codes with bit 7 set, and 189 as the pad, decode as their 7-bit selves.
TEST(Base64CoderTest, HighBitAlphabetCodesDecode) {
  std::string text = "Zm9vYg==";
  std::string high;
  // Sets the top bit of each character, the pad included: 'Z' is 90 and becomes 218, '=' is 61 and
  // becomes 189.
  for (char c : text) high += static_cast<char>(static_cast<unsigned char>(c) | 0x80);
  Base64Coder coder;
  ASSERT_TRUE(coder.Decode(high.data(), high.size()));
  EXPECT_EQ(Decoded(coder), "foob");
}

TEST(Base64CoderTest, RandomBytesMatchReference) {
  std::mt19937 generator(9);
  // Lengths 1, 2 and 3 cover two pads, one pad and none. The seed is fixed, so each run codes the
  // same bytes.
  for (size_t length : {1u, 2u, 3u, 57u, 1000u, 5000u}) {
    std::vector<unsigned char> data(length);
    for (auto& b : data) b = static_cast<unsigned char>(generator());
    Base64Coder coder;
    ASSERT_TRUE(coder.Encode(data.data(), data.size()));
    bool ok = false;
    std::string expected = kttest::RunPython(
        "tools/oracles/codecs_reference.py", {"b64enc", kttest::ToHex(data.data(), data.size())}, &ok);
    ASSERT_TRUE(ok);
    // The reference ends its output with one newline, added here before comparing. Longer results
    // must therefore come without line breaks inside.
    EXPECT_EQ(std::string(coder.GetEncoded()) + "\n", expected) << length;
    // Copied out first, so that the text being decoded does not lie in the coder's own storage.
    std::string text = coder.GetEncoded();
    ASSERT_TRUE(coder.Decode(text.c_str()));
    ASSERT_EQ(coder.GetDecodedLength(), length);
    EXPECT_EQ(0, std::memcmp(coder.GetDecoded(), data.data(), length));
  }
}

}  // namespace

#include "ezzlib.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes SampleData(size_t n) {
  // Compressible but not trivial: words with random choices.
  std::mt19937 generator(21);
  const char* words[] = {"panel ", "light ", "scene ", "thermostat ", "zone "};
  std::string text;
  while (text.size() < n) text += words[generator() % 5];
  return Bytes(text.begin(), text.begin() + n);
}

Bytes Compress(const Bytes& data) {
  Bytes stream(data.size() + 1024);
  unsigned long length = stream.size();
  EXPECT_EQ(ezcompress(stream.data(), &length, data.data(), data.size()), 0);
  stream.resize(length);
  return stream;
}

TEST(EzZlibTest, OurStreamInflatesWithReferenceAndBack) {
  Bytes data = SampleData(20000);
  Bytes stream = Compress(data);
  ASSERT_LT(stream.size(), data.size());
  bool ok = false;
  std::string inflated = kttest::RunPython(
      "tools/oracles/codecs_reference.py", {"inflate", kttest::ToHex(stream.data(), stream.size())}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(inflated, kttest::ToHex(data.data(), data.size()) + "\n");

  Bytes out(data.size());
  unsigned long outLength = out.size();
  ASSERT_EQ(ezuncompress(out.data(), &outLength, stream.data(), stream.size()), 0);
  EXPECT_EQ(outLength, data.size());
  EXPECT_EQ(out, data);
}

TEST(EzZlibTest, ReferenceStreamsInflate) {
  Bytes data = SampleData(3000);
  for (const char* level : {"1", "9"}) {
    bool ok = false;
    std::string hex = kttest::RunPython(
        "tools/oracles/codecs_reference.py", {"deflate", level, kttest::ToHex(data.data(), data.size())},
        &ok);
    ASSERT_TRUE(ok);
    Bytes stream = kttest::FromHex(hex.substr(0, hex.size() - 1));
    Bytes out(data.size() + 10);
    unsigned long outLength = out.size();
    ASSERT_EQ(ezuncompress(out.data(), &outLength, stream.data(), stream.size()), 0) << level;
    out.resize(outLength);
    EXPECT_EQ(out, data) << level;
  }
}

TEST(EzZlibTest, ReservedWordVariantGivesTheSameStream) {
  Bytes data = SampleData(5000);
  Bytes plain = Compress(data);
  Bytes marked(data.size() + 1024);
  unsigned long length = marked.size();
  ASSERT_EQ(ezcompressTS2(marked.data(), &length, data.data(), data.size()), 0);
  marked.resize(length);
  EXPECT_EQ(marked, plain);
}

TEST(EzZlibTest, CompressIntoTooSmallDestination) {
  Bytes data = SampleData(5000);
  Bytes stream = Compress(data);
  Bytes small(stream.size() - 1);
  unsigned long length = small.size();
  EXPECT_EQ(ezcompress(small.data(), &length, data.data(), data.size()), -5);
  EXPECT_EQ(length, small.size());
  Bytes exact(stream.size());
  length = exact.size();
  EXPECT_EQ(ezcompress(exact.data(), &length, data.data(), data.size()), 0);
  EXPECT_EQ(exact, stream);
}

TEST(EzZlibTest, BadStreamsAndShortDestinations) {
  Bytes data = SampleData(4000);
  Bytes stream = Compress(data);
  Bytes corruptHeader = stream;
  corruptHeader[0] = 0x00;
  Bytes corruptBody = stream;
  corruptBody[stream.size() / 2] ^= 0xFF;
  Bytes badChecksum = stream;
  badChecksum.back() ^= 0x01;
  const Bytes presetDictionary = {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01};  // FDICT set
  const struct {
    Bytes input;
    size_t room;
    int result;
    const char* why;
  } cases[] = {
      {Bytes(stream.begin(), stream.end() - 5), data.size() + 100, -3, "cut short"},
      {Bytes(stream.begin(), stream.begin() + 2), data.size(), -3, "header only"},
      {Bytes(), data.size(), -3, "no input"},
      {Bytes(stream.begin(), stream.end() - 1), data.size(), -3, "trailer cut, exact room"},
      {stream, data.size() - 1, -5, "one byte short"},
      {stream, 1, -5, "one byte of room"},
      {stream, data.size(), 0, "exact room"},
      {corruptHeader, data.size(), -3, "bad header"},
      {corruptBody, data.size() + 100, -3, "flipped body"},
      {badChecksum, data.size(), -3, "bad checksum"},
      {presetDictionary, 100, -3, "needs a dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes out(c.room);
    unsigned long length = out.size();
    EXPECT_EQ(ezuncompress(out.data(), &length, c.input.data(), c.input.size()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(length, data.size());
      EXPECT_EQ(out, data);
    }
  }
}

}  // namespace

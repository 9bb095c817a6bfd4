/*
 * Checks the block cipher class CKTCode against published answers, against an AES reference run
 * through Python, and against its own decryption. MakeKey has to succeed before the block and
 * buffer calls work. The object carries its chain from one call to the next, so a chained
 * decryption needs a decoder set up afresh with the same key and IV. Random input comes from fixed
 * seeds, which makes a failure repeatable. Refusal tests fill the output with a marker value first
 * and then check that it is untouched.
 */
#include "rijndael.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ktstring.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps the low 8 bits of each generator output. The standard fixes the mt19937 sequence, so a
// seed gives the same bytes on each platform.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(generator());
  return bytes;
}

std::string Hex(const Bytes& bytes) { return kttest::ToHex(bytes.data(), bytes.size()); }

struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
  // In these tables the count is the longer of key and block in 32-bit words, plus 6: a 16-byte
  // key with a 32-byte block gives 8 + 6 = 14.
  int rounds;
  const char* why;
};

// Key and block size follow from the length of the hex strings, so 48 digits of plaintext select a
// 24-byte block. A failed ASSERT leaves only this function, and the caller's loop still runs the
// remaining rows.
void CheckKnownAnswer(const KnownAnswer& c) {
  SCOPED_TRACE(c.why);
  Bytes key = kttest::FromHex(c.key);
  Bytes plain = kttest::FromHex(c.plain);
  CKTCode code;
  // No IV is passed because the test uses single-block calls, whose published answers involve no
  // chaining.
  ASSERT_TRUE(code.MakeKey(key.data(), nullptr, static_cast<int>(key.size()),
                           static_cast<int>(plain.size())));
  EXPECT_EQ(code.GetRounds(), c.rounds);
  Bytes out(plain.size());
  ASSERT_TRUE(code.EncryptBlock(plain.data(), out.data()));
  EXPECT_EQ(Hex(out), c.cipher);
  Bytes back(plain.size());
  ASSERT_TRUE(code.DecryptBlock(out.data(), back.data()));
  EXPECT_EQ(back, plain);
}

TEST(CKTCodeTest, Fips197AppendixCVectors) {
  const KnownAnswer cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a", 10, "C.1 AES-128"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191", 12, "C.2 AES-192"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 14,
       "C.3 AES-256"},
  };
  for (const auto& c : cases) CheckKnownAnswer(c);
}

// Known answers of the Rijndael proposal's wider blocks (key and plaintext are the digits
// of the FIPS-197 appendix B example extended).
TEST(CKTCodeTest, RijndaelWideBlockVectors) {
  // AES fixes the block at 16 bytes, so these rows reach key schedules and row shifts that the AES
  // vectors can't. The same 16-byte key takes 10 rounds there but 12 with a 24-byte block.
  const KnownAnswer cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e03707344a4093822299f31d",
       "b24d275489e82bb8f7375e0d5fcdb1f481757c538b65148a", 12, "block 24, key 16"},
      {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d",
       "725ae43b5f3161de806a7c93e0bca93c967ec1ae1b71e1cf", 12, "block 24, key 24"},
      {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d",
       "0ebacf199e3315c2e34b24fcc7c46ef4388aa475d66c194c", 14, "block 24, key 32"},
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
       "7d15479076b69a46ffb3b3beae97ad8313f622f67fedb487de9f06b9ed9c8f19", 14,
       "block 32, key 16"},
      {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da5",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
       "5d7101727bb25781bf6715b0e6955282b9610e23a43c2eb062699f0ebf5887b2", 14,
       "block 32, key 24"},
      {"2b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfe",
       "3243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c8",
       "a49406115dfb30a40418aafa4869b7c6a886ff31602a7dd19c889dc64f7e4e7a", 14,
       "block 32, key 32"},
  };
  for (const auto& c : cases) CheckKnownAnswer(c);
}

TEST(CKTCodeTest, RefusesBadKeysAndWorksOnlyWithAKey) {
  // As long as the longest valid key, so the lengths in the table stay inside the buffer even if
  // MakeKey wrongly accepted one.
  Bytes key(32, 7);
  struct {
    const void* key;
    int keyLength;
    int blockSize;
    const char* why;
  } refused[] = {
      {key.data(), 20, 16, "20-byte key"},
      {key.data(), 16, 20, "20-byte block"},
      {key.data(), 0, 16, "no key length"},
      {nullptr, 16, 16, "null key"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    CKTCode code;
    EXPECT_FALSE(code.MakeKey(c.key, nullptr, c.keyLength, c.blockSize));
    EXPECT_FALSE(code.HasKey());
    // One output buffer serves all four calls, so the single comparison at the end catches a write
    // by any of them. The length of 16 is a whole 16-byte block, which leaves the missing key as
    // the reason for refusal.
    Bytes in(16, 1), out(16, 0xAA);
    EXPECT_FALSE(code.EncryptBlock(in.data(), out.data()));
    EXPECT_FALSE(code.DecryptBlock(in.data(), out.data()));
    EXPECT_FALSE(code.Encrypt(in.data(), out.data(), 16, CKTCode::kModeCBC));
    EXPECT_FALSE(code.Decrypt(in.data(), out.data(), 16, CKTCode::kModeCBC));
    EXPECT_EQ(out, Bytes(16, 0xAA)) << "output touched on failure";
  }
}

TEST(CKTCodeTest, RefusesLengthsThatAreNotWholeBlocks) {
  Bytes key(16, 3);
  CKTCode code;
  ASSERT_TRUE(code.MakeKey(key.data(), nullptr, 16, 24));
  Bytes in(48, 1), out(48, 0x55);
  // The block is 24 bytes here, so 16 is refused although it would be a whole AES block. Zero is
  // refused too, although it is a multiple of 24.
  for (size_t n : {size_t(0), size_t(16), size_t(25), size_t(47)}) {
    EXPECT_FALSE(code.Encrypt(in.data(), out.data(), n, CKTCode::kModeECB)) << n;
    EXPECT_FALSE(code.Decrypt(in.data(), out.data(), n, CKTCode::kModeECB)) << n;
  }
  EXPECT_EQ(out, Bytes(48, 0x55));
}

// CFB with whole-block feedback is CFB128 for AES.
TEST(CKTCodeTest, ChainedModesMatchAnIndependentAes) {
  const struct {
    int mode;
    const char* name;
  } modes[] = {{CKTCode::kModeECB, "ecb"}, {CKTCode::kModeCBC, "cbc"}, {CKTCode::kModeCFB, "cfb"}};
  // Each case draws three seeds, for key, IV and plaintext, so the nine cases use 1 to 27 without
  // repeating one.
  unsigned seed = 1;
  for (int keyLength : {16, 24, 32}) {
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(m.name) + " key " + std::to_string(keyLength));
      Bytes key = RandomBytes(keyLength, seed++);
      Bytes iv = RandomBytes(16, seed++);
      // Five blocks of 16 bytes, so the chain has to pass four block boundaries correctly.
      Bytes plain = RandomBytes(80, seed++);
      CKTCode code;
      ASSERT_TRUE(code.MakeKey(key.data(), iv.data(), keyLength, 16));
      Bytes cipher(plain.size());
      ASSERT_TRUE(code.Encrypt(plain.data(), cipher.data(), plain.size(), m.mode));
      bool ok = false;
      std::string expected = kttest::RunPython(
          "tools/oracles/codecs_reference.py", {"aes", m.name, "enc", Hex(key), Hex(iv), Hex(plain)}, &ok);
      ASSERT_TRUE(ok);
      // The script ends its answer with a newline, which the comparison has to include.
      EXPECT_EQ(Hex(cipher) + "\n", expected);

      // A second object is needed because encrypting has moved the first one's chain past the IV.
      CKTCode decoder;
      ASSERT_TRUE(decoder.MakeKey(key.data(), iv.data(), keyLength, 16));
      Bytes back(plain.size());
      ASSERT_TRUE(decoder.Decrypt(cipher.data(), back.data(), cipher.size(), m.mode));
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(CKTCodeTest, ChainCarriesOverBetweenCalls) {
  Bytes key = RandomBytes(16, 11), iv = RandomBytes(16, 12), plain = RandomBytes(64, 13);
  for (int mode : {CKTCode::kModeCBC, CKTCode::kModeCFB}) {
    SCOPED_TRACE(mode);
    CKTCode once, split;
    ASSERT_TRUE(once.MakeKey(key.data(), iv.data(), 16, 16));
    ASSERT_TRUE(split.MakeKey(key.data(), iv.data(), 16, 16));
    Bytes whole(64), pieces(64);
    ASSERT_TRUE(once.Encrypt(plain.data(), whole.data(), 64, mode));
    // The second call must continue from the last ciphertext block of the first. Starting again
    // from the IV would make the pieces differ from the whole from byte 16 on.
    ASSERT_TRUE(split.Encrypt(plain.data(), pieces.data(), 16, mode));
    ASSERT_TRUE(split.Encrypt(plain.data() + 16, pieces.data() + 16, 48, mode));
    EXPECT_EQ(whole, pieces);

    CKTCode decoder;
    ASSERT_TRUE(decoder.MakeKey(key.data(), iv.data(), 16, 16));
    Bytes back(64);
    // Decryption is cut at byte 32, not at 16 as above, so the result can't depend on both sides
    // using the same call lengths.
    ASSERT_TRUE(decoder.Decrypt(whole.data(), back.data(), 32, mode));
    ASSERT_TRUE(decoder.Decrypt(whole.data() + 32, back.data() + 32, 32, mode));
    EXPECT_EQ(back, plain);
  }
}

TEST(CKTCodeTest, EveryKeyAndBlockSizeRoundTripsInPlace) {
  unsigned seed = 100;
  for (int keyLength : {16, 24, 32}) {
    for (int blockSize : {16, 24, 32}) {
      for (int mode : {CKTCode::kModeECB, CKTCode::kModeCBC, CKTCode::kModeCFB}) {
        SCOPED_TRACE(std::to_string(keyLength) + "/" + std::to_string(blockSize) + " mode " +
                     std::to_string(mode));
        Bytes key = RandomBytes(keyLength, seed++);
        // The IV is as long as the block, not the key: a 16-byte key with a 32-byte block needs 32
        // bytes.
        Bytes iv = RandomBytes(blockSize, seed++);
        Bytes plain = RandomBytes(blockSize * 3, seed++);
        CKTCode encoder, decoder;
        ASSERT_TRUE(encoder.MakeKey(key.data(), iv.data(), keyLength, blockSize));
        ASSERT_TRUE(decoder.MakeKey(key.data(), iv.data(), keyLength, blockSize));
        Bytes data = plain;
        // Source and destination are the same buffer. When decrypting in CBC or CFB, each
        // ciphertext block is needed for the next one, so it has to be saved before the plaintext
        // overwrites it.
        ASSERT_TRUE(encoder.Encrypt(data.data(), data.data(), data.size(), mode));
        // Without this check a cipher that changed nothing would pass the round trip.
        EXPECT_NE(data, plain);
        ASSERT_TRUE(decoder.Decrypt(data.data(), data.data(), data.size(), mode));
        EXPECT_EQ(data, plain);
      }
    }
  }
}

TEST(CKTCodeTest, PadToBlocksSizes) {
  const struct {
    const char* text;
    int size;
  } cases[] = {{"", 16}, {"0123456789abcdef", 16}, {"0123456789abcdefg", 32}, {"pw", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int size = 0;
    auto padded = CKTCode::PadToBlocks(CKTString(c.text), &size, 0);
    ASSERT_EQ(size, c.size);
    size_t length = std::strlen(c.text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(padded.get()), length), c.text);
    for (int i = static_cast<int>(length); i < size; ++i) EXPECT_EQ(padded[i], 0) << i;
  }
  int size = 0;
  // Wide text is padded as one byte per character here, so two characters leave the other 14 bytes
  // to the fill character.
  auto filled = CKTCode::PadToBlocks(CKTString(u"ab"), &size, '*');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(filled.get()), size), "ab**************");
}

TEST(CKTCodeTest, HexToBytesStopsAtCapacity) {
  // The last byte lies beyond the capacity of 3 passed below, and its marker shows whether a
  // longer input runs over.
  unsigned char out[4] = {0, 0, 0, 0xEE};
  EXPECT_EQ(CKTCode::HexToBytes(CKTString("00ff7A"), out, 3), 3);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(out[2], 0x7A);
  EXPECT_EQ(CKTCode::HexToBytes(CKTString("0102030405"), out, 3), 3);
  EXPECT_EQ(out[3], 0xEE);
  EXPECT_EQ(CKTCode::HexToBytes(CKTString("1g"), out, 3), 1);
  EXPECT_EQ(out[0], 1);
}

}  // namespace

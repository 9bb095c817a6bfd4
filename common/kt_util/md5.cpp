/*
 * Computes MD5 incrementally: input is collected into 64-byte blocks, and each full block is mixed
 * into a four-word state. The bit count serves both as the message length and as the fill level of
 * the buffer. Finishing sends the padding and length through the same update path, writes the
 * digest in binary and hexadecimal, and then blocks further input until the object is initialised
 * again. The text helper runs the whole sequence on one string.
 */
#include "md5.h"

#include <cstdio>
#include <cstring>

#include "ktstring.h"

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the table's amounts run from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word from bytes works on any host byte order and any alignment.
inline uint32_t LoadLittle(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLittle(unsigned char* p, uint32_t w) {
  p[0] = static_cast<unsigned char>(w);
  p[1] = static_cast<unsigned char>(w >> 8);
  p[2] = static_cast<unsigned char>(w >> 16);
  p[3] = static_cast<unsigned char>(w >> 24);
}

// Per-step shift amounts and sine constants of RFC 1321, section 3.4.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

}  // namespace

void CMD5::Init() {
  std::memset(hexDigest_, 0, sizeof(hexDigest_));
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bitCount_[0] = bitCount_[1] = 0;
  std::memset(buffer_, 0, sizeof(buffer_));
  std::memset(digest_, 0, sizeof(digest_));
  finished_ = false;
}

void CMD5::Transform(const unsigned char* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLittle(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int step = 0; step < 64; ++step) {
    uint32_t f;
    int index;
    switch (step / 16) {
      case 0: f = (b & c) | (~b & d); index = step; break;
      // The masked formulas visit each of the 16 words once per round: steps 16, 17 and 18 read
      // words 1, 6 and 11.
      case 1: f = (b & d) | (c & ~d); index = (5 * step + 1) & 15; break;
      case 2: f = b ^ c ^ d; index = (3 * step + 5) & 15; break;
      default: f = c ^ (b | ~d); index = (7 * step) & 15; break;
    }
    uint32_t rotated = RotateLeft(a + f + kSine[step] + x[index], kShift[step]);
    // The order matters: each register takes its neighbour's old value, and b must be copied to c
    // before it changes.
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  // Adding to the earlier state, instead of replacing it, chains the blocks together.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void CMD5::Update(const void* bytes, size_t n) {
  if (finished_ || bytes == nullptr || n == 0) return;
  auto* input = static_cast<const unsigned char*>(bytes);
  // Bytes waiting in the buffer, taken before the count grows. The low word is enough because 2^32
  // bits is a whole number of blocks.
  size_t used = (bitCount_[0] >> 3) & 63;
  uint64_t bits = (uint64_t(bitCount_[1]) << 32 | bitCount_[0]) + uint64_t(n) * 8;
  bitCount_[0] = static_cast<uint32_t>(bits);
  bitCount_[1] = static_cast<uint32_t>(bits >> 32);
  if (used != 0) {
    size_t take = 64 - used < n ? 64 - used : n;
    std::memcpy(buffer_ + used, input, take);
    input += take;
    n -= take;
    // The block is still incomplete; going on would copy to the start of the buffer over the bytes
    // collected so far.
    if (used + take < 64) return;
    Transform(buffer_);
  }
  for (; n >= 64; n -= 64, input += 64) Transform(input);
  std::memcpy(buffer_, input, n);
}

void CMD5::Final() {
  if (finished_) return;
  unsigned char length[8];
  // The length is saved first because the padding itself passes through Update and raises the
  // count.
  StoreLittle(length, bitCount_[0]);
  StoreLittle(length + 4, bitCount_[1]);
  size_t used = (bitCount_[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. 3 used bytes take 53, 60 take
  // 60, and 56 take a full 64, the most kPadding can supply.
  size_t padding = used < 56 ? 56 - used : 120 - used;
  static const unsigned char kPadding[64] = {0x80};
  Update(kPadding, padding);
  Update(length, 8);
  for (int i = 0; i < 4; ++i) StoreLittle(digest_ + 4 * i, state_[i]);
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // in byte 33.
  for (int i = 0; i < 16; ++i) std::snprintf(hexDigest_ + 2 * i, 3, "%02x", digest_[i]);
  // Set last, because Update ignores everything once this is true, the padding included.
  finished_ = true;
}

CKTString MD5Text(const CKTString& text, bool raw) {
  CKTString narrow(text);
  const char* bytes = narrow.GetNarrow();
  CMD5 md5;
  md5.Update(bytes, std::strlen(bytes));
  md5.Final();
  if (!raw) return CKTString(md5.GetHexDigest());
  // The extra zero byte terminates the 16 digest bytes.
  char digestText[17] = {};
  std::memcpy(digestText, md5.GetDigest(), 16);
  return CKTString(digestText);
}

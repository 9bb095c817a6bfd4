#pragma once
// CMD5: the MD5 digest of RFC 1321, fed in pieces.

#include <cstddef>
#include <cstdint>

class CKTString;

class CMD5 {
 public:
  CMD5() { Init(); }

  void Init();
  void Update(const void* bytes, size_t n);  // ignored once finished
  void Final();                              // a second call does nothing

  const unsigned char* GetDigest() const { return digest_; }
  // 32 lower-case hexadecimal characters; empty before Final.
  const char* GetHexDigest() const { return hexDigest_; }
  bool IsFinished() const { return finished_; }

 private:
  void Transform(const unsigned char* block);

  char hexDigest_[33];
  uint32_t state_[4];
  uint32_t bitCount_[2];  // low, high
  unsigned char buffer_[64];
  unsigned char digest_[16];
  bool finished_;
};

// The MD5 of the text's narrow bytes: the hexadecimal text, or with `raw` the digest bytes
// as a narrow text (at most 16 bytes, ending at the first zero byte).
CKTString MD5Text(const CKTString& text, bool raw);

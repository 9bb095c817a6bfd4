#pragma once
// CKTCode: the Rijndael block cipher with 16-, 24- or 32-byte keys and blocks (16-byte
// blocks are AES), one block at a time or chained in ECB, CBC or CFB mode.

#include <cstddef>
#include <cstdint>
#include <memory>

class CKTString;

class CKTCode {
 public:
  enum { kModeECB = 0, kModeCBC = 1, kModeCFB = 2 };
  enum { kMaxRounds = 14, kMaxBlockWords = 8, kMaxBlockBytes = 32 };

  CKTCode();
  virtual ~CKTCode();

  // Key and block lengths are 16, 24 or 32 bytes. `chain` (block size bytes) is the
  // initial chain block of CBC and CFB; null means zeros.
  bool MakeKey(const void* key, const void* chain, int keyLength, int blockSize);

  bool EncryptBlock(const void* in, void* out);
  bool DecryptBlock(const void* in, void* out);

  // n: a non-zero multiple of the block size. In and out may be the same buffer.
  // The chain block carries over from one call to the next.
  bool Encrypt(const void* in, void* out, size_t n, int mode);
  bool Decrypt(const void* in, void* out, size_t n, int mode);

  bool HasKey() const { return keySet_; }
  int GetKeyLength() const { return keyLength_; }
  int GetBlockSize() const { return blockSize_; }
  int GetRounds() const { return rounds_; }

  // The text's narrow bytes followed by `fill` up to the smallest multiple of 16 that
  // holds them (at least 16); the buffer size goes to `size`.
  static std::unique_ptr<unsigned char[]> PadToBlocks(const CKTString& text, int* size,
                                                       unsigned char fill);
  // Two hexadecimal characters a byte; answers the bytes written, never more than
  // `capacity`. A pair stops at its first non-hexadecimal character.
  static int HexToBytes(const CKTString& hexText, unsigned char* out, int capacity);

 private:
  void ExpandKey(const unsigned char* key);

  bool keySet_ = false;
  int keyLength_ = 0;
  int blockSize_ = 0;
  int rounds_ = 0;
  uint32_t encryptKeys_[kMaxRounds + 1][kMaxBlockWords] = {};
  uint32_t decryptKeys_[kMaxRounds + 1][kMaxBlockWords] = {};
  unsigned char initialChain_[kMaxBlockBytes] = {};
  unsigned char chain_[kMaxBlockBytes] = {};
  unsigned char work_[kMaxBlockBytes] = {};
};

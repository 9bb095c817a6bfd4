/*
 * Encrypts and decrypts blocks through round tables that the compiler computes from field
 * arithmetic. MakeKey has to succeed first: it fixes the sizes and round count, loads the chain
 * block and has ExpandKey fill one key schedule per direction. Encrypt and Decrypt then walk the
 * data through EncryptBlock and DecryptBlock, which pick the template for the block size. Both
 * directions share chain_, so decrypting CBC or CFB data with the object that encrypted it needs
 * another MakeKey with the same chain block first.
 */
#include "rijndael.h"

#include <cstring>

#include "ktstring.h"

namespace {

// Tables of FIPS-197, computed at compile time from GF(2^8) arithmetic so that no
// hand-typed constant can hide a typo. Column words are big-endian: row 0 in the top byte.
struct RijndaelTables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t encrypt[4][256];
  uint32_t decrypt[4][256];
};

// Doubles a field element; a carry out of bit 7 is folded back in, so 0x40 becomes 0x80 but 0x80
// becomes 0x1b.
constexpr uint8_t Xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return product;
}

constexpr uint8_t RotateByteLeft(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// The zero case matters because the table loop passes n = 0, and shifting a 32-bit value by 32 is
// undefined.
constexpr uint32_t RotateRight(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t(b0) << 24) | (uint32_t(b1) << 16) | (uint32_t(b2) << 8) | b3;
}

constexpr RijndaelTables BuildTables() {
  RijndaelTables t{};
  uint8_t powers[256] = {};
  uint8_t logarithms[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {  // 3 generates the multiplicative group
    powers[i] = x;
    logarithms[x] = static_cast<uint8_t>(i);
    x = static_cast<uint8_t>(x ^ Xtime(x));
  }
  for (int i = 0; i < 256; ++i) {
    // 3^k has the inverse 3^(255-k). The modulo sends i = 1, whose logarithm is 0, to powers[0] =
    // 1 instead of the unfilled powers[255]. Zero has no inverse and maps to itself.
    uint8_t inverse = i == 0 ? 0 : powers[(255 - logarithms[i]) % 255];
    // For i = 1 the inverse is 1, the rotations XOR to 0x1f, and 0x1f ^ 0x63 gives 0x7c.
    uint8_t s = static_cast<uint8_t>(inverse ^ RotateByteLeft(inverse, 1) ^
                                     RotateByteLeft(inverse, 2) ^ RotateByteLeft(inverse, 3) ^
                                     RotateByteLeft(inverse, 4) ^ 0x63);
    t.sbox[i] = s;
    t.inverseSbox[s] = static_cast<uint8_t>(i);
  }
  // A second pass is needed because inverseSbox is filled in the order of s and is complete only
  // after the loop above.
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.sbox[i];
    uint8_t v = t.inverseSbox[i];
    // Joins substitution and column mixing for a byte in row 0. For i = 0, s is 0x63 and e is
    // 0xc66363a5; row 1 holds it rotated to 0xa5c66363.
    uint32_t e = Word(Multiply(s, 2), s, s, Multiply(s, 3));
    uint32_t d = Word(Multiply(v, 14), Multiply(v, 9), Multiply(v, 13), Multiply(v, 11));
    for (int r = 0; r < 4; ++r) {
      t.encrypt[r][i] = RotateRight(e, 8 * r);
      t.decrypt[r][i] = RotateRight(d, 8 * r);
    }
  }
  return t;
}

constexpr RijndaelTables kTables = BuildTables();

inline uint32_t LoadWord(const unsigned char* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void StoreWord(unsigned char* p, uint32_t w) {
  p[0] = static_cast<unsigned char>(w >> 24);
  p[1] = static_cast<unsigned char>(w >> 16);
  p[2] = static_cast<unsigned char>(w >> 8);
  p[3] = static_cast<unsigned char>(w);
}

inline uint8_t ByteOf(uint32_t w, int row) { return static_cast<uint8_t>(w >> (24 - 8 * row)); }

uint32_t SubWord(uint32_t w) {
  return Word(kTables.sbox[ByteOf(w, 0)], kTables.sbox[ByteOf(w, 1)],
              kTables.sbox[ByteOf(w, 2)], kTables.sbox[ByteOf(w, 3)]);
}

// The decrypt tables undo the S-box before mixing, so substituting each byte first cancels that
// and leaves the mixing alone.
uint32_t InverseMixColumn(uint32_t w) {
  // Td[r][S[x]] is InvMixColumns of byte x in row r.
  return kTables.decrypt[0][kTables.sbox[ByteOf(w, 0)]] ^
         kTables.decrypt[1][kTables.sbox[ByteOf(w, 1)]] ^
         kTables.decrypt[2][kTables.sbox[ByteOf(w, 2)]] ^
         kTables.decrypt[3][kTables.sbox[ByteOf(w, 3)]];
}

// Row shifts of the Rijndael proposal: rows 1, 2, 3 move by 1, 2, 3 columns for 4- and
// 6-column blocks and by 1, 3, 4 for 8-column blocks.
template <int Columns> struct RowShift {
  static constexpr int c1 = 1;
  static constexpr int c2 = Columns == 8 ? 3 : 2;
  static constexpr int c3 = Columns == 8 ? 4 : 3;
};

// One block through the table form; unrolled by the compiler for each column count, the
// 4-column case being the usual table-driven AES.
template <int Columns>
void EncryptColumns(const uint32_t (*keys)[CKTCode::kMaxBlockWords], int rounds,
                    const unsigned char* in, unsigned char* out) {
  using S = RowShift<Columns>;
  uint32_t state[Columns];
  uint32_t next[Columns];
  // The whole input is read before any output is written, so in and out may be the same block;
  // Encrypt relies on this when it encrypts chain_ in place.
  for (int j = 0; j < Columns; ++j) state[j] = LoadWord(in + 4 * j) ^ keys[0][j];
  for (int round = 1; round < rounds; ++round) {
    for (int j = 0; j < Columns; ++j) {
      next[j] = kTables.encrypt[0][ByteOf(state[j], 0)] ^
                kTables.encrypt[1][ByteOf(state[(j + S::c1) % Columns], 1)] ^
                kTables.encrypt[2][ByteOf(state[(j + S::c2) % Columns], 2)] ^
                kTables.encrypt[3][ByteOf(state[(j + S::c3) % Columns], 3)] ^ keys[round][j];
    }
    std::memcpy(state, next, sizeof(state));
  }
  // The last round has no column mixing, so it uses the bare S-box instead of the combined tables.
  for (int j = 0; j < Columns; ++j) {
    uint32_t w = Word(kTables.sbox[ByteOf(state[j], 0)],
                      kTables.sbox[ByteOf(state[(j + S::c1) % Columns], 1)],
                      kTables.sbox[ByteOf(state[(j + S::c2) % Columns], 2)],
                      kTables.sbox[ByteOf(state[(j + S::c3) % Columns], 3)]);
    StoreWord(out + 4 * j, w ^ keys[rounds][j]);
  }
}

// The equivalent inverse cipher of FIPS-197 5.3.5, with keys already in decryption order.
template <int Columns>
void DecryptColumns(const uint32_t (*keys)[CKTCode::kMaxBlockWords], int rounds,
                    const unsigned char* in, unsigned char* out) {
  using S = RowShift<Columns>;
  uint32_t state[Columns];
  uint32_t next[Columns];
  for (int j = 0; j < Columns; ++j) state[j] = LoadWord(in + 4 * j) ^ keys[0][j];
  for (int round = 1; round < rounds; ++round) {
    for (int j = 0; j < Columns; ++j) {
      // Rows move the opposite way to encryption. Adding Columns keeps the index from going
      // negative: with 4 columns, j = 0 and a shift of 1, it is (0 + 4 - 1) % 4 = 3.
      next[j] = kTables.decrypt[0][ByteOf(state[j], 0)] ^
                kTables.decrypt[1][ByteOf(state[(j + Columns - S::c1) % Columns], 1)] ^
                kTables.decrypt[2][ByteOf(state[(j + Columns - S::c2) % Columns], 2)] ^
                kTables.decrypt[3][ByteOf(state[(j + Columns - S::c3) % Columns], 3)] ^
                keys[round][j];
    }
    std::memcpy(state, next, sizeof(state));
  }
  for (int j = 0; j < Columns; ++j) {
    uint32_t w = Word(kTables.inverseSbox[ByteOf(state[j], 0)],
                      kTables.inverseSbox[ByteOf(state[(j + Columns - S::c1) % Columns], 1)],
                      kTables.inverseSbox[ByteOf(state[(j + Columns - S::c2) % Columns], 2)],
                      kTables.inverseSbox[ByteOf(state[(j + Columns - S::c3) % Columns], 3)]);
    StoreWord(out + 4 * j, w ^ keys[rounds][j]);
  }
}

bool IsValidLength(int bytes) { return bytes == 16 || bytes == 24 || bytes == 32; }

void XorBlock(unsigned char* target, const unsigned char* source, int n) {
  for (int i = 0; i < n; ++i) target[i] ^= source[i];
}

}  // namespace

CKTCode::CKTCode() = default;

CKTCode::~CKTCode() {
  // Round keys outlive the object in freed memory otherwise.
  volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(encryptKeys_);
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead.
  for (size_t i = 0; i < sizeof(encryptKeys_); ++i) p[i] = 0;
  p = reinterpret_cast<volatile unsigned char*>(decryptKeys_);
  for (size_t i = 0; i < sizeof(decryptKeys_); ++i) p[i] = 0;
}

// Bad arguments are refused before anything changes, so an earlier key and chain stay in use.
// Success restarts the chain.
bool CKTCode::MakeKey(const void* key, const void* chain, int keyLength, int blockSize) {
  if (key == nullptr || !IsValidLength(keyLength) || !IsValidLength(blockSize)) return false;
  keyLength_ = keyLength;
  blockSize_ = blockSize;
  int keyWords = keyLength / 4;
  int blockWords = blockSize / 4;
  // The longer of key and block decides: 16 bytes for both give 4 + 6 = 10 rounds, and 32 bytes
  // for either gives 14, which is kMaxRounds.
  rounds_ = (keyWords > blockWords ? keyWords : blockWords) + 6;
  std::memset(initialChain_, 0, sizeof(initialChain_));
  if (chain != nullptr) std::memcpy(initialChain_, chain, blockSize);
  std::memcpy(chain_, initialChain_, sizeof(chain_));
  ExpandKey(static_cast<const unsigned char*>(key));
  keySet_ = true;
  return true;
}

void CKTCode::ExpandKey(const unsigned char* key) {
  const int keyWords = keyLength_ / 4;
  const int blockWords = blockSize_ / 4;
  // One block of key per round plus one for the initial XOR: a 16-byte key and block need 4 * 11 =
  // 44 words. The largest case, 8 * 15 = 120, just fills schedule.
  const int totalWords = blockWords * (rounds_ + 1);
  uint32_t schedule[(kMaxRounds + 1) * kMaxBlockWords];
  for (int i = 0; i < keyWords; ++i) schedule[i] = LoadWord(key + 4 * i);
  uint8_t roundConstant = 1;
  for (int i = keyWords; i < totalWords; ++i) {
    uint32_t w = schedule[i - 1];
    // The first word of each key-length group is rotated by a byte, substituted and XORed with a
    // constant that doubles each time: 1, 2, 4 up to 0x80, then 0x1b.
    if (i % keyWords == 0) {
      w = SubWord((w << 8) | (w >> 24)) ^ (uint32_t(roundConstant) << 24);
      roundConstant = Xtime(roundConstant);
    } else if (keyWords > 6 && i % keyWords == 4) {
      // Only 8-word keys get here, for an extra substitution halfway through each group, first at
      // word 12.
      w = SubWord(w);
    }
    schedule[i] = schedule[i - keyWords] ^ w;
  }
  std::memset(encryptKeys_, 0, sizeof(encryptKeys_));
  std::memset(decryptKeys_, 0, sizeof(decryptKeys_));
  for (int round = 0; round <= rounds_; ++round) {
    for (int j = 0; j < blockWords; ++j) {
      encryptKeys_[round][j] = schedule[round * blockWords + j];
    }
  }
  // Decryption uses the round keys backwards. DecryptColumns mixes the state before adding an
  // inner key, so those keys must be mixed too; the first and last are added where no mixing
  // precedes and stay as they are.
  for (int round = 0; round <= rounds_; ++round) {
    for (int j = 0; j < blockWords; ++j) {
      uint32_t w = encryptKeys_[rounds_ - round][j];
      bool inner = round != 0 && round != rounds_;
      decryptKeys_[round][j] = inner ? InverseMixColumn(w) : w;
    }
  }
  std::memset(schedule, 0, sizeof(schedule));
}

bool CKTCode::EncryptBlock(const void* in, void* out) {
  if (!keySet_ || in == nullptr || out == nullptr) return false;
  auto* source = static_cast<const unsigned char*>(in);
  auto* target = static_cast<unsigned char*>(out);
  switch (blockSize_) {
    case 16: EncryptColumns<4>(encryptKeys_, rounds_, source, target); break;
    case 24: EncryptColumns<6>(encryptKeys_, rounds_, source, target); break;
    default: EncryptColumns<8>(encryptKeys_, rounds_, source, target); break;
  }
  return true;
}

bool CKTCode::DecryptBlock(const void* in, void* out) {
  if (!keySet_ || in == nullptr || out == nullptr) return false;
  auto* source = static_cast<const unsigned char*>(in);
  auto* target = static_cast<unsigned char*>(out);
  switch (blockSize_) {
    case 16: DecryptColumns<4>(decryptKeys_, rounds_, source, target); break;
    case 24: DecryptColumns<6>(decryptKeys_, rounds_, source, target); break;
    default: DecryptColumns<8>(decryptKeys_, rounds_, source, target); break;
  }
  return true;
}

bool CKTCode::Encrypt(const void* in, void* out, size_t n, int mode) {
  // keySet_ is tested first so that blockSize_ is non-zero by the time of the modulo.
  if (!keySet_ || in == nullptr || out == nullptr || n == 0 || n % blockSize_ != 0) return false;
  auto* source = static_cast<const unsigned char*>(in);
  auto* target = static_cast<unsigned char*>(out);
  const int b = blockSize_;
  for (size_t offset = 0; offset < n; offset += b) {
    std::memcpy(work_, source + offset, b);
    if (mode == kModeCBC) {
      // The chain block takes in the plaintext, is encrypted in place and stays behind as the
      // ciphertext the next block needs.
      XorBlock(chain_, work_, b);
      EncryptBlock(chain_, chain_);
      std::memcpy(target + offset, chain_, b);
    } else if (mode == kModeCFB) {
      // The encrypted chain block acts as a key stream; after the XOR, chain_ holds the ciphertext
      // that the next block starts from.
      EncryptBlock(chain_, chain_);
      XorBlock(chain_, work_, b);
      std::memcpy(target + offset, chain_, b);
    } else {
      // Any other mode value ends up here as ECB, which leaves chain_ alone.
      EncryptBlock(work_, target + offset);
    }
  }
  return true;
}

bool CKTCode::Decrypt(const void* in, void* out, size_t n, int mode) {
  if (!keySet_ || in == nullptr || out == nullptr || n == 0 || n % blockSize_ != 0) return false;
  auto* source = static_cast<const unsigned char*>(in);
  auto* target = static_cast<unsigned char*>(out);
  const int b = blockSize_;
  unsigned char result[kMaxBlockBytes];
  for (size_t offset = 0; offset < n; offset += b) {
    // The input block becomes the next chain block, so keep it before out overwrites it.
    std::memcpy(work_, source + offset, b);
    if (mode == kModeCBC) {
      DecryptBlock(work_, result);
      XorBlock(result, chain_, b);
      std::memcpy(chain_, work_, b);
    } else if (mode == kModeCFB) {
      // CFB runs the cipher forwards in both directions, since decryption has to produce the same
      // key stream again.
      EncryptBlock(chain_, result);
      XorBlock(result, work_, b);
      std::memcpy(chain_, work_, b);
    } else {
      DecryptBlock(work_, result);
    }
    std::memcpy(target + offset, result, b);
  }
  return true;
}

std::unique_ptr<unsigned char[]> CKTCode::PadToBlocks(const CKTString& text, int* size,
                                                      unsigned char fill) {
  CKTString narrow(text);
  const char* bytes = narrow.GetNarrow();
  size_t length = std::strlen(bytes);
  // Lengths 0 and 16 give 16, and 17 gives 32. The step does not follow a cipher object's block
  // size, so the result need not be a multiple of 24 or 32.
  size_t padded = length == 0 ? 16 : (length + 15) / 16 * 16;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[padded]);
  std::memcpy(buffer.get(), bytes, length);
  std::memset(buffer.get() + length, fill, padded - length);
  if (size != nullptr) *size = static_cast<int>(padded);
  return buffer;
}

namespace {
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

int CKTCode::HexToBytes(const CKTString& hexText, unsigned char* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  CKTString narrow(hexText);
  const char* hex = narrow.GetNarrow();
  size_t length = std::strlen(hex);
  int written = 0;
  // The high digit comes first, and an odd last digit makes a byte by itself: "ABC" gives 0xAB,
  // 0x0C.
  for (size_t i = 0; i < length && written < capacity; i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2 && k < length; ++k) {
      int digit = HexDigitValue(hex[k]);
      // The pair is still consumed and its byte written: "4G" gives 4 and "G4" gives 0.
      if (digit < 0) break;
      value = value * 16 + digit;
    }
    out[written++] = static_cast<unsigned char>(value);
  }
  return written;
}

/*
 * Turns bounded text into numbers, works on single bits, packs IPv4 addresses and hashes names.
 * The number parsers copy their text into a zero-filled buffer, convert it with the C library and
 * clamp the result to 32 bits; the MAC and host parsers are built on the same conversions. The
 * 8-bit and 16-bit name hashes share one lookup table, while the text id comes from MD5. Nothing
 * here keeps state between calls.
 */
#include "ktutil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "isqrt.h"
#include "ktreport.h"
#include "ktstring.h"
#include "md5.h"

namespace {

constexpr int kMaxNumberText = 24;

const unsigned char kNamingTable[256] = {
    238, 179, 60,  17,  32,  146, 16,  214, 207, 113, 190, 58,  176, 111, 66,  217,
    47,  185, 142, 125, 204, 103, 117, 20,  107, 228, 160, 226, 235, 250, 249, 82,
    37,  181, 22,  245, 174, 68,  152, 6,   196, 193, 33,  5,   61,  69,  248, 4,
    186, 78,  87,  210, 3,   154, 158, 213, 43,  64,  67,  136, 244, 41,  31,  89,
    45,  209, 76,  109, 10,  144, 29,  51,  188, 110, 115, 40,  223, 120, 200, 72,
    121, 36,  175, 153, 168, 138, 129, 182, 208, 135, 46,  98,  53,  155, 255, 39,
    184, 172, 88,  122, 96,  229, 70,  77,  112, 145, 92,  85,  140, 167, 183, 50,
    83,  225, 71,  192, 163, 203, 24,  130, 233, 57,  251, 219, 48,  221, 94,  14,
    9,   246, 25,  15,  242, 240, 197, 90,  7,   165, 202, 81,  194, 150, 143, 198,
    101, 105, 243, 23,  254, 44,  86,  224, 99,  147, 75,  56,  170, 247, 38,  139,
    232, 73,  166, 178, 21,  171, 132, 177, 231, 2,   211, 234, 189, 35,  220, 102,
    239, 137, 93,  54,  157, 241, 215, 124, 159, 195, 134, 74,  13,  49,  55,  205,
    91,  28,  84,  156, 126, 227, 128, 95,  206, 106, 19,  199, 52,  236, 97,  218,
    164, 114, 100, 252, 222, 149, 187, 237, 27,  161, 131, 212, 201, 162, 127, 133,
    123, 62,  26,  34,  108, 80,  169, 118, 18,  11,  180, 63,  151, 104, 8,   141,
    216, 253, 65,  173, 191, 1,   12,  59,  42,  230, 30,  79,  116, 119, 148, 0,
};

// Work buffer of a bounded number text: zero-filled, so the conversions always stop.
struct NumberText {
  // The three extra places hold the "0x" that HexOfWork puts in front and the closing zero: 24
  // digits copied to offset 2 end at index 25, and index 26 stays zero.
  char chars[kMaxNumberText + 3] = {};
};

// Wide characters outside ASCII can be no digit: they end the conversion like any other.
template <typename Char>
bool CopyNumberText(const Char* text, int length, int offset, NumberText* work) {
  // The length is checked before any character is read. Length 0 passes and leaves the buffer
  // empty, which converts to 0.
  if (text == nullptr || length < 0 || length > kMaxNumberText) return false;
  for (int i = 0; i < length; ++i) {
    auto code = static_cast<uint32_t>(text[i]);
    if (sizeof(Char) == 1) code &= 0xFF;
    work->chars[offset + i] = code < 128 ? static_cast<char>(code) : '?';
  }
  return true;
}

// Expects the digits from index 2 on, as it overwrites the first two places. "1F" becomes "0x1F"
// and gives 31; a text with its own prefix becomes "0x0x1F", stops at the second x and gives 0.
uint32_t HexOfWork(NumberText* work) {
  work->chars[0] = '0';
  work->chars[1] = 'x';
  unsigned long long value = std::strtoull(work->chars, nullptr, 16);
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Converts in 64 bits first, so "99999999999" can be seen to exceed the int range and is clamped
// to INT_MAX. Leading blanks and a sign are accepted.
int DecimalOf(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// The positive counterpart of INT_MIN does not fit an int and std::abs is undefined for it, so
// that one value comes back unchanged and still negative.
int AbsInt(int value) { return value == INT_MIN ? INT_MIN : std::abs(value); }

int ISqrt(int value) { return static_cast<int>(ISqrt64(value)); }

void SetBit(unsigned char* byte, int bit, bool on) {
  if (byte == nullptr) return;
  // Masking the bit number keeps the shift defined for any int. Bit 35 acts as bit 3; bit 9 gives
  // the mask 0x200, which the cast back to a byte drops, so the byte keeps its value.
  uint32_t mask = 1u << (static_cast<uint32_t>(bit) & 31u);
  uint32_t current = *byte;
  *byte = static_cast<unsigned char>(on ? (current | mask) : (current & ~mask));
}

bool TestBit(const unsigned char* byte, int bit) {
  if (byte == nullptr) return false;
  return ((static_cast<uint32_t>(*byte) >> (static_cast<uint32_t>(bit) & 31u)) & 1u) != 0;
}

void StoreU32(uint32_t* out, uint32_t value) {
  if (out) *out = value;
}

// The first part lands in the lowest byte: 192, 168, 1, 10 gives 0x0A01A8C0.
void PackIPv4(uint32_t* out, int a, int b, int c, int d) {
  if (out == nullptr) return;
  *out = (static_cast<uint32_t>(a) & 0xFF) | (static_cast<uint32_t>(b) & 0xFF) << 8 |
         (static_cast<uint32_t>(c) & 0xFF) << 16 | (static_cast<uint32_t>(d) & 0xFF) << 24;
}

uint32_t HexToInt(const char* text, int length) {
  NumberText work;
  if (!CopyNumberText(text, length, 2, &work)) return 0;
  return HexOfWork(&work);
}

uint32_t WideHexToInt(const char16_t* text, int length) {
  NumberText work;
  if (!CopyNumberText(text, length, 2, &work)) return 0;
  return HexOfWork(&work);
}

int NarrowToIntN(const char* text, int length) {
  NumberText work;
  if (!CopyNumberText(text, length, 0, &work)) return 0;
  return DecimalOf(work.chars);
}

int WideToIntN(const char16_t* text, int length) {
  NumberText work;
  if (!CopyNumberText(text, length, 0, &work)) return 0;
  return DecimalOf(work.chars);
}

bool ParseMAC(const char* text, unsigned char mac[6]) {
  if (text == nullptr || mac == nullptr) return false;
  // Six groups of three characters are all that can be used: never look further.
  size_t length = strnlen(text, 6 * 3 + 1);
  // The last group needs no separator, hence the + 1: 17 characters make 18 / 3 = 6 groups, 16
  // characters only 5.
  size_t groups = (length + 1) / 3;
  if (groups > 6) groups = 6;
  // Groups are stored as they are read, so a text that is too short returns false with its leading
  // bytes already in mac. A group without a leading hexadecimal digit is stored as 0 and still
  // counts.
  for (size_t i = 0; i < groups; ++i) mac[i] = static_cast<unsigned char>(HexToInt(text + i * 3, 2));
  return groups == 6;
}

bool ParseHostPort(const char* text, uint32_t* address, uint16_t* port) {
  if (text == nullptr) return false;
  char work[64] = {};
  // At most 63 characters are copied, so the last byte of the buffer stays zero and ends the text.
  std::memcpy(work, text, strnlen(text, sizeof work - 1));

  uint16_t portValue = 80;
  // Cutting the text at the colon keeps dots behind it from being taken for address separators.
  if (char* colon = std::strchr(work, ':')) {
    portValue = static_cast<uint16_t>(DecimalOf(colon + 1));
    *colon = '\0';
  }
  const char* partStart = work;
  uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part < 3) {
      const char* dot = std::strchr(partStart, '.');
      if (dot == nullptr) return false;
      value += static_cast<uint32_t>(DecimalOf(partStart)) << (8 * part);
      partStart = dot + 1;
    } else {
      value += static_cast<uint32_t>(DecimalOf(partStart)) << 24;
    }
  }
  if (value == 0) return false;
  // Both outputs are written only after every check has passed, and either pointer may be null.
  if (address) *address = value;
  if (port) *port = portValue;
  return true;
}

int NameHash8(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  unsigned hash = static_cast<unsigned>(length) & 0xFF;
  // The hash starts as the low byte of the length and feeds each next lookup, so length and byte
  // order both matter. The single byte 65 starts with 1 and looks up entry 66.
  for (int i = 0; i < length; ++i) hash = kNamingTable[(hash + bytes[i]) & 0xFF];
  return static_cast<int>(hash);
}

int NameHash16(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  std::vector<unsigned char> shifted;
  shifted.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    // A byte of 255 would wrap to 0, so it is left out. That also shortens the shifted text and
    // with it the start value of its hash; if nothing remains, the high byte is 0.
    if (bytes[i] != 255) shifted.push_back(static_cast<unsigned char>(bytes[i] + 1));
  }
  int high = NameHash8(shifted.data(), static_cast<int>(shifted.size()));
  return NameHash8(bytes, length) | high << 8;
}

int NameHash8(const CKTString& text) {
  CKTString narrow(text);
  const char* bytes = narrow.GetNarrow();
  return NameHash8(reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(std::strlen(bytes)));
}

int NameHash16(const CKTString& text) {
  CKTString narrow(text);
  const char* bytes = narrow.GetNarrow();
  return NameHash16(reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(std::strlen(bytes)));
}

CKTString NameToId8(const char* name) {
  CKTString id(CKTString::kNarrow);
  // Looks at no more than 22 characters, enough to tell that a name is too long. An empty name is
  // accepted and hashed.
  if (name == nullptr || strnlen(name, 22) > 21) {
    LogError("ERROR: name for an id is missing or longer than 21 characters");
    return id;
  }
  const std::string text = std::string("karv_") + name + ":3526";
  CMD5 digest;
  digest.Update(text.data(), text.size());
  digest.Final();
  id.Append(digest.GetHexDigest(), 8);
  return id;
}

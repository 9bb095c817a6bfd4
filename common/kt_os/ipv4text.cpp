/*
 * Converts IPv4 addresses between text and a 32-bit value whose lowest byte is the first part, and
 * formats MAC addresses. Formatting and ParseDottedQuad share that byte order, so they must change
 * together. Both parsers work on a bounded, zero-terminated copy and read their numbers through
 * DecimalOf.
 */
#include "ipv4text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Reading stops at the first non-digit, so a part needs no cutting out; no digits give 0. Clamping
// keeps 4294967296 from wrapping to 0 in the cast.
int DecimalOf(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

CKTString FormatIPv4(uint32_t value) {
  CKTString text;
  // 0x0100A8C0 gives 192.168.0.1.
  text.Format(u"%d.%d.%d.%d", static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
              static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 24 & 0xFF));
  return text;
}

CKTString SockAddrToText(const KTSockAddr& address) { return FormatIPv4(address.address); }

uint32_t ParseDottedQuad(const char* text) {
  if (text == nullptr) return 0;
  char work[128] = {};
  size_t length = strnlen(text, sizeof work - 1);
  if (length < 7) return 0;
  std::memcpy(work, text, length);

  uint32_t value = 0;
  const char* partStart = work;
  uint32_t lastPart = 0;
  for (int part = 0; part < 4; ++part) {
    if (partStart != nullptr) {
      lastPart = static_cast<uint32_t>(DecimalOf(partStart));
      const char* dot = part < 3 ? std::strchr(partStart, '.') : nullptr;
      // "10.0.200" runs out of dots at part 2, so part 3 reuses 200 and the value is 0xC8C8000A.
      partStart = dot != nullptr ? dot + 1 : nullptr;
    }
    value |= lastPart << (8 * part);
  }
  return value;
}

bool IsDottedQuad(const char* text) {
  if (text == nullptr) return false;
  int dots = 0;
  for (size_t i = 0; text[i] != '\0' && dots < 3; ++i) {
    if (text[i] != '.') continue;
    if (i == 0 || !IsDecimalDigit(text[i - 1])) return false;
    ++dots;
  }
  return dots == 3;
}

bool ParseIPv4After(const char* text, const char* prefix, unsigned char* a, unsigned char* b,
                    unsigned char* c, unsigned char* d, int* port) {
  if (text == nullptr) return false;
  char work[32] = {};
  std::memcpy(work, text, strnlen(text, sizeof work - 1));

  const char* start = work;
  if (prefix != nullptr && prefix[0] != '\0') {
    const char* found = std::strstr(work, prefix);
    if (found == nullptr) return false;
    start = found + std::strlen(prefix);
  }
  const char* dot1 = std::strchr(start, '.');
  const char* dot2 = dot1 ? std::strchr(dot1 + 1, '.') : nullptr;
  const char* dot3 = dot2 ? std::strchr(dot2 + 1, '.') : nullptr;
  if (dot3 == nullptr) return false;

  int portValue = 0;
  if (port != nullptr) {
    const char* colon = std::strchr(dot3 + 1, ':');
    if (colon == nullptr) return false;
    portValue = DecimalOf(colon + 1);
  }
  // Outputs are written only after all checks have passed, so a false result leaves them
  // untouched.
  if (a) *a = static_cast<unsigned char>(DecimalOf(start));
  if (b) *b = static_cast<unsigned char>(DecimalOf(dot1 + 1));
  if (c) *c = static_cast<unsigned char>(DecimalOf(dot2 + 1));
  if (d) *d = static_cast<unsigned char>(DecimalOf(dot3 + 1));
  if (port) *port = portValue;
  return true;
}

CKTString FormatMAC(const unsigned char mac[6]) {
  CKTString text(CKTString::kNarrow);
  if (mac == nullptr) return text;
  text.Format("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

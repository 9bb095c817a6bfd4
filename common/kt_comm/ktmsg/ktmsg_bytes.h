#pragma once
// Little-endian byte helpers shared by the message container's source files.

#include <cstdint>
#include <cstring>

namespace ktmsg_detail {

// On a little-endian machine the bytes are the value's own: one copy the compiler turns
// into a single load or store once `bytes` is known.
inline void PutLE(unsigned char* out, uint64_t value, int bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, &value, static_cast<size_t>(bytes));
#else
  for (int i = 0; i < bytes; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
#endif
}

inline uint64_t GetLE(const unsigned char* in, int bytes) {
  uint64_t value = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(&value, in, static_cast<size_t>(bytes));
#else
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  }
#endif
  return value;
}

inline int64_t RoundUp4(int64_t n) { return (n + 3) & ~int64_t{3}; }

}  // namespace ktmsg_detail

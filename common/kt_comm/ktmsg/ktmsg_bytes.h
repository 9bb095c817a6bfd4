#pragma once
// Little-endian byte helpers shared by the message container's source files.

#include <cstdint>

namespace ktmsg_detail {

inline void PutLE(unsigned char* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

inline uint64_t GetLE(const unsigned char* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

inline int64_t RoundUp4(int64_t n) { return (n + 3) & ~int64_t{3}; }

}  // namespace ktmsg_detail

#pragma once
// Reading fuzz input as values: whatever is left, short or not.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzzsupport {

// The next little-endian int32 at `p` (fewer bytes near `end` fill its low bytes); `p`
// moves past what was read.
inline int32_t Take(const uint8_t*& p, const uint8_t* end) {
  int32_t v = 0;
  const size_t n = static_cast<size_t>(end - p) < 4 ? static_cast<size_t>(end - p) : 4;
  std::memcpy(&v, p, n);
  p += n;
  return v;
}

// A broken invariant is a finding: abort so libFuzzer keeps the input.
inline void Check(bool condition) {
  if (!condition) std::abort();
}

// The little-endian value of the `n` bytes at `p` (n at most 4).
inline uint32_t Load(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace fuzzsupport

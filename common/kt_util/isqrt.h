#pragma once
// Floor integer square roots shared by the raster, colour, curve and gesture code. The
// floating estimate is corrected to the exact floor, so results never depend on rounding.
#include <cmath>
#include <cstdint>

// Floor of the square root of a 64-bit value; 0 for a value <= 0.
inline int64_t ISqrt64(int64_t value) {
  if (value <= 0) return 0;
  int64_t root = static_cast<int64_t>(std::sqrt(static_cast<long double>(value)));
  // Divisions instead of squares: root * root can overflow near INT64_MAX.
  while (root > 0 && root > value / root) --root;
  while ((root + 1) <= value / (root + 1)) ++root;
  return root;
}

// Floor of the square root of a 128-bit value that fits 126 bits; 0 for a value <= 0.
inline int64_t ISqrt128(__int128 value) {
  if (value <= 0) return 0;
  int64_t root = static_cast<int64_t>(std::sqrt(static_cast<long double>(value)));
  while (root > 0 && static_cast<__int128>(root) * root > value) --root;
  while (static_cast<__int128>(root + 1) * (root + 1) <= value) ++root;
  return root;
}

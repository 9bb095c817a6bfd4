// Free colour arithmetic on 0xAABBGGRR words. Only channels 0-2 are computed (top byte 0)
// unless a function says otherwise; out-of-range intermediates are kept to 8 bits per
// channel so one channel never spills into the next.
#include <algorithm>
#include <cmath>

#include "ktdc.h"

namespace {

int64_t Channel(uint32_t color, int index) { return int64_t((color >> (8 * index)) & 0xFF); }

uint32_t Pack(const int64_t c[3]) {
  return uint32_t(c[0] & 0xFF) | uint32_t(c[1] & 0xFF) << 8 | uint32_t(c[2] & 0xFF) << 16;
}

// A truncated channel value clamped the way the scaling functions want it: 255 above 254,
// 0 when not above 0 (NaN included).
int64_t ClampScaled(double value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  const int64_t truncated = int64_t(value);
  return truncated > 254 ? 255 : (truncated <= 0 ? 0 : truncated);
}

}  // namespace

uint32_t AddColorSaturate(uint32_t a, uint32_t b) {
  int64_t c[3];
  for (int i = 0; i < 3; ++i) c[i] = std::min<int64_t>(255, Channel(a, i) + Channel(b, i));
  return Pack(c);
}

uint32_t SubtractColorSaturate(uint32_t a, uint32_t b) {
  int64_t c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = Channel(a, i) > Channel(b, i) ? Channel(a, i) - Channel(b, i) : 0;
  }
  return Pack(c);
}

uint32_t BlendColor(uint32_t a, uint32_t b, int32_t t) {
  const int64_t weight = std::clamp(t, 0, 255);
  uint32_t result = 0;
  for (int i = 0; i < 4; ++i) {
    const int64_t mixed = (Channel(a, i) * (255 - weight) + Channel(b, i) * weight) >> 8;
    result |= uint32_t(mixed & 0xFF) << (8 * i);
  }
  return result;
}

uint32_t BlendColor32(uint32_t a, uint32_t b, int32_t step) {
  const uint32_t t = static_cast<uint32_t>(std::clamp(step, 0, 32));
  const uint32_t u = 32 - t;
  // Red and blue in one word, alpha and green (shifted down) in the other.
  const uint32_t redBlue = ((a & 0x00FF00FFu) * u + (b & 0x00FF00FFu) * t) >> 5;
  const uint32_t alphaGreen = ((a >> 5) & 0x07F807F8u) * u + ((b >> 5) & 0x07F807F8u) * t;
  return (redBlue & 0x00FF00FFu) | (alphaGreen & 0xFF00FF00u);
}

uint32_t BlendColorPercent(uint32_t a, uint32_t b, int32_t percent) {
  const int64_t p = percent;
  int64_t c[3];
  for (int i = 0; i < 3; ++i) c[i] = (Channel(a, i) * (100 - p) + Channel(b, i) * p) / 100;
  return Pack(c);
}

uint32_t LerpColor(uint32_t a, uint32_t b, double t) {
  const float weight = float(t);
  int64_t c[3];
  for (int i = 0; i < 3; ++i) {
    const float mixed = float(Channel(a, i)) * (1.0f - weight) + float(Channel(b, i)) * weight;
    // Out-of-range or NaN weights give 0 rather than an undefined conversion.
    c[i] = (mixed > -2147483648.0f && mixed < 2147483648.0f) ? int64_t(int32_t(mixed)) : 0;
  }
  return Pack(c);
}

uint32_t ScaleColor(double factor, uint32_t color) {
  int64_t c[3];
  for (int i = 0; i < 3; ++i) c[i] = ClampScaled(double(Channel(color, i)) * factor);
  return Pack(c);
}

uint32_t ScaleColorPercent(int32_t percent, uint32_t color) {
  int64_t c[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t scaled = Channel(color, i) * percent / 100;
    c[i] = scaled > 254 ? 255 : (scaled <= 0 ? 0 : scaled);
  }
  return Pack(c);
}

uint32_t SplitColorOffset(uint32_t color, int32_t delta, uint32_t* base, uint32_t* shifted) {
  int64_t baseChannels[3], shiftedChannels[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t value = Channel(color, i);
    const int64_t moved = value + delta;
    shiftedChannels[i] = std::clamp<int64_t>(moved, 0, 255);
    if (moved == shiftedChannels[i]) {
      baseChannels[i] = value;
    } else {
      // Keep shifted - base == delta where the clamp acted.
      baseChannels[i] = delta <= 0 ? -int64_t{delta} : 255 - int64_t{delta};
    }
  }
  const uint32_t shiftedColor = Pack(shiftedChannels);
  if (base != nullptr) *base = Pack(baseChannels);
  if (shifted != nullptr) *shifted = shiftedColor;
  return shiftedColor;
}

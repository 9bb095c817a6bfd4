// Skin templates and their parameters come from the controller: shade, gloss and copy any
// template into a surface and check that nothing outside the drawn rectangle changes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alphadib.h"
#include "shadedib.h"

namespace {

// Reads four bytes in host order and moves the caller's pointer and size past them. With fewer
// than four left it returns 0 and consumes nothing, so a short input still runs with zero
// parameters.
int32_t Take(const uint8_t*& data, size_t& size) {
  int32_t value = 0;
  if (size >= 4) {
    std::memcpy(&value, data, 4);
    data += 4;
    size -= 4;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Eight bytes go to the sizes, flags and position, so 12 guarantees that at least alpha comes
  // from the input.
  if (size < 12) return 0;
  const int32_t width = 1 + data[0] % 24, height = 1 + data[1] % 24;
  const int32_t shown = data[2] % 40;  // 0 = natural height
  const int32_t targetWidth = 1 + data[3] % 32, targetHeight = 1 + data[4] % 32;
  const uint32_t flags = data[5];
  data += 6;
  size -= 6;
  // Signed bytes give -128..127 while the target is at most 32 pixels a side, so drawing also
  // starts before or beyond its edges.
  const int32_t x = int8_t(data[0]), y = int8_t(data[1]);
  data += 2;
  size -= 2;
  const int32_t alpha = Take(data, size);
  const uint32_t colorA = uint32_t(Take(data, size)), colorB = uint32_t(Take(data, size));
  const int32_t s0 = Take(data, size), s1 = Take(data, size), sb = Take(data, size);
  const int32_t band = Take(data, size);

  CShadeDIB tpl(width, height, flags & CShadeDIB::kRegionMode);
  for (int32_t row = 0; row < height; ++row) {
    uint32_t* line = tpl.GetPixelPtr(0, row);
    // Once the input runs out, the remaining pixels keep what the constructor left there.
    for (int32_t column = 0; column < width && size >= 4; ++column) {
      std::memcpy(&line[column], data, 4);
      data += 4;
      size -= 4;
    }
  }
  // The halves round down, so a template one pixel wide or high gives a zero here.
  CKTRect region(1, 1, width / 2, height / 2);
  tpl.ShadeRegions().Add(region);
  tpl.SetShadeHeight(shown);

  // The target sits inside a larger surface whose border must stay untouched.
  constexpr uint32_t kGuard = 0x5A5A5A5Au;
  // Four guard pixels on each side: a target width of 10 makes 18 columns, with 4..13 drawable.
  CAlphaDIB frame(targetWidth + 8, targetHeight + 8);
  frame.FillPixels(kGuard);
  int32_t dx = 0, dy = 0;
  CKTDibDC target(&frame, 4, 4, targetWidth, targetHeight, &dx, &dy);
  tpl.DrawShaded(&target, x, y, 0, colorA, colorB, flags, alpha, 0);
  tpl.DrawSolid(&target, x, y, 0, colorA, flags, alpha, 0);
  tpl.CopyRegions(&target, x, y);
  tpl.ApplyGloss(&target, x, y, s0, s1, sb, band);
  // The remainder keeps its sign, so these arguments span -63..63 and -7..7.
  tpl.AddSpecularRun(&target, x, y, y, x, s0 % 64, s1, band % 8, sb % 8);
  for (int32_t row = 0; row < frame.GetHeight(); ++row) {
    const uint32_t* line = frame.GetPixelPtr(0, row);
    for (int32_t column = 0; column < frame.GetWidth(); ++column) {
      const bool inside = row >= 4 && row < 4 + targetHeight && column >= 4 &&
                          column < 4 + targetWidth;
      if (!inside && line[column] != kGuard) std::abort();
    }
  }
  return 0;
}

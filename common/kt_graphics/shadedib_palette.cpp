// Palette shading of the templates: RGB565 runs of a stepped ramp, and the bordered
// shading.
#include <algorithm>
#include <vector>

#include "ktdc.h"
#include "ktreport.h"
#include "shadedib.h"

namespace {

// Paints a template image onto a target surface, reading the low byte of a template pixel as a
// colour step or a border strength. The two palette entry points check their input, fill a table
// of dither runs between two colours and pass it to a shared rectangle painter, once for the whole
// template or once per cached region. The bordered shading takes its row colours from a gradient
// instead. Vertical runs zero the template pixels they use, so palette shading changes the
// object's own template.
constexpr char kSourceName[] = "shadedib";
// The step index is the template's low byte.
constexpr int32_t kMaxSteps = 255;

}  // namespace

void CShadeDIB::ShadePaletteRect(CKTDibDC* target, int32_t x, int32_t y, int32_t sx,
                                 int32_t sy, int32_t width, int32_t height, Dither565* table,
                                 int32_t steps) {
  if (!target->ClipBlit(&x, &y, &width, &height, &sx, &sy, this)) return;
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* source = GetPixelPtr(sx, sy + i);
    uint32_t* pixel = target->GetPixelPtr(x, y + i);
    for (int32_t column = 0; column < width;) {
      const uint32_t t = source[column];
      const int32_t step = int32_t(t & 0xFF);
      if (t == 0) {
        ++column;
        continue;
      }
      if (step > steps) {
        ReportAssertion(kSourceName, 4938, 1);
        ++column;
        continue;
      }
      // A template value of 0x4105 has step 5 and key 0x105. The entry is a reference, so any
      // state Next keeps carries over to later pixels of that step.
      Dither565& run = table[step];
      const uint32_t key = t & 0xFFF;
      if ((t & 0x8000) != 0) {
        // Down the column while the value holds; the used template pixels are cleared so
        // that the rows below do not start the run again.
        for (int32_t row = i; row < height; ++row) {
          uint32_t* below = GetPixelPtr(sx, sy + row) + column;
          if ((*below & 0xFFF) != key) break;
          target->GetPixelPtr(x, y + row)[column] = run.Next();
          *below = 0;
        }
        ++column;
      } else if ((t & 0x4000) != 0) {
        // Only the low twelve bits are compared, so a neighbour joins the run whatever its run
        // flags are.
        while (column < width && (source[column] & 0xFFF) == key) {
          pixel[column] = run.Next();
          ++column;
        }
      } else {
        pixel[column] = run.Next();
        ++column;
      }
    }
  }
}

void CShadeDIB::ShadePalette(CKTDibDC* target, int32_t x, int32_t y, uint32_t colorA,
                             uint32_t colorB, int32_t steps) {
  if (target == nullptr || !HasTemplate() || !target->IsValid()) return;
  // Refusing zero also keeps the percentage below from dividing by zero; 3 steps give entries at
  // 0, 33, 66 and 100 percent.
  if (steps < 1 || steps > kMaxSteps) {
    LogError("WARN: palette shading with %d steps refused", steps);
    return;
  }
  std::vector<Dither565> table(size_t(steps) + 1);
  for (int32_t i = 0; i <= steps; ++i) {
    table[size_t(i)].SetColor(BlendColorPercent(colorA, colorB, i * 100 / steps));
  }
  ShadePaletteRect(target, x, y, 0, 0, width_, rows_, table.data(), steps);
}

void CShadeDIB::ShadePaletteRegions(CKTDibDC* target, int32_t x, int32_t y, uint32_t colorA,
                                    uint32_t colorB, int32_t steps) {
  if (target == nullptr || !HasTemplate() || !target->IsValid()) return;
  if (steps < 1 || steps > kMaxSteps) {
    LogError("WARN: palette shading with %d steps refused", steps);
    return;
  }
  // The region list is the whole area minus the plain regions, built once and reused while the
  // flag stays set. A later change to the plain regions shows only after the flag is cleared.
  if ((shadeFlags_ & kRegionsPrepared) == 0) {
    shadeRegions_.Clear();
    CKTRect whole(0, 0, width_, naturalHeight_);
    shadeRegions_.Add(whole);
    for (int32_t i = 0; i < plainRegions_.GetCount(); ++i) {
      shadeRegions_.Subtract(plainRegions_.GetAt(i));
    }
    shadeRegions_.MergeAdjacent();
    shadeFlags_ |= kRegionsPrepared;
  }
  std::vector<Dither565> table(size_t(steps) + 1);
  for (int32_t i = 0; i <= steps; ++i) {
    table[size_t(i)].SetColor(BlendColorPercent(colorA, colorB, i * 100 / steps));
  }
  for (int32_t i = 0; i < shadeRegions_.GetCount(); ++i) {
    const CKTRect r = shadeRegions_.GetAt(i);
    ShadePaletteRect(target, ClampToInt32(int64_t{x} + r.x), ClampToInt32(int64_t{y} + r.y), r.x,
                     r.y, r.width, r.height, table.data(), steps);
  }
}

void CShadeDIB::ShadeBordered(CKTDibDC* target, int32_t x, int32_t y, int32_t threshold,
                              uint32_t colorA, uint32_t colorB, uint32_t borderColor,
                              int32_t alpha, int32_t edgeAlpha) {
  if (target == nullptr || !HasTemplate() || !target->IsValid()) return;
  int32_t width = width_, height = rows_, sx = 0, sy = 0;
  if (!target->ClipBlit(&x, &y, &width, &height, &sx, &sy, this)) return;
  GradientProfile profile(colorA, colorB);
  const uint32_t alphaByte = uint32_t(std::clamp(alpha, 0, 255)) << 24;
  const int64_t edge = std::clamp(edgeAlpha, 0, 255);
  const int64_t inner = int64_t{threshold} + 16;
  for (int32_t i = 0; i < height; ++i) {
    const uint32_t* source = GetPixelPtr(sx, sy + i);
    uint32_t* pixel = target->GetPixelPtr(x, y + i);
    // The gradient follows the row on the target surface, not the row in the template.
    const uint32_t ramp = profile.ColorAtOpaque(y + i, target->GetHeight());
    for (int32_t column = 0; column < width; ++column) {
      const int64_t value = source[column] & 0xFF;
      if (value == 0) continue;
      uint32_t color = ramp;
      // With edge 255, a value of 8 passes 127 to the blend. From 16 up to threshold + 16 the
      // amount stays at edge, and higher values keep the plain ramp colour.
      if (value < 16) {
        color = BlendColor(ramp, borderColor, int32_t(edge * value / 16));
      } else if (value <= inner) {
        color = BlendColor(ramp, borderColor, int32_t(edge));
      }
      pixel[column] = (color & 0xFFFFFF) | alphaByte;
    }
  }
}

// CAlphaDIB: construction, premultiplication, fills and the soft-edged frame.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "alphadib.h"
#include "pixel_test_util.h"

namespace {

using pixeltest::At;

// Draws on small CAlphaDIB surfaces and compares raw 32-bit words, alpha in the top byte, with
// expected ones. The expected words come from three places: literals worked out by hand, an
// external oracle that is sent a dump of the surface, and, for the edge gradient, a per-pixel
// model built on Band. Tests share no surface, but within one test the drawing calls build on each
// other, so their order matters. Several checks look past the visible width, because rows are
// padded and some operations cover the padding while others must leave it alone.
TEST(AlphaDIB, StartsTransparentWhateverTheFlags) {
  // A width that is a multiple of 32 has no padding columns; it is cleared all the same.
  for (int32_t flags : {0, 1, CAlphaDIB::kAlphaPremultiplied}) {
    for (int32_t width : {32, 40}) {
      CAlphaDIB surface(width, 4, 0, 0, 0x400, flags);
      ASSERT_TRUE(surface.IsValid());
      EXPECT_EQ(surface.GetAlphaFlags(), flags);
      const uint32_t* pixels = surface.GetPixels();
      // Stride counts words, not bytes, so this walks the padding as well; width 40 is the case
      // that has some.
      for (int32_t i = 0; i < surface.GetStride() * surface.GetHeight(); ++i) {
        ASSERT_EQ(pixels[i], 0u) << "flags " << flags << " width " << width << " word " << i;
      }
    }
  }
  CAlphaDIB refused(INT_MAX, 3);
  EXPECT_FALSE(refused.IsValid());
  // A refused surface must still accept calls: the fill has nothing to write to, and
  // PremultiplyAlpha returns 1 all the same.
  refused.FillPixels(1);
  EXPECT_EQ(refused.PremultiplyAlpha(), 1);
}

TEST(AlphaDIB, IdentifiesItself) {
  CAlphaDIB alpha(2, 2);
  CKTDibDC plain(2, 2);
  // Starting from the base pointer makes both downcasts do the work: AsDibDC first, then
  // AsAlphaDIB, which answers null for a plain surface.
  CKTDC* context = &alpha;
  EXPECT_EQ(context->AsDibDC()->AsAlphaDIB(), &alpha);
  EXPECT_EQ(plain.AsAlphaDIB(), nullptr);
}

TEST(AlphaDIB, PremultipliesOnce) {
  CAlphaDIB surface(7, 3);
  pixeltest::FillPattern(surface, 4);
  surface.GetPixelPtr(0, 0)[0] = 0xFFFFFFFF;
  surface.GetPixelPtr(0, 0)[8] = 0x12345678;  // past the width: not a pixel, untouched
  // The request must be built before PremultiplyAlpha runs, since that call rewrites the pixels in
  // place.
  const std::vector<std::string> expected =
      pixeltest::AskOracle({"premultiply " + pixeltest::Dump(surface)});
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(surface.PremultiplyAlpha(), 1);
  EXPECT_EQ(surface.GetAlphaFlags(), CAlphaDIB::kAlphaPremultiplied);
  EXPECT_EQ(pixeltest::Dump(surface), expected[0]);
  // The channel product is shifted by 8, not divided by 255: 255 * 255 >> 8 = 254, so even opaque
  // white drops to 0xFE.
  EXPECT_EQ(At(surface, 0, 0), 0xFFFEFEFEu);
  EXPECT_EQ(surface.GetPixelPtr(0, 0)[8], 0x12345678u);
  // The flag set by the first call has to stop the second; another pass would take 0xFE on to 254
  // * 255 >> 8 = 253.
  surface.PremultiplyAlpha();
  EXPECT_EQ(pixeltest::Dump(surface), expected[0]);
}

TEST(AlphaDIB, FillsWriteTheWordUnchanged) {
  CAlphaDIB surface(4, 4, 0, 0, 0, CAlphaDIB::kAlphaPremultiplied);
  surface.FillRect(0x80FFFFFFu, 1, 1, 2, 2);
  surface.FillRect(0x40FF0000u, CKTRect(0, 3, 1, 1));
  EXPECT_EQ(At(surface, 1, 1), 0x80FFFFFFu);
  EXPECT_EQ(At(surface, 0, 3), 0x40FF0000u);
  EXPECT_EQ(At(surface, 0, 0), 0u);
  surface.FillPixels(0x01020304u);
  // Word 31 of a row only 4 pixels wide: FillPixels writes the padding too.
  EXPECT_EQ(surface.GetPixelPtr(0, 3)[31], 0x01020304u);
}

TEST(AlphaDIB, CornerAndAlphaHelpers) {
  CAlphaDIB surface(6, 6);
  surface.FillPixels(0xFF808080u);
  // The cut is a triangle, x + y < 2 measured from each corner, and it zeroes alpha while the
  // colour bytes stay.
  surface.ClearCornerAlpha(2);
  const char* expected[] = {"..##..", ".####.", "######", "######", ".####.", "..##.."};
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(At(surface, x, y) >> 24, expected[y][x] == '#' ? 255u : 0u) << x << "," << y;
      EXPECT_EQ(At(surface, x, y) & 0xFFFFFF, 0x808080u);
    }
  }
  surface.ScaleAlpha(50);  // 127 * 255 >> 8
  EXPECT_EQ(At(surface, 2, 2), 0x7E808080u);
  surface.ClearCornerAlpha(INT_MAX);  // clipped to the surface
}

// Band value as the frame defines it: alpha steps from alphaFrom towards alphaTo.
uint32_t Band(int32_t i, int32_t bands, uint32_t colorTo, uint32_t color, int32_t alphaTo,
              int32_t alphaFrom) {
  // With alphaFrom 55, alphaTo 255 and 2 bands, band 1 gives 55 + 200 * 1 / 2 = 155. As i stays
  // below bands, alphaTo itself is not reached.
  uint32_t value = uint32_t(alphaFrom + (alphaTo - alphaFrom) * i / bands) << 24;
  for (int c = 0; c < 3; ++c) {
    const int32_t base = int32_t(color >> (8 * c) & 0xFF), other = int32_t(colorTo >> (8 * c) & 0xFF);
    // The step leads away from colorTo, and the mask wraps it: base 0 and other 200 at i = 1 of 2
    // give -100, stored as 0x9C.
    value |= (uint32_t(base + (base - other) * i / bands) & 0xFF) << (8 * c);
  }
  return value;
}

TEST(AlphaDIB, EdgeGradientFrames) {
  struct Case {
    const char* name;
    int32_t width, height, bands, extra;
    uint32_t colorTo, color;
    int32_t mask, alphaTo, alphaFrom;
    bool fill;
  };
  const Case cases[] = {
      {"square corners", 8, 8, 2, 1, 0x0000FF, 0x0000FF, 0, 200, 0, false},
      {"colour steps by color - colorTo, wrapping", 9, 7, 2, 0, 0x0000C8, 0x000000, 0, 255, 55, false},
      {"filled, round corners, no extra", 12, 10, 3, 0, 0x102030, 0x405060, 15, 200, 20, true},
      {"round corners with extra", 16, 14, 3, 2, 0xFFFFFF, 0x0000FF, 15, 0, 255, false},
      {"one corner only", 10, 10, 2, 2, 0xFFFFFF, 0xFFFFFF, 4, 255, 0, false},
      {"bands wider than the surface", 5, 3, 9, 1, 0x0, 0xFFFFFF, 15, 255, 0, true},
  };
  for (const Case& c : cases) {
    CAlphaDIB surface(c.width, c.height);
    surface.DrawEdgeGradient(c.bands, c.extra, c.colorTo, c.color, c.mask, c.alphaTo,
                             c.alphaFrom, c.fill);
    const int32_t radius = c.bands + c.extra;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // Ring index from the nearest edge; inside the rings the fill (or nothing).
        const int32_t ring = std::min({x, y, c.width - 1 - x, c.height - 1 - y});
        uint32_t expected = ring < c.bands
                                ? Band(ring, c.bands, c.colorTo, c.color, c.alphaTo, c.alphaFrom)
                                : (c.fill ? (c.color | 0xFF000000u) : 0u);
        // Each entry holds a mask bit and the pixel's distances from that corner: 1 is bottom
        // left, 2 top left, 4 top right, 8 bottom right.
        const int32_t corners[4][3] = {{1, x, c.height - 1 - y}, {2, x, y},
                                       {4, c.width - 1 - x, y},
                                       {8, c.width - 1 - x, c.height - 1 - y}};
        // Corner squares may overlap, and then the last one to set a value wins. On the 5 x 3
        // surface with radius 10, corner 8 comes last and finds d >= 10 everywhere, so all pixels
        // are expected clear.
        for (const auto& corner : corners) {
          const int32_t k = corner[1], j = corner[2];
          if ((c.mask & corner[0]) == 0 || k >= radius || j >= radius) continue;
          // Distance to the arc's centre, which lies radius pixels in from both edges. With radius
          // 3 and extra 0, the corner pixel gives floor(4.24) = 4 and is cleared, while k = j = 1
          // gives floor(2.83) = 2 and takes band 1. When d is at most extra, the ring or fill
          // value stands.
          const double d = std::floor(std::sqrt(double((radius - k) * (radius - k) +
                                                       (radius - j) * (radius - j))));
          if (d >= radius) {
            expected = 0;
          } else if (d > c.extra) {
            expected = Band(radius - int32_t(d), c.bands, c.colorTo, c.color, c.alphaTo,
                            c.alphaFrom);
          }
        }
        EXPECT_EQ(At(surface, x, y), expected) << c.name << " at " << x << "," << y;
      }
    }
  }
  CAlphaDIB glow(6, 6);
  glow.DrawEdgeGradient(2, 0, 0x0000C8, 0x000000, 0, 255, 55, false);
  EXPECT_EQ(At(glow, 0, 3), 0x37000000u);  // band 0: alphaFrom, the colour itself
  EXPECT_EQ(At(glow, 1, 3), 0x9B00009Cu);  // band 1: alpha 155, red (0 - 200) / 2 mod 256
}

}  // namespace

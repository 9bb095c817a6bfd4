// Anti-aliased lines of CKTDibDC and the per-pixel blends of both surface kinds (the
// blends against tools/oracles/alpha_oracle.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "pixel_test_util.h"

namespace {

using pixeltest::At;

// Which pixels of the surface differ from `background`.
std::string ChangedMap(CKTDibDC& surface, uint32_t background) {
  // One line of text per row, so a failed comparison prints both shapes as pictures. Any change
  // counts, however faint; the weight of a pixel is not seen here.
  std::string map;
  for (int32_t y = 0; y < surface.GetHeight(); ++y) {
    for (int32_t x = 0; x < surface.GetWidth(); ++x) {
      map += At(surface, x, y) == background ? '.' : '#';
    }
    map += '\n';
  }
  return map;
}

TEST(DibDCLineAA, BlendPixelMatchesModelForBothSurfaceKinds) {
  const int32_t distances[] = {INT_MIN, -10, 0, 1, 11, 700, 1000, 1499, 1500, 5000, INT_MAX};
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (const char* kind : {"dib", "alpha"}) {
    for (int32_t distance : distances) {
      CKTDibDC plain(8, 4);
      CAlphaDIB coverage(8, 4);
      CKTDibDC& surface = std::string(kind) == "dib" ? plain : coverage;
      pixeltest::FillPattern(surface, 3);
      surface.GetPixelPtr(0, 0)[0] = 0;           // fully transparent pixel
      surface.GetPixelPtr(0, 0)[1] = 0xFF000000;  // opaque black
      const uint32_t color = 0x00C08040u;
      // The dump must be taken before blending: the model starts from the same pixels and does the
      // blend itself.
      requests.push_back(std::string("pixelaa ") + kind + " " + std::to_string(color) + " " +
                         std::to_string(distance) + " " + pixeltest::Dump(surface));
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 8; ++x) {
          surface.BlendPixelAA(color & 0xFF00FF, color & 0xFF00, surface.GetPixelPtr(x, y),
                               distance);
        }
      }
      ours.push_back(pixeltest::Dump(surface));
    }
  }
  const std::vector<std::string> expected = pixeltest::AskOracle(requests);
  ASSERT_EQ(expected.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << requests[i].substr(0, 30);
}

TEST(DibDCLineAA, HorizontalLineLightsItsNeighboursAtOneThird) {
  CKTDibDC surface(12, 5);
  surface.FillRect(0x00FFFFFF, 0, 0, 12, 5);
  surface.DrawLineAAWide(2, 2, 9, 2, 0, 1);
  // White fades to 255 * 85 / 128 = 169, which is 0xA9, in the rows above and below.
  for (int32_t x = 2; x <= 9; ++x) {
    EXPECT_EQ(At(surface, x, 2), 0u) << x;
    // distance 999 or 1000: weight 85 of 128 for the pixel, 43 for the line colour
    EXPECT_EQ(At(surface, x, 1), 0x00A9A9A9u) << x;
    EXPECT_EQ(At(surface, x, 3), 0x00A9A9A9u) << x;
  }
  EXPECT_EQ(At(surface, 1, 2), 0x00FFFFFFu);
  EXPECT_EQ(At(surface, 10, 2), 0x00FFFFFFu);
}

TEST(DibDCLineAA, ClampsClipsAndWalks) {
  struct Case {
    const char* name;
    int32_t x1, y1, x2, y2;
    const char* map;
  };
  // The last map is the line from (1, 1) to (6, 3): the centre takes rows 1, 1, 2, 2, 3, 3 over
  // columns 1 .. 6, and each column also marks the pixel above and below.
  const Case cases[] = {
      {"top edge moves to row 1, columns 1 .. width - 2", 0, 0, 7, 0,
       ".######.\n.######.\n.######.\n........\n........\n"},
      {"zero length: its pixel and the one below, with x neighbours", 3, 2, 3, 2,
       "........\n........\n..###...\n..###...\n........\n"},
      {"both ends left of the surface", -9, 1, -3, 3, "........\n........\n........\n"
                                                     "........\n........\n"},
      {"both ends below the surface", 1, 40, 6, 50, "........\n........\n........\n"
                                                   "........\n........\n"},
      {"extreme ends clamp to the surface", INT_MIN, INT_MIN, INT_MAX, INT_MAX,
       ".##.....\n.####...\n.######.\n...####.\n.....##.\n"},
  };
  for (const Case& c : cases) {
    CKTDibDC surface(8, 5);
    surface.FillRect(0x00FFFFFF, 0, 0, 8, 5);
    surface.DrawLineAAWide(c.x1, c.y1, c.x2, c.y2, 0x00000000, 7);
    EXPECT_EQ(ChangedMap(surface, 0x00FFFFFF), c.map) << c.name;
  }
}

TEST(DibDCLineAA, ClipRectangleCutsTheLineInX) {
  CKTDibDC surface(16, 6);
  surface.FillRect(0x00FFFFFF, 0, 0, 16, 6);
  surface.PushClipXYWH(4, 0, 5, 6);  // columns 4 .. 8
  surface.DrawLineAAWide(1, 2, 14, 2, 0, 1);
  EXPECT_EQ(ChangedMap(surface, 0x00FFFFFF),
            "................\n....#####.......\n....#####.......\n....#####.......\n"
            "................\n................\n");
}

TEST(DibDCLineAA, CoverageMaskOnlyRises) {
  CKTDibDC surface(8, 6);
  surface.DrawLineAA(1, 2, 6, 2, 0);  // no mask: nothing to write, no failure
  ASSERT_TRUE(surface.CreateCoverageMask());
  uint8_t* mask = surface.GetCoverageMask();
  const int32_t stride = surface.GetStride();
  // Distance 1000 would put 85 in this cell, so the 200 shows whether the larger value is kept.
  mask[3 * stride + 4] = 200;
  surface.DrawLineAA(1, 2, 6, 2, 0);
  EXPECT_EQ(mask[2 * stride + 1], 255);
  EXPECT_EQ(mask[2 * stride + 6], 255);
  EXPECT_EQ(mask[1 * stride + 3], 85);   // distance 1000: 255 - 170
  EXPECT_EQ(mask[3 * stride + 4], 200);  // never lowered
  EXPECT_EQ(mask[2 * stride + 7], 0);
  // The indexes just before the first and just past the last mask byte: distance 0 would write 255
  // there, so both must be ignored.
  surface.PlotCoverage(-1, 0);
  surface.PlotCoverage(int64_t{stride} * surface.GetHeight(), 0);
}

TEST(DibDCLineAA, CoverageLinesOfExtremeLengthEndQuickly) {
  CKTDibDC surface(8, 6);
  ASSERT_TRUE(surface.CreateCoverageMask());
  const uint8_t* mask = surface.GetCoverageMask();
  // This spans 4294967295 rows, more than int32_t can hold as a difference and too many to walk
  // one by one; only the six rows of the surface matter.
  surface.DrawLineAA(4, INT_MIN, 4, INT_MAX, 0);  // a vertical line through the surface
  surface.DrawLineAA(5, INT_MAX, 5, INT_MIN, 0);
  for (int32_t y = 0; y < 6; ++y) {
    EXPECT_EQ(mask[y * surface.GetStride() + 4], 255) << y;
    EXPECT_EQ(mask[y * surface.GetStride() + 5], 255) << y;
  }
  surface.DrawLineAA(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0);
  surface.DrawLineAA(INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0);
}

// The coverage walk written out step by step from the line's description: ends ordered by
// x, the minor step (and so the neighbour) up for a rising shallow line.
std::vector<uint8_t> ModelCoverage(int w, int h, int x1, int y1, int x2, int y2) {
  // Rows lie w bytes apart, without the padding a surface's stride may have, so the two masks need
  // separate index sums.
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  auto plot = [&](int x, int y, long distance) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    // Coverage falls linearly with distance in thousandths of a pixel: 1000 gives 170 and leaves
    // 85, 1499 leaves 1, and from 1500 on nothing is left.
    long k = (distance < 0 ? -distance : distance) * 255 / 1500;
    if (k > 255) k = 255;
    uint8_t& cell = mask[static_cast<size_t>(y) * w + x];
    cell = std::max<uint8_t>(cell, static_cast<uint8_t>(255 - k));
  };
  // Ordering the ends by x makes a line and its reverse walk the same pixels.
  if (x1 > x2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int dx = x2 - x1, dy = y2 - y1;
  // An exact diagonal is not x-major, so it steps in y.
  const bool xMajor = std::abs(dy) < std::abs(dx);
  // The lower bound of 1 keeps root above zero for a zero-length line, whose walk then covers two
  // pixels, one below the other.
  const long a = xMajor ? std::abs(dx) : std::max(std::abs(dy), 1);
  const long b = xMajor ? std::abs(dy) : std::abs(dx);
  int stepX = 1, stepY = 0, sideX = 0, sideY = dy < 0 ? -1 : 1;
  if (!xMajor) {
    stepX = 0;
    stepY = dy < 0 ? -1 : 1;
    sideX = dx < 0 ? -1 : 1;
    sideY = 0;
  }
  // Integer square root, rounded down. For the end (9, 3) root is 9, L is 100000 / 18 = 5555 and T
  // is 99990, so a neighbour of a pixel on the line is 999 away.
  long root = 0;
  while ((root + 1) * (root + 1) <= a * a + b * b) ++root;
  const long L = 100000 / (2 * root);
  const long T = 2 * a * L;
  // u is the offset from the true line in units of 1 / (2a) pixel, d the decision for the next
  // step. With a = 9 and b = 3, d starts at -3; the first step gives u = 6, distance 6 * 5555 /
  // 100 = 333, and d = 3, so the second moves sideways and gives u = -6.
  long d = 2 * b - a, u = 0;
  int x = x1, y = y1;
  for (long i = 0; i <= a; ++i) {
    plot(x, y, u * L / 100);
    plot(x + sideX, y + sideY, (T - u * L) / 100);
    plot(x - sideX, y - sideY, (u * L + T) / 100);
    if (d < 0) {
      u = d + a;
      d += 2 * b;
    } else {
      u = d - a;
      d += 2 * (b - a);
      x += sideX;
      y += sideY;
    }
    x += stepX;
    y += stepY;
  }
  return mask;
}

TEST(DibDCLineAA, EveryOctantAgreesWithTheModel) {
  const int kW = 24, kH = 24;
  // Ends reach at most 11 from the centre (12, 12), so the lines stay inside the 24 x 24 surface
  // and clipping plays no part.
  const int ends[][2] = {{9, 3}, {3, 9}, {9, -3}, {3, -9}, {-9, 3}, {-3, 9}, {-9, -3}, {-3, -9},
                         {7, 7}, {7, -7}, {8, 0}, {0, 8}, {0, -8}, {-8, 0}, {11, 2}, {11, -2}};
  for (const auto& end : ends) {
    CKTDibDC surface(kW, kH);
    ASSERT_TRUE(surface.CreateCoverageMask());
    const int stride = surface.GetStride();
    surface.DrawLineAA(12, 12, 12 + end[0], 12 + end[1], 0);
    const std::vector<uint8_t> model = ModelCoverage(kW, kH, 12, 12, 12 + end[0], 12 + end[1]);
    int differing = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        differing += surface.GetCoverageMask()[y * stride + x] != model[static_cast<size_t>(y) * kW + x];
      }
    }
    EXPECT_EQ(differing, 0) << "to (" << end[0] << ", " << end[1] << ")";
  }
}

TEST(DibDCLineAA, ClipLineAtXInterpolates) {
  int32_t x = 0, y = 0;
  CKTDibDC::ClipLineAtX(5, 0, 0, 10, 3, &x, &y);  // slope 300 thousandths
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 1);
  // The differences here do not fit in int32_t. The slope is 1, so x = 0 must give y = 0.
  CKTDibDC::ClipLineAtX(0, INT_MIN, INT_MIN, INT_MAX, INT_MAX, &x, &y);
  EXPECT_EQ(y, 0);
}

}  // namespace

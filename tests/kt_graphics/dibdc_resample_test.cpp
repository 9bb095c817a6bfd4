// Resized, shrunk, reduced, cloned and flipped surfaces of CKTDibDC and CAlphaDIB; the
// bilinear and area-average arithmetic against tools/oracles/alpha_oracle.py.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "alphadib.h"
#include "dibdc.h"
#include "pixel_test_util.h"

namespace {

using pixeltest::At;

// Compares copies of a surface in new sizes or orientations with a reference: the Python model for
// area-average and bilinear results, direct pixel arithmetic for the rest. Model tests dump the
// source first, resize it, and then send all requests in one call, matching answers by position;
// Sizes writes the size part of a request. The Create calls and Clone return raw pointers that the
// tests take over in unique_ptr, and null stands for a refused size. Flags need care, as the calls
// differ in which argument keeps those of the source.
std::string Sizes(int32_t w, int32_t h, int32_t nw, int32_t nh) {
  return std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(nw) + " " +
         std::to_string(nh);
}

TEST(DibDCResample, ResizedChoosesAreaAverageOrBilinearLikeTheModel) {
  struct Case {
    int32_t w, h, nw, nh;
    bool area;  // shrinking by two or more in a direction
    bool alphaSurface;
  };
  // One direction is enough to select the average: 30 to 7 is a shrink of over two while 20 to 19
  // is not, and 31 x 17 to 31 x 8 keeps its width. 100 to 60 is a factor of 1.67 and stays
  // bilinear.
  const Case cases[] = {
      {100, 100, 50, 50, true, false},  {100, 100, 60, 60, false, false},
      {100, 100, 200, 200, false, false}, {30, 20, 7, 19, true, false},
      {9, 5, 23, 4, false, false},      {100, 100, 50, 50, true, true},
      {31, 17, 45, 30, false, true},    {31, 17, 31, 8, true, true},
  };
  std::vector<std::string> requests;
  std::vector<std::string> ours;
  for (const Case& c : cases) {
    std::unique_ptr<CKTDibDC> source(c.alphaSurface ? new CAlphaDIB(c.w, c.h)
                                                    : new CKTDibDC(c.w, c.h));
    pixeltest::FillPattern(*source, uint32_t(c.w + c.nw));
    const std::string hex = pixeltest::Dump(*source);
    requests.push_back(c.area ? "area " + Sizes(c.w, c.h, c.nw, c.nh) + " " + hex
                              : "bilinear " + Sizes(c.w, c.h, c.nw, c.nh) +
                                    (c.alphaSurface ? " 128 1 " : " 100 0 ") + hex);
    std::unique_ptr<CKTDibDC> result(source->CreateResized(c.nw, c.nh, 0));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetWidth(), c.nw);
    EXPECT_EQ(result->GetHeight(), c.nh);
    EXPECT_EQ(result->AsAlphaDIB() != nullptr, c.alphaSurface);
    ours.push_back(pixeltest::Dump(*result));
  }
  const std::vector<std::string> expected = pixeltest::AskOracle(requests);
  ASSERT_EQ(expected.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << requests[i].substr(0, 24);
}

TEST(DibDCResample, BilinearOutputOfPlainSurfaceHasAlphaZero) {
  CKTDibDC source(10, 10);
  // Alpha goes in as 0xFF and must come out as 0, while a uniform colour keeps 0x80 exactly; in
  // the shrunk results below alpha is averaged like the other channels.
  source.FillRect(0xFF808080u, 0, 0, 10, 10);
  std::unique_ptr<CKTDibDC> result(source.CreateResized(17, 13, 0));
  for (int32_t y = 0; y < 13; ++y) {
    for (int32_t x = 0; x < 17; ++x) ASSERT_EQ(At(*result, x, y), 0x00808080u) << x << "," << y;
  }
}

TEST(DibDCResample, ShrunkUniformSurfaceStaysUniform) {
  const int32_t sizes[][2] = {{50, 50}, {30, 100}, {30, 150}, {7, 3}, {1, 1}, {250, 2}};
  for (const auto& size : sizes) {
    CKTDibDC source(100, 100);
    // Four different bytes show each channel by itself, alpha included. Sizes such as 7 x 3 split
    // source pixels between neighbours, and weights that did not add up to a whole would change
    // the value.
    source.FillRect(0x9A3C5E7Fu, 0, 0, 100, 100);
    std::unique_ptr<CKTDibDC> result(source.CreateShrunk(size[0], size[1], 0));
    ASSERT_NE(result, nullptr);
    for (int32_t y = 0; y < size[1]; ++y) {
      for (int32_t x = 0; x < size[0]; ++x) {
        ASSERT_EQ(At(*result, x, y), 0x9A3C5E7Fu) << size[0] << "x" << size[1];
      }
    }
  }
  // Enlarged over 256 times the footprints get thinner than a 256th: still the source.
  CKTDibDC tiny(1, 1);
  tiny.FillRect(0x01020304u, 0, 0, 1, 1);
  std::unique_ptr<CKTDibDC> wide(tiny.CreateShrunk(600, 2, 0));
  EXPECT_EQ(At(*wide, 599, 1), 0x01020304u);
}

// An 8000-wide picture halved: the footprint products pass 2^24 past column 2097.
TEST(DibDCResample, AreaAverageOfWidePictureUsesExactFootprints) {
  CKTDibDC source(8000, 2);
  pixeltest::FillPattern(source, 11);
  std::unique_ptr<CKTDibDC> half(source.CreateShrunk(4000, 1, 0));
  ASSERT_NE(half, nullptr);
  // 2097 * 8000 is 16776000, just below 2^24 = 16777216, and 2098 * 8000 is 16784000, just above
  // it, so the columns sample both sides of the limit.
  for (int32_t x : {0, 2096, 2098, 3000, 3999}) {
    uint32_t expected = 0;
    for (int c = 0; c < 4; ++c) {
      uint32_t sum = 0;
      for (int32_t y = 0; y < 2; ++y) {
        // The shift binds tighter than the mask, so this takes channel c of each pixel in the 2 x
        // 2 block. The sum is at most 1020 and the division by 4 drops the rest.
        for (int32_t k = 0; k < 2; ++k) sum += At(source, 2 * x + k, y) >> (8 * c) & 0xFF;
      }
      expected |= (sum / 4) << (8 * c);
    }
    EXPECT_EQ(At(*half, x, 0), expected) << x;
  }
}

TEST(DibDCResample, NearestPicksProportionalPixels) {
  CKTDibDC source(7, 5, 0, 0, 0, 0x20000);
  pixeltest::FillPattern(source, 5);
  // Flags 0 here means the source's flags; the nonzero 0x200 below replaces them and is not merged
  // in.
  std::unique_ptr<CKTDibDC> same(source.CreateResizedNearest(7, 5, 0));
  EXPECT_EQ(same->GetFlags(), 0x20000u);
  EXPECT_EQ(pixeltest::Dump(*same), pixeltest::Dump(source));

  std::unique_ptr<CKTDibDC> resized(source.CreateResizedNearest(17, 3, 0x200));
  EXPECT_EQ(resized->GetFlags(), 0x200u);
  for (int32_t i = 0; i < 3; ++i) {
    for (int32_t j = 0; j < 17; ++j) {
      // Positions are rounded down: rows 0, 1, 2 read source rows 0, 1 and 10 / 3 = 3, so the last
      // source row is not used.
      EXPECT_EQ(At(*resized, j, i), At(source, j * 7 / 17, i * 5 / 3)) << j << "," << i;
    }
  }
  std::unique_ptr<CKTDibDC> point(source.CreateResizedNearest(0, -4, 0));  // 0 counts as 1
  EXPECT_EQ(point->GetWidth(), 1);
  EXPECT_EQ(At(*point, 0, 0), At(source, 0, 0));
}

TEST(DibDCResample, ReducedAveragesWholeBlocks) {
  CKTDibDC source(5, 5);
  for (int32_t y = 0; y < 5; ++y) {
    // The factor repeats the value in all four bytes; the largest, 44, fits one byte.
    for (int32_t x = 0; x < 5; ++x) source.GetPixelPtr(x, y)[0] = uint32_t(10 * y + x) * 0x01010101u;
  }
  std::unique_ptr<CKTDibDC> reduced(source.CreateReduced(2));
  // 5 / 2 is 2: the fifth column and row fill no block and are left out.
  ASSERT_EQ(reduced->GetWidth(), 2);
  ASSERT_EQ(reduced->GetHeight(), 2);
  EXPECT_EQ(At(*reduced, 0, 0), 5u * 0x01010101u);   // (0 + 1 + 10 + 11) / 4
  EXPECT_EQ(At(*reduced, 1, 1), 27u * 0x01010101u);  // (22 + 23 + 32 + 33) / 4
  EXPECT_EQ(source.CreateReduced(0), nullptr);
  EXPECT_EQ(source.CreateReduced(INT_MIN), nullptr);
}

TEST(DibDCResample, FlippedCopies) {
  CKTDibDC source(3, 2, 0, 0, 0, 0x20000);
  const uint32_t words[2][3] = {{1, 2, 3}, {4, 5, 6}};
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) source.GetPixelPtr(x, y)[0] = words[y][x];
  }
  struct Case {
    bool horizontal, vertical;
    uint32_t expected[2][3];
  };
  const Case cases[] = {
      {true, true, {{6, 5, 4}, {3, 2, 1}}},    // turned by 180 degrees
      {true, false, {{3, 2, 1}, {6, 5, 4}}},
      {false, true, {{4, 5, 6}, {1, 2, 3}}},
      {false, false, {{1, 2, 3}, {4, 5, 6}}},  // a plain copy
  };
  for (const Case& c : cases) {
    std::unique_ptr<CKTDibDC> flipped(source.CreateFlipped(c.horizontal, c.vertical));
    // The source's 0x20000 with 0x400 added, also for the copy that flips nothing.
    EXPECT_EQ(flipped->GetFlags(), 0x20400u);
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(At(*flipped, x, y), c.expected[y][x]) << c.horizontal << c.vertical;
      }
    }
  }
}

TEST(DibDCResample, CloneOfSurfaceAndView) {
  CKTDibDC source(6, 4, 0, 0, 0, 0x20000);
  pixeltest::FillPattern(source, 9);
  std::unique_ptr<CKTDibDC> copy(source.Clone(CKTDibDC::kSourceFlags));
  EXPECT_EQ(copy->GetFlags(), 0x20000u);
  EXPECT_EQ(pixeltest::Dump(*copy), pixeltest::Dump(source));
  std::unique_ptr<CKTDibDC> other(source.Clone(5));
  EXPECT_EQ(other->GetFlags(), 5u);

  int32_t dx = 0, dy = 0;
  CKTDibDC view(&source, 2, 1, 3, 2, &dx, &dy);
  std::unique_ptr<CKTDibDC> fromView(view.Clone(0));
  ASSERT_EQ(fromView->GetWidth(), 3);
  // Pixel (0, 0) of the view is (2, 1) of the source, so its last pixel is (2 + 2, 1 + 1).
  EXPECT_EQ(At(*fromView, 0, 0), At(source, 2, 1));
  EXPECT_EQ(At(*fromView, 2, 1), At(source, 4, 2));
}

TEST(DibDCResample, RefusedSizesGiveNoSurface) {
  CKTDibDC source(4, 4);
  source.FillRect(0, 0, 0, 4, 4);
  EXPECT_EQ(source.CreateResized(INT_MAX, INT_MAX, 0), nullptr);
  EXPECT_EQ(source.CreateResizedNearest(INT_MAX, 2, 0), nullptr);
  std::unique_ptr<CKTDibDC> one(source.CreateResized(INT_MIN, 0, 0));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->GetWidth(), 1);
  // A surface that could not be made at its size must hand out null, not copies.
  CKTDibDC refused(INT_MAX, INT_MAX);
  EXPECT_EQ(refused.CreateShrunk(2, 2, 0), nullptr);
  EXPECT_EQ(refused.Clone(0), nullptr);
}

TEST(AlphaDIBResample, ResultsKeepAlphaFlagsAndWholeRows) {
  CAlphaDIB source(5, 3, 0, 0, 0, 3);
  pixeltest::FillPattern(source, 2);
  // Row 0 must be stored at least eight pixels wide for this write, although the surface is 5
  // wide.
  source.GetPixelPtr(0, 0)[7] = 0xDEADBEEF;  // past the width: copied by Clone
  std::unique_ptr<CAlphaDIB> copy(source.Clone(0));
  EXPECT_EQ(copy->GetAlphaFlags(), 3);
  EXPECT_EQ(copy->GetPixelPtr(0, 0)[7], 0xDEADBEEFu);
  EXPECT_EQ(pixeltest::Dump(*copy), pixeltest::Dump(source));

  std::unique_ptr<CAlphaDIB> flipped(source.CreateFlipped(true, true));
  EXPECT_EQ(flipped->GetAlphaFlags(), 3);
  EXPECT_EQ(At(*flipped, 0, 0), At(source, 4, 2));
  std::unique_ptr<CAlphaDIB> reduced(source.CreateReduced(5));
  EXPECT_EQ(reduced->GetWidth(), 1);
  EXPECT_EQ(reduced->GetAlphaFlags(), 3);
  std::unique_ptr<CAlphaDIB> nearest(source.CreateResizedNearest(5, 3, 0x400));
  EXPECT_EQ(nearest->GetAlphaFlags(), 3);
  std::unique_ptr<CAlphaDIB> shrunk(source.CreateShrunk(2, 1, 0));
  EXPECT_EQ(shrunk->GetAlphaFlags(), 3);
  // AreaSample takes the target pixel and the target size, so it computes one pixel of
  // CreateShrunk.
  EXPECT_EQ(At(*shrunk, 0, 0), source.AreaSample(0, 0, 2, 1));
}

}  // namespace

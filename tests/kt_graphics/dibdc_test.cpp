// The 32-bit surface itself: memory layout, views, origins, clip queries, the memory
// image, dirty rectangles and the size cap.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dibdc.h"
#include "ktreport.h"
#include "memory_image.h"
#include "pixel_limits.h"
#include "report_capture.h"

namespace {

// A test declares one of these before the surface it watches, because the message it looks for is
// written while the surface is being constructed.
class DibLogCapture : public kttest::ReportCapture {
 public:
  bool Contains(const std::string& text) const { return LogContains(text); }
};

// The stride is the width rounded up to a multiple of 32, so 33 gives 64, while a width of 0 or
// below gives 1 and a height of 0 or below gives one row. GetWidth and GetRequestedHeight still
// return the numbers asked for, -5 and -7 included, so code that walks the buffer has to go by
// GetStride and GetHeight.
TEST(CKTDibDCTest, StrideAndRowsFollowTheRoundingRule) {
  struct Case {
    int width, height, stride, rows;
  } const cases[] = {
      {1, 1, 32, 1},   {32, 2, 32, 2},  {33, 5, 64, 5}, {64, 3, 64, 3},
      {0, 0, 1, 1},    // nothing asked: still one pixel
      {31, 0, 32, 1},  {-5, -7, 1, 1},  {100, 100, 128, 100},
  };
  for (const Case& c : cases) {
    CKTDibDC surface(c.width, c.height);
    EXPECT_TRUE(surface.IsValid());
    EXPECT_EQ(surface.GetStride(), c.stride) << c.width;
    EXPECT_EQ(surface.GetHeight(), c.rows) << c.height;
    EXPECT_EQ(surface.GetWidth(), c.width);
    EXPECT_EQ(surface.GetRequestedHeight(), c.height);
    EXPECT_EQ(surface.GetRowPitch(), c.stride);
    EXPECT_EQ(surface.GetRowPitchBytes(), 4 * c.stride);
  }
  // A default-constructed surface is invalid with stride 0, unlike one asked for as 0 by 0, which
  // is valid and holds one pixel.
  CKTDibDC empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetStride(), 0);
}

TEST(CKTDibDCTest, PixelsAreRgbaBytesInMemoryAndAddressingClamps) {
  CKTDibDC surface(40, 6);
  *surface.GetPixelPtr(1, 0) = 0x44332211;  // A=0x44 B=0x33 G=0x22 R=0x11
  // The lowest byte of the value, 0x11, comes first in memory because the machine is
  // little-endian.
  const auto* bytes = reinterpret_cast<const uint8_t*>(surface.GetPixels() + 1);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[3], 0x44);

  uint32_t* base = surface.GetPixels();
  struct Case {
    int x, y;
    long offset;
  } const cases[] = {
      {0, 0, 0},         {-5, 3, 3 * 64},  {63, 5, 5 * 64 + 63},  {64 + 10, 6 + 10, 5 * 64 + 63},
      {INT_MIN, INT_MAX, 5 * 64}, {INT_MAX, INT_MIN, 63}, {40, 2, 2 * 64 + 40},
  };
  // Width 40 gives stride 64, and x is clamped to the stride, not to the width: (40, 2) reaches 2
  // * 64 + 40 = 168, while (74, 16) stops at column 63 of row 5, offset 383. The clamp has to come
  // before the multiplication, or the INT_MAX rows would overflow.
  for (const Case& c : cases) {
    EXPECT_EQ(surface.GetPixelPtr(c.x, c.y) - base, c.offset) << c.x << "," << c.y;
  }
}

TEST(CKTDibDCTest, ViewsClipToTheParentAndAddressItsPixels) {
  CKTDibDC parent(100, 100);  // stride 128
  struct Case {
    int x, y, w, h;
    int viewW, viewH, dx, dy, originX, originY;
  } const cases[] = {
      {-10, -10, 50, 50, 40, 40, 10, 10, 0, 0},
      {90, 95, 20, 20, 20, 5, 0, 0, 90, 95},     // the stride (128) bounds the width
      {120, 10, 30, 5, 8, 5, 0, 0, 120, 10},
      {200, 300, 10, 10, 0, 0, -72, -200, 128, 100},  // wholly outside: empty at the edge
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, INT_MAX, INT_MAX, 0, 0},
      {INT_MAX, 5, INT_MAX, 3, 0, 3, 128 - INT_MAX, 0, 128, 5},
  };
  // dx and dy are the clipped origin minus the requested one: asking for x = -10 gives 0 - -10 =
  // 10, and x = 200 gives 128 - 200 = -72. For INT_MIN the true difference is one more than an int
  // holds, so it saturates at INT_MAX.
  for (const Case& c : cases) {
    int dx = -1, dy = -1;
    CKTDibDC view(&parent, c.x, c.y, c.w, c.h, &dx, &dy);
    int ox = 0, oy = 0;
    view.GetOrigin(&ox, &oy);
    EXPECT_EQ(view.GetWidth(), c.viewW) << c.x;
    EXPECT_EQ(view.GetStride(), c.viewW);
    EXPECT_EQ(view.GetHeight(), c.viewH) << c.y;
    EXPECT_EQ(dx, c.dx) << c.x;
    EXPECT_EQ(dy, c.dy) << c.y;
    EXPECT_EQ(ox, c.originX);
    EXPECT_EQ(oy, c.originY);
    EXPECT_TRUE(view.IsView());
    // The row pitch stays the parent's 128 even though the view's stride equals its own clipped
    // width, so stepping down a row in a view must use the pitch.
    EXPECT_EQ(view.GetRowPitch(), 128);
    EXPECT_EQ(view.GetBoundsRect(), nullptr);
    // Any address a view hands out lies in the parent's block.
    const uint32_t* p = view.GetPixelPtr(3, 4);
    // This also holds for the empty views, whose origin may be (128, 100), one past the last
    // column and row.
    EXPECT_GE(p, parent.GetPixels());
    EXPECT_LT(p, parent.GetPixels() + 128 * 100);
  }
  CKTDibDC view(&parent, 20, 30, 10, 10, nullptr, nullptr);
  EXPECT_EQ(view.GetPixels(), parent.GetPixelPtr(20, 30));
  EXPECT_EQ(view.GetPixelPtr(3, 4), parent.GetPixelPtr(23, 34));
  // The last pixel of the 10 by 10 view is (9, 9), which is (29, 39) in the parent.
  EXPECT_EQ(view.GetPixelPtr(50, 50), parent.GetPixelPtr(29, 39));  // clamped to the view
  EXPECT_EQ(view.GetHDC(), parent.GetHDC());
}

TEST(CKTDibDCTest, ScreenOriginBoundsAndVisibility) {
  CKTDibDC placed(10, 8, 100, 50, 0, 0);
  placed.SetScreenOrigin(130, 70);
  int x = 0, y = 0;
  placed.GetScreenOrigin(&x, &y);
  EXPECT_EQ(x, 130);
  EXPECT_EQ(y, 70);
  // The origin is the screen origin minus the position given at construction: 130 - 100 = 30 and
  // 70 - 50 = 20.
  placed.GetOrigin(&x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 20);
  ASSERT_NE(placed.GetBoundsRect(), nullptr);
  EXPECT_EQ(*placed.GetBoundsRect(), CKTRect(100, 50, 10, 8));
  // Visible means: moved by origin + position, it meets the bounds (inclusive edges).
  EXPECT_TRUE(placed.IsRectVisible(CKTRect(-30, -20, 1, 1)));
  // The rect moves by (130, 70) to (109, 57), the last pixel inside bounds that start at (100, 50)
  // and measure 10 by 8. One step further right, at 110, it no longer counts as visible.
  EXPECT_TRUE(placed.IsRectVisible(CKTRect(-21, -13, 1, 1)));
  EXPECT_FALSE(placed.IsRectVisible(CKTRect(-20, -20, 1, 1)));
  EXPECT_FALSE(placed.IsRectVisible(CKTRect(-31, -20, 1, 1)));
  EXPECT_FALSE(placed.IsRectVisible(CKTRect(INT_MAX, INT_MAX, INT_MAX, INT_MAX)));

  CKTDibDC plain(10, 10);
  // A surface built without a position has no bounds rect, so nothing is rejected.
  EXPECT_TRUE(plain.IsRectVisible(CKTRect(INT_MIN, INT_MIN, 1, 1)));

  CKTDibDC far(4, 4, INT_MAX, INT_MIN, 0, 0);
  far.SetScreenOrigin(INT_MIN, INT_MAX);
  far.GetScreenOrigin(&x, &y);
  far.IsRectVisible(CKTRect(0, 0, 1, 1));  // UBSan watches the sums
}

TEST(CKTDibDCTest, ConstructionModesAndStickyFlag) {
  // Mode 1 adds 0x400000 to the flags passed in and SetFlags cannot clear it afterwards. Mode 2
  // drops 0x400 from 0x401 and leaves 0x001.
  CKTDibDC mode1(4, 4, 0, 0, 1, 0x401);
  EXPECT_EQ(mode1.GetFlags(), 0x400401u);
  mode1.SetFlags(0);
  EXPECT_EQ(mode1.GetFlags(), 0x400000u);
  CKTDibDC mode2(4, 4, 0, 0, 2, 0x401);
  EXPECT_EQ(mode2.GetFlags(), 0x001u);
  mode2.SetFlags(0x400000);
  EXPECT_EQ(mode2.GetFlags(), 0u);  // the bit sticks only once construction set it
}

TEST(CKTDibDCTest, ClipRectFromCurrentClipBoundsOrSurface) {
  CKTDibDC plain(20, 10);
  CKTRect clip;
  plain.GetClipRect(&clip);
  EXPECT_EQ(clip, CKTRect(0, 0, 20, 10));

  CKTDibDC placed(20, 10, 500, 600, 0, 0);
  placed.GetClipRect(&clip);
  EXPECT_EQ(clip, CKTRect(0, 0, 20, 10));

  placed.SetScreenOrigin(503, 602);  // origin (3, 2)
  // A pushed rect is moved by the origin, so (-1, 1) becomes (2, 3). The default clip of the whole
  // surface is not moved, as the last check after both pops shows.
  const CKTRect pushed(-1, 1, 10, 4);
  placed.PushClipRect(&pushed);
  placed.GetClipRect(&clip);
  EXPECT_EQ(clip, CKTRect(2, 3, 10, 4));
  const CKTRect beyond(INT_MAX - 5, INT_MIN, INT_MAX, INT_MAX);
  placed.PushClipRect(&beyond);
  placed.GetClipRect(&clip);
  EXPECT_TRUE(clip.IsEmpty());
  placed.PopClipRect();
  placed.PopClipRect();
  placed.GetClipRect(&clip);
  EXPECT_EQ(clip, CKTRect(0, 0, 20, 10));
}

TEST(CKTDibDCTest, MemoryImageKeepsPixelsAndSharesThem) {
  CKTDibDC surface(3, 2);
  for (int y = 0; y < 2; ++y) {
    // All 32 columns of the stride are filled, not just the 3 asked for, so that the checks below
    // can tell whether the padding survives the image's creation and release.
    for (int x = 0; x < 32; ++x) *surface.GetPixelPtr(x, y) = uint32_t(y * 100 + x);
  }
  const CKTRect pushed(1, 1, 2, 1);
  surface.PushClipRect(&pushed);
  platform::MemoryImage* image = surface.GetHDC();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(surface.GetHDC(), image);
  EXPECT_EQ(image->Width(), 32);
  EXPECT_EQ(image->Rows(), 2);
  // The clip was pushed before the image existed, so GetHDC has to carry it over; popping it later
  // must clear it on the live image too.
  ASSERT_TRUE(image->HasClip());
  EXPECT_EQ(image->GetClip().x, 1);
  EXPECT_EQ(image->Bits()[32 + 5], 105u);
  EXPECT_EQ(surface.GetPixels(), image->Bits());
  *surface.GetPixelPtr(2, 1) = 0xCAFE;
  EXPECT_EQ(image->Bits()[32 + 2], 0xCAFEu);
  surface.PopClipRect();
  EXPECT_FALSE(image->HasClip());

  surface.ReleaseHDC();
  EXPECT_EQ(*surface.GetPixelPtr(2, 1), 0xCAFEu);
  EXPECT_EQ(*surface.GetPixelPtr(31, 0), 31u);
}

TEST(CKTDibDCTest, OversizedSurfaceFailsCleanlyAndIgnoresDrawing) {
  // The cap is 8192 * 8192 = 67108864 pixels, and one more row is refused. The arguments are
  // 64-bit so that INT_MAX by INT_MAX can be judged without overflow.
  EXPECT_TRUE(IsSurfaceSizeAllowed(8192, 8192));
  EXPECT_FALSE(IsSurfaceSizeAllowed(8192, 8193));
  EXPECT_FALSE(IsSurfaceSizeAllowed(int64_t{INT_MAX}, int64_t{INT_MAX}));
  const int sizes[][2] = {{1 << 14, 1 << 13}, {INT_MAX, INT_MAX}, {INT_MAX, 1}, {1, INT_MAX},
                          {65536, 65536}};
  // 65536 by 65536 is 2^32 pixels, which would wrap to 0 in 32-bit arithmetic and slip under the
  // cap.
  for (const auto& size : sizes) {
    DibLogCapture log;
    CKTDibDC surface(size[0], size[1], 0, 0, 0, 0);
    EXPECT_FALSE(surface.IsValid());
    EXPECT_TRUE(log.Contains("refused"));
    EXPECT_EQ(surface.GetPixels(), nullptr);
    EXPECT_EQ(surface.GetPixelPtr(0, 0), nullptr);
    CKTRect clip;
    surface.GetClipRect(&clip);
    EXPECT_TRUE(clip.IsEmpty());
    EXPECT_EQ(surface.GetHDC(), nullptr);
    // These draws have no expectation of their own: they must return without touching the null
    // pixel block.
    surface.FillRect(0xFFFFFFFF, 0, 0, 10, 10);
    CKTDibDC source(4, 4);
    surface.BitBlt(0, 0, &source, 0, 0, 4, 4, 0);
    surface.DrawDC(&source, 0, 0);
    CKTDibDC view(&surface, 0, 0, 5, 5, nullptr, nullptr);
    EXPECT_EQ(view.GetWidth(), 0);
  }
}

TEST(CKTDibDCTest, FullDirtyListFoldsInsteadOfDroppingAreas) {
  CKTDibDC surface(1000, 10, 0, 0, 0, CKTDibDC::kFlagKeepDirtyRects);
  surface.AddDirtyRect(new CKTRect(0, 0, 4, 4));
  surface.AddDirtyRect(new CKTRect(2, 2, 4, 4));
  ASSERT_NE(surface.GetDirtyRects(), nullptr);
  // The two 4 by 4 rects share a 2 by 2 corner, and the area counts it once: 28.
  EXPECT_EQ(surface.GetDirtyRects()->GetArea(), 16 + 16 - 4);

  std::vector<CKTRect> added;
  for (int i = 0; i < 300; ++i) {
    // The rects are one pixel wide and three apart, so no two touch and the list cannot shrink by
    // merging neighbours without covering extra pixels. Folding may therefore grow the dirty area,
    // but it must not lose a pixel.
    added.emplace_back(3 * i, i % 7, 1, 2);
    surface.AddDirtyRect(new CKTRect(added.back()));
  }
  const CRectList& dirty = *surface.GetDirtyRects();
  EXPECT_LE(dirty.GetCount(), CRectList::kMaxEntries);
  for (const CKTRect& rect : added) {
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
      bool covered = false;
      for (int i = 0; i < dirty.GetCount() && !covered; ++i) covered = dirty.GetAt(i).Contains(rect.x, y);
      EXPECT_TRUE(covered) << rect.x << "," << y;
    }
  }
  surface.ClearDirtyRects();
  EXPECT_EQ(surface.GetDirtyRects()->GetCount(), 0);
  surface.AddDirtyRect(new CKTRect(0, 0, 0, 5));  // empty: nothing recorded
  EXPECT_EQ(surface.GetDirtyRects()->GetCount(), 0);
}

TEST(CKTDibDCTest, IntegerHelpers) {
  struct Case {
    int32_t v, root16;
  } const cases[] = {{0, 0}, {1, 16}, {2, 22}, {4, 32}, {100, 160}, {0x1000000, 0},
                     {0xFFFFFF, 65535}, {-1, 65535}, {(1 << 23) - 1, 46340}};
  // The result is 16 times the square root, rounded down: 2 gives 22 from 22.6. Just the low 24
  // bits count, so 0x1000000 acts as 0 and -1 as 0xFFFFFF.
  for (const Case& c : cases) EXPECT_EQ(ISqrt16(c.v), c.root16) << c.v;
  EXPECT_EQ(RoundUpToEven(3), 4);
  EXPECT_EQ(RoundUpToEven(4), 4);
  // INT_MAX is odd, but the next even number does not fit an int, so it is returned unchanged.
  EXPECT_EQ(RoundUpToEven(INT_MAX), INT_MAX);
}

TEST(CKTDibDCTest, CoverageMaskOnlyWhenMade) {
  CKTDibDC surface(5, 3);
  EXPECT_EQ(surface.GetCoverageMask(), nullptr);
  ASSERT_TRUE(surface.CreateCoverageMask());
  // The mask follows the stride, 32 by 3 for a width of 5, and starts out cleared to its last
  // entry.
  EXPECT_EQ(surface.GetCoverageMask()[32 * 3 - 1], 0);
  CKTDibDC view(&surface, 0, 0, 2, 2, nullptr, nullptr);
  EXPECT_FALSE(view.CreateCoverageMask());
}

}  // namespace

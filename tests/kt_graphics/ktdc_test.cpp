// The drawing context's own state and compound operations, observed through a context
// that records the primitive calls it receives.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "colormap.h"
#include "dibdc.h"
#include "ktdc.h"
#include "report_capture.h"
#include "ktstring.h"
#include "shadepoly.h"

namespace {

// One recorded call. What a to d mean depends on kind: x, y, width and height for "fill" and
// "blit", the two end points for "line". The "text" and "clip" records further down keep a
// position in a and b and leave c and d at 0.
struct Call {
  std::string kind;
  uint32_t color;
  int a, b, c, d;
  bool operator==(const Call& o) const {
    return kind == o.kind && color == o.color && a == o.a && b == o.b && c == o.c && d == o.d;
  }
};

// Lets a failed comparison print the calls readably; std::dec is restored so that the coordinates
// are not printed in hex.
std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << call.kind << " " << std::hex << call.color << std::dec << " " << call.a << ","
             << call.b << "," << call.c << "," << call.d;
}

// Logs fills and lines without drawing them, so that a compound operation can be checked as a list
// of primitives. Blits are logged and then passed on to the base class.
class RecordingDC : public CKTDC {
 public:
  void FillRect(uint32_t color, int32_t x, int32_t y, int32_t w, int32_t h) override {
    calls.push_back({"fill", color, x, y, w, h});
  }
  void DrawLine(uint32_t color, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                int32_t width) override {
    EXPECT_EQ(width, 1);
    calls.push_back({"line", color, x1, y1, x2, y2});
  }
  void BitBlt(int32_t x, int32_t y, CKTDibDC* source, int32_t sx, int32_t sy, int32_t w,
              int32_t h, uint32_t flags) override {
    calls.push_back({"blit", 0, x, y, w, h});
    lastSource = source;
    // The pixel is copied during the call because the source may be a temporary surface that is
    // gone when the test looks at the result. For the same reason lastSource is only good for
    // comparing addresses.
    if (source != nullptr && source->IsValid()) firstSourcePixel = *source->GetPixelPtr(0, 0);
    CKTDC::BitBlt(x, y, source, sx, sy, w, h, flags);
  }
  std::vector<Call> calls;
  CKTDibDC* lastSource = nullptr;
  uint32_t firstSourcePixel = 0;
};

TEST(CKTDCTest, ClipStackPushPopAndNullEntries) {
  RecordingDC dc;
  EXPECT_EQ(dc.GetCurrentClip(), nullptr);
  dc.OffsetOrigin(5, 7);
  dc.PushClipXYWH(10, 10, 20, 30);
  // The caller owns the returned rectangle; a null result means that nothing clips.
  std::unique_ptr<CKTRect> clip{dc.GetCurrentClip()};
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(*clip, CKTRect(10, 10, 20, 30));  // caller coordinates again
  // A null entry lifts clipping while it is on top and leaves the entry below intact, which is in
  // force again after the pop.
  dc.PushClipRect(nullptr);
  EXPECT_EQ(dc.GetCurrentClip(), nullptr);
  EXPECT_EQ(dc.ClipToCurrent(CKTRect(1, 2, 3, 4)), CKTRect(1, 2, 3, 4));
  dc.PopClipRect();
  clip.reset(dc.GetCurrentClip());
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(*clip, CKTRect(10, 10, 20, 30));
  // Corners are inclusive: 15 - 12 + 1 = 4 wide and 50 - 12 + 1 = 39 high. The new entry replaces
  // the one beneath instead of being cut by it, since that one ends at y = 39.
  dc.PushClipCorners(12, 12, 15, 50);
  clip.reset(dc.GetCurrentClip());
  EXPECT_EQ(*clip, CKTRect(12, 12, 4, 39));
  dc.PopClipRect();
  dc.PopClipRect();
  EXPECT_EQ(dc.GetClipDepth(), 0);

  std::vector<std::string> gReports;
  {
    kttest::ReportCapture capture;
    // A pop of the empty stack must give one assertion report and keep the depth at 0 rather than
    // let it go negative.
    dc.PopClipRect();
    gReports = capture.AssertionTexts();
  }
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_NE(gReports[0].find("ktdc(line 2335"), std::string::npos) << gReports[0];
  EXPECT_EQ(dc.GetClipDepth(), 0);
}

TEST(CKTDCTest, CurrentClipMeetsTheBoundsInSurfaceCoordinates) {
  CKTDibDC surface(50, 40, 1000, 2000, 0, 0);  // bounds (1000, 2000, 50, 40)
  surface.SetScreenOrigin(1010, 2005);          // origin (10, 5)
  surface.PushClipXYWH(-20, -20, 45, 100);
  std::unique_ptr<CKTRect> clip{surface.GetCurrentClip()};
  ASSERT_NE(clip, nullptr);
  // Across, -20 to 25 moves by the origin to -10 to 35, is cut to 0 to 35 and returns as x = -10,
  // width 35. Down, -15 to 85 is cut to 0 to 40 and returns as y = -5, height 40.
  EXPECT_EQ(*clip, CKTRect(-10, -5, 35, 40));
  surface.PushClipXYWH(100, 100, 10, 10);  // wholly outside the bounds
  clip.reset(surface.GetCurrentClip());
  // An empty intersection still comes back as a rectangle, because null would mean no clipping at
  // all.
  EXPECT_LE(clip->width, 0);
  EXPECT_LE(clip->height, 0);
  surface.PushClipXYWH(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  clip.reset(surface.GetCurrentClip());  // UBSan watches the edges
  EXPECT_NE(clip, nullptr);
}

TEST(CKTDCTest, VisibilityBoundsAndFlags) {
  RecordingDC dc;
  EXPECT_TRUE(dc.IsRectVisible(CKTRect(INT_MIN, 0, 1, 1)));
  const CDXYRect bounds(0, 0, 10, 10);
  dc.SetBoundsRect(&bounds);
  dc.OffsetOrigin(5, 5);
  // The origin is added before the test against the bounds: 4 + 5 = 9 is the last position inside,
  // 5 + 5 = 10 is already outside.
  EXPECT_TRUE(dc.IsRectVisible(CKTRect(4, 4, 1, 1)));
  EXPECT_FALSE(dc.IsRectVisible(CKTRect(5, 5, 1, 1)));
  dc.SetBoundsRect(nullptr);
  EXPECT_TRUE(dc.IsRectVisible(CKTRect(5, 5, 1, 1)));
  // The result equals the new y origin, 5 + 2 = 7; x has become 6.
  EXPECT_EQ(dc.OffsetOrigin(1, 2), 7);
  dc.SetFlags(0x20000);
  EXPECT_EQ(dc.GetFlags(), 0x20000u);
  dc.SetTextColor(0x123);
  EXPECT_EQ(dc.GetTextColor(), 0x123u);
  EXPECT_EQ(dc.AsDibDC(), nullptr);
  KTDCStartup();
  KTDCShutdown();
}

TEST(CKTDCTest, FramesPolylinesAndBevels) {
  RecordingDC dc;
  // Position (1, 2) and size 4 x 3 put the far corner at 1 + 4 - 1 = 4 and 2 + 3 - 1 = 4. The four
  // lines form a closed loop in which each starts where the last ended.
  dc.FrameRect(7, 1, 2, 4, 3);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"line", 7, 1, 2, 4, 2},
                                         {"line", 7, 4, 2, 4, 4},
                                         {"line", 7, 4, 4, 1, 4},
                                         {"line", 7, 1, 4, 1, 2}}));
  dc.calls.clear();
  const int32_t xy[] = {0, 0, 5, 0, 5, 5};
  // Three points make two segments, and the segments are what the result counts.
  EXPECT_EQ(dc.Polyline(1, xy, 3), 2);
  EXPECT_EQ(dc.calls.size(), 2u);

  dc.calls.clear();
  // The corners are inclusive, so 0 to 9 fills 10 x 10. The last argument is the number of edge
  // rings, which is also the result here; 0 leaves only the fill.
  EXPECT_EQ(dc.DrawBevelRect(0x11, 0x404040, false, 0, 0, 9, 9, 0), 0);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"fill", 0x11, 0, 0, 10, 10}}));

  dc.calls.clear();
  EXPECT_EQ(dc.DrawBevelRect(0x11, 0, false, 0, 0, 9, 9, 1), 1);
  // Black base: the light edge is 0x808080, the dark one black.
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"fill", 0x11, 0, 0, 10, 10},
                                         {"line", 0, 0, 0, 0, 9},
                                         {"line", 0, 0, 0, 9, 0},
                                         {"line", 0x808080, 9, 0, 9, 9},
                                         {"line", 0x808080, 0, 9, 9, 9}}));

  dc.calls.clear();
  dc.DrawBevelRect(0x11, 0x646464, true, 2, 3, 20, 30, 2);
  // One fill and two rings of four lines make 9 calls. The left and top edges of both rings come
  // first, then the right and bottom ones: calls 1 and 3 are the left edges of the outer and inner
  // ring, call 5 is the outer right edge and call 8 the inner bottom edge.
  ASSERT_EQ(dc.calls.size(), 9u);
  // light = 100 x 1.207 = 120 (0x78), dark = 50 (0x32); swapped.
  EXPECT_EQ(dc.calls[1], (Call{"line", 0x787878, 2, 3, 2, 30}));
  EXPECT_EQ(dc.calls[3], (Call{"line", 0x787878, 3, 4, 3, 29}));
  EXPECT_EQ(dc.calls[5], (Call{"line", 0x323232, 20, 3, 20, 30}));
  EXPECT_EQ(dc.calls[8], (Call{"line", 0x323232, 3, 29, 19, 29}));

  dc.calls.clear();
  dc.DrawBevelRect(0x11, 0xFFFFFF, false, 0, 0, 3, 3, 1);
  // White cannot get lighter: the light edge is the base colour without its top byte.
  EXPECT_EQ(dc.calls[3].color, 0xFFFFFFu);

  dc.calls.clear();
  // The frame variant takes a position and size and draws no fill: 5 x 4 ends at x = 4, y = 3. The
  // expected order of the edges also differs from DrawBevelRect: top, left, bottom, right.
  dc.DrawBevelFrame(CKTRect(0, 0, 5, 4), 1, 0x646464, false);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"line", 0x323232, 0, 0, 4, 0},
                                         {"line", 0x323232, 0, 0, 0, 3},
                                         {"line", 0x787878, 0, 3, 4, 3},
                                         {"line", 0x787878, 4, 3, 4, 0}}));
  dc.calls.clear();
  // A depth past the rectangle's size is bounded by it; edges never overflow.
  EXPECT_EQ(dc.DrawBevelRect(1, 2, false, INT_MAX - 2, INT_MIN, INT_MAX, INT_MIN + 1, 100), 3);
  EXPECT_EQ(dc.calls.size(), 13u);
  dc.calls.clear();
  // Likewise a 3 x 3 rectangle allows 3 rings, 3 x 4 = 12 lines, as no fill is added.
  dc.DrawBevelFrame(CKTRect(INT_MAX, INT_MAX, 3, 3), INT_MAX, 1, true);
  EXPECT_EQ(dc.calls.size(), 12u);
}

// The results are truncated, not rounded: half of 0xFF is 0x7F, and 254.9 stays 0xFE. BlendColor
// also loses a little at both ends; the values fit weights adding up to 255 with a division by
// 256, as 0x40 x 255 / 256 = 63.75 gives 0x3F. BlendColorPercent does not limit its percentage, so
// 200 overshoots: 0x10 + 2 x 0x10 = 0x30.
TEST(CKTDCTest, ColourFunctions) {
  struct Case {
    const char* name;
    uint32_t got, want;
  } const cases[] = {
      {"add saturates", AddColorSaturate(0xFF80F0FE, 0x01901020), 0x00FFFFFF},
      {"subtract floors", SubtractColorSaturate(0xFF102030, 0x00201010), 0x00001020},
      {"blend 0", BlendColor(0x40302010, 0xFFFFFFFF, 0), 0x3F2F1F0F},
      {"blend 255", BlendColor(0, 0xFFFFFFFF, 255), 0xFEFEFEFE},
      {"blend clamps", BlendColor(0, 0xFFFFFFFF, 1000), 0xFEFEFEFE},
      {"blend clamps low", BlendColor(0x10, 0xFF, -50), 0x0F},
      {"percent", BlendColorPercent(0x000000, 0x646464, 50), 0x323232},
      {"percent unclamped", BlendColorPercent(0x000010, 0x000020, 200), 0x000030},
      {"lerp 1.0", LerpColor(0xFF123456, 0x00ABCDEF, 1.0), 0x00ABCDEF},
      {"lerp half", LerpColor(0x000000, 0x0000FF, 0.5), 0x00007F},
      {"lerp nan", LerpColor(0x10, 0x20, 0.0 / 0.0), 0},
      {"scale up", ScaleColor(1.207, 0x646464), 0x787878},
      {"scale clamps", ScaleColor(3.0, 0x010255), 0x0306FF},
      {"scale 254.9 stays", ScaleColor(254.9 / 255.0, 0x0000FF), 0x0000FE},
      {"scale zero", ScaleColor(-1.0, 0xFFFFFF), 0},
      {"scale huge", ScaleColor(1e300, 0x010101), 0xFFFFFF},
      {"scale percent", ScaleColorPercent(50, 0xFF6420), 0x7F3210},
      {"scale percent clamps", ScaleColorPercent(INT_MAX, 0x000201), 0x00FFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  uint32_t base = 0, shifted = 0;
  // The two outputs must differ by exactly the offset in each channel. 0xF0 + 20 = 260 is held at
  // 255, so the base channel is lowered to 235 (0xEB) to keep the distance; the other two channels
  // fit and their base values stay as given.
  EXPECT_EQ(SplitColorOffset(0x00F01005, 20, &base, &shifted), 0x00FF2419u);
  EXPECT_EQ(shifted, 0x00FF2419u);
  EXPECT_EQ(base, 0x00EB1005u);  // the clamped channel: 255 - 20
  SplitColorOffset(0x00F01005, -10, &base, &shifted);
  EXPECT_EQ(shifted, 0x00E60600u);
  EXPECT_EQ(base, 0x00F0100Au);  // the clamped channel: -(-10)
}

TEST(CKTDCTest, SolidGradientIsAPlainFill) {
  RecordingDC dc;
  CGradient2D gradient;
  gradient.SetTwoColors(0x00ABCDEF, 0x00ABCDEF, 10);
  // A solid gradient needs no temporary surface, so the source position (3, 4) plays no part and
  // only the target rectangle reaches FillRect.
  dc.FillGradient(gradient, 1, 2, 3, 4, 5, 6, 50);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"fill", 0x00ABCDEF, 1, 2, 5, 6}}));
  CGradient2D fresh;  // mode 0 counts as solid: colour 0
  dc.calls.clear();
  dc.FillGradient(fresh, 0, 0, 0, 0, 2, 2, 100);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"fill", 0, 0, 0, 2, 2}}));
}

TEST(CKTDCTest, GradientIsClippedAndDrawnThroughATemporarySurface) {
  RecordingDC dc;
  CGradient2D gradient;
  gradient.SetTwoColors(0x000000, 0x0000FF, 10);
  dc.PushClipXYWH(5, 5, 20, 20);
  dc.FillGradient(gradient, 0, 0, 0, -3, 100, 100, 100);
  // x moves to 5 (source x 5); y moves to 5 (source y 2); 8 lines are left.
  ASSERT_EQ(dc.calls.size(), 1u);
  EXPECT_EQ(dc.calls[0], (Call{"blit", 0, 5, 5, 20, 8}));
  EXPECT_EQ(dc.firstSourcePixel, gradient.ColorAt(2) | 0xFF000000u);

  dc.calls.clear();
  dc.FillGradient(gradient, 0, 0, 0, 0, INT_MAX, INT_MAX, 100);  // lines 5 to 9 remain
  ASSERT_EQ(dc.calls.size(), 1u);
  EXPECT_EQ(dc.calls[0], (Call{"blit", 0, 5, 5, 20, 5}));
  dc.PopClipRect();
  dc.calls.clear();
  dc.FillGradient(gradient, INT_MAX, INT_MAX, 0, 0, INT_MAX, 5, 100);  // refused size
  dc.FillGradient(gradient, 0, 0, 0, 50, 5, 5, 100);                   // past the lines
  EXPECT_TRUE(dc.calls.empty());
}

TEST(CKTDCTest, RectListBlitsEachEntry) {
  RecordingDC dc;
  CKTDibDC source(8, 8);
  CRectList list;
  list.AppendValues(0, 0, 2, 2);
  list.AppendValues(4, 4, 3, 1);
  // Each entry is both the source area and the offset from the target position: the entry at (4,
  // 4) lands at (10 + 4, 20 + 4). The result is the number of entries.
  EXPECT_EQ(dc.BlitRectList(&source, 10, 20, list), 2);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"blit", 0, 10, 20, 2, 2}, {"blit", 0, 14, 24, 3, 1}}));
  dc.calls.clear();
  dc.DrawDC(&source, 3, 4);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"blit", 0, 3, 4, 8, 8}}));
  CKTDibDC view(&source, 2, 2, 4, 4, nullptr, nullptr);
  dc.calls.clear();
  dc.BitBlt(0, 0, &view, 0, 0, 2, 2, 0);  // goes on to the parent
  ASSERT_EQ(dc.calls.size(), 2u);
  EXPECT_EQ(dc.lastSource, &source);
}

TEST(CKTDCTest, RectHelpers) {
  EXPECT_EQ(CX12Rect(2, 3, 4, 8), CKTRect(2, 3, 3, 6));
  EXPECT_EQ(CX12Rect(INT_MIN, 0, INT_MAX, 0).width, INT_MAX);
  CKTDibDC source(10, 6);
  // A negative source position moves the target instead: x goes to 2 and y to 1, and the size is
  // cut to the 10 x 6 the source has. Starting inside at (4, 2) leaves 10 - 4 = 6 by 6 - 2 = 4.
  EXPECT_EQ(CKTDC::ClipToSource(&source, 0, 0, -2, -1, 20, 20), CKTRect(2, 1, 10, 6));
  EXPECT_EQ(CKTDC::ClipToSource(&source, 0, 0, 4, 2, 20, 20), CKTRect(0, 0, 6, 4));
  CGradient2D gradient;
  gradient.SetTwoColors(1, 2, 8);
  // A gradient limits only the lines, 8 - 2 = 4 + 2 = 6 of them; the width loses just the 3
  // columns left of the source, 20 - 3 = 17.
  EXPECT_EQ(CKTDC::ClipToGradient(gradient, 0, 0, -3, 2, 20, 20), CKTRect(3, 0, 17, 6));
  EXPECT_TRUE(CKTDC::AnyRectEmpty(CKTRect(0, 0, 0, 1), CKTRect(0, 0, 1, 1)));
  EXPECT_FALSE(CKTDC::AnyRectEmpty(CKTRect(0, 0, 1, 1), CKTRect(0, 0, 1, 1)));
}

}  // namespace

namespace {

TEST(CKTDCTest, RoundRectAndStripGoThroughTemporarySurfaces) {
  CKTDibDC target(20, 20);
  target.FillRect(0x01010101, 0, 0, 20, 20);
  target.SetScreenOrigin(1, 1);
  // Radius 0 is a plain fill of the temporary, drawn back at the origin-moved place.
  target.FillRoundRect(0xFF00FF00, 2, 3, 4, 5, 0, -1);
  target.SetScreenOrigin(0, 0);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      // Target (2, 3) moved by the origin (1, 1) starts at (3, 4), and 4 x 5 pixels end before x =
      // 7 and y = 9. The pixels around it must keep the background.
      const bool inside = x >= 3 && x < 7 && y >= 4 && y < 9;
      EXPECT_EQ(*target.GetPixelPtr(x, y), inside ? 0xFF00FF00u : 0x01010101u) << x << "," << y;
    }
  }
  target.FillRoundRect(0xFF, 0, 0, 0, 5, 3, -1);  // empty: nothing
  EXPECT_EQ(*target.GetPixelPtr(0, 0), 0x01010101u);

  CGradient2D gradient;
  gradient.SetTwoColors(0x000000, 0x00FF8040, 6);
  CKTDibDC* strip = gradient.GetStrip();
  ASSERT_NE(strip, nullptr);
  // The strip is built once and kept by the gradient, so a second request returns the same
  // surface; the caller must not delete it.
  EXPECT_EQ(gradient.GetStrip(), strip);
  EXPECT_EQ(strip->GetWidth(), 256);
  EXPECT_EQ(strip->GetHeight(), 6);
  for (int line = 0; line < 6; ++line) {
    EXPECT_EQ(*strip->GetPixelPtr(0, line), gradient.ColorAt(line) | 0xFF000000u);
    EXPECT_EQ(*strip->GetPixelPtr(255, line), gradient.ColorAt(line) | 0xFF000000u);
  }
  gradient.ReleaseStrip();
}

TEST(CKTDCTest, BaseSpanBlitReadsBackAndDrawsTheTemporary) {
  RecordingDC dc;
  CKTDibDC source(6, 3);
  CEdgeList spans;
  spans.Push(1, 1, 3);
  // The base class has no span drawing of its own to record: one blit of the full 6 x 3 source
  // area arrives, not one per span.
  dc.BlitSpans(&source, 7, 8, 0, 0, spans);
  EXPECT_EQ(dc.calls, (std::vector<Call>{{"blit", 0, 7, 8, 6, 3}}));
}

}  // namespace

namespace {

// Records the origin each text colour and clip selection was made under, so that the
// application of pending records can be followed.
class AttributeRecordingDibDC : public CKTDibDC {
 public:
  AttributeRecordingDibDC() : CKTDibDC(8, 8) {}
  // The origin is read before the base class is called, because the test is about where the origin
  // stood when the colour was applied.
  void SetTextColor(uint32_t color) override {
    int32_t x = 0, y = 0;
    GetOrigin(&x, &y);
    seen.push_back({"text", color, x, y, 0, 0});
    CKTDibDC::SetTextColor(color);
  }
  // Only the corner of the clip is kept; -1, -1 stands for a null rectangle.
  bool SelectClipRect(const CKTRect* rect) override {
    seen.push_back({"clip", 0, rect ? rect->x : -1, rect ? rect->y : -1, 0, 0});
    return CKTDibDC::SelectClipRect(rect);
  }
  std::vector<Call> seen;
};

// Makes a record on the heap for QueuePending, after which the context owns it and the test must
// not delete it.
CPendingAttribute* Pending(uint32_t color, int32_t x, int32_t y) {
  auto* record = new CPendingAttribute;
  record->color = color;
  record->originX = x;
  record->originY = y;
  return record;
}

}  // namespace

TEST(CKTDCTest, OriginStackFollowsItsTopAndReportsAnEmptyPop) {
  CKTDibDC surface(50, 40, 1000, 2000, 0, 0);  // SetScreenOrigin subtracts the position
  struct Step {
    const char* what;
    int push;  // 1 push (x, y), -1 pop, 0 offset by (x, y)
    int32_t x, y;
    int32_t originX, originY, depth;
  } steps[] = {
      {"push sets the origin", 1, 1010, 2005, 10, 5, 1},
      {"second push", 1, 1030, 2040, 30, 40, 2},
      {"offset moves the origin only", 0, 1, 1, 31, 41, 2},
      {"pop returns to the first push", -1, 0, 0, 10, 5, 1},
      {"last pop keeps the origin", -1, 0, 0, 10, 5, 0},
  };
  // The steps build on one another on the same surface, so their order matters: the offset to (31,
  // 41) is lost at the next pop, which goes back to the pushed (10, 5) and not to a position
  // relative to it.
  for (const Step& step : steps) {
    if (step.push == 1) surface.PushOrigin(step.x, step.y);
    if (step.push == 0) surface.OffsetOrigin(step.x, step.y);
    if (step.push == -1) surface.PopOrigin();
    int32_t x = 0, y = 0;
    surface.GetOrigin(&x, &y);
    EXPECT_EQ(x, step.originX) << step.what;
    EXPECT_EQ(y, step.originY) << step.what;
    EXPECT_EQ(surface.GetOriginDepth(), step.depth) << step.what;
  }
  // The capture starts only now, so the one report expected belongs to the pop of the empty stack
  // and not to the steps above.
  kttest::ReportCapture capture;
  surface.PopOrigin();
  const std::vector<std::string> reports = capture.AssertionTexts();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("ktdc(line 2276"), std::string::npos) << reports[0];
  EXPECT_EQ(surface.GetOriginDepth(), 0);
}

TEST(CKTDCTest, PendingRecordsApplyInOrderUnderTheirOriginsBeforePixelsOrClipsAreRead) {
  // Each trigger must apply the queued records (in queue order, each under its own origin)
  // before it goes on, and leave the context's own origin as it was.
  struct Trigger {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the
    // context to work on as its argument.
    void (*run)(AttributeRecordingDibDC& dc);
  } triggers[] = {
      {"explicit flush", [](AttributeRecordingDibDC& dc) { dc.FlushPending(); }},
      {"push of a clip", [](AttributeRecordingDibDC& dc) { dc.PushClipXYWH(1, 1, 2, 2); }},
      {"blit from it", [](AttributeRecordingDibDC& dc) {
         CKTDibDC target(8, 8);
         target.BitBlt(0, 0, &dc, 0, 0, 4, 4, 0);
       }},
      {"draw of it", [](AttributeRecordingDibDC& dc) {
         CKTDibDC target(8, 8);
         target.DrawDC(&dc, 0, 0);
       }},
      {"clone", [](AttributeRecordingDibDC& dc) { delete dc.Clone(0xFFFFFFFF); }},
  };
  for (const Trigger& trigger : triggers) {
    // A fresh context for each trigger keeps the log and the queue of one case out of the next.
    // Its own origin (3, 4) differs from both records, so a flush that forgot to restore it would
    // show.
    AttributeRecordingDibDC dc;
    dc.OffsetOrigin(3, 4);
    dc.QueuePending(Pending(0x111111, 7, 8));
    dc.QueuePending(Pending(0x222222, -5, 6));
    ASSERT_EQ(dc.GetPendingCount(), 2) << trigger.what;
    trigger.run(dc);
    EXPECT_EQ(dc.GetPendingCount(), 0) << trigger.what;
    std::vector<Call> texts;
    // Clip selections are logged in the same list, and a trigger may cause some, so only the text
    // records are compared.
    for (const Call& call : dc.seen) {
      if (call.kind == "text") texts.push_back(call);
    }
    const std::vector<Call> expected = {{"text", 0x111111, 7, 8, 0, 0},
                                        {"text", 0x222222, -5, 6, 0, 0}};
    EXPECT_EQ(texts, expected) << trigger.what;
    EXPECT_EQ(dc.GetTextColor(), 0x222222u) << trigger.what;
    int32_t x = 0, y = 0;
    dc.GetOrigin(&x, &y);
    EXPECT_EQ(x, 3) << trigger.what;
    EXPECT_EQ(y, 4) << trigger.what;
  }
}

TEST(CKTDCTest, PendingFlushSelectsTheCurrentClipFirstAndTheDestructorFreesTheRest) {
  AttributeRecordingDibDC dc;
  dc.PushClipXYWH(2, 3, 4, 5);
  // Drops what the push itself logged, so that the list below holds only the work of the flush.
  dc.seen.clear();
  dc.QueuePending(Pending(0x333333, 1, 1));
  dc.FlushPending();
  ASSERT_EQ(dc.seen.size(), 2u);
  EXPECT_EQ(dc.seen[0], (Call{"clip", 0, 2, 3, 0, 0}));
  EXPECT_EQ(dc.seen[1], (Call{"text", 0x333333, 1, 1, 0, 0}));
  dc.seen.clear();
  dc.FlushPending();  // nothing queued: nothing selected
  EXPECT_TRUE(dc.seen.empty());

  // Records still queued at the end are applied and freed with the context (LeakSanitizer
  // watches the asan build).
  auto* surface = new CKTDibDC(4, 4);
  // No flush is called here on purpose: deleting the surface has to deal with both records by
  // itself.
  surface->QueuePending(Pending(0x444444, 0, 0));
  surface->QueuePending(Pending(0x555555, 0, 0));
  delete surface;
}

// The reference picture and its anchors on an orthographic plan transform, where world
// (x, y) lies at pixel (200 + 10x, 200 - 10y) of a 400 x 400 view: handle squares, presses
// in handle order, the three drags, the anchors' squares and drags writing the level's plan
// points, and the inputs that must press and draw nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "matrix.h"
#include "plan_layout.h"
#include "plan_ref_image.h"
#include "rgb_buf.h"

int ScaleByDPI(int value);

namespace {

constexpr int kSide = 400;

struct Ortho {
  Ortho() { MatrixOrtho(-20.0f, 20.0f, -20.0f, 20.0f, -1.0f, 1.0f, m); }
  Matrix4 m;
};

int PixelX(float x) { return static_cast<int>(std::lround(200.0 + 10.0 * x)); }
int PixelY(float y) { return static_cast<int>(std::lround(200.0 + 10.0 * y)); }

CRefImage* Picture(int width, int height, RefImagePlacement placement) {
  return new CRefImage(new CRGBBuf(width, height, 3), placement);
}

RefImagePlacement At(float x, float y, float rotation, float scale) {
  RefImagePlacement p;
  p.x = x;
  p.y = y;
  p.rotation = rotation;
  p.scale = scale;
  return p;
}

struct LevelSource : CRefAnchorLevelSource {
  CPlanLayout* GetAnchorLevel() override { return level; }
  CPlanLayout* level = nullptr;
};

TEST(RefImage, HandleSquaresSitOnTheCentreTheCornerAndTheRightEdge) {
  Ortho plan;
  std::unique_ptr<CRefImage> image(Picture(2000, 1000, At(1, 2, 0, 20)));
  EXPECT_EQ(image->GetWidth(), 2000u);
  EXPECT_EQ(image->GetHeight(), 1000u);
  EXPECT_EQ(image->GetDragMode(), 0);
  EXPECT_EQ(image->GetQuadBuffer(), -1);
  const float side = static_cast<float>(ScaleByDPI(20));
  // 20 by 10 world units: the rotate handle at (10, 5) from the centre, scale at (10, 0).
  const struct {
    int kind;
    float wx, wy;
  } cases[] = {{CRefImage::kHandleMove, 1, 2}, {CRefImage::kHandleRotate, 11, 7}, {CRefImage::kHandleScale, 11, 2}};
  for (const auto& c : cases) {
    const CFloatRect r = image->GetHandleRect(c.kind, plan.m, kSide, kSide);
    EXPECT_NEAR(r.x + r.width / 2, 200 + 10 * c.wx, 1e-3) << c.kind;
    EXPECT_NEAR(r.y + r.height / 2, 200 + 10 * c.wy, 1e-3) << c.kind;
    EXPECT_FLOAT_EQ(r.width, side);
  }
}

TEST(RefImage, RotateHandleTurnsAQuarterEitherWayWithoutWrapping) {
  Ortho plan;
  for (int direction : {1, -1}) {
    std::unique_ptr<CRefImage> image(Picture(2000, 2000, At(0, 0, 350, 10)));
    // The corner handle of a square picture turned by 350 degrees.
    float corner[2] = {5, 5};
    RotatePoint2DFloats(350.0f, corner);
    ASSERT_EQ(image->OnTouchDown(PixelX(corner[0]), PixelY(corner[1]), plan.m, kSide, kSide), 1);
    EXPECT_EQ(image->GetDragMode(), CRefImage::kHandleRotate);
    float turned[2] = {corner[0], corner[1]};
    RotatePoint2DFloats(90.0f * static_cast<float>(direction), turned);
    EXPECT_EQ(image->DragTo(PixelX(turned[0]), PixelY(turned[1]), plan.m, kSide, kSide), 1);
    EXPECT_NEAR(image->GetPlacement().rotation, 350 + 90 * direction, 1.0);
    EXPECT_EQ(image->EndDrag(), 1);
    EXPECT_EQ(image->EndDrag(), 0);
    EXPECT_EQ(image->DragTo(0, 0, plan.m, kSide, kSide), 0);
  }
}

TEST(RefImage, ScaleCountsOnlyTheWorldXChangeAndMoveFollowsThePointer) {
  Ortho plan;
  std::unique_ptr<CRefImage> turned(Picture(1000, 500, At(0, 0, 90, 10)));
  // Turned by 90 degrees the scale handle is above the centre; dragging straight up
  // changes nothing.
  ASSERT_EQ(turned->OnTouchDown(PixelX(0), PixelY(5), plan.m, kSide, kSide), 1);
  EXPECT_EQ(turned->GetDragMode(), CRefImage::kHandleScale);
  turned->DragTo(PixelX(0), PixelY(9), plan.m, kSide, kSide);
  EXPECT_FLOAT_EQ(turned->GetPlacement().scale, 10.0f);
  // A move to the left shrinks it past zero: nothing is clamped.
  turned->DragTo(PixelX(-12), PixelY(5), plan.m, kSide, kSide);
  EXPECT_NEAR(turned->GetPlacement().scale, -2.0f, 1e-4);
  turned->EndDrag();

  std::unique_ptr<CRefImage> moved(Picture(1000, 500, At(3, -1, 0, 10)));
  ASSERT_EQ(moved->OnTouchDown(PixelX(3), PixelY(-1), plan.m, kSide, kSide), 1);
  EXPECT_EQ(moved->GetDragMode(), CRefImage::kHandleMove);
  moved->DragTo(PixelX(5), PixelY(3), plan.m, kSide, kSide);
  EXPECT_NEAR(moved->GetPlacement().x, 5.0f, 1e-4);
  EXPECT_NEAR(moved->GetPlacement().y, 3.0f, 1e-4);
  EXPECT_FLOAT_EQ(moved->GetStartPlacement().x, 3.0f);
  EXPECT_EQ(moved->OnTouchDown(PixelX(-15), PixelY(-15), plan.m, kSide, kSide), 0);
}

TEST(RefImage, HandlesOverlappingArePressedInMoveRotateScaleOrder) {
  Ortho plan;
  ASSERT_EQ(ScaleByDPI(20), 20);
  // Scale 3 of a square picture: move square 190..210 both ways, rotate 205..225 both
  // ways, scale 205..225 x 190..210 (pixels).
  const struct {
    int x, y, mode;
  } cases[] = {{207, 207, CRefImage::kHandleMove},    // in all three
               {215, 207, CRefImage::kHandleRotate},  // rotate and scale
               {215, 195, CRefImage::kHandleScale},   // scale alone
               {230, 192, 0}};
  for (const auto& c : cases) {
    std::unique_ptr<CRefImage> image(Picture(100, 100, At(0, 0, 0, 3)));
    EXPECT_EQ(image->OnTouchDown(c.x, c.y, plan.m, kSide, kSide), c.mode != 0 ? 1 : 0);
    EXPECT_EQ(image->GetDragMode(), c.mode) << c.x << "," << c.y;
  }
}

TEST(RefImage, NaNOrEmptyPlacementsPressNothing) {
  Ortho plan;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (RefImagePlacement p : {At(nan, 0, 0, 10), At(0, 0, nan, 10), At(0, 0, 0, nan)}) {
    std::unique_ptr<CRefImage> image(Picture(100, 100, p));
    EXPECT_FALSE(image->IsPlaced());
    EXPECT_EQ(image->OnTouchDown(PixelX(0), PixelY(0), plan.m, kSide, kSide), 0);
  }
  std::unique_ptr<CRefImage> image(Picture(100, 100, At(0, 0, 0, 10)));
  EXPECT_EQ(image->OnTouchDown(PixelX(0), PixelY(0), plan.m, 0, kSide), 0);
  EXPECT_EQ(image->OnTouchDown(PixelX(0), PixelY(0), nullptr, kSide, kSide), 0);
}

TEST(RefAnchor, SquareRightOfAndBelowThePointAndDragsWriteThePlanPoint) {
  Ortho plan;
  CPlanLayout level;
  LevelSource source;
  source.level = &level;
  CRefAnchor first(&source, 0);
  CRefAnchor second(&source, 1);
  CRefAnchor other(&source, 2);
  float p[3];
  first.GetPoint(p);
  EXPECT_FLOAT_EQ(p[0], -5.0f);
  second.GetPoint(p);
  EXPECT_FLOAT_EQ(p[0], 5.0f);
  other.GetPoint(p);
  EXPECT_FLOAT_EQ(p[0], 0.0f);
  const float e = static_cast<float>(ScaleByDPI(20));
  const CFloatRect r = first.GetHandleRect(plan.m, kSide, kSide);
  EXPECT_NEAR(r.x, PixelX(-5) + e / 2, 1e-3);
  EXPECT_NEAR(r.y, PixelY(0) + e / 2, 1e-3);
  // The point itself is not the handle.
  EXPECT_EQ(first.OnTouchDown(PixelX(-5), PixelY(0), plan.m, kSide, kSide), 0);
  const double headingBefore = level.GetHeadingDegrees();
  const int px = static_cast<int>(r.x + e / 2), py = static_cast<int>(r.y + e / 2);
  ASSERT_EQ(first.OnTouchDown(px, py, plan.m, kSide, kSide), 1);
  EXPECT_EQ(first.DragTo(px + 10, py + 20, plan.m, kSide, kSide), 1);
  EXPECT_NEAR(level.referenceLine[0], -4.0f, 1e-4);
  EXPECT_NEAR(level.referenceLine[1], 2.0f, 1e-4);
  EXPECT_FLOAT_EQ(level.referenceLine[2], 5.0f);
  EXPECT_NE(level.GetHeadingDegrees(), headingBefore);
  EXPECT_EQ(first.EndDrag(), 1);
  EXPECT_EQ(first.EndDrag(), 0);
  EXPECT_EQ(first.DragTo(0, 0, plan.m, kSide, kSide), 0);
}

TEST(RefAnchor, WithoutALevelOrWithNaNPointsNothingIsPressedOrMoved) {
  Ortho plan;
  LevelSource source;
  CRefAnchor anchor(&source, 0);
  const CFloatRect r = anchor.GetHandleRect(plan.m, kSide, kSide);
  EXPECT_EQ(anchor.OnTouchDown(static_cast<int>(r.x + 2), static_cast<int>(r.y + 2), plan.m, kSide, kSide), 0);
  CPlanLayout level;
  source.level = &level;
  const CFloatRect onLevel = anchor.GetHandleRect(plan.m, kSide, kSide);
  const int px = static_cast<int>(onLevel.x + 2), py = static_cast<int>(onLevel.y + 2);
  ASSERT_EQ(anchor.OnTouchDown(px, py, plan.m, kSide, kSide), 1);
  // The configuration replaced the level during the drag: the drag goes on, moving nothing.
  source.level = nullptr;
  EXPECT_EQ(anchor.DragTo(px + 30, py, plan.m, kSide, kSide), 1);
  EXPECT_FLOAT_EQ(level.referenceLine[0], -5.0f);
  EXPECT_EQ(anchor.EndDrag(), 1);
  source.level = &level;
  level.referenceLine[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(anchor.OnTouchDown(px, py, plan.m, kSide, kSide), 0);
}

}  // namespace

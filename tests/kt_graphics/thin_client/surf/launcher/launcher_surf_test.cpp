// The launcher widget base: lazy layout per layout bit, Resize (layout first, then move),
// alpha and zoom, the one layout-animation scope, MoveSurfTo and FadeSurfTo, show and
// hide down the launcher part of the tree, the factories and the local ids.
#include <gtest/gtest.h>

#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_icon.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "surf_animation.h"

namespace {

using launchertest::CountingSurf;
using launchertest::LauncherTest;
using launchertest::RectIs;

// Checks the launcher widget base against a window that the fixture provides, driving frames with
// RenderPass and the clock with Step. Most tests hang a CountingSurf under the window and read how
// often, and with what rect, each layout ran. Inside a layout-animation scope, changes become
// animations that need Step to progress; outside one they take effect at once.
class LauncherSurfTest : public LauncherTest {
 protected:
  // Gives both layouts the same rect, so a later difference between them comes from the test
  // itself.
  CountingSurf* AddCounting(CSurf* parent, const CKTRect& rect) {
    auto* surf = new CountingSurf(parent, rect, rect);
    parent->AddChild(surf);
    return surf;
  }
};

TEST_F(LauncherSurfTest, LocalIdsFollowEachOtherFromOneCounter) {
  // Each constructor draws one id from the same counter as the direct call: if first is 10, a gets
  // 11, b gets 12 and the last call 13.
  const int first = NewLocalSurfID();
  CLauncherSurf a(nullptr);
  CLauncherSurf b(nullptr);
  EXPECT_EQ(a.GetId(), first + 1);
  EXPECT_EQ(b.GetId(), first + 2);
  EXPECT_EQ(NewLocalSurfID(), first + 3);
}

TEST_F(LauncherSurfTest, LaysOutOnTheFirstFrameOfEachLayoutOnly) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  // One bit per layout: 1 for layout 0 and 2 for layout 1. A new surface starts with both set, and
  // a frame clears only the bit of the layout it draws.
  EXPECT_EQ(page->GetDirtyFlags(), 3u);
  EXPECT_EQ(page->layouts[0] + page->layouts[1], 0) << "nothing before a frame";
  RenderPass(wnd, 0);
  EXPECT_EQ(page->layouts[0], 1);
  EXPECT_EQ(page->layouts[1], 0) << "layout 1 waits for its own frame";
  EXPECT_TRUE(RectIs(page->lastRect[0], 0, 0, 300, 200));
  RenderPass(wnd, 0);
  EXPECT_EQ(page->layouts[0], 1) << "an unchanged surface is not laid out again";
  RenderPass(wnd, 1);
  EXPECT_EQ(page->layouts[1], 1);
  EXPECT_EQ(page->GetDirtyFlags(), 0u);
}

TEST_F(LauncherSurfTest, SizeChangesInEitherLayoutDirtyBothPositionsNeither) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  RenderPass(wnd, 0);
  RenderPass(wnd, 1);
  // Only x and y differ from the old rect; width and height stay 300 by 200, so no bit is set.
  page->SetRect(0, CKTRect(40, 50, 300, 200), 0);
  EXPECT_EQ(page->GetDirtyFlags(), 0u) << "a move alone";
  page->SetRect(1, CKTRect(0, 0, 310, 200), 0);
  EXPECT_EQ(page->GetDirtyFlags(), 3u) << "a size change in layout 1 marks layout 0 too";
  // Runs both layouts directly, taking each count from 1 to 2 without a frame. Because the bits
  // stay at 3, the next frame in layout 0 lays out again and leaves 2.
  page->LayoutAll();
  EXPECT_EQ(page->layouts[0], 2);
  EXPECT_EQ(page->layouts[1], 2);
  EXPECT_EQ(page->GetDirtyFlags(), 3u) << "LayoutAll leaves the bits alone";
  RenderPass(wnd, 0);
  EXPECT_EQ(page->GetDirtyFlags(), 2u);
  page->AddChild(new CLauncherSurf(page));
  EXPECT_EQ(page->GetDirtyFlags(), 3u) << "a new child marks both";
}

TEST_F(LauncherSurfTest, ResizeLaysOutForTheFinalSizeThenMoves) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  // No frame is rendered in this test, so the count can only come from Resize itself. The layout
  // gets a rect at origin 0, 0, while the surface's own rect keeps the 10, 10 offset.
  page->Resize(CKTRect(10, 10, 400, 100), 0);
  EXPECT_EQ(page->layouts[0], 1);
  EXPECT_TRUE(RectIs(page->lastRect[0], 0, 0, 400, 100));
  EXPECT_TRUE(RectIs(page->GetRect(0), 10, 10, 400, 100)) << "no scope: set at once";
  page->Resize(CKTRect(20, 20, 400, 100), 0);
  EXPECT_EQ(page->layouts[0], 1) << "a move alone runs no layout";
}

TEST_F(LauncherSurfTest, ResizeAnimatesOnlyTheCurrentLayoutInsideAScope) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  {
    // The inner braces matter: the scope's destructor ends it, yet the animation started inside
    // runs on afterwards.
    CLayoutAnimationScope scope(500);
    page->Resize(CKTRect(0, 0, 600, 200), 1);
    EXPECT_TRUE(RectIs(page->GetRect(1), 0, 0, 600, 200)) << "layout 1 is not current";
    page->Resize(CKTRect(100, 0, 300, 200), 0);
    EXPECT_NE(page->FindAnimation(surfkind::kRect), nullptr);
    EXPECT_TRUE(RectIs(page->GetRect(0), 0, 0, 300, 200)) << "still where it was";
  }
  // Halfway through the 500 ms, x is only required to lie strictly between 0 and 100, so the test
  // does not fix the easing curve. The next step brings the total to 550 ms, past the end.
  Step(250);
  const CKTRect half = page->GetRect(0);
  EXPECT_GT(half.x, 0);
  EXPECT_LT(half.x, 100);
  Step(300);
  EXPECT_TRUE(RectIs(page->GetRect(0), 100, 0, 300, 200));
}

TEST_F(LauncherSurfTest, AlphaIsStoredOutsideAScopeAndFadedInside) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  // Started outside a scope with its own duration, so there is a running fade for SetAlpha to
  // leave in place.
  page->FadeTo(0, 1000);
  page->SetAlpha(128);
  EXPECT_EQ(page->GetAlpha(), 128);
  EXPECT_NE(page->FindAnimation(surfkind::kAlpha), nullptr) << "the running fade is kept";
  // Clears that fade first; otherwise the null check after SetVisible would find it.
  page->DeleteAllAnimations();
  page->SetVisible(1);
  EXPECT_EQ(page->GetAlpha(), 255);
  EXPECT_EQ(page->FindAnimation(surfkind::kAlpha), nullptr);
  {
    // Hiding in a scope starts a 250 ms fade, so alpha still reads 255 until the clock moves; a
    // step of exactly 250 ms is enough to reach 0.
    CLayoutAnimationScope scope(250);
    page->SetVisible(0);
  }
  EXPECT_EQ(page->GetAlpha(), 255);
  Step(250);
  EXPECT_EQ(page->GetAlpha(), 0);
}

TEST_F(LauncherSurfTest, ZoomScaleSetsTheZoomedStateUnlessOneToOne) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  // The scale is in thousandths: 900 gives a 900 by 900 zoom rect, and 1000 means one to one,
  // which clears the state again.
  page->SetZoomScale(900);
  EXPECT_NE(page->GetStateFlags() & SurfState::kZoomed, 0u);
  EXPECT_TRUE(RectIs(page->GetZoomRect(), 0, 0, 900, 900));
  page->SetZoomScale(1000);
  EXPECT_EQ(page->GetStateFlags() & SurfState::kZoomed, 0u);
}

TEST_F(LauncherSurfTest, ASecondScopeIsReportedAndTheFirstKept) {
  // Uses the plain functions because the calls are deliberately unbalanced. Scopes do not nest:
  // the second begin is reported and 500 stays current, so a single end already returns to -1,
  // meaning no scope, and the next end is the second report.
  BeginLayoutAnimation(500);
  BeginLayoutAnimation(250);
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(CurrentLayoutAnimation(), 500);
  EndLayoutAnimation();
  EXPECT_EQ(CurrentLayoutAnimation(), -1);
  EndLayoutAnimation();
  EXPECT_EQ(reports.AssertionCount(), 2) << "closing without a scope";
}

TEST_F(LauncherSurfTest, MoveSurfToJumpsForAnUnplacedSurfaceAndAnimatesAPlacedOne) {
  CSurf* placed = new CSurf(wnd, 500, CKTRect(0, 0, 50, 50), CKTRect(0, 0, 50, 50), 0);
  // Empty rects in both layouts make this surface count as unplaced, so MoveSurfTo sets its rect
  // at once even inside the scope.
  CSurf* unplaced = new CSurf(wnd, 501, CKTRect(), CKTRect(), 0);
  wnd->AddChild(placed);
  wnd->AddChild(unplaced);
  {
    CLayoutAnimationScope scope(500);
    MoveSurfTo(unplaced, CKTRect(5, 5, 20, 20), 0);
    MoveSurfTo(placed, CKTRect(100, 0, 50, 50), 0);
    FadeSurfTo(placed, 0);
  }
  EXPECT_TRUE(RectIs(unplaced->GetRect(0), 5, 5, 20, 20));
  EXPECT_NE(placed->FindAnimation(surfkind::kRect), nullptr);
  EXPECT_NE(placed->FindAnimation(surfkind::kAlpha), nullptr);
  // The scope has closed by now, so the alpha is written directly and no step is needed.
  FadeSurfTo(unplaced, 40);
  EXPECT_EQ(unplaced->GetAlpha(), 40);
  Step(600);
  EXPECT_TRUE(RectIs(placed->GetRect(0), 100, 0, 50, 50));
  EXPECT_EQ(placed->GetAlpha(), 0);
}

TEST_F(LauncherSurfTest, ShowAndHideReachLauncherChildrenOnly) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  CountingSurf* row = AddCounting(page, CKTRect(0, 0, 300, 40));
  // A plain surface between breaks the chain: its launcher child is not reached.
  CSurf* plain = new CSurf(page, 600, CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  page->AddChild(plain);
  // Itself a launcher surface, but its parent is a plain CSurf, so calls passed down from the page
  // stop before it.
  CountingSurf* hidden = AddCounting(plain, CKTRect(0, 0, 5, 5));
  page->OnShow();
  page->OnHide();
  EXPECT_EQ(row->shows, 1);
  EXPECT_EQ(row->hides, 1);
  EXPECT_EQ(hidden->shows + hidden->hides, 0);
}

TEST_F(LauncherSurfTest, FactoriesLinkTheirChildOnTop) {
  CountingSurf* page = AddCounting(wnd, CKTRect(0, 0, 300, 200));
  // Passing -1 as the size yields 16 in both layouts.
  CLauncherLabel* label = page->AddLabel(CKTString("Name"), -1, 0x123456);
  EXPECT_EQ(page->GetLastChild(), label);
  EXPECT_EQ(label->GetLayoutSize(0), 16);
  EXPECT_EQ(label->GetLayoutSize(1), 16);
  EXPECT_EQ(label->GetAlignment(), 0x11);
  EXPECT_EQ(label->GetColor(), 0x123456u);
  EXPECT_EQ(label->GetTypeCode(), 6);
  CLauncherIcon* icon = page->AddIcon(13);
  EXPECT_EQ(page->GetLastChild(), icon);
  // Masks the style and compares with the whole mask, so both bits must be set, not just one.
  EXPECT_EQ(icon->GetStyle() & 0x30000u, 0x30000u);
  EXPECT_EQ(icon->GetImageId(0), 13u);
  CLauncherCheckBox* radio = page->AddRadioBox(CKTString("B"), 1);
  EXPECT_EQ(page->GetLastChild(), radio);
  EXPECT_EQ(radio->GetIndicator()->GetTypeCode(), 1) << "the dot";
  CLauncherButton* button = page->AddButton(CKTString("Go"), 5);
  EXPECT_EQ(page->GetLastChild(), button);
  EXPECT_EQ(button->GetKind(), 5);
}

}  // namespace

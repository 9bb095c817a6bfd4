// The hover cursor walk of the surface tree: the top-most child that wants a cursor wins,
// a surface reporting touches (style 0x400) answers the arrow, and clipped-out, untouchable
// or empty surfaces answer nothing.
#include <gtest/gtest.h>

#include <climits>

#include "clip_stack.h"
#include "surf.h"
#include "surf_button.h"
#include "surf_button_bar.h"
#include "surf_button_round.h"

namespace {

// A surface that wants the move cursor everywhere in its rectangle while it is touchable.
class MoveHandle : public CSurf {
 public:
  using CSurf::CSurf;
  int HitTestHover(int layout, int x, int y, CClipStack*) override {
    const bool in = GetLayoutSizeRect(layout).Contains(x, y) && IsTouchable(layout) != 0;
    return in ? HoverCursor::kMove : HoverCursor::kNone;
  }
};

// A container whose children take no input (as a flip card's hidden face).
class Blocking : public CSurf {
 public:
  using CSurf::CSurf;
  int BlocksChildInput(CSurf*) override { return 1; }
};

template <typename T = CSurf>
T* Add(CSurf* parent, int id, const CKTRect& r, uint32_t style = 0) {
  T* surf = new T(parent, id, r, r, 0);
  surf->SetStyle(style);
  parent->AddChild(surf);
  return surf;
}

int Hover(CSurf& root, int x, int y) {
  CClipStack clip;
  clip.Init(root.GetRect(0));
  const int depth = clip.GetClipDepth();
  const int kind = root.HitTestHover(0, x, y, &clip);
  EXPECT_EQ(clip.GetClipDepth(), depth) << "every pushed clip is popped";
  return kind;
}

TEST(HoverCursor, TheTreeAnswersTheTopMostCursor) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 400, 300), CKTRect(0, 0, 400, 300), 0);
  CSurf* touch = Add(&root, 2, CKTRect(10, 10, 100, 100), SurfStyle::kTouchSurface);
  Add<MoveHandle>(touch, 3, CKTRect(10, 10, 20, 20));
  // A parent showing only part of its child: the rest of the child is scrolled out.
  CSurf* view = Add(&root, 4, CKTRect(200, 10, 50, 50));
  Add(view, 5, CKTRect(40, 0, 30, 30), SurfStyle::kTouchSurface);
  CSurf* blocking = Add<Blocking>(&root, 6, CKTRect(10, 150, 100, 100));
  Add(blocking, 7, CKTRect(0, 0, 100, 100), SurfStyle::kTouchSurface);
  Add<MoveHandle>(blocking, 8, CKTRect(0, 0, 20, 20));
  // Zoomed to the centre half: the point 60, 30 of the surface shows its content at 20, 10.
  CSurf* zoomed = Add(&root, 9, CKTRect(200, 150, 200, 100));
  zoomed->SetZoomRect(CKTRect(0, 0, 500, 500));
  Add(zoomed, 10, CKTRect(15, 5, 10, 10), SurfStyle::kTouchSurface);
  // Above all, later in the list: a surface that wants no cursor takes nothing.
  Add(&root, 11, CKTRect(300, 10, 60, 60));

  struct Case {
    int x, y, kind;
    const char* why;
  } cases[] = {
      {5, 5, HoverCursor::kNone, "over no surface that wants a cursor"},
      {15, 15, HoverCursor::kArrow, "style 0x400 without a child under the point"},
      {25, 25, HoverCursor::kMove, "the child answers first"},
      {245, 15, HoverCursor::kArrow, "the visible part of the child"},
      {255, 15, HoverCursor::kNone, "the child's part outside its parent's clip"},
      {30, 160, HoverCursor::kNone, "a blocked parent's children are not touchable"},
      {15, 155, HoverCursor::kNone, "not even a handle"},
      {260, 180, HoverCursor::kArrow, "the zoomed content under the point"},
      {220, 160, HoverCursor::kNone, "unzoomed, the child would be here"},
      {320, 20, HoverCursor::kNone, "a plain surface"},
      {-1, -1, HoverCursor::kNone, "outside the root"},
      {INT_MAX, INT_MIN, HoverCursor::kNone, "far outside"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hover(root, c.x, c.y), c.kind) << c.why;
  EXPECT_EQ(root.HitTestHover(0, 25, 25, nullptr), HoverCursor::kMove) << "no clip stack";
}

TEST(HoverCursor, HugeAndNegativeRectanglesAnswerWithinTheRoot) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 400, 300), CKTRect(0, 0, 400, 300), 0);
  Add(&root, 2, CKTRect(-30000, -30000, 60000, 60000), SurfStyle::kTouchSurface);
  Add(&root, 3, CKTRect(50, 50, -40, -40), SurfStyle::kTouchSurface);
  CSurf* huge = Add(&root, 4, CKTRect(200, 0, 30000, 30000));
  Add<MoveHandle>(huge, 5, CKTRect(0, 0, 100, 300));
  EXPECT_EQ(Hover(root, 10, 10), HoverCursor::kArrow);
  EXPECT_EQ(Hover(root, 30, 30), HoverCursor::kArrow) << "a negative size holds no point";
  EXPECT_EQ(Hover(root, 250, 250), HoverCursor::kMove);
  EXPECT_EQ(Hover(root, 29000, 29000), HoverCursor::kNone) << "outside the root's clip";
  huge->SetZoomRect(CKTRect(-5, -5, 1, 1));
  EXPECT_EQ(Hover(root, 250, 250), HoverCursor::kArrow)
      << "an extreme zoom maps the point far off the handle, without overflow";
}

// Buttons show the arrow anywhere on themselves while touchable: no clip test (a button
// partly outside its parent answers for its whole rectangle when asked), no walk of its
// children, and no need of style 0x400.
TEST(HoverCursor, ButtonsAnswerTheArrowOnThemselvesWhileTouchable) {
  CSurf root(nullptr, 1, CKTRect(0, 0, 400, 300), CKTRect(0, 0, 400, 300), 0);
  CSurf* view = Add(&root, 2, CKTRect(0, 0, 60, 60));
  CSurf* blocking = Add<Blocking>(&root, 3, CKTRect(100, 0, 100, 100));
  const CKTRect r(40, 10, 40, 30);  // right part outside the view
  CSurfButton* buttons[] = {
      new CSurfButton(view, 10, r, r, 4),
      new CSurfToolBarButton(view, 11, r, r, 8),
      new CSurfRoundButton(view, 12, r, r),
      new CSurfButton(blocking, 13, r, r, 4),
  };
  for (int i = 0; i < 3; ++i) view->AddChild(buttons[i]);
  blocking->AddChild(buttons[3]);
  Add<MoveHandle>(buttons[0], 20, CKTRect(0, 0, 40, 30));
  CClipStack clip;
  clip.Init(root.GetRect(0));
  struct Case {
    int button, x, y, kind;
    const char* why;
  } cases[] = {
      {0, 5, 5, HoverCursor::kArrow, "on the button, over a child wanting the move cursor"},
      {0, 30, 5, HoverCursor::kArrow, "the part outside the parent's view"},
      {0, 40, 5, HoverCursor::kNone, "right of the button"},
      {0, -1, 5, HoverCursor::kNone, "left of the button"},
      {0, 5, 30, HoverCursor::kNone, "below the button"},
      {1, 39, 29, HoverCursor::kArrow, "tool-bar button, its last pixel"},
      {2, 0, 0, HoverCursor::kArrow, "round button, its first pixel"},
      {3, 5, 5, HoverCursor::kNone, "a blocked parent's button is not touchable"},
  };
  for (const Case& c : cases) {
    const int depth = clip.GetClipDepth();
    EXPECT_EQ(buttons[c.button]->HitTestHover(0, c.x, c.y, &clip), c.kind) << c.why;
    EXPECT_EQ(clip.GetClipDepth(), depth) << c.why;
  }
  EXPECT_EQ(Hover(root, 45, 15), HoverCursor::kArrow) << "the tree walk reaches the button";
  EXPECT_EQ(Hover(root, 65, 15), HoverCursor::kNone) << "outside the view the walk stops";
}

}  // namespace

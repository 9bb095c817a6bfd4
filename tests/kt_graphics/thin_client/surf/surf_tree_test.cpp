/*
 * Builds small CSurf trees in memory and checks what the tree promises about them: the order and
 * links of child lists, who holds a surface after it is unlinked, look-up by id, rectangles and
 * screen coordinates, touchability, and the flags that changes raise. A surface takes its parent
 * in its constructor but joins the child list only through a separate AddChild or AddChildFirst,
 * and several tests depend on that gap. Flags are usually cleared just before the call under test,
 * so that what is read afterwards comes from that call. The last tests compare the indexed id
 * look-up with a plain recursive walk and bound its cost.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "graphstore.h"
#include "mainwnd_core.h"
#include "render_pass.h"
#include "surf.h"
#include "surf_test_util.h"
#include "ui_thread.h"

using surftest::ChildIds;
using surftest::NewSurf;
using surftest::ReportCapture;

namespace {

// A parent with children 1..n.
std::unique_ptr<CSurf> ParentWith(int n) {
  // The parent's id 100 lies outside the small child ids in use here, because FindSurfById tests
  // the surface it is called on first and would otherwise return the parent.
  auto parent = std::make_unique<CSurf>(nullptr, 100, CKTRect(0, 0, 100, 100),
                                        CKTRect(0, 0, 100, 100), 0);
  // Each child is appended at the tail, so the list reads 1..n from head to tail, the order that
  // the expected lists below start from.
  for (int id = 1; id <= n; ++id) parent->AddChild(NewSurf(parent.get(), id));
  return parent;
}

// Searches the whole subtree, not just the direct children, and gives null for an absent id.
CSurf* Child(CSurf* parent, int id) { return parent->FindSurfById(id); }

// Keeps every (layout, rectangle) pair that a parent hands down. The override does not call the
// base, so recording is all that happens on such a call.
class RectRecorder : public CSurf {
 public:
  using CSurf::CSurf;
  void OnParentRectChanged(int layout, const CKTRect& rect) override {
    calls.push_back({layout, rect});
  }
  std::vector<std::pair<int, CKTRect>> calls;
};

// A parent that refuses input for the single child in blocked. While blocked is null no real child
// matches, so nothing is refused.
class Vetoing : public CSurf {
 public:
  using CSurf::CSurf;
  int BlocksChildInput(CSurf* child) override { return child == blocked ? 1 : 0; }
  CSurf* blocked = nullptr;
};

}  // namespace

TEST(SurfTree, LinkingKeepsHeadAndTail) {
  CSurf parent(nullptr, 1, CKTRect(), CKTRect(), 0);
  CSurf* only = NewSurf(&parent, 2);
  // The first link into an empty list has to set both head and tail, although the call only speaks
  // of the head.
  parent.AddChildFirst(only);
  EXPECT_EQ(parent.GetFirstChild(), only);
  EXPECT_EQ(parent.GetLastChild(), only);
  EXPECT_NE(parent.GetStateFlags() & SurfState::kChildListChanged, 0u);

  parent.AddChild(NewSurf(&parent, 3));
  parent.AddChildFirst(NewSurf(&parent, 4));
  EXPECT_EQ(ChildIds(&parent), (std::vector<int>{4, 2, 3}));

  // From the list 4, 2, 3 this order unlinks a middle child, then the head with one sibling left,
  // then the only child, so each kind of link repair is met once.
  for (int id : {2, 4, 3}) {
    // RemoveChild unlinks without deleting and returns the surface, so the caller owns it from
    // here; the unique_ptr frees it at the end of the pass.
    std::unique_ptr<CSurf> removed(parent.RemoveChild(Child(&parent, id)));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->GetNextSibling(), nullptr);
    EXPECT_EQ(removed->GetPrevSibling(), nullptr);
    ChildIds(&parent);
  }
  EXPECT_EQ(parent.GetFirstChild(), nullptr);
  EXPECT_EQ(parent.GetLastChild(), nullptr);
}

TEST(SurfTree, RemovingANonChildReportsAndChangesNothing) {
  ReportCapture reports;
  auto parent = ParentWith(3);
  // Replaces the whole flag word, which also drops the kChildListChanged left by building the
  // list. The flags checked after the failed removal are therefore raised by that call.
  parent->SetStateFlags(SurfState::kWatchChildren);
  CSurf stranger(nullptr, 9, CKTRect(), CKTRect(), 0);
  EXPECT_EQ(parent->RemoveChild(&stranger), nullptr);
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(ChildIds(parent.get()), (std::vector<int>{1, 2, 3}));
  // The change flags go up even though the list kept its three children, so a raised flag does not
  // prove that a child was really removed.
  EXPECT_NE(parent->GetStateFlags() & SurfState::kChildListChanged, 0u);
  EXPECT_NE(parent->GetStateFlags() & SurfState::kWatchedListChanged, 0u);

  // By id: no report, null for an absent id, the first match otherwise.
  EXPECT_EQ(parent->UnlinkChildById(42), nullptr);
  EXPECT_EQ(reports.AssertionCount(), 1);
  std::unique_ptr<CSurf> two(parent->UnlinkChildById(2));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(ChildIds(parent.get()), (std::vector<int>{1, 3}));
}

TEST(SurfTree, SwapChildrenKeepsBothDirections) {
  struct Case {
    int a, b;
    std::vector<int> expected;
    const char* why;
  };
  // Adjacent children are tried in both argument orders because each one's link names the other,
  // and a careless swap would make a surface its own neighbour. Pairs touching an end must also
  // update the parent's head or tail.
  const Case cases[] = {
      {2, 3, {1, 3, 2, 4}, "adjacent, in order"},
      {3, 2, {1, 3, 2, 4}, "adjacent, reversed"},
      {1, 4, {4, 2, 3, 1}, "head with tail"},
      {1, 2, {2, 1, 3, 4}, "head with its neighbour"},
      {4, 3, {1, 2, 4, 3}, "tail with its neighbour"},
      {1, 3, {3, 2, 1, 4}, "apart"},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so that an expected order never depends on the swap before it.
    auto parent = ParentWith(4);
    EXPECT_EQ(parent->SwapChildren(Child(parent.get(), c.a), Child(parent.get(), c.b)), 1);
    EXPECT_EQ(ChildIds(parent.get()), c.expected) << c.why;
  }
  ReportCapture reports;
  auto parent = ParentWith(2);
  auto other = ParentWith(1);
  // Surfaces from two different parents are refused with 0 and one report, and both lists keep
  // their order.
  EXPECT_EQ(parent->SwapChildren(Child(parent.get(), 1), other->GetFirstChild()), 0);
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(ChildIds(parent.get()), (std::vector<int>{1, 2}));
  EXPECT_EQ(ChildIds(other.get()), (std::vector<int>{1}));
}

TEST(SurfTree, MoveChildTo) {
  // fromEnd picks the end to count from, 0 for the head and 1 for the tail, and n is the number of
  // places to step in. Child 1 with fromEnd 1 and n 1 lands one before the tail: 2, 1, 3. With
  // three children the places are 0 to 2, so n = 3 fails and the order stays as it was.
  struct Case {
    int child, fromEnd, n, result;
    std::vector<int> expected;
    const char* why;
  };
  const Case cases[] = {
      {3, 1, 0, 1, {1, 2, 3}, "already last"},
      {3, 0, 0, 1, {3, 2, 1}, "to the head"},
      {1, 1, 1, 1, {2, 1, 3}, "second from the tail"},
      {1, 0, 3, 0, {1, 2, 3}, "walk runs off the list"},
      {1, 2, 0, 0, {1, 2, 3}, "unknown direction"},
      {0, 0, 0, 0, {1, 2, 3}, "null child"},
  };
  for (const Case& c : cases) {
    auto parent = ParentWith(3);
    // Id 0 in the table stands for a null child and is not looked up.
    CSurf* child = c.child == 0 ? nullptr : Child(parent.get(), c.child);
    EXPECT_EQ(parent->MoveChildTo(child, c.fromEnd, c.n), c.result) << c.why;
    EXPECT_EQ(ChildIds(parent.get()), c.expected) << c.why;
  }
  // A parent without children answers 0 for a surface that is not on its list.
  CSurf empty(nullptr, 1, CKTRect(), CKTRect(), 0);
  CSurf orphan(nullptr, 2, CKTRect(), CKTRect(), 0);
  EXPECT_EQ(empty.MoveChildTo(&orphan, 0, 0), 0);
}

TEST(SurfTree, SortPutsContainersBeforeWhatTheyContain) {
  CSurf parent(nullptr, 100, CKTRect(0, 0, 500, 500), CKTRect(0, 0, 500, 500), 0);
  // 1 inside 2 inside 3; 4 beside them; 5 equal to 4.
  parent.AddChild(NewSurf(&parent, 1, CKTRect(20, 20, 10, 10)));
  // The insertion order puts 1 before 2 and 2 before 3, the reverse of what is wanted, so the
  // checks below fail unless the sort really moves them.
  parent.AddChild(NewSurf(&parent, 2, CKTRect(10, 10, 50, 50)));
  parent.AddChild(NewSurf(&parent, 4, CKTRect(300, 300, 20, 20)));
  parent.AddChild(NewSurf(&parent, 3, CKTRect(0, 0, 100, 100)));
  parent.AddChild(NewSurf(&parent, 5, CKTRect(300, 300, 20, 20)));
  parent.SortChildrenByPosition();
  const std::vector<int> order = ChildIds(&parent);
  ASSERT_EQ(order.size(), 5u);
  // Only the relative places of nested surfaces are checked. Where 4 and 5 end up is left open,
  // since neither contains 1, 2 or 3, nor is contained by them.
  auto at = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at(3), at(2));
  EXPECT_LT(at(2), at(1));

  CSurf* list[] = {Child(&parent, 1), Child(&parent, 2), Child(&parent, 3)};
  // Both 2 and 3 contain surface 1, and the answer is 2, the closer container and also the earlier
  // one in the list. Surface 3 is in the list itself but does not count as its own container.
  EXPECT_EQ(CSurf::FindContainingSurf(list[0], list, 3), list[1]);
  EXPECT_EQ(CSurf::FindContainingSurf(list[2], list, 3), nullptr);
  // The sign follows the sort order: 1 when the first surface lies inside the second, -1 when it
  // contains it. A 0 means that neither contains the other, not that the rectangles are equal, as
  // 4 and 1 show.
  EXPECT_EQ(CSurf::CompareByRect(list[0], list[2]), 1);
  EXPECT_EQ(CSurf::CompareByRect(list[2], list[0]), -1);
  EXPECT_EQ(CSurf::CompareByRect(Child(&parent, 4), list[0]), 0);

  CSurf empty(nullptr, 1, CKTRect(), CKTRect(), 0);
  empty.SortChildrenByPosition();
  EXPECT_EQ(empty.GetFirstChild(), nullptr);
}

TEST(SurfTree, FindSurfByIdIsDepthFirstAndFindsItselfFirst) {
  auto root = ParentWith(3);
  CSurf* one = Child(root.get(), 1);
  // This 7 sits one level deeper than the 7 added next, yet wins: child 1's subtree is searched
  // completely before the root's later children.
  CSurf* deepSeven = NewSurf(one, 7);
  one->AddChild(deepSeven);
  CSurf* laterSeven = NewSurf(root.get(), 7);
  root->AddChild(laterSeven);
  EXPECT_EQ(root->FindSurfById(7), deepSeven);
  // A child with its parent's id is hidden by the parent, because a surface is tested before its
  // children.
  CSurf* selfMatch = NewSurf(one, 1);
  one->AddChild(selfMatch);
  EXPECT_EQ(root->FindSurfById(1), one);
  EXPECT_EQ(root->FindSurfById(12345), nullptr);
  // Searching a subtree stays inside it.
  EXPECT_EQ(Child(root.get(), 2)->FindSurfById(7), nullptr);
  // FindDescendant goes by pointer instead of id, so the second 7 is not mistaken for the first,
  // and a surface outside the scope gives null.
  EXPECT_EQ(root->FindDescendant(deepSeven), deepSeven);
  EXPECT_EQ(one->FindDescendant(laterSeven), nullptr);

  // A chain far deeper than any message may build is still searched without recursion.
  CSurf* tip = root.get();
  // The ids run from 50000 to 51999, so the surface at the tip is the one looked up below.
  for (int i = 0; i < 2000; ++i) {
    CSurf* next = NewSurf(tip, 50000 + i);
    tip->AddChild(next);
    tip = next;
  }
  EXPECT_EQ(root->FindSurfById(51999), tip);
}

TEST(SurfTree, SetRectReportsOnlyRealChanges) {
  CMainWndCore main(CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  CSurf* group = NewSurf(&main, 1);
  group->SetStyle(SurfStyle::kCachedGroup);
  main.AddChild(group);
  auto* surf = new RectRecorder(group, 2, CKTRect(1, 2, 30, 40), CKTRect(), 0);
  // The group root is a stored pointer that this test sets by hand; it is how a change of surf
  // finds the cached group it has to mark dirty.
  surf->SetGroupRoot(group);
  group->AddChild(surf);
  CSurf* grandChild = NewSurf(surf, 3);
  surf->AddChild(grandChild);

  main.SetStateFlags(0);
  group->SetStateFlags(0);
  // Setting the rectangle it already has returns 0 and marks neither the window nor the group.
  EXPECT_EQ(surf->SetRect(0, CKTRect(1, 2, 30, 40), 0), 0);
  EXPECT_EQ(main.GetStateFlags() & SurfState::kRedraw, 0u);
  EXPECT_EQ(group->GetStateFlags() & SurfState::kContentDirty, 0u);

  // Only the position changes here, the size staying 30 by 40, so a redraw is asked for and the
  // group becomes dirty, but kSizeChanged stays clear.
  EXPECT_EQ(surf->SetRect(0, CKTRect(5, 6, 30, 40), 0), 1);
  EXPECT_EQ(surf->GetStateFlags() & SurfState::kSizeChanged, 0u);
  EXPECT_NE(main.GetStateFlags() & SurfState::kRedraw, 0u);
  EXPECT_NE(group->GetStateFlags() & SurfState::kContentDirty, 0u);

  main.SetStateFlags(0);
  // The last argument 1 makes the call quiet: the new rectangle and kSizeChanged are still
  // recorded, but the main window is not asked to redraw.
  EXPECT_EQ(surf->SetRect(1, CKTRect(5, 6, 31, 40), 1), 1);
  EXPECT_NE(surf->GetStateFlags() & SurfState::kSizeChanged, 0u);
  EXPECT_EQ(main.GetStateFlags() & SurfState::kRedraw, 0u) << "quiet";
  // A surface is not told of its own change through OnParentRectChanged, and its parent's
  // rectangle was never touched.
  EXPECT_TRUE(surf->calls.empty());

  // Node flag 0x4 hands the new rectangle to the children.
  auto* watcher = new RectRecorder(&main, 4, CKTRect(), CKTRect(), 0);
  main.AddChild(watcher);
  auto* follower = new RectRecorder(watcher, 5, CKTRect(), CKTRect(), 0);
  watcher->AddChild(follower);
  watcher->SetNodeFlags(SurfNode::kPassRectToChildren);
  // In this two-argument form the second argument is the layout, which the follower receives as 1
  // along with the rectangle.
  watcher->SetRect(CKTRect(0, 0, 9, 9), 1);
  ASSERT_EQ(follower->calls.size(), 1u);
  EXPECT_EQ(follower->calls[0].first, 1);
  EXPECT_EQ(follower->calls[0].second, CKTRect(0, 0, 9, 9));
}

TEST(SurfTree, SetAlphaAboveRangeIsReportedAndStored) {
  ReportCapture reports;
  CSurf surf(nullptr, 1, CKTRect(), CKTRect(), 0);
  surf.SetStyle(SurfStyle::kCachedGroup);
  surf.SetStateFlags(0);
  // An alpha out of range is reported but neither clamped nor refused: 300 reads back as 300. The
  // return value says whether the alpha changed, so repeating it gives 0.
  EXPECT_EQ(surf.SetAlpha(300, 0), 1);
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(surf.GetAlpha(), 300);
  // This differs from Invalidate, which leaves the content flag alone when the surface is itself
  // the group root.
  EXPECT_NE(surf.GetStateFlags() & SurfState::kContentDirty, 0u) << "its own group";
  EXPECT_EQ(surf.SetAlpha(300, 1), 0);
}

TEST(SurfTree, Touchability) {
  auto parent = std::make_unique<Vetoing>(nullptr, 1, CKTRect(), CKTRect(), 0);
  CSurf* surf = NewSurf(parent.get(), 2);
  parent->AddChild(surf);
  CSurf* blockedChild = NewSurf(parent.get(), 3);
  parent->AddChild(blockedChild);
  parent->blocked = blockedChild;

  EXPECT_EQ(surf->IsTouchable(0), 1);
  EXPECT_EQ(blockedChild->IsTouchable(0), 0);
  surf->SetAlphaDirect(0);
  EXPECT_EQ(surf->IsTouchable(0), 0);
  // Layout 2 skips the checks, so even a surface at alpha 0 counts as touchable there.
  EXPECT_EQ(surf->IsTouchable(2), 1) << "layout 2 answers at once";
  // Full alpha is put back first, so that the style alone decides the next answers.
  surf->SetAlphaDirect(255);
  surf->SetStyle(SurfStyle::kHiddenLayout0);
  EXPECT_EQ(surf->IsTouchable(0), 0);
  EXPECT_EQ(surf->IsTouchable(1), 1);
  // SetStyle replaces the previous style, so the surface is no longer hidden in layout 0. Only a
  // dimmable surface reacts to its parent's dim level, and it recovers once the level is back to
  // 0.
  surf->SetStyle(SurfStyle::kDimmable);
  parent->SetDimLevel(10);
  EXPECT_EQ(surf->IsTouchable(1), 0);
  parent->SetDimLevel(0);
  EXPECT_EQ(surf->IsTouchable(1), 1);

  surf->SetAlphaDirect(0);
  EXPECT_EQ(surf->IsVisible(), 0);
  // An alpha of 1 is already visible; only 0 hides the surface.
  surf->SetAlphaDirect(1);
  EXPECT_EQ(surf->IsVisible(), 1);
}

// Each rule of the climb on a root -> middle -> leaf chain: what one level's state does to
// the leaf, in layout 0.
TEST(SurfTree, TouchabilityClimbsTheWholeChain) {
  // The values index the levels array in the loop below, so the two must keep the same order.
  // kNone maps to a null entry and may be used for dimmable, but not for level, which is
  // dereferenced.
  enum Level { kNone, kRoot, kMiddle, kLeaf };
  struct Case {
    const char* why;
    Level level;  // the level whose style, alpha, dim level and fade are set
    uint32_t style;
    int alpha;
    int dim;
    int alphaTarget;  // -1: no alpha animation
    Level dimmable;   // a level made dimmable besides
    int expected;
  };
  // While an alpha animation runs, its target decides instead of the current alpha: 255 heading
  // for 0 blocks touch, 0 heading for 200 allows it. Dimming blocks only when a dimmable surface,
  // the leaf or one above it, has a dimmed surface further up. A dimmed middle thus stops a
  // dimmable leaf, but does nothing to a dimmable root above it.
  const Case cases[] = {
      {"untouched chain", kLeaf, 0, 255, 0, -1, kNone, 1},
      {"an ancestor hidden in the layout", kRoot, SurfStyle::kHiddenLayout0, 255, 0, -1, kNone, 0},
      {"hidden only in the other layout", kMiddle, SurfStyle::kHiddenLayout1, 255, 0, -1, kNone, 1},
      {"an ancestor at alpha 0", kMiddle, 0, 0, 0, -1, kNone, 0},
      {"an ancestor fading out", kRoot, 0, 255, 0, 0, kNone, 0},
      {"an ancestor fading in from 0", kMiddle, 0, 0, 0, 200, kNone, 1},
      {"a dimmable ancestor under a dimmed root", kRoot, 0, 255, 7, -1, kMiddle, 0},
      {"a dimmed root, nothing dimmable", kRoot, 0, 255, 7, -1, kNone, 1},
      {"a dimmed surface does not veto itself", kLeaf, 0, 255, 7, -1, kLeaf, 1},
      {"a dimmed middle vetoes the dimmable leaf", kMiddle, 0, 255, 7, -1, kLeaf, 0},
      {"a dimmed middle, the dimmable root above it", kMiddle, 0, 255, 7, -1, kRoot, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CSurf root(nullptr, 1, CKTRect(), CKTRect(), 0);
    CSurf* middle = NewSurf(&root, 2);
    root.AddChild(middle);
    CSurf* leaf = NewSurf(middle, 3);
    middle->AddChild(leaf);
    CSurf* levels[] = {nullptr, &root, middle, leaf};
    CSurf* at = levels[c.level];
    at->SetStyle(c.style);
    at->SetAlphaDirect(c.alpha);
    at->SetDimLevel(c.dim);
    // The test is >= 0 because 0 is a real target, the fade-out; -1 means no animation.
    if (c.alphaTarget >= 0) at->StartAnimation(7, c.alpha, c.alphaTarget, 1000, 0, 0, 0, 0, 0, nullptr);
    // Added to the existing style and done after the SetStyle above, which would otherwise wipe
    // the bit when both columns name the same level, as in the leaf/leaf case.
    if (c.dimmable != kNone) levels[c.dimmable]->SetStyle(levels[c.dimmable]->GetStyle() | SurfStyle::kDimmable);
    EXPECT_EQ(leaf->IsTouchable(0), c.expected);
    EXPECT_EQ(leaf->IsTouchable(2), 1);
    // Ends the case's animation so that none is left running when the next chain is built.
    at->DeleteAllAnimations();
  }
}

TEST(SurfTree, ScreenCoordinates) {
  CSurf root(nullptr, 0, CKTRect(7, 7, 800, 600), CKTRect(7, 7, 600, 800), 0);
  CSurf* panel = NewSurf(&root, 1, CKTRect(100, 50, 300, 300));
  root.AddChild(panel);
  CSurf* leaf = NewSurf(panel, 2, CKTRect(10, 20, 5, 5));
  panel->AddChild(leaf);
  panel->SetScrollOffset(30, 40);

  // The root's own position is never added; GetScreenX subtracts the ancestors' scroll
  // offsets (it climbs through their LocalToScreenX) and its own only where its style asks
  // for it; LocalToScreenX always subtracts its own too.
  EXPECT_EQ(leaf->GetScreenX(0, 0, 0), 80);
  EXPECT_EQ(leaf->GetScreenY(0, 0, 0), 30);
  EXPECT_EQ(leaf->LocalToScreenX(0, 0, 0), 80);
  EXPECT_EQ(leaf->LocalToScreenY(0, 0, 0), 30);
  EXPECT_EQ(panel->GetScreenX(0, 0, 0), 100);
  panel->SetStyle(SurfStyle::kScreenSubtractsScroll);
  EXPECT_EQ(panel->GetScreenX(0, 0, 0), 70);
  // The panel's new style changes its own answer from 100 to 70 but not the leaf's, whose climb
  // had already subtracted the panel's offset and must not do so twice.
  EXPECT_EQ(leaf->GetScreenX(0, 0, 0), 80);
  EXPECT_EQ(leaf->GetScreenRect(0, 0), CKTRect(80, 30, 5, 5));
  // The absolute rectangle does count the root's position and ignores scrolling: 7 + 100 + 10 =
  // 117 and 7 + 50 + 20 = 77.
  EXPECT_EQ(leaf->GetAbsoluteRect(0), CKTRect(117, 77, 5, 5));
  // The root seen from the leaf: the origin is minus the summed positions, -(100 + 10) and -(50 +
  // 20), without scroll offset or root position, and the size is the root's own.
  EXPECT_EQ(leaf->GetRootRectInLocal(0, CKTRect()), CKTRect(-110, -70, 800, 600));

  // Extreme values clamp instead of overflowing.
  leaf->SetRect(0, CKTRect(0x7FFFFFF0, 0, 1, 1), 1);
  EXPECT_EQ(leaf->LocalToScreenX(0, 0x7FFFFFF0, 0), 0x7FFFFFFF);

  panel->ScrollToPosition(0, 50, 0, 0, 0, 100, 0);
  // 50 is halfway through the range 0 to 100, so the panel shifts left by half of the 500 by which
  // the root is wider than it, giving -250.
  EXPECT_EQ(panel->GetRect(0).x, -(800 - 300) * 50 / 100);
  // Now the range both starts and ends at 100. Dividing by its length would be a division by zero,
  // so the call leaves x at -250.
  panel->ScrollToPosition(0, 50, 0, 100, 0, 100, 0);
  EXPECT_EQ(panel->GetRect(0).x, -250) << "empty range changes nothing";
}

TEST(SurfTree, NewSurfacesInheritStateFromTheirParent) {
  CSurf parent(nullptr, 1, CKTRect(), CKTRect(), 0);
  parent.SetStateFlags(SurfState::kInheritA | SurfState::kWatchChildren);
  // The parent pointer given to the constructor is enough; the child is never linked. The two
  // parent flags turn into their child counterparts, and the exact comparison shows that nothing
  // else is carried over.
  CSurf child(&parent, 2, CKTRect(), CKTRect(), 0);
  EXPECT_EQ(child.GetStateFlags(), SurfState::kInheritB | SurfState::kParentWatches);
  CSurf other(nullptr, 3, CKTRect(), CKTRect(), 0);
  CSurf plain(&other, 4, CKTRect(), CKTRect(), 0);
  EXPECT_EQ(plain.GetStateFlags(), 0u);
}

TEST(SurfTree, StyleAndSmallAccessors) {
  CSurf plain(nullptr, 1, CKTRect(), CKTRect(), 0);
  // With both styles given, kNeverCached wins on a surface of type 0 and the group style is
  // dropped. Type 5 below keeps its group and becomes its own group root.
  plain.SetStyle(SurfStyle::kCachedGroup | SurfStyle::kNeverCached);
  EXPECT_EQ(plain.GetStyle(), SurfStyle::kNeverCached);
  EXPECT_EQ(plain.GetGroupRoot(), nullptr);
  CSurf typed(nullptr, 2, CKTRect(), CKTRect(), 5);
  typed.SetStyle(SurfStyle::kCachedGroup | SurfStyle::kNeverCached);
  EXPECT_EQ(typed.GetGroupRoot(), &typed) << "only a plain surface refuses the group";

  plain.SetRotation(1, 45);
  // Slot 3 does not exist: the write is ignored and reading it gives 0.
  plain.SetRotation(3, 99);
  EXPECT_EQ(plain.GetRotation(1), 45);
  EXPECT_EQ(plain.GetRotation(3), 0);

  plain.SetSelected(1);
  EXPECT_EQ(plain.IsSelected(), 1);
  // IsSelected still answers 1, so callers can compare with 1 whatever non-zero value was set.
  plain.SetSelected(5);
  EXPECT_EQ(plain.IsSelected(), 1);
  plain.SetSelected(0);
  EXPECT_EQ(plain.IsSelected(), 0);

  plain.SetZoomRect(CKTRect(1, 2, 1500, 1500));
  EXPECT_EQ(plain.GetStateFlags() & (SurfState::kZoomed | SurfState::kZoomRectChanged),
            SurfState::kZoomed | SurfState::kZoomRectChanged);
  // A rectangle of 1000 by 1000 at the origin means no zoom, so setting it clears kZoomed.
  plain.SetZoomRect(CKTRect(0, 0, 1000, 1000));
  EXPECT_EQ(plain.GetStateFlags() & SurfState::kZoomed, 0u);
}

TEST(SurfTree, InvalidateReachesTheMainWindowAndTheGroup) {
  CSurf loose(nullptr, 1, CKTRect(), CKTRect(), 0);
  loose.Invalidate();  // no main window: nothing to reach
  EXPECT_EQ(loose.GetStateFlags(), 0u);

  // Constructing the window also sets g_pMainWnd, through which Invalidate finds it, and the last
  // argument selects the layout.
  CMainWndCore main(CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 1);
  ASSERT_EQ(g_pMainWnd, &main);
  EXPECT_EQ(main.GetLayoutIndex(), 1);
  CSurf* group = NewSurf(&main, 1);
  main.AddChild(group);
  group->SetStyle(SurfStyle::kCachedGroup);
  CSurf* leaf = NewSurf(group, 2);
  group->AddChild(leaf);
  leaf->SetGroupRoot(group);
  leaf->Invalidate();
  EXPECT_NE(group->GetStateFlags() & SurfState::kContentDirty, 0u);
  EXPECT_NE(main.GetStateFlags() & SurfState::kRedraw, 0u);
  // Cleared because the leaf has just marked the group; otherwise the next check would see that
  // old flag.
  group->SetStateFlags(0);
  group->Invalidate();
  EXPECT_EQ(group->GetStateFlags() & SurfState::kContentDirty, 0u) << "only another's group";
}

TEST(SurfTree, DeleteMarkedChildrenDeletesAtAnyDepth) {
  // Static because a member function of a local class cannot use the enclosing function's
  // automatic variables. It is reset below so that a repeated run starts from 0.
  static int deleted = 0;
  struct Counted : CSurf {
    using CSurf::CSurf;
    ~Counted() override { ++deleted; }
  };
  deleted = 0;
  auto parent = ParentWith(3);
  auto* marked = new Counted(parent.get(), 10, CKTRect(), CKTRect(), 0);
  parent->AddChild(marked);
  CSurf* two = Child(parent.get(), 2);
  auto* nested = new Counted(two, 11, CKTRect(), CKTRect(), 0);
  two->AddChild(nested);
  marked->SetNodeFlags(SurfNode::kDeletePending);
  nested->SetNodeFlags(SurfNode::kDeletePending);
  // Three surfaces are marked but only two are Counted, so the count is 2; the plain child 1 shows
  // up as missing from the list instead.
  Child(parent.get(), 1)->SetNodeFlags(SurfNode::kDeletePending);
  parent->DeleteMarkedChildren();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(ChildIds(parent.get()), (std::vector<int>{2, 3}));
  // The nested surface is deleted although its parent, child 2, is unmarked and stays.
  EXPECT_EQ(two->GetFirstChild(), nullptr);
}

TEST(SurfTree, RemoveAllChildrenQueuesThemDetached) {
  SetUIThread();
  // The store registers itself in g_pGraphicStore and takes in the removed children, so it has to
  // exist before RemoveAllChildren is called.
  CGraphicStore store;
  ASSERT_EQ(g_pGraphicStore, &store);
  auto parent = ParentWith(3);
  CSurf* first = parent->GetFirstChild();
  parent->RemoveAllChildren();
  EXPECT_EQ(parent->GetFirstChild(), nullptr);
  EXPECT_EQ(parent->GetLastChild(), nullptr);
  EXPECT_EQ(store.GetQueuedSurfCount(), 3);
  // Reading first is still valid because the children are only queued. After FlushDeferredDeletes
  // the pointer must not be used.
  EXPECT_NE(first->GetNodeFlags() & SurfNode::kDetached, 0u);
  store.FlushDeferredDeletes();
  EXPECT_EQ(store.GetQueuedSurfCount(), 0);
  ClearUIThread();
}

TEST(SurfTree, PassedDownOperationsVisitTheSubtree) {
  static std::vector<int> shown;
  struct ShowRecorder : CSurf {
    using CSurf::CSurf;
    void OnShow(int on) override {
      // Packs id and state into one number: 11 is surface 1 being shown, 20 is surface 2 being
      // hidden.
      shown.push_back(GetId() * 10 + on);
      // The base call passes the notice on to the children; without it surface 2 would never be
      // reached.
      CSurf::OnShow(on);
    }
  };
  shown.clear();
  CSurf root(nullptr, 0, CKTRect(), CKTRect(), 0);
  auto* a = new ShowRecorder(&root, 1, CKTRect(), CKTRect(), 0);
  root.AddChild(a);
  auto* b = new ShowRecorder(a, 2, CKTRect(), CKTRect(), 0);
  a->AddChild(b);
  root.OnShow(1);
  EXPECT_EQ(shown, (std::vector<int>{11, 21}));
  shown.clear();
  a->SetAlphaDirect(0);
  root.OnShow(1);
  EXPECT_EQ(shown, (std::vector<int>{11})) << "a hidden surface keeps a shown notice";
  shown.clear();
  // A hide notice goes all the way down even though surface 1 is at alpha 0, so surfaces below a
  // hidden one still learn that they are off.
  root.OnShow(0);
  EXPECT_EQ(shown, (std::vector<int>{10, 20}));

  root.SetStateFlagsDeep(0x40);
  EXPECT_NE(b->GetStateFlags() & 0x40, 0u);
  root.ClearStateFlagsDeep(0x40);
  EXPECT_EQ(b->GetStateFlags() & 0x40, 0u);
}

TEST(SurfTree, BlendedPassesMixBothLayouts) {
  CSurf root(nullptr, 0, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 600, 800), 0);
  CSurf* surf = new CSurf(&root, 1, CKTRect(0, 0, 100, 100), CKTRect(100, 200, 300, 500), 0);
  root.AddChild(surf);
  CRenderPass pass;
  pass.layout = 1;
  EXPECT_EQ(surf->GetBlendedRect(&pass), CKTRect(100, 200, 300, 500)) << "single layout";
  // In mode 2 the per-mille value counts from layout 0 towards layout 1. Mode 1 runs the other
  // way, so its 750 equals 1000 - 750 = 250 here and gives the same rectangle.
  pass.blendMode = 2;
  pass.blendPerMille = 250;
  const CKTRect quarter = CKTRect(0, 0, 100, 100).Interpolate(CKTRect(100, 200, 300, 500), 250);
  EXPECT_EQ(surf->GetBlendedRect(&pass), quarter);
  EXPECT_EQ(surf->GetRenderRect(&pass), quarter);
  pass.blendMode = 1;
  pass.blendPerMille = 750;
  EXPECT_EQ(surf->GetBlendedRect(&pass), quarter) << "mode 1 counts from the other end";
  // With the surface hidden in one layout there is nothing to mix, and the other layout's
  // rectangle is used whole even though the pass is still blending.
  surf->SetStyle(SurfStyle::kHiddenLayout0);
  EXPECT_EQ(surf->GetBlendedRect(&pass), CKTRect(100, 200, 300, 500));
  surf->SetStyle(SurfStyle::kHiddenLayout1);
  EXPECT_EQ(surf->GetRenderRect(&pass), CKTRect(0, 0, 100, 100));
}

namespace {

// The depth-first walk every look-up must agree with, written apart from the tree's own.
CSurf* ReferenceFind(CSurf* scope, int id) {
  // The scope is tested before its children and each child's subtree is finished before the next
  // sibling, which settles which of several holders of an id wins.
  if (scope->GetId() == id) return scope;
  for (CSurf* c = scope->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    if (CSurf* found = ReferenceFind(c, id)) return found;
  }
  return nullptr;
}

void CollectAll(CSurf* scope, std::vector<CSurf*>* out) {
  out->push_back(scope);
  for (CSurf* c = scope->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    CollectAll(c, out);
  }
}

}  // namespace

TEST(SurfTree, IdIndexAnswersAsTheWalkOnRandomTreesWithDuplicatesAndReorders) {
  // A fixed seed, so that the round, step and id printed on a failure lead to the same tree again.
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    // Odd rounds grow under the main window, whose own look-up reads the index inline.
    CMainWndCore* main = nullptr;
    std::unique_ptr<CSurf> root;
    if (round % 2 == 1) {
      main = new CMainWndCore(CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
      // root owns the window; main is a second pointer that keeps the static type needed to call
      // the window's own look-up.
      root.reset(main);
    } else {
      root = std::make_unique<CSurf>(nullptr, 100000 + round, CKTRect(), CKTRect(), 0);
    }
    // Used only while the tree is being built. The steps below unlink and delete surfaces, so they
    // collect the live ones anew each time instead of using these pointers.
    std::vector<CSurf*> all{root.get()};
    // Owns the subtrees taken out of the tree until one is linked back. It stays empty in rounds
    // with a main window, where removed subtrees are deleted at once.
    std::vector<std::unique_ptr<CSurf>> unlinked;
    // Ids 0..59 over ~150 surfaces: many shared, many alone.
    for (int i = 0; i < 150; ++i) {
      CSurf* parent = all[random() % all.size()];
      CSurf* surf = NewSurf(parent, static_cast<int>(random() % 60));
      if (random() % 2 == 0) {
        parent->AddChild(surf);
      } else {
        parent->AddChildFirst(surf);
      }
      all.push_back(surf);
    }
    for (int step = 0; step < 200; ++step) {
      std::vector<CSurf*> live;
      CollectAll(root.get(), &live);
      CSurf* pick = live[random() % live.size()];
      switch (random() % 6) {
        case 0:
          // A swap needs two different children, so surfaces with none or one are skipped.
          if (pick->GetFirstChild() != nullptr && pick->GetLastChild() != pick->GetFirstChild()) {
            pick->SwapChildren(pick->GetFirstChild(), pick->GetLastChild());
          }
          break;
        case 1:
          pick->SetId(static_cast<int>(random() % 60));
          break;
        case 2:
          if (pick != root.get()) {
            // The subtree leaves the tree, and may come back elsewhere.
            CSurf* owner = root.get();
            // The owner is found by searching the child lists, because a subtree linked back under
            // another surface can still carry its former parent's pointer.
            for (CSurf* s : live) {
              for (CSurf* c = s->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
                if (c == pick) owner = s;
              }
            }
            owner->RemoveChild(pick);
            if (main != nullptr) {
              // The main window's look-up trusts that a subtree out of its tree is on its
              // way to deletion (or back in before the next look-up).
              pick->Detach();
              delete pick;
              break;
            }
            unlinked.emplace_back(pick);
          }
          break;
        case 3:
          if (!unlinked.empty()) {
            CSurf* back = unlinked.back().release();
            unlinked.pop_back();
            // pick comes from the live tree and back from outside it, so the link cannot form a
            // cycle.
            pick->AddChild(back);
          }
          break;
        case 4:
          // Moves the last child to the head. For a surface without children the argument is null,
          // which MoveChildTo refuses.
          pick->MoveChildTo(pick->GetLastChild(), 0, 0);
          break;
        default: {
          CSurf* added = NewSurf(pick, static_cast<int>(random() % 60));
          pick->AddChildFirst(added);
          break;
        }
      }
      std::vector<CSurf*> scopes;
      // Collected again, since the step may have deleted or unlinked surfaces that are in live.
      CollectAll(root.get(), &scopes);
      for (int probe = 0; probe < 8; ++probe) {
        CSurf* scope = probe == 0 ? root.get() : scopes[random() % scopes.size()];
        // Ids 60 to 63 are never given to the surfaces added here, so some probes also check the
        // answer for an absent id.
        const int id = static_cast<int>(random() % 64);
        CSurf* found = probe == 0 && main != nullptr ? main->FindSurfById(id) : scope->FindSurfById(id);
        ASSERT_EQ(found, ReferenceFind(scope, id))
            << "round " << round << " step " << step << " id " << id;
      }
    }
  }
}

TEST(SurfTree, LookUpOfAnIdHeldOnceClimbsInsteadOfWalking) {
  auto root = std::make_unique<CSurf>(nullptr, 900000, CKTRect(), CKTRect(), 0);
  CSurf* branch = NewSurf(root.get(), 900001);
  root->AddChild(branch);
  // Gives ids 910000 to 929999, each held once, so 929999 is the last child, the farthest point
  // for a walk from the root.
  for (int i = 0; i < 20000; ++i) branch->AddChild(NewSurf(branch, 910000 + i));
  const int64_t before = SurfWorkDone();
  EXPECT_EQ(root->FindSurfById(929999), branch->GetLastChild());
  // The index finds the holder, but climbing from it through its parents never meets the scope, so
  // the answer is null, again without a walk over the 20000 siblings.
  EXPECT_EQ(branch->GetFirstChild()->FindSurfById(929999), nullptr) << "outside the scope";
  EXPECT_LE(SurfWorkDone() - before, 10) << "surfaces visited";

  // A surface on its way to deletion is no holder: the id is unique again.
  CSurf* twin = NewSurf(root.get(), 910005);
  root->AddChildFirst(twin);
  EXPECT_EQ(root->FindSurfById(910005), twin) << "first in depth-first order";
  root->RemoveChild(twin);
  twin->Detach();
  delete twin;
  const int64_t again = SurfWorkDone();
  // Compared only with null: the remaining holder is the child under branch, and twin is already
  // deleted.
  EXPECT_NE(root->FindSurfById(910005), nullptr);
  EXPECT_LE(SurfWorkDone() - again, 10);
}

// The main window's inline look-up pays no climb, so it must still tell a surface on a
// child list from one off it: through unlinks, links, an id change, a shared id held once
// again, and a page built apart and entered after it was linked.
TEST(SurfTree, MainWindowLookUpFollowsSurfacesOnAndOffTheirLists) {
  ReportCapture reports;
  auto main = std::make_unique<CMainWndCore>(CKTRect(0, 0, 10, 10), CKTRect(0, 0, 10, 10), 0);
  CSurf* page = NewSurf(main.get(), 940001);
  main->AddChild(page);
  // The constructor enters the surface in the id index before it is on any child list, which is
  // the state the first look-up must answer with null.
  CSurf* item = NewSurf(page, 940005);
  EXPECT_EQ(main->FindSurfById(940005), nullptr) << "made, not linked yet";
  page->AddChild(item);
  EXPECT_EQ(main->FindSurfById(940005), item);
  page->RemoveChild(item);
  EXPECT_EQ(main->FindSurfById(940005), nullptr) << "unlinked";
  page->AddChildFirst(item);
  EXPECT_EQ(main->FindSurfById(940005), item);

  item->SetId(940006);
  EXPECT_EQ(main->FindSurfById(940005), nullptr);
  EXPECT_EQ(main->FindSurfById(940006), item);

  CSurf* twin = NewSurf(page, 940006);
  page->AddChild(twin);
  EXPECT_EQ(main->FindSurfById(940006), item) << "first in depth-first order";
  page->RemoveChild(twin);
  twin->Detach();
  delete twin;
  EXPECT_EQ(main->FindSurfById(940006), item) << "held once again";
  page->RemoveChild(item);
  EXPECT_EQ(main->FindSurfById(940006), nullptr);
  page->AddChild(item);
  EXPECT_EQ(main->FindSurfById(940006), item);

  std::vector<CSurf*> apart;
  {
    // Surfaces constructed while this object lives are not entered in the id index. The block ends
    // before the page links them, so indexing is back to normal by then.
    CSurfUnindexedScope unindexed;
    apart.push_back(NewSurf(page, 940100));
    for (int i = 1; i <= 3; ++i) {
      apart.push_back(NewSurf(apart.front(), 940100 + i));
      apart.front()->AddChild(apart.back());
    }
  }
  page->AddChild(apart.front());
  EXPECT_EQ(main->FindSurfById(940102), nullptr) << "not entered yet";
  // Linking alone does not enter them; this call adds the whole batch, the top surface and its
  // three children, and from then on each is found.
  CSurfIdIndex::AddAll(apart.data(), apart.size());
  for (CSurf* surf : apart) EXPECT_EQ(main->FindSurfById(surf->GetId()), surf);
  EXPECT_EQ(reports.AssertionCount(), 0);
}

// The last holder of a shared id leaves the index for good: its deletion (which removes it
// again) finds nothing to report, and the first holder is found alone afterwards.
TEST(SurfTree, LastHolderOfASharedIdLeavesTheIndexOnce) {
  ReportCapture reports;
  auto root = std::make_unique<CSurf>(nullptr, 0, CKTRect(), CKTRect(), 0);
  CSurf* first = NewSurf(root.get(), 930000);
  root->AddChild(first);
  // With two holders, removing the twin leaves the id with a single holder at once; with three,
  // the id is still shared after the first removal.
  for (int holders = 2; holders <= 3; ++holders) {
    SCOPED_TRACE(holders);
    std::vector<CSurf*> twins;
    for (int i = 1; i < holders; ++i) {
      twins.push_back(NewSurf(root.get(), 930000));
      root->AddChild(twins.back());
    }
    // Last in, first out: each goes while it is the last holder.
    for (auto it = twins.rbegin(); it != twins.rend(); ++it) {
      // Unlinked first, then detached, then deleted. The reports are counted after this sequence,
      // so a second removal from the index that found something to complain about would show.
      root->RemoveChild(*it);
      (*it)->Detach();
      delete *it;
    }
    EXPECT_EQ(reports.AssertionCount(), 0);
    EXPECT_EQ(root->FindSurfById(930000), first);
  }
}

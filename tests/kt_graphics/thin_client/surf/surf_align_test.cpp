// The alignment surfaces: the row's layout by its style bits, its lazy relayout at the
// next draw after a change (built and changed by the controller's messages), and the
// auto-positioned surface following its parent's rectangle, also through a rectangle
// animation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip_stack.h"
#include "input_test_fixture.h"
#include "render_pass.h"
#include "surf_align.h"
#include "surf_animation.h"
#include "surf_codes.h"
#include "surf_factory.h"

using inputtest::ConfigHex;
using inputtest::InputTest;

namespace {

// One child of a test row. LayOut gives each the same y and height, so a case varies the widths
// and which children may be narrowed.
struct Child {
  int width;
  bool text;  // shrinkable (state 0x400, as text surfaces set it)
};

// Builds a parentless row of the given width, lays it out once and returns the children's
// rectangles in sibling order. The anchor goes to the chosen layout and the other layout gets 0,
// so reading the wrong one would move the row.
std::vector<CKTRect> LayOut(uint32_t style, int anchor, int width, const std::vector<Child>& row,
                            int layout = 0) {
  const CKTRect own(0, 0, width, 60);
  CSurfXAlign align(nullptr, 1, own, own);
  align.SetStyle(style);
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->WriteU16(static_cast<uint16_t>(layout == 0 ? anchor : 0));
  msg->WriteU16(static_cast<uint16_t>(layout == 1 ? anchor : 0));
  // The message was just written, so it must go back to its start before ReadConfig can read the
  // two anchors.
  msg->Rewind();
  align.ReadConfig(msg.get(), 0);
  int id = 10;
  for (const Child& c : row) {
    // y 7 and height 10 differ from the row's 0 and 60, so the results show whether a style kept
    // the child's vertical placement or replaced it, as full height does.
    const CKTRect rect(0, 7, c.width, 10);
    auto* child = new CSurf(&align, id++, rect, rect, 0);
    // The flag is added to the state the constructor left, and before the layout runs, since the
    // layout decides by it who gives up width.
    if (c.text) child->SetStateFlags(child->GetStateFlags() | SurfState::kShrinkable);
    align.AddChild(child);
  }
  align.LayoutChildren(layout);
  std::vector<CKTRect> rects;
  for (CSurf* c = align.GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    rects.push_back(c->GetRect(layout));
  }
  return rects;
}

// Each case gives the style, anchor, row width and children, and the rectangles expected. With
// widths 100, 50 and 100 on anchor 200, the row starts at 200 - 125 = 75. With anchor 50 it would
// start at -75, so it is centred on the surface instead: (400 - 250) / 2 = 75.
TEST(SurfXAlign, LayoutChildrenPlacesTheRowByItsStyle) {
  // The style's top four bits hold k, and the width limit is k sixteenths of the row: in a row of
  // 400, k = 4 gives 100 and k = 6 gives 150.
  constexpr uint32_t kLimit4 = CSurfXAlign::kLimitWidth | (4u << 28);
  constexpr uint32_t kLimit6 = CSurfXAlign::kLimitWidth | (6u << 28);
  struct Case {
    uint32_t style;
    int anchor, width;
    std::vector<Child> row;
    std::vector<CKTRect> expected;
    const char* why;
  };
  // When the widths exceed the row, the shrinkable child takes what is left: 300 and 500 in 400
  // leave -100, which becomes 0. The limit is applied after the start is found: 150 + 50 + 120 =
  // 320 starts at 200 - 160 = 40, although the limited widths add up to 250.
  const Case cases[] = {
      {0, 200, 400, {{100, false}, {50, false}, {100, false}},
       {{75, 7, 100, 10}, {175, 7, 50, 10}, {225, 7, 100, 10}}, "centred on the anchor"},
      {0, 50, 400, {{100, false}, {50, false}, {100, false}},
       {{75, 7, 100, 10}, {175, 7, 50, 10}, {225, 7, 100, 10}},
       "too close to the left edge: centred on the surface"},
      {0, 360, 400, {{100, false}, {50, false}, {100, false}},
       {{75, 7, 100, 10}, {175, 7, 50, 10}, {225, 7, 100, 10}}, "too close to the right edge"},
      {0, 200, 400, {{300, true}, {200, false}}, {{0, 7, 200, 10}, {200, 7, 200, 10}},
       "the text is narrowed to the room the image leaves"},
      {0, 200, 400, {{300, false}, {200, false}}, {{0, 7, 300, 10}, {300, 7, 200, 10}},
       "nothing shrinkable: own widths from x 0"},
      {0, 200, 400, {{300, true}, {500, false}}, {{0, 7, 0, 10}, {0, 7, 500, 10}},
       "no room left: the text gets width 0, never less"},
      {kLimit6, 200, 400, {{300, true}, {200, false}}, {{0, 7, 150, 10}, {150, 7, 150, 10}},
       "narrowed, then limited"},
      {CSurfXAlign::kAlignLeft, 200, 400, {{300, true}, {200, false}},
       {{0, 7, 300, 10}, {300, 7, 200, 10}}, "left aligned: no shrinking, overflow on the right"},
      {kLimit4, 200, 400, {{150, false}, {50, false}, {120, false}},
       {{40, 7, 100, 10}, {140, 7, 50, 10}, {190, 7, 100, 10}},
       "k = 4: no child wider than 100 (the row is centred by the full widths)"},
      {CSurfXAlign::kFullHeight, 200, 400, {{100, false}, {50, false}},
       {{125, 0, 100, 60}, {225, 0, 50, 60}}, "full height at y 0"},
      {CSurfXAlign::kAlignRight, 200, 400, {{100, false}, {50, false}},
       {{250, 7, 100, 10}, {350, 7, 50, 10}}, "right aligned"},
      {CSurfXAlign::kStretchLast, 200, 400, {{100, false}, {50, false}},
       {{125, 7, 100, 10}, {225, 7, 175, 10}}, "the last reaches the right edge"},
      {CSurfXAlign::kLimitWidth, 200, 400, {{100, false}, {50, false}},
       {{125, 7, 0, 10}, {125, 7, 0, 10}}, "k = 0: every width 0, no division"},
      {0, 200, 400, {{-100, false}, {50, false}}, {{225, 7, -100, 10}, {125, 7, 50, 10}},
       "negative widths are placed as they come"},
      {0, 200, 400, {{-300, true}, {900, false}}, {{0, 7, 0, 10}, {0, 7, 900, 10}},
       "a negative shrinkable sum narrows nothing below 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayOut(c.style, c.anchor, c.width, c.row), c.expected) << c.why;
  }
  // Two children of 50 around anchor 100 start at 50. Layout 0 has anchor 0 here, so a mix-up of
  // the layouts could not pass unnoticed.
  EXPECT_EQ(LayOut(0, 100, 200, {{50, false}, {50, false}}, 1),
            (std::vector<CKTRect>{{50, 7, 50, 10}, {100, 7, 50, 10}}))
      << "layout 1 has its own anchor and rectangle";
  EXPECT_TRUE(LayOut(0, 100, 200, {}).empty());
}

// Fixture for surfaces built by controller messages. Tests add their surfaces under page, whose id
// is 10.
class AlignTest : public InputTest {
 protected:
  // The base set-up comes first because page is added to its window. The classes must be
  // registered before a test delivers a surface with code 10 or 76.
  void SetUp() override {
    InputTest::SetUp();
    RegisterAlignSurfClasses();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  // Renders one surface in the given layout. Rendering is what triggers a pending relayout, so
  // tests read positions before and after this call.
  void Draw(CSurf* surf, int layout) {
    CRenderPass pass;
    pass.layout = layout;
    const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ResetClip();
    surf->Render(255, &clip, identity, &pass);
  }
  std::vector<int> Xs(CSurf* row, int layout) {
    std::vector<int> xs;
    for (CSurf* c = row->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      xs.push_back(c->GetX(layout));
    }
    return xs;
  }
  CSurf* page = nullptr;
};

TEST_F(AlignTest, RowIsLaidOutAtItsNextDrawAfterAnyChange) {
  // The two anchors are for layouts 0 and 1, in that order; the row is 800 wide in the first and
  // 600 in the second.
  const std::string anchors = ConfigHex(R"({"fn":"x_align","args":[200,300]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":20,"code":10,)"
          R"("rect0":[0,0,800,50],"rect1":[0,0,600,50],"config":")" + anchors + R"(","children":[)"
          R"({"id":21,"rect0":[0,0,100,20],"rect1":[0,0,100,20]},)"
          R"({"id":22,"rect0":[0,0,50,20],"rect1":[0,0,50,20]},)"
          R"({"id":23,"rect0":[0,0,100,20],"rect1":[0,0,100,20]}]}]]}])");
  auto* row = dynamic_cast<CSurfXAlign*>(wnd.FindSurfById(20));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetTypeCode(), 10);
  EXPECT_NE(row->GetStateFlags() & SurfState::kWatchChildren, 0u);
  EXPECT_EQ(row->GetAnchor(1), 300);
  EXPECT_EQ(Xs(row, 0), (std::vector<int>{0, 0, 0})) << "nothing before the draw";
  Draw(row, 0);
  EXPECT_EQ(Xs(row, 0), (std::vector<int>{75, 175, 225}));

  // A new anchor, a layout switch, a new size and a new child: each relays the row.
  const std::string moved = ConfigHex(R"({"fn":"x_align","args":[400,300]})");
  // The message alone moves nothing; the next draw puts the row at 400 - 125 = 275.
  Deliver(R"([{"code":20117,"entries":[["with_rest",20,")" + moved + R"("]]}])");
  EXPECT_EQ(Xs(row, 0), (std::vector<int>{75, 175, 225}));
  Draw(row, 0);
  EXPECT_EQ(Xs(row, 0), (std::vector<int>{275, 375, 425}));
  // Layout 1 was not drawn before, so this draw places it from its own anchor: 300 - 125 = 175.
  Draw(row, 1);
  EXPECT_EQ(Xs(row, 1), (std::vector<int>{175, 275, 325}));
  // The anchor stays 400, but 400 + 125 passes the new width of 500, so the row starts at (500 -
  // 250) / 2 = 125.
  Deliver(R"([{"code":20118,"entries":[["set_rect",20,[0,0,500,50]]]}])");
  Draw(row, 0);
  EXPECT_EQ(Xs(row, 0), (std::vector<int>{125, 225, 275})) << "anchor 400 of 500: centred";
  // The fourth child brings the widths to 300, which still does not fit around 400: (500 - 300) /
  // 2 = 100.
  Deliver(R"([{"code":20114,"entries":[["add_surface",20,{"id":24,"rect0":[0,0,50,20]}]]}])");
  Draw(row, 0);
  EXPECT_EQ(Xs(row, 0), (std::vector<int>{100, 200, 250, 350}));
  // A draw must clear both flags once the row is laid out; left set, they would cause another
  // relayout and undo the placement by hand below.
  const uint32_t relayout = SurfState::kWatchedListChanged | SurfState::kSizeChanged;
  EXPECT_EQ(row->GetStateFlags() & relayout, 0u);

  // Placed by hand, a child stays until something changes.
  row->GetFirstChild()->SetRect(0, CKTRect(1, 0, 100, 20), 1);
  // The rectangle set by hand keeps the child's 100 by 20 and changes just its x, so this draw
  // finds no reason to lay out the row.
  Draw(row, 0);
  EXPECT_EQ(Xs(row, 0)[0], 1);
}

// Four children of one parent cover modes 2, 1, 3 and 7, each starting at (1, 2, 3, 4) so that an
// untouched rectangle is easy to tell.
TEST_F(AlignTest, AutoPositionFollowsItsParentByModeAlsoDuringAnimations) {
  // The arguments are the mode, the x and y offsets, then a size fixed at 30 by 10.
  auto config = [](int mode, int dx, int dy) {
    return ConfigHex(R"({"fn":"auto_position","args":[)" + std::to_string(mode) + "," +
                     std::to_string(dx) + "," + std::to_string(dy) + ",30,10]}");
  };
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":50,"rect0":[0,0,100,100],)"
          R"("rect1":[0,0,100,100],"children":[)"
          R"({"id":51,"code":76,"rect0":[1,2,3,4],"rect1":[1,2,3,4],"config":")" +
          config(2, 0, 5) + R"("},)"
          R"({"id":52,"code":76,"rect0":[1,2,3,4],"rect1":[1,2,3,4],"config":")" +
          config(1, 0, 0) + R"("},)"
          R"({"id":53,"code":76,"rect0":[1,2,3,4],"rect1":[1,2,3,4],"config":")" +
          config(3, -15, 5) + R"("},)"
          R"({"id":54,"code":76,"rect0":[1,2,3,4],"rect1":[1,2,3,4],"config":")" +
          config(7, 9, 9) + R"("}]}]]}])");
  CSurf* parent = wnd.FindSurfById(50);
  ASSERT_NE(parent, nullptr);
  EXPECT_NE(parent->GetNodeFlags() & SurfNode::kPassRectToChildren, 0u);
  ASSERT_NE(dynamic_cast<CSurfAutoPosition*>(wnd.FindSurfById(51)), nullptr);
  EXPECT_EQ(wnd.FindSurfById(51)->GetTypeCode(), 0) << "it keeps type code 0";

  // The rule of each mode, from the parent's rectangle p. Mode 2 starts at the parent's middle and
  // one pixel above its bottom edge plus the offset, mode 3 at the middle and the top edge plus
  // the offsets. Mode 1 covers the parent from (0, 0), and mode 7 leaves the rectangle alone.
  auto expected = [](int id, const CKTRect& p) {
    switch (id) {
      case 51: return CKTRect(p.width / 2 + p.x, p.y + p.height + 5 - 1, 30, 10);
      case 52: return CKTRect(0, 0, p.width, p.height);
      case 53: return CKTRect(p.width / 2 + p.x - 15, p.y + 5, 30, 10);
      default: return CKTRect(1, 2, 3, 4);
    }
  };
  Deliver(R"([{"code":20118,"entries":[["set_rect",50,[10,20,200,100]]]}])");
  // Written out as numbers to check the helper too: x = 200 / 2 + 10 = 110, y = 20 + 100 + 5 - 1 =
  // 124.
  EXPECT_EQ(wnd.FindSurfById(51)->GetRect(0), CKTRect(110, 124, 30, 10));
  for (int id : {51, 52, 53, 54}) {
    EXPECT_EQ(wnd.FindSurfById(id)->GetRect(0), expected(id, CKTRect(10, 20, 200, 100))) << id;
    EXPECT_EQ(wnd.FindSurfById(id)->GetRect(1), CKTRect(1, 2, 3, 4)) << "layout 1 untouched";
  }
  // Code 20119 sets layout 1. The odd width and negative x pin the rounding: 61 / 2 gives 30, so x
  // = 30 - 7 - 15 = 8.
  Deliver(R"([{"code":20119,"entries":[["set_rect",50,[-7,3,61,41]]]}])");
  EXPECT_EQ(wnd.FindSurfById(53)->GetRect(1), expected(53, CKTRect(-7, 3, 61, 41)));

  // Every step of the parent's rectangle animation moves the children with it.
  parent->AnimateRect(0, surfkind::kRect, parent->GetRect(0), CKTRect(300, 200, 400, 60), 0,
                      200, 0, surfcurve::kLinear, 0);
  // Six steps of 50 reach 300, past the animation's 200, so the children are also checked once the
  // parent has come to rest.
  for (int step = 0; step < 6; ++step) {
    clock.Advance(50);
    wnd.StepAnimations();
    for (int id : {51, 52, 53, 54}) {
      // Compared with the parent's rectangle at this step, so the check does not depend on the
      // animation's curve.
      EXPECT_EQ(wnd.FindSurfById(id)->GetRect(0), expected(id, parent->GetRect(0)))
          << id << " at step " << step;
    }
  }
  EXPECT_EQ(parent->GetRect(0), CKTRect(300, 200, 400, 60));

  // A configuration cut short keeps the mode.
  Deliver(R"([{"code":20117,"entries":[["with_rest",51,"02000000"]]}])");
  EXPECT_TRUE(reports->LogContains("auto-positioned surface 51"));
  EXPECT_EQ(dynamic_cast<CSurfAutoPosition*>(wnd.FindSurfById(51))->GetMode(), 2);
}

}  // namespace

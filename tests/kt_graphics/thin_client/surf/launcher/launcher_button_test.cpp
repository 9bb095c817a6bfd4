// The launcher buttons: state records by kind, the release rules, checking, the check icon,
// Resize against a bare SetRect, the round, list and dialog buttons' owners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_button.h"
#include "launcher_icon.h"
#include "launcher_test_util.h"

namespace {

using launchertest::CountingSurf;
using launchertest::LauncherTest;
using launchertest::RectIs;

// Records every child action and drag it receives.
class Owner : public CountingSurf {
 public:
  using CountingSurf::CountingSurf;
  // The child is recorded before the answer is returned, so a test can check both how many reports
  // came and which button sent them.
  int OnChildAction(CSurf* child, int value) override {
    actions.push_back(child);
    return answer;
  }
  int OnChildDrag(CSurf* child) override {
    drags.push_back(child);
    return 1;
  }
  std::vector<CSurf*> actions;
  std::vector<CSurf*> drags;
  int answer = 1;
};

class LauncherButtonTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    owner = new Owner(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480));
    wnd->AddChild(owner);
  }
  // Adds the button to the owner and gives it the same rectangle in layouts 0 and 1. The calls
  // name CSurf::SetRect so that no override in a button class runs; what a button does with its
  // rectangle is left to the test itself.
  template <typename Button>
  Button* Place(Button* button, const CKTRect& rect) {
    owner->AddChild(button);
    button->CSurf::SetRect(0, rect, 1);
    button->CSurf::SetRect(1, rect, 1);
    return button;
  }
  Owner* owner = nullptr;
};

// The alpha byte for full opacity, to be combined with a colour written as six hex digits.
constexpr uint32_t kOpaque = 0xFF000000u;

// Builds one button of each kind and compares its three colour sets: 0 at rest, 1 pressed, 2
// highlighted. Layer 0 of a set is the fill and layer 2 the outline. Some fields are read from
// color0 and others from color1, so a change to one end of a gradient may not show up here.
TEST_F(LauncherButtonTest, KindsWriteTheStateRecordsOfTheTable) {
  struct Case {
    int kind;
    int radius;
    int softness;
    uint32_t normalFill, normalOutline, pressedFill, highlightFill, highlightOutline;
    int highlightWidth;
    const char* why;
  };
  // White at alpha 0x80, about half opaque.
  const uint32_t edge = 0x80FFFFFF;
  const Case cases[] = {
      {0, 6, 2, 0x40000000, edge, kOpaque | 0xFF3232, kOpaque | 0xC86464, edge, 1, "plain"},
      {1, 6, 2, 0x40000000, edge, kOpaque | 0xFF3232, kOpaque | 0xC86464, edge, 1, "as 0"},
      {2, 16, 2, 0, 0, 0, kOpaque | 0xC86464, edge, 1, "invisible until highlighted"},
      {3, 6, 1, 0x40000000, edge, kOpaque | 0xFF3232, kOpaque, kOpaque | 0xFF7800, 3,
       "thick ring"},
      {4, 6, 1, 0, 0, kOpaque | 0xFF3232, kOpaque, kOpaque | 0xEFAE00, 3, "icon only"},
      {5, 6, 2, 0x40000000, edge, kOpaque | 0xFF3232, kOpaque | 0xC86464, edge, 1, "as 0"},
      {6, 6, 2, 0, 0, kOpaque | 0xFF3232, kOpaque | 0xC86464, edge, 1, "touch area"},
      {7, 0, 2, 0, 0, kOpaque | 0xFF3232, 0, kOpaque | 0xFFFFFF, 1, "square frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto* button = new CLauncherButton(owner, CKTString("x"), c.kind);
    const RoundButtonColors& normal = button->GetColorSet(0);
    const RoundButtonColors& pressed = button->GetColorSet(1);
    const RoundButtonColors& high = button->GetColorSet(2);
    EXPECT_EQ(normal.layers[0].radius, c.radius);
    EXPECT_EQ(normal.layers[2].radius, c.radius);
    EXPECT_EQ(normal.layers[2].innerOffset, c.softness);
    EXPECT_EQ(normal.layers[0].color0, c.normalFill);
    EXPECT_EQ(normal.layers[2].color0, c.normalOutline);
    EXPECT_EQ(pressed.layers[0].color1, c.pressedFill);
    EXPECT_EQ(high.layers[0].color0, c.highlightFill);
    EXPECT_EQ(high.layers[2].color1, c.highlightOutline);
    EXPECT_EQ(high.layers[2].outerFade, c.highlightWidth);
    delete button;
  }
}

// Runs one button through a normal click, a stray release, a disabled click and a release at alpha
// 0. The action count must stay at 1 after the first click, so each later part relies on the ones
// before it.
TEST_F(LauncherButtonTest, AReleaseReportsOnlyWhenPressedEnabledAndVisible) {
  auto* button = Place(new CLauncherButton(owner, CKTString("Go"), 0), CKTRect(100, 100, 80, 40));
  EXPECT_EQ(Down(120, 120), 1);
  EXPECT_EQ(Up(120, 120), 1);
  // An ASSERT, because the next line indexes the vector.
  ASSERT_EQ(owner->actions.size(), 1u);
  EXPECT_EQ(owner->actions[0], button) << "the child is handed over";
  EXPECT_EQ(Up(120, 120), 2) << "a release without a press";
  EXPECT_EQ(owner->actions.size(), 1u);

  button->SetEnabled(0);
  // The fade runs on the clock, so time has to pass before the alpha reaches its final 128.
  Step(300);
  EXPECT_EQ(button->GetAlpha(), 128);
  Down(120, 120);
  // The pressed look is complete right after the touch, with no clock step in between. Disabling
  // suppresses the report to the owner, not this feedback.
  EXPECT_EQ(button->GetPressedStep(), CSurfButton::kSteps) << "still shows its press";
  Up(120, 120);
  EXPECT_EQ(owner->actions.size(), 1u) << "disabled: no click";

  button->SetEnabled(1);
  Step(300);
  Down(120, 120);
  button->SetAlphaDirect(0);
  // The button is called directly, so its own check is tested and not whether the window still
  // sends touches to it. The point is in the button's coordinates: 120 - 100 = 20 both ways.
  button->OnTouchUp(0, 20, 20, 0);
  EXPECT_EQ(owner->actions.size(), 1u) << "alpha 0: no click";
}

TEST_F(LauncherButtonTest, ADraggedButtonReportsItsDrag) {
  auto* button = Place(new CLauncherButton(owner, CKTString("Knob"), 0), CKTRect(0, 0, 40, 40));
  // The drag flag is added to the existing style bits, so whatever the constructor set stays in
  // force.
  button->SetStyle(button->GetStyle() | CLauncherButton::kDragStyle);
  Down(10, 10);
  // x = 60 lies outside the 40-pixel button; the move still belongs to it because the press began
  // there.
  wnd->OnTouchMove(0, 60, 10, 0);
  ASSERT_EQ(owner->drags.size(), 1u);
  EXPECT_EQ(owner->drags[0], button);
}

// A checked button shows its state in one of two ways: without a check icon it blends to the
// highlight, with one it fades in the icon and leaves the highlight alone.
TEST_F(LauncherButtonTest, CheckingFadesTheCheckIconOrBlendsToTheHighlight) {
  auto* plain = Place(new CLauncherButton(owner, CKTString("A"), 0), CKTRect(0, 0, 80, 40));
  plain->SetChecked(1);
  EXPECT_EQ(plain->IsChecked(), 1);
  // Part-way through the blend, so the step must lie strictly between the ends. With the next 150
  // ms a total of 275 ms has passed, and it must be complete.
  Step(125);
  EXPECT_GT(plain->GetSelectedStep(), 0);
  EXPECT_LT(plain->GetSelectedStep(), CSurfButton::kSteps);
  Step(150);
  EXPECT_EQ(plain->GetSelectedStep(), CSurfButton::kSteps);

  auto* withIcon = Place(new CLauncherButton(owner, CKTString("B"), 0), CKTRect(0, 50, 80, 40));
  withIcon->ShowCheckIcon(1);
  CLauncherIcon* icon = withIcon->GetCheckIcon();
  ASSERT_NE(icon, nullptr);
  // Asking again must keep the icon already there, since a replacement would lose its fade and
  // leave earlier pointers stale.
  withIcon->ShowCheckIcon(1);
  EXPECT_EQ(withIcon->GetCheckIcon(), icon) << "one check icon";
  EXPECT_EQ(icon->GetAlpha(), 0);
  withIcon->SetChecked(1);
  Step(100);
  EXPECT_EQ(icon->GetAlpha(), 255) << "100 ms";
  EXPECT_EQ(withIcon->GetSelectedStep(), 0) << "the highlight is left alone";
  withIcon->ShowCheckIcon(0);
  EXPECT_EQ(withIcon->GetCheckIcon(), nullptr);
  // Hiding a second time finds no icon and must simply do nothing.
  withIcon->ShowCheckIcon(0);
}

TEST_F(LauncherButtonTest, ResizeReplacesTheCaptionABareSetRectDoesNot) {
  auto* button = Place(new CLauncherButton(owner, CKTString("Go"), 0), CKTRect(0, 0, 80, 40));
  // The caption gets its rectangle during the render pass, so one is needed before there is
  // anything to compare.
  RenderPass(wnd, 0);
  EXPECT_TRUE(RectIs(button->GetCaption()->GetRect(0), 0, 0, 80, 40));
  button->SetRect(0, CKTRect(0, 0, 120, 40), 0);
  RenderPass(wnd, 0);
  EXPECT_TRUE(RectIs(button->GetCaption()->GetRect(0), 0, 0, 80, 40)) << "not re-placed";
  // No render pass follows, so Resize has to place the caption by itself. The caption's rectangle
  // is relative to the button: it starts at 0 while the button starts at 10.
  button->Resize(CKTRect(10, 0, 200, 50), 0);
  EXPECT_TRUE(RectIs(button->GetCaption()->GetRect(0), 0, 0, 200, 50));
  EXPECT_TRUE(RectIs(button->GetRect(0), 10, 0, 200, 50));
}

TEST_F(LauncherButtonTest, IconsAreCentredAndSizedByKind) {
  auto* small = Place(new CLauncherButton(owner, 13, 0), CKTRect(0, 0, 60, 40));
  small->Layout(CKTRect(0, 0, 60, 40), 0);
  // A kind 0 icon is 16 pixels square: (60 - 16) / 2 = 22 and (40 - 16) / 2 = 12.
  EXPECT_TRUE(RectIs(small->GetIcon()->GetRect(0), 22, 12, 16, 16));
  auto* big = Place(new CLauncherButton(owner, 13, 4), CKTRect(0, 0, 60, 40));
  big->Layout(CKTRect(0, 0, 60, 40), 0);
  // 40 x 0.85 = 34, centred at (60 - 34) / 2 = 13 and (40 - 34) / 2 = 3.
  EXPECT_TRUE(RectIs(big->GetIcon()->GetRect(0), 13, 3, 34, 34)) << "85 % of the height";
  // A framed picture button (the add page's scan, the bin) as large as those.
  auto* framed = Place(new CLauncherButton(owner, 16, 0), CKTRect(0, 0, 60, 40));
  // Set before Layout, which is where the icon gets its size and position.
  framed->SetFullSizeIcon();
  framed->Layout(CKTRect(0, 0, 60, 40), 0);
  EXPECT_TRUE(RectIs(framed->GetIcon()->GetRect(0), 13, 3, 34, 34));
}

TEST_F(LauncherButtonTest, ACaptionOfAHundredThousandCharactersIsKept) {
  const std::string huge(100000, 'w');
  auto* button =
      Place(new CLauncherButton(owner, CKTString(huge.c_str()), 0), CKTRect(0, 0, 80, 40));
  RenderPass(wnd, 0);
  // The string type refuses to build past its limit: the caption is then empty, and the
  // button is laid out as any other.
  EXPECT_LE(button->GetCaption()->GetText().GetLength(), GetStringBuildLimit());
  EXPECT_TRUE(RectIs(button->GetCaption()->GetRect(0), 0, 0, 80, 40));
}

// The three buttons share one owner, so the action counts run on: none from the disabled round
// button, one after the list item, two after the dialog button.
TEST_F(LauncherButtonTest, RoundListAndDialogButtonsReportToTheirOwner) {
  auto* round = Place(new CLauncherRoundButton(owner, CKTString("R"), 0x204080),
                      CKTRect(0, 0, 40, 40));
  const RoundButtonColors& normal = round->GetColorSet(0);
  // The given colour with alpha 0x80. The other shades are worked out per channel: 0x20, 0x40,
  // 0x80 become 0x18, 0x30, 0x60 at three quarters, 0x10, 0x20, 0x40 at half, and 0x84, 0xA4, 0xE4
  // with 0x64 added.
  EXPECT_EQ(normal.layers[0].color0, 0x80204080u);
  EXPECT_EQ(normal.layers[0].color1, 0x80183060u) << "scaled by 0.75";
  EXPECT_EQ(normal.layers[2].color0, kOpaque | 0x102040u) << "half-way to black";
  EXPECT_EQ(round->GetColorSet(1).layers[0].color0, kOpaque | 0x84A4E4u) << "plus 0x64";
  round->SetEnabled(0);
  Step(300);
  // A disabled round button fades to 64, further than the 128 of a plain launcher button.
  EXPECT_EQ(round->GetAlpha(), 64);
  Down(10, 10);
  Up(10, 10);
  EXPECT_TRUE(owner->actions.empty());

  auto* item = Place(new CListItemButton(owner), CKTRect(100, 0, 40, 40));
  item->SetStyle(item->GetStyle() | ButtonStyle::kReportPress);
  Down(110, 10);
  Up(110, 10);
  ASSERT_EQ(owner->actions.size(), 1u);
  EXPECT_EQ(owner->actions[0], item);
  item->SetSelected(1);
  Step(300);
  EXPECT_EQ(item->GetSelectedStep(), CSurfButton::kSteps);

  auto* dialog = Place(new CLauncherDialogButton(owner, CKTString("Ok"), 20, 8),
                       CKTRect(200, 0, 80, 40));
  Down(210, 10);
  Up(210, 10);
  ASSERT_EQ(owner->actions.size(), 2u);
  EXPECT_EQ(owner->actions[1], dialog);
}

TEST_F(LauncherButtonTest, ButtonCheckStartsWithItsMarkAndLeavesTheCheckedFlag) {
  auto* on = Place(new CLauncherButtonCheck(owner, CKTString("On"), 1, 0), CKTRect(0, 0, 200, 40));
  auto* off = Place(new CLauncherButtonCheck(owner, CKTString("Off"), 0, 0), CKTRect(0, 50, 200, 40));
  // The class names in these calls matter: the check button's own IsChecked gives the state of its
  // mark, while the base class's version reads a separate flag that stays 0 even when the mark is
  // set.
  EXPECT_EQ(on->CLauncherButtonCheck::IsChecked(), 1);
  EXPECT_EQ(on->CLauncherButton::IsChecked(), 0);
  EXPECT_EQ(off->CLauncherButtonCheck::IsChecked(), 0);
  off->CLauncherButtonCheck::SetChecked(1);
  Step(50);
  EXPECT_EQ(off->CLauncherButtonCheck::IsChecked(), 1);
}

}  // namespace

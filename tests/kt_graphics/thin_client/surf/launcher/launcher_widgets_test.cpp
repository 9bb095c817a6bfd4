// The launcher's texts, link, separator, header bar, check boxes, icon, scroll container and
// dialog frame: styles, layouts as tables of the numbers they must give, and the taps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_hooks.h"
#include "launcher_icon.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "surf_gradient.h"

namespace {

using launchertest::CountingSurf;
using launchertest::LauncherTest;
using launchertest::RectIs;

// Stands in for the page that owns the widgets. It keeps each check change as the box with its new
// value and only counts child actions, so a test can tell whether a tap was reported here or dealt
// with by the widget itself.
class CheckOwner : public CountingSurf {
 public:
  using CountingSurf::CountingSurf;
  void OnCheckChanged(CLauncherCheckBox* box, int checked) override {
    changes.push_back({box, checked});
  }
  int OnChildAction(CSurf* child, int value) override {
    ++actions;
    return 0;
  }
  std::vector<std::pair<CLauncherCheckBox*, int>> changes;
  int actions = 0;
};

class LauncherWidgetTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // The page starts at the window's origin in both layouts, so the coordinates given to Down and
    // Up are page coordinates too and a child's rect needs no offset added.
    page = new CheckOwner(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480));
    wnd->AddChild(page);
  }
  CheckOwner* page = nullptr;
};

TEST_F(LauncherWidgetTest, TextStylesGiveSizeAndColourOthersDrawAsZero) {
  struct Case {
    int style, size;
    uint32_t color;
  };
  // Styles 7 and -1 lie just outside the range 0 to 6 and must come out like style 0: size 16 in
  // white.
  const Case cases[] = {{0, 16, 0xFFFFFF}, {1, 20, 0xFFFFFF}, {2, 36, 0xFFFFFF},
                        {3, 14, 0xEFAE00}, {4, 14, 0x30D7BF}, {5, 36, 0x5050FF},
                        {6, 14, 0xFFFFFF}, {7, 16, 0xFFFFFF}, {-1, 16, 0xFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    CLauncherText* text = page->AddText(CKTString("Hello"), c.style, 0x11);
    EXPECT_EQ(text->GetFontSize(), c.size);
    EXPECT_EQ(text->GetTextSurf()->GetLayoutSize(1), c.size);
    EXPECT_EQ(text->GetTextSurf()->GetColor(), c.color);
    // No style uses this colour, so the check after OnThemeChanged passes only if the style's own
    // colour was put back.
    text->SetColor(0x010203);
    text->OnThemeChanged();
    EXPECT_EQ(text->GetTextSurf()->GetColor(), c.color) << "the theme re-applies the palette";
  }
}

TEST_F(LauncherWidgetTest, MultiLineAndFitModes) {
  CLauncherText* text = page->AddText(CKTString("Hello"), 0, 0x11);
  // Zero lines means fit mode 1 with a limit of 100 lines, while a positive count such as 3
  // becomes the limit itself.
  text->SetMultiLine(0);
  EXPECT_EQ(text->GetTextSurf()->GetFitMode(), 1);
  EXPECT_EQ(text->GetTextSurf()->GetLineLimit(), 100);
  text->SetMultiLine(3);
  EXPECT_EQ(text->GetTextSurf()->GetLineLimit(), 3);
  text->SetTextMode(6);
  EXPECT_EQ(text->GetTextSurf()->GetFitMode(), 6);
  int width = 0;
  // The test font gives every character the same width, so the five letters of "Hello" have an
  // exact expected width. The height is not asked for.
  text->GetSize(0, &width, nullptr);
  EXPECT_EQ(width, 5 * launchertest::FixedWidthFontServer::kCharWidth);
}

std::vector<std::string> g_opened;
// The hook is a free function with no test object to write to, so the addresses go to a list at
// file level. The copy gives GetNarrow a string that is not const.
bool RecordURL(const CKTString& url) {
  g_opened.push_back(CKTString(url).GetNarrow());
  return true;
}

TEST_F(LauncherWidgetTest, ALinkOpensItsAddressAndKeepsTheActionFromItsParent) {
  // The list outlives a single test run, and the comparison below expects exactly one entry.
  g_opened.clear();
  LauncherHooks hooks;
  hooks.openURL = &RecordURL;
  SetLauncherHooks(hooks);
  auto* link = new CLauncherLinkSurf(page, CKTString("Help"), CKTString("https://example.org/help"),
                                     0x12, 0xEFAE00, 4);
  page->AddChild(link);
  link->Resize(CKTRect(100, 100, 120, 30), 0);
  // The caption's rect is relative to the link and leaves 4 on every side: 120 - 2 * 4 = 112 wide
  // and 30 - 2 * 4 = 22 high.
  EXPECT_TRUE(RectIs(link->GetCaption()->GetRect(0), 4, 4, 112, 22));
  EXPECT_EQ(link->GetFontSize(), 14);
  EXPECT_EQ(link->GetTouchArea()->GetKind(), 2);
  EXPECT_EQ(Down(110, 110), 1);
  Up(110, 110);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.org/help"});
  EXPECT_EQ(page->actions, 0) << "handled by the link";
  // The hooks are shared by the whole process, so the defaults go back before another test opens a
  // link.
  SetLauncherHooks(LauncherHooks());
}

TEST_F(LauncherWidgetTest, SeparatorIsAnAccentBandOfEightVertices) {
  auto* line = new CHzSeparator(page);
  page->AddChild(line);
  const std::vector<CSurfVBO::Vertex>& v = line->GetLine()->GetVertices();
  ASSERT_EQ(v.size(), 8u);
  // Two vertices share each column, the even index at y 0 and the odd one at y 1000; vertex 3, for
  // example, is (100, 1000). They are read before the separator has been resized, so they do not
  // depend on its size in pixels.
  const int columns[] = {0, 0, 100, 100, 900, 900, 1000, 1000};
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_EQ(v[i].x, columns[i]);
    EXPECT_EQ(v[i].y, i % 2 == 0 ? 0 : 1000);
    EXPECT_EQ(v[i].xMode, 2);
    EXPECT_EQ(v[i].color, 0xFFEFAE00u);
  }
  line->Resize(CKTRect(0, 50, 300, 2), 0);
  // The line fills the separator in the separator's own coordinates, which is why y is 0 here and
  // not 50.
  EXPECT_TRUE(RectIs(line->GetLine()->GetRect(0), 0, 0, 300, 2));
}

TEST_F(LauncherWidgetTest, HeaderBarIsTouchableOnlyWhenShownOutsideLayoutZero) {
  auto* bar = new CHeaderBar(page);
  page->AddChild(bar);
  // All four combinations are listed; only a shown bar in a layout other than 0 takes touches.
  const struct {
    int shown, layout, touchable;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
  for (const auto& c : cases) {
    bar->SetShown(c.shown);
    EXPECT_EQ(bar->IsTouchable(c.layout), c.touchable) << c.shown << " " << c.layout;
  }
  // The button covers the title's width, the icon square and 16, not the whole bar.
  bar->SetTitle(CKTString("Kitchen"));
  bar->Resize(CKTRect(0, 0, 800, 30), 1);
  const int title = 7 * launchertest::FixedWidthFontServer::kCharWidth;
  EXPECT_TRUE(RectIs(bar->GetButton()->GetRect(1), 0, 0, title + 30 + 16, 30));
  EXPECT_TRUE(RectIs(bar->GetIcon()->GetRect(1), 8, 0, 30, 30));
  // The icon starts at 8 and is as wide as the bar is high, 30. Another 8 follows, so the title
  // starts at 46, and it stops 16 before the right edge: 800 - 46 - 16 = 738.
  EXPECT_TRUE(RectIs(bar->GetTitle()->GetRect(1), 46, 0, 800 - 46 - 16, 30));
}

TEST_F(LauncherWidgetTest, TickBoxTogglesAndRadioBoxOnlyTurnsOn) {
  // The last argument is the state the tick box starts in: with 0 the first tap turns it on, and
  // its indicator starts out invisible.
  CLauncherCheckBox* tick = page->AddCheckBox(CKTString("Remember"), 0);
  CLauncherCheckBox* radio = page->AddRadioBox(CKTString("Local"), 1);
  tick->Resize(CKTRect(0, 0, 300, 40), 0);
  radio->Resize(CKTRect(0, 100, 300, 40), 0);
  EXPECT_EQ(tick->GetIndicator()->GetAlpha(), 0);
  const struct {
    CLauncherCheckBox* box;
    int y, after;
  } taps[] = {{tick, 20, 1}, {tick, 20, 0}, {radio, 120, 1}, {radio, 120, 1}};
  for (const auto& t : taps) {
    EXPECT_EQ(Down(20, t.y), 1);
    EXPECT_EQ(Up(20, t.y), 1);
    ASSERT_FALSE(page->changes.empty());
    EXPECT_EQ(page->changes.back().first, t.box);
    EXPECT_EQ(page->changes.back().second, t.after);
    EXPECT_EQ(t.box->IsChecked(), t.after);
  }
  EXPECT_EQ(page->changes.size(), 4u) << "a checked radio box reports again";
  // Lets the fade begun by the last toggle run out, so the alpha is read at its end value.
  Step(300);
  EXPECT_EQ(tick->GetIndicator()->GetAlpha(), 0);
  // A press outside and a release over the box changes nothing.
  Down(200, 300);
  Up(20, 20);
  EXPECT_EQ(page->changes.size(), 4u);
  EXPECT_EQ(tick->IsChecked(), 0);
}

TEST_F(LauncherWidgetTest, CheckBoxLayoutAndUnchangedValues) {
  CLauncherCheckBox* box = page->AddCheckBox(CKTString("Remember"), 1);
  box->LayoutAll();
  box->Layout(CKTRect(0, 0, 300, 40), 0);
  box->Layout(CKTRect(0, 0, 300, 40), 1);
  // The picture is a square as wide as the row is high, 40, less 5 on each side, which leaves 30.
  // The indicator lies exactly over it.
  EXPECT_TRUE(RectIs(box->GetBox()->GetRect(0), 5, 5, 30, 30));
  EXPECT_TRUE(RectIs(box->GetIndicator()->GetRect(0), 5, 5, 30, 30));
  // The label takes the rest of the width, 300 - 52 = 248, and is centred on its text size of 16:
  // (40 - 16) / 2 = 12. Layout 1 only narrows the gap after the square.
  EXPECT_TRUE(RectIs(box->GetLabelSurf()->GetRect(0), 52, 12, 248, 16)) << "40 + 12";
  EXPECT_TRUE(RectIs(box->GetLabelSurf()->GetRect(1), 44, 12, 256, 16)) << "40 + 4";
  box->SetChecked(1);
  // This has to be checked before the real change below, which starts an alpha animation of its
  // own.
  EXPECT_EQ(box->GetIndicator()->FindAnimation(surfkind::kAlpha), nullptr) << "unchanged";
  box->SetChecked(0);
  EXPECT_NE(box->GetIndicator()->FindAnimation(surfkind::kAlpha), nullptr);
  EXPECT_EQ(box->GetLabel(), CKTString("Remember"));
}

TEST_F(LauncherWidgetTest, DialogFrameLimitsItsSizeAndPlacesItsContent) {
  // Style 0 limits the dialog to 640 by 480 and keeps 12 free at the left, right and bottom and 60
  // at the top: 640 - 24 = 616 and 480 - 72 = 408. At 800 by 600 the frame is centred, moved by 80
  // and 60, so the content starts at 92, 120. Style 1 keeps 3 on every side.
  const struct {
    int style;
    CKTRect given;
    CKTRect content;
    const char* why;
  } cases[] = {
      {0, CKTRect(0, 0, 640, 480), CKTRect(12, 60, 616, 408), "exactly the limit"},
      {0, CKTRect(0, 0, 800, 600), CKTRect(92, 120, 616, 408), "larger: centred at the limit"},
      {0, CKTRect(0, 0, 300, 200), CKTRect(12, 60, 276, 128), "smaller: as given"},
      {1, CKTRect(0, 0, 300, 200), CKTRect(3, 3, 294, 194), "flat: no title strip"},
      {0, CKTRect(0, 0, 1, 1), CKTRect(12, 12, 0, 0), "one pixel: empty, not negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto* dialog = new CLauncherDialog(page, CKTString("Title"), c.style);
    page->AddChild(dialog);
    dialog->Layout(c.given, 0);
    const CKTRect got = dialog->GetContentRect(0);
    EXPECT_TRUE(RectIs(got, c.content.x, c.content.y, c.content.width, c.content.height));
    // Matters for the one-pixel case, where taking the margins off without a lower bound would
    // give a negative width.
    EXPECT_GE(dialog->GetInnerPanel()->GetRect(0).width, 0);
    EXPECT_GE(got.height, 0);
  }
}

TEST_F(LauncherWidgetTest, IconReloadsOnlyForANewIdAndKeepsTintableIds) {
  CLauncherIcon* icon = page->AddIcon(13);
  const uint32_t before = icon->GetStateFlags();
  icon->SetImageID(13);
  EXPECT_EQ(icon->GetStateFlags(), before) << "the shown id: nothing reloaded";
  // The bit is set by hand first, so that its absence afterwards shows that OnThemeChanged cleared
  // it.
  icon->SetStyle(icon->GetStyle() | 0x200000);
  icon->OnThemeChanged();
  EXPECT_EQ(icon->GetStyle() & 0x200000u, 0u) << "13 is tintable";
  // The two lists meet at the edges of the tintable ranges: 4 and 8 lie just outside 5 to 7, 9
  // just before 10, 39 between 38 and 40, and 50 and 57 on either side of 51 to 56.
  const uint32_t tintable[] = {5, 7, 10, 38, 40, 51, 55, 56};
  const uint32_t plain[] = {4, 8, 9, 39, 41, 50, 57};
  for (uint32_t id : tintable) EXPECT_TRUE(IsTintableIcon(id)) << id;
  for (uint32_t id : plain) EXPECT_FALSE(IsTintableIcon(id)) << id;
  // Without a picture the image rect is the rect itself.
  EXPECT_TRUE(RectIs(icon->GetImageRect(CKTRect(0, 0, 40, 20)), 0, 0, 40, 20));
}

TEST_F(LauncherWidgetTest, ScrollContainerHasTheLauncherBar) {
  auto* list = new CLauncherScrollSurf(page);
  page->AddChild(list);
  // The id, the style bit and the bar's width of 16 come from the constructor alone; nothing has
  // been set on the list yet.
  EXPECT_EQ(list->GetId(), 1);
  EXPECT_NE(list->GetStyle() & 0x2000u, 0u);
  EXPECT_EQ(list->EditBar().width, 16);
  list->Resize(CKTRect(0, 0, 300, 200), 0);
  // A resize must flag the list's children as changed, while the list keeps the full width it was
  // given, without the bar taken off.
  EXPECT_NE(list->GetStateFlags() & SurfState::kChildListChanged, 0u);
  EXPECT_TRUE(RectIs(list->GetRect(0), 0, 0, 300, 200));
}

// The scroll surface's own offset setter, which its drags and flings go through.
class ScrollProbe : public CLauncherScrollSurf {
 public:
  using CLauncherScrollSurf::CLauncherScrollSurf;
  using CLauncherScrollSurf::SetOffsetY;
};

// The launcher draws its bar itself (no bar picture): its thumb still follows the list.
TEST_F(LauncherWidgetTest, TheLauncherBarsThumbFollowsTheScroll) {
  auto* list = new ScrollProbe(page);
  page->AddChild(list);
  list->Resize(CKTRect(0, 0, 300, 200), 0);
  // Content 1000 high in a view of 200 can scroll by 800, so the offsets below are the middle and
  // the very end.
  list->SetContentSize(0, 300, 1000);
  // The bar is laid out by hand so that its thumb has a length before the first scroll; with a
  // length of 0 the positions would prove nothing.
  list->LayoutScrollBar(0, &list->EditBar(), 0);
  ASSERT_GT(list->GetBar(0).thumbLength, 0);
  EXPECT_EQ(list->GetBar(0).thumbPosition, 0);
  list->SetOffsetY(0, -400);
  const int middle = list->GetBar(0).thumbPosition;
  EXPECT_GT(middle, 0);
  list->SetOffsetY(0, -800);
  EXPECT_GT(list->GetBar(0).thumbPosition, middle);
  // At the last offset, 200 - 1000 = -800, the thumb's lower end must meet the end of the track
  // exactly.
  EXPECT_EQ(list->GetBar(0).thumbPosition + list->GetBar(0).thumbLength, list->GetBar(0).track.height);
}

}  // namespace

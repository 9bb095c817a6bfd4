// The launcher's edit box: the five box styles, its layout, password masking, the change
// report to the owner with the field's pointer, enabling, the Tab chain, and a display-only
// box letting touches through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_box.h"
#include "launcher_test_util.h"
#include "surf_codes.h"

namespace {

using launchertest::CountingSurf;
using launchertest::LauncherTest;
using launchertest::RectIs;

// Stands in for the page that owns the boxes. It records the reports it gets and counts the
// presses that no child took, which its base class answers with 2.
class EditOwner : public CountingSurf {
 public:
  using CountingSurf::CountingSurf;
  void OnEditChanged(CSurfEditText* edit) override { changed.push_back(edit); }
  void OnEditFocus(CSurfEditText* edit) override { focused.push_back(edit); }
  // The page claims touch rules of its own so that its OnTouchDown override takes part and can see
  // the base class's answer.
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int layout, int x, int y, int keyFlags, CClipStack* clip) override {
    const int answer = CountingSurf::OnTouchDown(layout, x, y, keyFlags, clip);
    if (answer == 2) ++pageDowns;
    return answer;
  }
  std::vector<CSurfEditText*> changed;
  std::vector<CSurfEditText*> focused;
  int pageDowns = 0;
};

class EditBoxTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    page = new EditOwner(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480));
    wnd->AddChild(page);
  }
  EditOwner* page = nullptr;
};

TEST_F(EditBoxTest, BoxStylesAndLayout) {
  // Style 3 has no backdrop, so its zero alpha and colour are never compared. Style 4 is style 0
  // with an outline added, and style 3 alone is read-only.
  const struct {
    int style;
    bool backdrop;
    int backdropAlpha;
    uint32_t backdropColor;
    bool outline;
    bool readOnly;
  } cases[] = {
      {0, true, 64, 0x000000, false, false},  {1, true, 255, 0x000000, false, false},
      {2, true, 255, 0x0F0F0F, false, false}, {3, false, 0, 0, false, true},
      {4, true, 64, 0x000000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style));
    CEditBox* box = page->AddEditBox(CKTString("text"), CKTString("field"), 0, c.style);
    EXPECT_EQ(box->GetBoxStyle(), c.style);
    // An ASSERT, because the lines after it dereference the backdrop whenever the table says there
    // is one.
    ASSERT_EQ(box->GetBackdrop() != nullptr, c.backdrop);
    if (c.backdrop) {
      EXPECT_EQ(box->GetBackdrop()->GetAlpha(), c.backdropAlpha);
      EXPECT_EQ(box->GetBackgroundColor(), c.backdropColor);
      EXPECT_EQ(box->GetBackdrop()->GetColor(1), c.backdropColor);
    }
    EXPECT_EQ(box->GetOutline() != nullptr, c.outline);
    CSurfEditText* edit = box->GetEditText();
    EXPECT_EQ((edit->GetStyle() & EditStyle::kReadOnly) != 0, c.readOnly);
    EXPECT_EQ(edit->GetColor(), 0xFFFFFFu);
    EXPECT_EQ(edit->GetFieldName(), CKTString("field"));
    EXPECT_EQ(box->GetText(), CKTString("text"));
    // The last child is the edit text, drawn over the backdrop and the outline.
    EXPECT_EQ(edit->GetNextSibling(), nullptr);
    box->Layout(CKTRect(20, 30, 300, 40), 1);
    if (c.backdrop) {
      EXPECT_TRUE(RectIs(box->GetBackdrop()->GetRect(1), 20, 30, 300, 40));
    }
    if (c.outline) {
      EXPECT_TRUE(RectIs(box->GetOutline()->GetRect(1), 20, 30, 300, 40));
    }
    // The text keeps the box's top and height but is inset at the sides: 20 + 10 = 30, and 300 - 2
    // x 10 = 280 wide.
    EXPECT_TRUE(RectIs(edit->GetRect(1), 30, 30, 280, 40)) << "10 in on either side";
  }
  CEditBox* box = page->AddEditBox(CKTString(), CKTString(), 0, 0);
  // The colour is set after construction, so it has to reach the backdrop that already exists and
  // not just be stored for later.
  box->SetBackgroundColor(0x123456);
  EXPECT_EQ(box->GetBackdrop()->GetColor(0), 0x123456u);
  box->SetText(CKTString("new"));
  EXPECT_EQ(box->GetText(), CKTString("new"));
  ASSERT_NE(box->GetTextRef(), nullptr);
  EXPECT_EQ(*box->GetTextRef(), CKTString("new"));
}

TEST_F(EditBoxTest, PasswordFlagShowsOneDotPerCharacter) {
  // kPasswordMask goes in the flags argument, ahead of the style; kDisplayOnly, used further down,
  // goes in the style argument. Swapping the two would compile but build another box.
  CEditBox* box = page->AddEditBox(CKTString("s3cr"), CKTString(), CEditBox::kPasswordMask, 1);
  CKTString shown;
  box->GetEditText()->GetDisplayText(&shown);
  EXPECT_EQ(shown, CKTString(u"\u25CF\u25CF\u25CF\u25CF"));
  EXPECT_EQ(box->GetText(), CKTString("s3cr")) << "the text itself is kept";
}

// Types into the first box, moves on with Tab and types into the second, checking after each step
// which field was reported. Only the latest report is compared, so the number of reports per
// character is left open.
TEST_F(EditBoxTest, ChangesReachTheOwnerWithTheFieldAndTabFollowsTheChain) {
  CEditBox* first = page->AddEditBox(CKTString(), CKTString("a"), 0, 0);
  CEditBox* second = page->AddEditBox(CKTString(), CKTString("b"), 0, 0);
  first->SetNext(second);
  first->GetEditText()->SetFocus();
  first->GetEditText()->OnChar('x', 0);
  // An ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(page->changed.empty());
  EXPECT_EQ(page->changed.back(), first->GetEditText());
  EXPECT_TRUE(page->focused.empty()) << "focus is not passed on";
  // Character 9 is Tab. It moves the focus along the link made by SetNext and is not inserted: the
  // first box still holds just "x" at the end.
  first->GetEditText()->OnChar(9, 0);
  EXPECT_EQ(first->GetEditText()->IsFocused(), 0);
  EXPECT_EQ(second->GetEditText()->IsFocused(), 1);
  second->GetEditText()->OnChar('y', 0);
  EXPECT_EQ(page->changed.back(), second->GetEditText());
  EXPECT_EQ(first->GetText(), CKTString("x"));
  EXPECT_EQ(second->GetText(), CKTString("y"));
}

TEST_F(EditBoxTest, DisablingFadesBackdropAndOutlineAndTakesTheFocus) {
  // Style 4 is used because it has both a backdrop and an outline to fade.
  CEditBox* box = page->AddEditBox(CKTString("abc"), CKTString(), 0, 4);
  box->GetEditText()->SetFocus();
  ASSERT_EQ(box->GetEditText()->IsFocused(), 1);
  box->SetEnabled(0);
  // The focus is gone at once, before the clock moves; the fades need the step that follows.
  EXPECT_EQ(box->GetEditText()->IsFocused(), 0);
  Step(300);
  // Disabling halves each part from its own resting value, the backdrop from 64 to 32 and the
  // outline from 255 to 128. Enabling must therefore return to 64 and 255, not to one common
  // alpha.
  EXPECT_EQ(box->GetBackdrop()->GetAlpha(), 32);
  EXPECT_EQ(box->GetOutline()->GetAlpha(), 128);
  EXPECT_EQ(box->GetEditText()->GetAlpha(), 128);
  box->SetEnabled(1);
  Step(300);
  EXPECT_EQ(box->GetBackdrop()->GetAlpha(), 64);
  EXPECT_EQ(box->GetOutline()->GetAlpha(), 255);
}

TEST_F(EditBoxTest, ADisplayOnlyBoxLetsTouchesThroughAndAnEditableOneTakesThem) {
  CEditBox* shown = page->AddEditBox(CKTString("info"), CKTString(), 0, CEditBox::kDisplayOnly);
  CEditBox* editable = page->AddEditBox(CKTString("edit"), CKTString(), 0, 0);
  shown->Resize(CKTRect(0, 0, 300, 40), 0);
  editable->Resize(CKTRect(0, 100, 300, 40), 0);
  // Layout takes coordinates inside the box, so both boxes get an origin of 0, 0 although the
  // editable one was placed at y = 100 by Resize.
  shown->Layout(CKTRect(0, 0, 300, 40), 0);
  editable->Layout(CKTRect(0, 0, 300, 40), 0);
  Down(100, 20);
  Up(100, 20);
  EXPECT_EQ(page->pageDowns, 1) << "the page below got the press";
  EXPECT_EQ(shown->GetEditText()->IsFocused(), 0);
  // The hit test itself answers 0 over the display-only box, which is how the press at the same
  // point came to the page.
  EXPECT_EQ(shown->HitTest(0, 100, 20, &clip), 0);
  // This point is 20 below the top of the editable box, the same spot within it as the first press
  // had in the other one. The page's count stays at 1 because the box takes the press.
  Down(100, 120);
  Up(100, 120);
  EXPECT_EQ(page->pageDowns, 1);
  EXPECT_EQ(editable->GetEditText()->IsFocused(), 1);
}

}  // namespace

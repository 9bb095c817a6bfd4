// The marks that let a touch walk pass a subtree by: a plain subtree the press misses and a
// subtree without a press are not walked; a handler linked deep in a tree later, and a
// subtree moved to another parent, are still reached; and every class with touch handlers
// of its own says so (HasOwnTouchRules), or the walk would pass it by.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "image_local/surf_image_local.h"
#include "input_test_fixture.h"
#include "launcher/edit_box.h"
#include "launcher/keyboard_key.h"
#include "launcher/launcher_button.h"
#include "launcher/launcher_check_box.h"
#include "launcher/surf_text_entry.h"
#include "surf.h"
#include "surf_button.h"
#include "surf_dial.h"
#include "surf_drag.h"
#include "surf_edit_text.h"
#include "surf_factory.h"
#include "surf_pad.h"
#include "surf_rect.h"
#include "surf_scroll.h"
#include "surf_scroll_bar.h"
#include "surf_text.h"

using inputtest::ClassTableTest;
using inputtest::InputTest;
using inputtest::Report;

namespace {

// A plain surface as the walk sees it (no rules of its own), counting the presses that
// ask it whether it is touchable and the moves that reach it.
class CountingProbe : public CSurf {
 public:
  CountingProbe(CSurf* parent, int id, const CKTRect& rect, int* presses, int* moves)
      : CSurf(parent, id, rect, rect, 0), presses_(presses), moves_(moves) {
    SetStyle(SurfStyle::kTouchSurface);
    parent->AddChild(this);
  }
  int IsTouchable(int layout) override {
    ++*presses_;
    return CSurf::IsTouchable(layout);
  }
  // Counts and then moves as the base does; deliberately not declared as own rules, so
  // that the walk treats it as the plain surface it behaves like.
  int OnTouchMove(int layout, int x, int y, int keyFlags) override {
    ++*moves_;
    return CSurf::OnTouchMove(layout, x, y, keyFlags);
  }

 private:
  int* presses_;
  int* moves_;
};

// Touch handlers of its own: notes every call and answers 2.
class Handler : public CSurf {
 public:
  Handler(CSurf* parent, int id, const CKTRect& rect, std::vector<std::string>* log)
      : CSurf(parent, id, rect, rect, 0), log_(log) {}
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int, int x, int y, int, CClipStack*) override { return Note("down", x, y); }
  int OnTouchMove(int, int x, int y, int) override { return Note("move", x, y); }

 private:
  int Note(const char* what, int x, int y) {
    log_->push_back(std::to_string(GetId()) + ":" + what + ":" + std::to_string(x) + "," +
                    std::to_string(y));
    return 2;
  }
  std::vector<std::string>* log_;
};

class TouchMarksTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  CSurf* Plain(CSurf* parent, int id, const CKTRect& rect) { return Add(parent, id, rect); }
  CSurf* Item(CSurf* parent, int id, const CKTRect& rect) {
    CSurf* item = Add(parent, id, rect);
    item->SetStyle(SurfStyle::kTouchSurface);
    return item;
  }
  CSurf* page = nullptr;
};

TEST_F(TouchMarksTest, PlainSubtreesThePressMissesOrWithoutAPressAreNotWalked) {
  int presses = 0;
  int moves = 0;
  // Panel a holds 20 probes (two of them a level deeper); the press lands in panel b.
  CSurf* a = Plain(page, 20, CKTRect(0, 0, 200, 100));
  for (int i = 0; i < 18; ++i) {
    new CountingProbe(a, 21 + i, CKTRect(i * 10, 0, 10, 10), &presses, &moves);
  }
  CSurf* deep = Plain(a, 40, CKTRect(0, 50, 100, 50));
  for (int i = 0; i < 2; ++i) {
    new CountingProbe(deep, 41 + i, CKTRect(i * 10, 0, 10, 10), &presses, &moves);
  }
  CSurf* b = Plain(page, 50, CKTRect(300, 300, 100, 100));
  CSurf* item = Item(b, 51, CKTRect(10, 10, 20, 20));

  EXPECT_EQ(Down(315, 315), 1);
  EXPECT_EQ(presses, 0) << "panel a lies outside the press";
  EXPECT_EQ(Move(320, 318), 2);
  EXPECT_EQ(moves, 0) << "no press below panel a";
  EXPECT_EQ(Up(320, 318), 2);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20204, 50, 51, 1, 5, 5, 0},
                                            {20204, 50, 51, 1, 10, 8, 0},
                                            {20204, 50, 51, 0, 10, 8}}));
  EXPECT_EQ(clip.GetClipDepth(), 1);
  EXPECT_EQ(item->GetTouchMarks() & SurfTouchMark::kPressed, SurfTouchMark::kPressed)
      << "the released item keeps the mark until a move finds it gone";
  EXPECT_EQ(Move(320, 318), 2);
  EXPECT_EQ(page->GetTouchMarks() & SurfTouchMark::kPressed, 0);

  // The same probes still take a press inside their panel, the deep ones too, and a move
  // then walks to them (the press mark) but reports only from the pressed one.
  EXPECT_EQ(Down(5, 55), 1);
  EXPECT_GT(presses, 0);
  EXPECT_EQ(Move(6, 56), 2);
  EXPECT_GT(moves, 0);
  EXPECT_EQ(Up(6, 56), 2);
  EXPECT_EQ(Reports(), (std::vector<Report>{{20204, 40, 41, 1, 5, 5, 0},
                                            {20204, 40, 41, 1, 6, 6, 0},
                                            {20204, 40, 41, 0, 6, 6}}));
}

TEST_F(TouchMarksTest, AHandlerLinkedDeepAfterTheTreeWasBuiltIsStillReached) {
  std::vector<std::string> log;
  CSurf* a = Plain(page, 20, CKTRect(0, 0, 100, 100));
  CSurf* a1 = Plain(a, 21, CKTRect(0, 0, 50, 50));
  CSurf* a2 = Plain(a1, 22, CKTRect(0, 0, 20, 20));
  EXPECT_EQ(Down(500, 500), 2);
  EXPECT_EQ(Up(500, 500), 2);

  // Outside every plain ancestor: only its own rules can take the press there.
  auto* handler = new Handler(a2, 23, CKTRect(400, 400, 10, 10), &log);
  a2->AddChild(handler);
  EXPECT_EQ(Down(500, 500), 2);
  EXPECT_EQ(Move(501, 502), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"23:down:100,100", "23:move:101,102"}));
  EXPECT_EQ(clip.GetClipDepth(), 1);
}

TEST_F(TouchMarksTest, MovingASubtreeToAnotherParentCarriesItsMarks) {
  std::vector<std::string> log;
  CSurf* from = Plain(page, 20, CKTRect(0, 0, 100, 100));
  CSurf* to = Plain(page, 30, CKTRect(200, 0, 100, 100));
  CSurf* holder = Plain(from, 21, CKTRect(0, 0, 50, 50));
  auto* handler = new Handler(holder, 22, CKTRect(0, 0, 10, 10), &log);
  holder->AddChild(handler);
  CSurf* item = Item(from, 23, CKTRect(60, 60, 20, 20));
  ASSERT_EQ(to->GetTouchMarks(), 0);

  // A pressed item and a handler's holder move under the plain panel `to` (the item's
  // parent pointer, which its reports name, stays).
  EXPECT_EQ(Down(65, 65), 1);
  from->RemoveChild(item);
  to->AddChild(item);
  from->RemoveChild(holder);
  to->AddChildFirst(holder);
  EXPECT_NE(to->GetTouchMarks() & SurfTouchMark::kOwnRules, 0);
  EXPECT_EQ(Move(270, 70), 2);
  EXPECT_EQ(Down(700, 500), 2) << "outside `to`: its handler is still asked";
  EXPECT_EQ(log, (std::vector<std::string>{"22:move:70,70", "22:down:500,500"}));
  EXPECT_EQ(Reports(),
            (std::vector<Report>{{20204, 20, 23, 1, 5, 5, 0}, {20204, 20, 23, 1, 10, 10, 0}}));

  // Re-parented by pointer only: the walk no longer assumes the plain offsets there.
  CSurf* other = Plain(page, 40, CKTRect(400, 0, 100, 100));
  CSurf* moved = Plain(other, 41, CKTRect(0, 0, 10, 10));
  EXPECT_EQ(other->GetTouchMarks() & SurfTouchMark::kUneven, 0);
  moved->SetParent(to);
  EXPECT_NE(other->GetTouchMarks() & SurfTouchMark::kUneven, 0);
}

// ---------------------------------------------------------------- classes keep the rule

// Whether T (or a base below CSurf) overrides one of the touch handlers, and whether it
// declares its own rules: the member pointer's class is CSurf only when neither is.
template <class T>
constexpr bool kOverridesTouch =
    !std::is_same_v<decltype(&T::OnTouchDown), decltype(&CSurf::OnTouchDown)> ||
    !std::is_same_v<decltype(&T::OnTouchMove), decltype(&CSurf::OnTouchMove)> ||
    !std::is_same_v<decltype(&T::OnTouchUp), decltype(&CSurf::OnTouchUp)> ||
    !std::is_same_v<decltype(&T::OnTouchCancel), decltype(&CSurf::OnTouchCancel)> ||
    !std::is_same_v<decltype(&T::OnTwoFingerDown), decltype(&CSurf::OnTwoFingerDown)> ||
    !std::is_same_v<decltype(&T::OnTwoFingerMove), decltype(&CSurf::OnTwoFingerMove)>;
template <class T>
constexpr bool kSaysOwnRules =
    !std::is_same_v<decltype(&T::HasOwnTouchRules), decltype(&CSurf::HasOwnTouchRules)>;

template <class... T>
constexpr bool EachKeepsTheRule() {
  return ((kOverridesTouch<T> == kSaysOwnRules<T>) && ...);
}
// The classes made outside the factory (the launcher's widgets) and the factory's own,
// which the test below also checks object by object. The plan views live in a module of
// their own, whose tests hold them to the same rule.
static_assert(EachKeepsTheRule<CSurf, CSurfEditText, CSurfDraw, CSurfText,
                               CSurfDragHandle, CSurfDragSurf, CSurfDragRect, CSurfDragPoly,
                               CSurfScrollBar, CSurfScrollSpinner, CSurfScroll,
                               CLauncherCheckBox, CKeyboardKey, CLauncherButton,
                               CLauncherButtonCheck, CLauncherRoundButton, CListItemButton,
                               CLauncherDialogButton, CSurfTextEntry, CEditBox,
                               CSurfImageLocal, CSurfButton, CSurfDial>(),
              "a class that overrides a touch handler must override HasOwnTouchRules");

using AnyFunction = const void*;
// The functions an object's touch handlers resolve to: the entries of its virtual table for
// CSurf's handlers. A pointer to a virtual member function holds 1 + the function's byte
// offset in the table (the Itanium C++ ABI, which GCC and clang follow on this platform).
template <typename Member>
AnyFunction ResolvedOf(CSurf* surf, Member member) {
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } representation;
  static_assert(sizeof(Member) == sizeof(Representation), "not the Itanium ABI's member pointer");
  std::memcpy(&representation, &member, sizeof representation);
  EXPECT_EQ(representation.pointer & 1, 1u) << "a touch handler is no longer virtual";
  const auto* const* table = *reinterpret_cast<const void* const* const*>(surf);
  return table[(representation.pointer - 1) / sizeof(void*)];
}
std::vector<AnyFunction> TouchHandlersOf(CSurf* surf) {
  return {ResolvedOf(surf, &CSurf::OnTouchDown), ResolvedOf(surf, &CSurf::OnTouchMove),
          ResolvedOf(surf, &CSurf::OnTouchUp), ResolvedOf(surf, &CSurf::OnTouchCancel),
          ResolvedOf(surf, &CSurf::OnTwoFingerDown), ResolvedOf(surf, &CSurf::OnTwoFingerMove)};
}

class TouchRulesOfTheFactoryTest : public ClassTableTest {};

// Every class this module registers (the media, camera, plan-view, image and text-editor
// ones live in modules of their own), made by its type code: one that resolves any touch
// handler elsewhere than CSurf's says it has its own rules, and no other does.
TEST_F(TouchRulesOfTheFactoryTest, EveryRegisteredClassWithItsOwnHandlersSaysSo) {
  CSurf plain(nullptr, 1, CKTRect(), CKTRect(), 0);
  const std::vector<AnyFunction> base = TouchHandlersOf(&plain);
  int classes = 0;
  int withOwnRules = 0;
  for (int code = 0; code < kSurfTypeCodeCount; ++code) {
    const SurfConstructor make = GetSurfClass(code);
    if (make == nullptr) continue;
    const CKTRect rect(0, 0, 40, 40);
    CSurf* surf = make(page, 1000 + code, rect, rect, code);
    ASSERT_NE(surf, nullptr) << "code " << code;
    ++classes;
    const bool overrides = TouchHandlersOf(surf) != base;
    EXPECT_EQ(surf->HasOwnTouchRules(), overrides) << "type code " << code;
    withOwnRules += overrides ? 1 : 0;
    page->AddChild(surf);
    EXPECT_EQ((page->GetTouchMarks() & SurfTouchMark::kOwnRules) != 0, withOwnRules > 0);
  }
  EXPECT_GT(classes, 20);
  EXPECT_GT(withOwnRules, 5);
}

}  // namespace

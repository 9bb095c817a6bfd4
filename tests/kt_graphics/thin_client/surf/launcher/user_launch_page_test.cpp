// The page host: the first page from the makers' table, push and pop with their slides,
// the ten-page limit and the last page kept, ReplaceRoot, dialogs and their fades, the
// keyboard, a resize with pages stacked; the connecting page's wait ring; and the message
// and confirm dialogs.
#include <gtest/gtest.h>

#include <vector>

#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "message_dialog.h"
#include "surf_gradient.h"
#include "surf_rect.h"
#include "surf_wait.h"
#include "user_launch_page.h"

namespace {

using launchertest::LauncherTest;
using launchertest::RectIs;

// Drives a page host and its dialogs on a test window: a call changes the stack or the dialog at
// once, Step lets the slides and fades run, and the checks then read rectangles, alphas and
// counts. The fixture registers makers and a hook before it builds the host, because the host gets
// its first page through them. Pages and launchers report into globals here, so a test can still
// ask about an object after it has been deleted. SetUp resets these globals for the next test.
int g_liveTestPages = 0;
int g_pageShown = 0;
std::vector<int> g_keyboard;

class TestPage : public CUserLaunchContent {
 public:
  // Counting in the constructor and destructor shows when the host really deletes a page, which
  // can be later than the moment it leaves the stack.
  TestPage(CUserLaunchPage* host, uint32_t flags)
      : CUserLaunchContent(host, CKTString("Test"), flags) {
    ++g_liveTestPages;
  }
  ~TestPage() override { --g_liveTestPages; }
  void OnPageShown() override { ++g_pageShown; }
  void OnKeyboard(int shown) override { g_keyboard.push_back(shown); }
  void OnShow() override {
    ++shows;
    CUserLaunchContent::OnShow();
  }
  void OnHide() override {
    ++hides;
    CUserLaunchContent::OnHide();
  }
  // Kept per page, unlike the globals, so a test can tell which page was covered or uncovered.
  // Read them only while the page is alive.
  int shows = 0;
  int hides = 0;
};

CUserLaunchContent* MakeStartPage(const LauncherPageRequest& request) {
  return new TestPage(request.host, CUserLaunchContent::kStdMenubar);
}
// A null answer means the maker declines. With this one registered beside MakeStartPage, the first
// page must still come from the latter.
CUserLaunchContent* NotThisRule(const LauncherPageRequest& /*request*/) { return nullptr; }

// These launchers may already be deleted when a test looks at them, so the entries are for
// comparing addresses and must not be dereferenced.
std::vector<CSurf*> g_cleared;

// Whether `child` is still in the list of `parent` (compares pointers only).
bool HasChild(CSurf* parent, const void* child) {
  // The child may be a dialog that is already gone. Taking it as a void pointer keeps the walk
  // from touching it; only the live siblings are followed.
  for (CSurf* c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    if (c == child) return true;
  }
  return false;
}
void RecordClear(CSurf* launcher) { g_cleared.push_back(launcher); }

class HostTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    g_liveTestPages = 0;
    g_pageShown = 0;
    g_keyboard.clear();
    g_cleared.clear();
    LauncherHooks hooks;
    hooks.clearLauncher = &RecordClear;
    SetLauncherHooks(hooks);
    // Both makers have to be in place before the host is built, or it would start without a page.
    RegisterLauncherPageMaker(LauncherFirstPage::kCommandLine, &NotThisRule);
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, &MakeStartPage);
    host = new CUserLaunchPage(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 1, nullptr);
    wnd->AddChild(host);
    host->LayoutAll();
  }
  void TearDown() override {
    RegisterLauncherPageMaker(LauncherFirstPage::kCommandLine, nullptr);
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
    LauncherTest::TearDown();
    // The hooks are put back after the base teardown, so a launcher destroyed during that teardown
    // still reaches RecordClear.
    SetLauncherHooks(LauncherHooks());
  }
  // The host takes over the page, so the returned pointer is good only until the host deletes it:
  // after a pop and its slide, or at once when the push is refused.
  TestPage* Push(uint32_t flags = CUserLaunchContent::kStdMenubar | CUserLaunchContent::kBackButton) {
    auto* page = new TestPage(host, flags);
    host->PushPage(page);
    return page;
  }
  CUserLaunchPage* host = nullptr;
};

TEST_F(HostTest, FirstPageComesFromTheFirstMakerThatAnswers) {
  ASSERT_EQ(host->GetPageCount(), 1);
  EXPECT_NE(dynamic_cast<TestPage*>(host->GetPage(0)), nullptr);
  EXPECT_NE(dynamic_cast<CUserLaunchStdMenubar*>(host->GetMenubar(0)), nullptr);
  EXPECT_EQ(g_pageShown, 0) << "the first page gets no OnPageShown";
  EXPECT_EQ(host->GetFirstChild(), static_cast<CSurf*>(host->GetBackground()));
  EXPECT_TRUE(RectIs(host->GetOverlay()->GetRect(0), 0, 0, 800, 60));
  Step(300);
  EXPECT_EQ(host->GetOverlay()->GetAlpha(), 75);
  // With this maker gone and the other one declining, nobody supplies a page. The local host is
  // not added to the window and dies at the end of the test body, before TearDown.
  RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
  CUserLaunchPage empty(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480), 1, nullptr);
  EXPECT_EQ(empty.GetPageCount(), 0) << "no maker: the background alone";
}

TEST_F(HostTest, PushSlidesTheNewPageInAndPopDeletesItAfterItsSlide) {
  TestPage* bottom = static_cast<TestPage*>(host->GetPage(0));
  TestPage* top = Push();
  EXPECT_EQ(bottom->hides, 1);
  EXPECT_EQ(g_pageShown, 1);
  EXPECT_TRUE(RectIs(top->GetRect(1), 0, 0, 800, 480)) << "layout 1 is not current: placed";
  EXPECT_TRUE(RectIs(top->GetRect(0), 800, 0, 800, 480)) << "starts one width to the right";
  // 125 ms falls inside the slide. Position and alpha are checked only as lying between their end
  // values, so the test does not depend on the exact curve.
  Step(125);
  EXPECT_GT(top->GetRect(0).x, 0);
  EXPECT_LT(top->GetRect(0).x, 800);
  EXPECT_GT(top->GetAlpha(), 0);
  EXPECT_LT(top->GetAlpha(), 255);
  Step(600);
  EXPECT_TRUE(RectIs(top->GetRect(0), 0, 0, 800, 480));
  EXPECT_EQ(top->GetAlpha(), 255);
  // The covered page waits one width to the left, its bar half a width, both transparent.
  EXPECT_TRUE(RectIs(bottom->GetRect(0), -800, 0, 800, 480));
  EXPECT_TRUE(RectIs(host->GetMenubar(0)->GetRect(0), -400, 0, 800, 60));
  EXPECT_EQ(bottom->GetAlpha(), 0);
  EXPECT_EQ(host->GetMenubar(0)->GetAlpha(), 0);

  // The count drops and the page below is shown at once, but the popped object lives on while it
  // slides: at 250 ms both pages exist, at 550 ms one does.
  host->PopPage();
  EXPECT_EQ(host->GetPageCount(), 1);
  EXPECT_EQ(bottom->shows, 1);
  Step(250);
  EXPECT_EQ(g_liveTestPages, 2) << "still sliding out";
  Step(300);
  EXPECT_EQ(g_liveTestPages, 1) << "deleted after its 500 ms slide";
  EXPECT_TRUE(RectIs(bottom->GetRect(0), 0, 0, 800, 480));
  EXPECT_EQ(bottom->GetAlpha(), 255);
}

TEST_F(HostTest, AnEleventhPushAndAPopOfTheLastPageAreRefused) {
  // Only the root is on the stack, so the pop is refused with a reported assertion and the count
  // stays at 1.
  host->PopPage();
  EXPECT_EQ(reports.AssertionCount(), 1);
  EXPECT_EQ(host->GetPageCount(), 1);
  // The root is already there, so the loop runs from 1 to 9 and its nine pushes fill the stack to
  // ten.
  for (int i = 1; i < CUserLaunchPage::kMaxPages; ++i) Push();
  EXPECT_EQ(host->GetPageCount(), 10);
  const int live = g_liveTestPages;
  Push();
  EXPECT_EQ(reports.AssertionCount(), 2);
  EXPECT_EQ(host->GetPageCount(), 10);
  EXPECT_EQ(g_liveTestPages, live) << "the refused page is not kept";
}

TEST_F(HostTest, PushOrPopWhileASlideRunsEndsWithTheStackAtRest) {
  TestPage* second = Push();
  Step(100);
  TestPage* third = Push();
  Step(100);
  // The second page has had 200 ms and the third 100 ms when this pop comes, and the next pop
  // follows 50 ms later. The count goes 1, 2, 3, 2, 1 while slides overlap.
  host->PopPage();
  Step(50);
  host->PopPage();
  Step(1000);
  Step(1000);
  EXPECT_EQ(host->GetPageCount(), 1);
  // Both popped pages must be deleted by now, so their two local pointers are dangling and must
  // not be used.
  EXPECT_EQ(g_liveTestPages, 1);
  EXPECT_TRUE(RectIs(host->GetPage(0)->GetRect(0), 0, 0, 800, 480));
  EXPECT_EQ(host->GetPage(0)->GetAlpha(), 255);
  (void)second;
  (void)third;
}

TEST_F(HostTest, ReplaceRootLeavesOnlyTheNewPage) {
  TestPage* page = new TestPage(host, 0);
  host->ReplaceRoot(page);
  EXPECT_EQ(host->GetPageCount(), 1);
  EXPECT_EQ(host->GetPage(0), page);
  // No Step comes before this check: the old root is deleted within ReplaceRoot, without a slide.
  EXPECT_EQ(g_liveTestPages, 1) << "the old root is gone";
}

TEST_F(HostTest, BackButtonPopsAndTheStandardMenubarIsLaidOut) {
  TestPage* top = Push(CUserLaunchContent::kStdMenubar | CUserLaunchContent::kBackButton |
                       CUserLaunchContent::kDoneButton);
  Step(600);
  auto* bar = static_cast<CUserLaunchStdMenubar*>(host->GetMenubar(1));
  RenderPass(wnd, 0);
  ASSERT_NE(bar->GetBackButton(), nullptr);
  ASSERT_NE(bar->GetDoneButton(), nullptr);
  EXPECT_EQ(top->GetDoneButton(), bar->GetDoneButton());
  // The bar is 800 by 60 with a margin of 8, which leaves 784 by 44. The 88-pixel button is
  // right-aligned at x = 704 and ends at 792.
  EXPECT_TRUE(RectIs(bar->GetDoneButton()->GetRect(0), 8 + 784 - 88, 8, 88, 44));
  EXPECT_TRUE(RectIs(bar->GetBackButton()->GetRect(0), 8, 8, 44, 44));
  EXPECT_EQ(bar->GetTitleText()->GetFontSize(), 18);
  // A return of 1 means the bar handled the action. The bar is used again below, which works
  // because no Step has run since the pop.
  EXPECT_EQ(bar->OnChildAction(bar->GetBackButton(), 0), 1);
  EXPECT_EQ(host->GetPageCount(), 1);
  EXPECT_EQ(bar->OnChildAction(host, 0), 0) << "any other child";
}

TEST_F(HostTest, ASecondDialogReplacesTheFirstWhichFadesOutAndGoes) {
  auto* first = new CMessageDialog(host, CKTString("One"), nullptr);
  host->ShowDialog(first);
  EXPECT_EQ(first->GetAlpha(), 0);
  EXPECT_TRUE(RectIs(first->GetRect(1), 0, 0, 800, 480));
  // 100 ms leaves the first dialog partly faded in when the second one replaces it.
  Step(100);
  auto* second = new CMessageDialog(host, CKTString("Two"), nullptr);
  host->ShowDialog(second);
  EXPECT_EQ(host->GetDialog(), second);
  // The replaced dialog is only marked here and stays a child until its fade ends, so reading its
  // flags is still valid.
  EXPECT_NE(first->GetNodeFlags() & SurfNode::kDeletePending, 0u);
  Step(300);
  EXPECT_EQ(second->GetAlpha(), 255);
  EXPECT_FALSE(HasChild(host, first)) << "deleted after its fade";
  host->CloseDialog();
  // Closing again with no dialog open must do nothing.
  host->CloseDialog();
  EXPECT_EQ(host->GetDialog(), nullptr);
}

TEST_F(HostTest, KeyboardFadesTheBarAndOverlayThenTellsThePage) {
  Step(300);
  host->OnSIPChange(1);
  Step(300);
  EXPECT_EQ(host->GetMenubar(0)->GetAlpha(), 0);
  EXPECT_EQ(host->GetOverlay()->GetAlpha(), 0);
  host->OnSIPChange(0);
  Step(300);
  EXPECT_EQ(host->GetMenubar(0)->GetAlpha(), 255);
  EXPECT_EQ(host->GetOverlay()->GetAlpha(), 75);
  // The page hears of each change once, in order: shown, then hidden.
  EXPECT_EQ(g_keyboard, (std::vector<int>{1, 0}));
}

TEST_F(HostTest, AResizeLaysOutEveryPageAtOnce) {
  TestPage* bottom = static_cast<TestPage*>(host->GetPage(0));
  TestPage* top = Push();
  Step(600);
  host->Resize(CKTRect(0, 0, 1000, 600), 0);
  EXPECT_TRUE(RectIs(top->GetRect(0), 0, 0, 1000, 600)) << "no animation";
  // The covered page has to move to one new width left of the window. Left at -800, a page now
  // 1000 wide would show its last 200 pixels.
  EXPECT_TRUE(RectIs(bottom->GetRect(0), -1000, 0, 1000, 600));
  const struct {
    int w, h;
  } tiny[] = {{0, 0}, {1, 1}};
  // These windows are smaller than the 60-pixel bar, so plain subtraction could give negative
  // sizes. Covered pages and their bars are checked too.
  for (const auto& t : tiny) {
    host->Resize(CKTRect(0, 0, t.w, t.h), 0);
    for (int i = 0; i < host->GetPageCount(); ++i) {
      EXPECT_GE(host->GetPage(i)->GetRect(0).width, 0);
      EXPECT_GE(host->GetMenubar(i)->GetRect(0).height, 0);
    }
    EXPECT_GE(host->GetOverlay()->GetRect(0).height, 0);
  }
}

TEST_F(HostTest, ConnectingPagePlacesItsTurningRingLeftOfTheText) {
  auto* page = new CConnectingPage(wnd, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 480, 800),
                                   CKTString("Home"));
  wnd->AddChild(page);
  CSurfWaitGraphic2* ring = page->GetWaitGraphic();
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->IsRunning()) << "turning from construction";
  EXPECT_EQ(wnd->GetShortestTaskInterval(), CSurfWaitGraphic2::kFrameIntervalMs);
  page->LayoutAll();
  // "Connecting to: Home" is 19 characters of 8 pixels: the 40-pixel square ends 8 pixels
  // before the centred text and is centred vertically.
  EXPECT_TRUE(RectIs(ring->GetRect(0), 400 - 76 - 8 - 40, 240 - 20, 40, 40));
  // The text is 152 pixels wide, half of it 76. Layout 0 puts the ring at 276, 220; layout 1, with
  // its centre at 240, 400, puts it at 116, 380.
  EXPECT_TRUE(RectIs(ring->GetRect(1), 240 - 76 - 8 - 40, 400 - 20, 40, 40));
  // The page is unlinked before it is deleted, so the window's child list does not keep a dead
  // pointer.
  wnd->RemoveChild(page);
  delete page;
  ASSERT_EQ(g_cleared.size(), 1u);
  EXPECT_EQ(g_cleared[0], page);
  EXPECT_EQ(wnd->GetShortestTaskInterval(), 0) << "the ring's redraw went with the page";
}

TEST_F(HostTest, TheHostTellsTheMainWindowWhenItGoes) {
  wnd->RemoveChild(host);
  delete host;
  // One entry means the host reports itself once and its pages add no reports of their own.
  ASSERT_EQ(g_cleared.size(), 1u);
  EXPECT_EQ(g_cleared[0], host);
}

// ---- message and confirm dialogs ----

class Handler : public CDialogHandler {
 public:
  void OnDialogOK() override {
    ++oks;
    // This closes the dialog from inside its own button's release, so the host must not delete the
    // dialog on the spot.
    if (host != nullptr) host->CloseDialog();
  }
  void OnDialogCancel() override {
    ++cancels;
    if (host != nullptr) host->CloseDialog();
  }
  int oks = 0;
  int cancels = 0;
  // Left null when the dialog is not shown by a host; the handler then only counts.
  CUserLaunchPage* host = nullptr;
};

TEST_F(HostTest, DialogContentIsLimitedAndItsStripSplit) {
  Handler handler;
  const struct {
    int w, h;
    CKTRect content;
    int okWidth, cancelWidth;
  } cases[] = {
      {800, 480, CKTRect(200, 165, 400, 150), 198, 197},
      {301, 100, CKTRect(0, 0, 301, 100), 148, 148},
  };
  for (const auto& c : cases) {
    CConfirmDialog dialog(wnd, CKTRect(0, 0, c.w, c.h), CKTRect(0, 0, c.w, c.h),
                          CKTString("Delete?"), &handler);
    dialog.Layout(CKTRect(0, 0, c.w, c.h), 0);
    CMessageDialogContent* content = dialog.GetContent();
    EXPECT_TRUE(RectIs(content->GetRect(0), c.content.x, c.content.y, c.content.width,
                       c.content.height));
    EXPECT_TRUE(RectIs(dialog.GetBackdrop()->GetRect(0), 0, 0, c.w, c.h));
    // The strip is 4 pixels narrower than the content, and one pixel goes to the line between the
    // buttons. A width of 400 gives 396, split 198 + 1 + 197; 301 gives 297, split 148 + 1 + 148.
    const int stripWidth = c.content.width - 4;
    EXPECT_EQ(content->GetOkButton()->GetRect(0).width, stripWidth / 2);
    EXPECT_EQ(content->GetCancelButton()->GetRect(0).width, stripWidth - stripWidth / 2 - 1);
    EXPECT_EQ(content->GetOkButton()->GetRect(0).height, 59);
    EXPECT_EQ(content->GetSeparator()->GetRect(0).height, 1);
    EXPECT_EQ(content->GetVerticalSeparator()->GetRect(0).width, 1);
    EXPECT_EQ(content->GetTitle()->GetLineLimit(), 4);
    EXPECT_EQ(content->GetTitle()->GetAlignment(), 0x12);
    // The title gets what the strip leaves, the strip being 59 pixels of button and a 1-pixel
    // separator: 150 - 4 - 60 = 86, or 36 in the small window.
    EXPECT_EQ(content->GetTitle()->GetRect(0).height, c.content.height - 4 - 60);
    EXPECT_EQ(content->GetCancelButton()->GetCornerMask(), 1);
    EXPECT_EQ(content->GetOkButton()->GetCornerMask(), 8);
  }
}

TEST_F(HostTest, EachReleaseCallsTheHandlerOnceAndTheHandlerClosesTheDialog) {
  Handler handler;
  handler.host = host;
  auto* dialog = new CConfirmDialog(host, CKTString("Delete?"), &handler);
  host->ShowDialog(dialog);
  Step(300);
  RenderPass(wnd, 0);
  CMessageDialogContent* content = dialog->GetContent();
  // The rectangle is copied before the touch, since the release closes the dialog.
  const CKTRect cancel = content->GetCancelButton()->GetScreenRect(0, 0);
  EXPECT_EQ(Down(cancel.x + 5, cancel.y + 5), 1);
  EXPECT_EQ(Up(cancel.x + 5, cancel.y + 5), 1);
  EXPECT_EQ(handler.cancels, 1);
  EXPECT_EQ(handler.oks, 0);
  EXPECT_EQ(host->GetDialog(), nullptr);
  EXPECT_TRUE(HasChild(host, dialog)) << "never deleted inside its release";
  Step(300);
  EXPECT_FALSE(HasChild(host, dialog));
  // The count is read again after the fade to show that closing does not cancel a second time.
  EXPECT_EQ(handler.cancels, 1);

  auto* message = new CMessageDialog(host, CKTString("Rebooting\nnow"), &handler);
  host->ShowDialog(message);
  Step(300);
  RenderPass(wnd, 0);
  const CKTRect ok = message->GetContent()->GetOkButton()->GetScreenRect(0, 0);
  Down(ok.x + 5, ok.y + 5);
  Up(ok.x + 5, ok.y + 5);
  EXPECT_EQ(handler.oks, 1);
  // No Step has run since the release, so the closed dialog still exists and can be read. It has
  // an OK button only.
  EXPECT_EQ(message->GetContent()->GetCancelButton(), nullptr);
}

}  // namespace

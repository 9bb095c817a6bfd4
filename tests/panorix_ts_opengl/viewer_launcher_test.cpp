// The viewer's launcher wiring: the entry's maker builds the page host at a start without
// a link, over the window's size, with the first page from the makers' table; the host
// reaches the main window through the ShellServices launcher record; the header bar is made
// with the window, never linked, and never takes a touch in layout 0.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "graphstore.h"
#include "launcher_hooks.h"
#include "launcher_text.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "user_launch_page.h"
#include "viewer_launcher.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "gl_window.h"

namespace {

class TouchRecorder : public CSurf {
 public:
  TouchRecorder(CSurf* parent, const CKTRect& r) : CSurf(parent, 7, r, r, 0) {}
  bool HasOwnTouchRules() const override { return true; }
  int OnTouchDown(int, int x, int y, int, CClipStack*) override {
    downs.push_back({x, y});
    return 1;
  }
  int OnTouchMove(int, int x, int y, int) override {
    moves.push_back({x, y});
    return 1;
  }
  std::vector<std::pair<int, int>> downs;
  std::vector<std::pair<int, int>> moves;
};

class FirstPage : public CUserLaunchContent {
 public:
  explicit FirstPage(CUserLaunchPage* host) : CUserLaunchContent(host, CKTString("First"), 1) {}
};

CUserLaunchContent* MakeFirstPage(const LauncherPageRequest& request) {
  return new FirstPage(request.host);
}

class ViewerLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    viewertest::PrepareViewerTest();
    std::string error;
    ASSERT_TRUE(platform::InitVideo(&error)) << error;
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
    InstallViewerLauncher(wnd.get());
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, &MakeFirstPage);
  }
  void TearDown() override {
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
    wnd.reset();
    store.reset();
    ClearShellServices();
  }
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
};

TEST_F(ViewerLauncherTest, AStartWithoutALinkShowsTheHostWithItsFirstPage) {
  wnd->OnLinkStateChanged(0);
  auto* host = dynamic_cast<CUserLaunchPage*>(wnd->GetLauncher());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(wnd->GetFirstChild(), host);
  EXPECT_EQ(host->GetRect(0).width, wnd->GetRect(0).width);
  EXPECT_EQ(host->GetRect(0).height, wnd->GetRect(0).height);
  EXPECT_EQ(host->GetAutoConnect(), 1);
  ASSERT_EQ(host->GetPageCount(), 1);
  EXPECT_NE(dynamic_cast<FirstPage*>(host->GetPage(0)), nullptr);
  // The host going tells the main window through the launcher record.
  {
    CKTLock lock(wnd->GetTreeLock());
    wnd->RemoveChild(host);
  }
  delete host;
  EXPECT_EQ(wnd->GetLauncher(), nullptr);
}

TEST_F(ViewerLauncherTest, TheLinkOpensOnlyWebAddresses) {
  const LauncherHooks& hooks = GetLauncherHooks();
  ASSERT_NE(hooks.openURL, nullptr);
  EXPECT_FALSE(hooks.openURL(CKTString("file:///etc/passwd")));
  EXPECT_FALSE(hooks.openURL(CKTString("javascript:alert(1)")));
}

TEST_F(ViewerLauncherTest, HeaderBarIsMadeUnlinkedAndNeverTakesATouchInLayoutZero) {
  CHeaderBar* bar = wnd->GetHeaderBar();
  ASSERT_NE(bar, nullptr);
  for (CSurf* c = wnd->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
    EXPECT_NE(c, static_cast<CSurf*>(bar)) << "not in the child list";
  }
  auto* tree = new TouchRecorder(wnd.get(), CKTRect(0, 0, 320, 240));
  wnd->AddChild(tree);
  CClipStack clip;
  clip.Init(CKTRect(0, 0, 320, 240));
  bar->SetShown(1);
  EXPECT_EQ(wnd->HeaderBarHeight(0), 0);
  EXPECT_EQ(wnd->OnTouchDown(0, 5, 5, 0, &clip), 1);
  ASSERT_EQ(tree->downs.size(), 1u);
  EXPECT_EQ(tree->downs[0], std::make_pair(5, 5)) << "the tree, unshifted";
  // In layout 1 a shown bar takes its strip: a touch below it reaches the tree shifted up.
  EXPECT_EQ(wnd->HeaderBarHeight(1), bar->GetBarHeight());
  bar->Resize(CKTRect(0, 0, 320, bar->GetBarHeight()), 1);
  wnd->OnTouchDown(1, 200, 30, 0, &clip);
  ASSERT_EQ(tree->downs.size(), 2u);
  EXPECT_EQ(tree->downs[1], std::make_pair(200, 30 - bar->GetBarHeight()));
  // Moves go the same way as presses: through the bar, then to the tree shifted up; in
  // layout 0 the bar is passed over.
  wnd->OnTouchMove(1, 210, 40, 0);
  wnd->OnTouchMove(0, 210, 40, 0);
  ASSERT_EQ(tree->moves.size(), 2u);
  EXPECT_EQ(tree->moves[0], std::make_pair(210, 40 - bar->GetBarHeight()));
  EXPECT_EQ(tree->moves[1], std::make_pair(210, 40));
  bar->SetShown(0);
  EXPECT_EQ(wnd->HeaderBarHeight(1), 0);
}

}  // namespace

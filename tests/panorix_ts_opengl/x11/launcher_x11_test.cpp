// The launcher on the viewer's real X11 window under Xvfb: a main window of the test with
// a test page as the first page; xdotool clicks push a page and its back button pops it (the
// popped page is deleted after its slide), toggle a check box (a press outside and a release
// over it changes nothing) and answer a confirm dialog with one handler call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "graphstore.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "mainwnd.h"
#include "mainwnd_step.h"
#include "message_dialog.h"
#include "shell_services.h"
#include "user_launch_page.h"
#include "viewer_launcher.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "window_events.h"
#include "x11_tools.h"

namespace {

using viewertest::Click;
using viewertest::RunCommand;

int g_livePages = 0;

class ClickPage : public CUserLaunchContent, public CDialogHandler {
 public:
  explicit ClickPage(CUserLaunchPage* host, uint32_t flags)
      : CUserLaunchContent(host, CKTString("Click"), flags) {
    ++g_livePages;
    push = AddButton(CKTString("Push"), 0);
    confirm = AddButton(CKTString("Ask"), 0);
    box = AddCheckBox(CKTString("Remember"), 0);
  }
  ~ClickPage() override { --g_livePages; }
  void Layout(const CKTRect& /*rect*/, int layout) override {
    push->Resize(CKTRect(20, 80, 120, 40), layout);
    confirm->Resize(CKTRect(160, 80, 120, 40), layout);
    box->Resize(CKTRect(20, 140, 200, 40), layout);
  }
  int OnChildAction(CSurf* child, int /*value*/) override {
    if (child == push) {
      PushPage(new ClickPage(m_pHost, kStdMenubar | kBackButton));
      return 1;
    }
    if (child == confirm) {
      m_pHost->ShowDialog(new CConfirmDialog(m_pHost, CKTString("Sure?"), this));
      return 1;
    }
    return 0;
  }
  void OnDialogOK() override {
    ++oks;
    m_pHost->CloseDialog();
  }
  void OnDialogCancel() override {
    ++cancels;
    m_pHost->CloseDialog();
  }
  CLauncherButton* push;
  CLauncherButton* confirm;
  CLauncherCheckBox* box;
  int oks = 0;
  int cancels = 0;
};

CUserLaunchContent* MakeClickPage(const LauncherPageRequest& request) {
  return new ClickPage(request.host, 0);
}

// Window events, animation passes and the lazy layouts a frame would run, until `done`
// holds or about three seconds pass.
template <typename Done>
void PumpUntil(CMainWnd* wnd, CUserLaunchPage* host, Done done) {
  for (int i = 0; i < 300 && !done(); ++i) {
    platform::WaitWindowEvent(10);
    platform::WindowEvent event;
    while (platform::PollWindowEvent(&event)) wnd->WindowProc(event);
    RunAnimationPass(wnd);
    if (host != nullptr) {
      CKTLock lock(wnd->GetTreeLock());
      host->LayoutAll();
      for (int p = 0; p < host->GetPageCount(); ++p) {
        host->GetPage(p)->LayoutAll();
        host->GetMenubar(p)->LayoutAll();
      }
      if (CLauncherSurf* dialog = host->GetDialog()) {
        dialog->LayoutAll();
        if (auto* confirm = dynamic_cast<CMessageDialog*>(dialog)) confirm->GetContent()->LayoutAll();
      }
    }
  }
}

TEST(LauncherX11, ClicksPushPopToggleAndAnswer) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run (tests/support/gl/run_under_xvfb.sh)";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  viewertest::PrepareViewerTest();
  std::string error;
  ASSERT_TRUE(platform::InitVideo(&error)) << error;
  auto store = std::make_unique<CGraphicStore>();
  const CKTRect rect(0, 0, 320, 240);
  auto wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  ASSERT_TRUE(wnd->RegisterWindowClass());
  wnd->ShowMainWindow();
  InstallViewerLauncher(wnd.get());
  RegisterLauncherPageMaker(LauncherFirstPage::kStart, &MakeClickPage);
  g_livePages = 0;
  wnd->OnLinkStateChanged(0);
  auto* host = dynamic_cast<CUserLaunchPage*>(wnd->GetLauncher());
  ASSERT_NE(host, nullptr);
  auto* first = dynamic_cast<ClickPage*>(host->GetPage(0));
  ASSERT_NE(first, nullptr);

  std::string id;
  for (int i = 0; i < 100 && id.empty(); ++i) {
    PumpUntil(wnd.get(), host, [] { return true; });
    id = viewertest::FindWindowNow(getpid(), "PANORIX");
    if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(id.empty());
  PumpUntil(wnd.get(), host, [] { return false; });

  // Push, then back: the popped page lives through its slide, then goes.
  Click(id, 80, 100);
  PumpUntil(wnd.get(), host, [&] { return host->GetPageCount() == 2; });
  ASSERT_EQ(host->GetPageCount(), 2);
  PumpUntil(wnd.get(), host, [&] { return host->GetPage(1)->GetRect(0).x == 0; });
  Click(id, 30, 30);
  PumpUntil(wnd.get(), host, [&] { return host->GetPageCount() == 1; });
  EXPECT_EQ(host->GetPageCount(), 1);
  EXPECT_EQ(g_livePages, 2) << "still sliding out";
  PumpUntil(wnd.get(), host, [&] { return g_livePages == 1; });
  EXPECT_EQ(g_livePages, 1);

  // The check box: a click toggles it; a press outside and a release over it does not.
  PumpUntil(wnd.get(), host, [&] { return first->GetRect(0).x == 0 && first->GetAlpha() == 255; });
  Click(id, 35, 160);
  PumpUntil(wnd.get(), host, [&] { return first->box->IsChecked() == 1; });
  EXPECT_EQ(first->box->IsChecked(), 1);
  RunCommand("xdotool mousemove --window " + id + " 300 220 mousedown 1 mousemove --window " +
             id + " 35 160 mouseup 1");
  PumpUntil(wnd.get(), host, [] { return false; });
  EXPECT_EQ(first->box->IsChecked(), 1);

  // The confirm dialog: "Ok" on the right half of its strip calls the handler once.
  Click(id, 220, 100);
  PumpUntil(wnd.get(), host, [&] { return host->GetDialog() != nullptr; });
  ASSERT_NE(host->GetDialog(), nullptr);
  PumpUntil(wnd.get(), host, [&] { return host->GetDialog()->GetAlpha() == 255; });
  // The 320 x 240 window gives the content (0, 45, 320, 150); its strip's right half.
  Click(id, 240, 165);
  PumpUntil(wnd.get(), host, [&] { return first->oks > 0; });
  EXPECT_EQ(first->oks, 1);
  EXPECT_EQ(first->cancels, 0);
  EXPECT_EQ(host->GetDialog(), nullptr);

  RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
  wnd.reset();
  store.reset();
  ClearShellServices();
}

}  // namespace

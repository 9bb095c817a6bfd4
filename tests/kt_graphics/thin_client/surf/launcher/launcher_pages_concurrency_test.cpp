// The scan and search threads change the surface tree while the UI thread lays pages out,
// pushes them and deletes them: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "add_ctlr_page.h"
#include "app_data_folder.h"
#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "ktlock.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "net_scan_page.h"
#include "python_peer.h"
#include "route_finder.h"
#include "serverpool.h"
#include "start_page.h"
#include "syslocator.h"
#include "test_support.h"
#include "user_launch_page.h"

namespace {

// Lays out, fills and deletes launcher pages on the test's thread while the pages' own threads
// look for systems that a local responder process announces. Globals such as the server, the probe
// targets and the page makers are set before the window exists and cleared after it is deleted.
// Each round stacks an add page and a scan page over the start page, then polls both under the
// window's tree lock.
constexpr uint32_t kLoopback = 0x0100007F;

TEST(LauncherPagesConcurrency, ScanAndSearchThreadsAgainstLayoutsPushesAndDeletes) {
  kttest::TempDir home;
  // Has to precede the AppDataFolder call below, so that the folder tree is made inside the
  // temporary directory.
  setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
  ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
  STUN_SetBuiltInHost("127.0.0.9");
  std::vector<std::string> args;
  // Builds twelve "--name" pairs, sys0 to sys11; the row count expected at the end is this same
  // 12.
  for (int i = 0; i < 12; ++i) {
    args.push_back("--name");
    args.push_back("sys" + std::to_string(i));
  }
  kttest::PythonPeer responder("tools/peers/route_peers/lan_responder.py", args);
  ASSERT_TRUE(responder.Started());
  const auto port = static_cast<uint16_t>(std::atoi(responder.FirstLine().c_str()));
  Route_SetLocalProbeTarget(kLoopback, port);
  CSysLocator::SetProbeTarget(kLoopback, port);
  auto server = std::make_unique<CKTServer>();
  SetGlobalServer(server.get());
  RegisterStartPage();
  RegisterAddSystemPages();
  auto* wnd = new CMainWndCore(CKTRect(0, 0, 640, 480), CKTRect(0, 0, 640, 480), 0);
  CUserLaunchPage* host = nullptr;
  {
    CKTLock lock(wnd->GetTreeLock());
    host = new CUserLaunchPage(wnd, CKTRect(0, 0, 640, 480), CKTRect(0, 0, 640, 480), 0, nullptr);
    wnd->AddChild(host);
  }
  auto* start = dynamic_cast<CUserLaunchContentStart*>(host->GetPage(0));
  ASSERT_NE(start, nullptr);
  int maxRows = 0;
  for (int round = 0; round < 6; ++round) {
    CUserLaunchAddCtlr* add = nullptr;
    CUserLaunchNetScan* scan = nullptr;
    {
      CKTLock lock(wnd->GetTreeLock());
      start->AddSystemFromWelcome();
      add = dynamic_cast<CUserLaunchAddCtlr*>(host->GetTopPage());
      ASSERT_NE(add, nullptr);
      // The scan page is handed the add page's pointer, which is why it is deleted before the add
      // page below.
      scan = new CUserLaunchNetScan(host, CKTRect(0, 0, 640, 480), CKTRect(0, 0, 640, 480),
                                    start->GetListCtrl()->GetList(), add);
      host->PushPage(scan);
    }
    // Even rounds run 300 ms in layout 0, odd rounds 40 ms in layout 1, so deletion meets the
    // threads at different stages.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(round % 2 == 0 ? 300 : 40);
    while (std::chrono::steady_clock::now() < end) {
      {
        // Held for one pass only and released before the sleep, which leaves other threads about 3
        // ms to take the lock.
        CKTLock lock(wnd->GetTreeLock());
        scan->Layout(CKTRect(0, 0, 640, 480), round & 1);
        add->Layout(CKTRect(0, 0, 640, 480), round & 1);
        maxRows = std::max(maxRows, scan->GetRowCount());
        for (int i = 0; i < scan->GetRowCount(); ++i) scan->GetRow(i)->GetSystemId().GetLength();
        wnd->CheckTimers();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The pages go while their threads may be working: under the tree lock, as the
    // deferred deletion does.
    CKTLock lock(wnd->GetTreeLock());
    // Popping leaves the pages allocated: each is still unlinked and deleted by hand, topmost
    // first.
    host->PopPage();
    host->PopPage();
    host->RemoveChild(scan);
    delete scan;
    host->RemoveChild(add);
    delete add;
  }
  // The maximum spans all rounds, so a short round may see fewer rows, but a system listed twice
  // would push it past 12.
  EXPECT_EQ(maxRows, 12);
  delete wnd;
  SetGlobalServer(nullptr);
  Route_SetLocalProbeTarget(0, 0);
  CSysLocator::SetProbeTarget(0, 0);
  RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
  for (int t = 0; t < 3; ++t) RegisterStartPageMaker(static_cast<StartPageTarget>(t), nullptr);
}

}  // namespace

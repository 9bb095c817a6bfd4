// The saved-systems list while its threads run: the discovery thread fills rows from a LAN
// responder and a failing row's connect thread restarts it, while this thread (the UI
// thread, under the tree lock) adds, changes and removes systems and lays the list out;
// then the list goes while they may still run. Meant for ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app_data_folder.h"
#include "controller_cell.h"
#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "ktlock.h"
#include "ktreport.h"
#include "launcher_button.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "python_peer.h"
#include "route_finder.h"
#include "serverpool.h"
#include "test_support.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

TEST(SavedSystemsConcurrency, ListChangesWhileDiscoveryAndConnectThreadsRun) {
  kttest::TempDir home;
  setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
  ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
  STUN_SetBuiltInHost("127.0.0.9");
  kttest::PythonPeer responder("tools/peers/route_peers/lan_responder.py",
                               {"--name", "Villa", "--port", "9"});
  ASSERT_TRUE(responder.Started());
  Route_SetLocalProbeTarget(kLoopback, static_cast<uint16_t>(std::atoi(responder.FirstLine().c_str())));
  bool ok = false;
  kttest::RunPython("tools/fixtures/mysystems_file.py",
                    {"write", platform::AppDataFolder() + "/mysystems.dat", "9",
                     R"({"entries": [{"id": "Villa", "flags": 1}, {"id": "Nobody", "flags": 1}]})"},
                    &ok);
  ASSERT_TRUE(ok);
  auto server = std::make_unique<CKTServer>();
  SetGlobalServer(server.get());
  auto* wnd = new CMainWndCore(CKTRect(0, 0, 300, 300), CKTRect(0, 0, 300, 300), 0);
  CControllerListCtrl* list = nullptr;
  {
    CKTLock lock(wnd->GetTreeLock());
    list = new CControllerListCtrl(wnd, nullptr, 0);
    wnd->AddChild(list);
    // "Nobody" fails at once (no route, not an address) and restarts the discovery.
    CControllerCell* row = list->GetList()->GetAt(1)->GetRow();
    row->OnChildAction(row->GetRowButton(), 0);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  int round = 0;
  while (std::chrono::steady_clock::now() < end) {
    {
      CKTLock lock(wnd->GetTreeLock());
      auto* added = new CSavedSystemDef;
      added->SetID(CKTString(("extra" + std::to_string(round)).c_str()));
      list->AddEntry(added);
      if (round % 50 == 0) list->UpdateEntry(list->GetList()->GetAt(0));
      list->Layout(CKTRect(0, 0, 300, 300), round & 1);
      if (list->GetList()->GetCount() > 4) list->RemoveEntry(list->GetList()->GetAt(2));
      wnd->CheckTimers();
    }
    ++round;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Left alone, the discovery finds Villa.
  bool found = false;
  for (int i = 0; i < 300 && !found; ++i) {
    {
      CKTLock lock(wnd->GetTreeLock());
      found = list->GetList()->GetAt(0)->GetRow()->PathFound(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
  delete wnd;  // the list joins its threads first
  SetGlobalServer(nullptr);
  SetAssertionSender(nullptr);
  Route_SetLocalProbeTarget(0, 0);
  responder.Stop();
}

}  // namespace

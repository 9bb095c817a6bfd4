// The local network scan page against LAN responders on loopback (the resolver's probe
// target moved to them): rows per distinct reply, saved ids without "Select", ageing on
// real time, the 32-row limit and the 33rd row once one ages out (on a clock that jumps),
// bad reply sizes, and its layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "add_ctlr_page.h"
#include "controller_fixture.h"
#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "edit_box.h"
#include "folder_ops.h"
#include "ktticks.h"
#include "launcher_button.h"
#include "launcher_icon.h"
#include "launcher_pages_fixture.h"
#include "launcher_text.h"
#include "net_scan_page.h"
#include "python_peer.h"
#include "surf_wait.h"
#include "syslocator.h"

namespace {

const char kResponder[] = "tools/peers/route_peers/lan_responder.py";

class NetScanTest : public launchertest::LauncherPagesTest {
 protected:
  void SetUp() override {
    LauncherPagesTest::SetUp();
    RegisterAddSystemPages();
  }
  // A responder; the page's requests go to it.
  std::unique_ptr<kttest::PythonPeer> Responder(std::vector<std::string> args) {
    auto peer = std::make_unique<kttest::PythonPeer>(kResponder, args);
    if (peer->Started()) {
      Route_SetLocalProbeTarget(launchertest::kLoopbackAddress,
                                static_cast<uint16_t>(std::atoi(peer->FirstLine().c_str())));
    }
    return peer;
  }
  void WriteSystems(const std::string& json) {
    bool ok = false;
    kttest::RunPython("tools/fixtures/mysystems_file.py", {"write", DataFile("mysystems.dat"), "9", json}, &ok);
    ASSERT_TRUE(ok);
  }
  CUserLaunchNetScan* OpenScan() {
    MakeHost();
    CKTLock lock(wnd_->GetTreeLock());
    Start()->OpenPage(StartPageTarget::kAddSystem, nullptr, 0);
    add_ = dynamic_cast<CUserLaunchAddCtlr*>(host_->GetTopPage());
    if (add_ == nullptr) return nullptr;
    add_->OnChildAction(add_->GetScanButton(), 0);
    return dynamic_cast<CUserLaunchNetScan*>(host_->GetTopPage());
  }
  // A scan page of its own on the host (no add page): replies are handed in directly.
  CUserLaunchNetScan* PushBareScan() {
    MakeHost();
    CKTLock lock(wnd_->GetTreeLock());
    auto* page = new CUserLaunchNetScan(host_, CKTRect(0, 0, 800, 480), CKTRect(0, 0, 800, 480),
                                        Start()->GetListCtrl()->GetList(), nullptr);
    host_->PushPage(page);
    return page;
  }
  int Rows(CUserLaunchNetScan* page) {
    CKTLock lock(wnd_->GetTreeLock());
    return page->GetRowCount();
  }
  static std::string Narrow(const CKTString& text) {
    CKTString copy(text);
    return copy.GetNarrow();
  }
  CUserLaunchAddCtlr* add_ = nullptr;
};

TEST_F(NetScanTest, RepliesBecomeRowsAndSavedIdsGetNoSelectButton) {
  WriteSystems(R"({"entries": [{"id": "Haus"}]})");
  auto peer = Responder({"--name", "Haus", "--name", "haus", "--name", "Villa"});
  ASSERT_TRUE(peer->Started());
  CUserLaunchNetScan* page = OpenScan();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(launchertest::WaitUntil([&] { return Rows(page) == 3; }, 3000)) << Rows(page);
  CKTLock lock(wnd_->GetTreeLock());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Narrow(page->GetRow(i)->GetSystemId()));
  EXPECT_EQ(ids, (std::vector<std::string>{"Haus", "haus", "Villa"}));
  EXPECT_EQ(page->GetRow(0)->GetSelectButton(), nullptr) << "saved";
  EXPECT_NE(page->GetRow(1)->GetSelectButton(), nullptr) << "differs in letter case";
  // Select fills the add page's name box, enables "Done" and goes back; a second tap
  // during the slide-out pops nothing more.
  CLocalSystemCell* villa = page->GetRow(2);
  EXPECT_EQ(villa->OnChildAction(villa->GetSelectButton(), 0), 1);
  EXPECT_EQ(villa->OnChildAction(villa->GetSelectButton(), 0), 1);
  EXPECT_EQ(host_->GetTopPage(), add_);
  EXPECT_EQ(Narrow(add_->GetNameBox()->GetText()), "Villa");
  EXPECT_EQ(add_->GetAddMenubar()->GetDoneButton()->IsEnabled(), 1);
}

TEST_F(NetScanTest, ASilentControllersRowGoesOnceFiveSecondsPassWithoutAReply) {
  auto peer = Responder({"--name", "Short", "--count", "1"});
  ASSERT_TRUE(peer->Started());
  CUserLaunchNetScan* page = OpenScan();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(launchertest::WaitUntil([&] { return Rows(page) == 1; }, 3000));
  // The reply's time on the page's own clock: a late look at the row cannot move it.
  uint32_t heard = 0;
  {
    CKTLock lock(wnd_->GetTreeLock());
    ASSERT_EQ(page->GetRowCount(), 1);
    heard = GetTickCount() - page->GetRow(0)->GetAge();
  }
  ASSERT_TRUE(launchertest::WaitUntil([&] { return Rows(page) == 0; }, 7000));
  EXPECT_GT(ElapsedMs(heard), 5000u) << "the row went before five seconds of silence";
}

TEST_F(NetScanTest, RepliesOfOtherSizesNeverMakeRows) {
  // One probe, three replies in a row from one socket: 39 bytes, 41 bytes, then 40. Once the
  // last one's row is there, the page has read the two before it.
  auto peer = Responder({"--reply", "Short:39", "--reply", "Long:41", "--reply", "Even:40"});
  ASSERT_TRUE(peer->Started());
  CUserLaunchNetScan* page = OpenScan();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(launchertest::WaitUntil([&] { return Rows(page) >= 1; }, 3000)) << Rows(page);
  CKTLock lock(wnd_->GetTreeLock());
  ASSERT_EQ(page->GetRowCount(), 1);
  EXPECT_EQ(Narrow(page->GetRow(0)->GetSystemId()), "Even");
}

TEST_F(NetScanTest, ThirtyTwoRowsAtMostAndEachDistinctReplyIsItsOwnRow) {
  CUserLaunchNetScan* page = PushBareScan();
  unsigned char reply[40] = {2, 0, 0, 0, 127, 0, 0, 1, 0x96, 0x08, 7, 0};
  CKTLock lock(wnd_->GetTreeLock());
  for (int i = 0; i < 33; ++i) {
    std::snprintf(reinterpret_cast<char*>(reply + 12), 28, "sys-%02d", i);
    page->HandleReply(reply, 40);
  }
  EXPECT_EQ(page->GetRowCount(), 32) << "the 33rd waits";
  // The same reply refreshes its row; one differing only in bytes 4-7 is another row.
  std::snprintf(reinterpret_cast<char*>(reply + 12), 28, "sys-%02d", 0);
  page->HandleReply(reply, 40);
  EXPECT_EQ(page->GetRowCount(), 32);
  page->HandleReply(reply, 39);
  page->HandleReply(reply, 41);
  EXPECT_EQ(page->GetRowCount(), 32);
  // 28 characters and no NUL: the id ends with the reply.
  std::memset(reply + 12, 'x', 28);
  EXPECT_EQ(CLocalSystemCell::SystemIdOf(reply).GetLength(), 28);
  reply[12] = 0;
  EXPECT_TRUE(CLocalSystemCell::SystemIdOf(reply).IsEmpty());
}

TEST_F(NetScanTest, TheThirtyThirdControllerIsListedOnceARowAgesOut) {
  // The rows' ages jump with the clock: no five-second wait. The clock keeps running (the
  // scan thread sleeps on it while the test holds the tree lock), so the checks keep a
  // margin of half a second either side of 5000 ms.
  logintest::JumpClock clock;
  logintest::TickSourceScope useClock(&clock);
  CUserLaunchNetScan* page = PushBareScan();
  unsigned char reply[40] = {2, 0, 0, 0, 127, 0, 0, 1, 0x96, 0x08, 7, 0};
  auto answer = [&](int i) {
    std::snprintf(reinterpret_cast<char*>(reply + 12), 28, "sys-%02d", i);
    page->HandleReply(reply, 40);
  };
  CKTLock lock(wnd_->GetTreeLock());
  for (int i = 0; i < 33; ++i) answer(i);
  ASSERT_EQ(page->GetRowCount(), 32);
  // All but the first keep answering, and so does the 33rd, which has no room yet.
  clock.Jump(3000);
  for (int i = 1; i < 33; ++i) answer(i);
  clock.Jump(1500);
  page->RemoveAgedRows();
  ASSERT_EQ(page->GetRowCount(), 32) << "4500 ms without a reply is not too old";
  clock.Jump(1000);
  page->RemoveAgedRows();
  ASSERT_EQ(page->GetRowCount(), 31);
  EXPECT_EQ(Narrow(page->GetRow(0)->GetSystemId()), "sys-01");
  answer(32);
  ASSERT_EQ(page->GetRowCount(), 32);
  EXPECT_EQ(Narrow(page->GetRow(31)->GetSystemId()), "sys-32");
  EXPECT_NE(page->GetRow(31)->GetSelectButton(), nullptr);
  // The aged controller answering again waits in turn.
  answer(0);
  EXPECT_EQ(page->GetRowCount(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_NE(Narrow(page->GetRow(i)->GetSystemId()), "sys-00") << i;
}

TEST_F(NetScanTest, ANewReplyContentIsANewRowBesideTheOld) {
  CUserLaunchNetScan* page = PushBareScan();
  unsigned char reply[40] = {2, 0, 0, 0, 127, 0, 0, 1, 0x96, 0x08, 7, 0, 'H', 'a', 'u', 's'};
  CKTLock lock(wnd_->GetTreeLock());
  page->HandleReply(reply, 40);
  reply[7] = 2;
  page->HandleReply(reply, 40);
  ASSERT_EQ(page->GetRowCount(), 2);
  EXPECT_EQ(Narrow(page->GetRow(1)->GetSystemId()), "Haus");
}

TEST_F(NetScanTest, PageRowAndMenubarFollowTheLayoutTable) {
  CUserLaunchNetScan* page = OpenScan();
  ASSERT_NE(page, nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  unsigned char reply[40] = {2, 0, 0, 0, 127, 0, 0, 1, 0x96, 0x08, 7, 0, 'A'};
  page->HandleReply(reply, 40);
  page->Layout(CKTRect(0, 0, 800, 480), 1);
  // Top strip of 192 limited to 400 wide: the separator its bottom 2 rows, the heading 16 above.
  EXPECT_TRUE(launchertest::RectIs(page->GetSeparator()->GetRect(1), 200, 190, 400, 2));
  EXPECT_TRUE(launchertest::RectIs(page->GetHeading()->GetRect(1), 200, 174, 400, 16));
  EXPECT_TRUE(launchertest::RectIs(page->GetScrollArea()->GetRect(1), 200, 192, 400, 288));
  EXPECT_TRUE(launchertest::RectIs(page->GetRow(0)->GetRect(1), 0, 0, 400, 55));
  CLocalSystemCell* row = page->GetRow(0);
  row->Layout(CKTRect(0, 0, 400, 55), 1);
  EXPECT_TRUE(launchertest::RectIs(row->GetSelectButton()->GetRect(1), 400 - 94, 4, 94, 47));
  EXPECT_TRUE(launchertest::RectIs(row->GetIdText()->GetRect(1), 0, 4, 306, 47));
  // The indicator 8 left of the centred title, else at the right end.
  auto* bar = dynamic_cast<CNetScanMenubar*>(host_->GetMenubar(host_->GetPageCount() - 1));
  ASSERT_NE(bar, nullptr);
  bar->Layout(CKTRect(0, 0, 800, 60), 1);
  const int title = 22 * launchertest::FixedWidthFontServer::kCharWidth;  // "Scanning Local Network"
  EXPECT_TRUE(launchertest::RectIs(bar->GetWaitGraphic()->GetRect(1), 8 + 392 - title / 2 - 8 - 40, 10, 40, 40));
  bar->Layout(CKTRect(0, 0, 240, 60), 1);
  EXPECT_TRUE(launchertest::RectIs(bar->GetWaitGraphic()->GetRect(1), 8 + 224 - 1 - 40 - 8, 10, 40, 40));
}

}  // namespace

// ---- The real broadcast, in a network namespace of its own

namespace {

std::string InnerLayout() {
  const char* layout = std::getenv("KT_NETNS_INNER");
  return layout != nullptr ? layout : "";
}

// Inside the routed namespace: responders on 0.0.0.0:1444 (the scan's port) and
// 0.0.0.0:444 (the locator's) get the broadcasts of the scan page and of the welcome
// search, and both pages list or fill in what they answered.
class BroadcastInNamespace : public NetScanTest {
 public:
  void TestBody() override {
    Route_SetLocalProbeTarget(0, 0);
    CSysLocator::SetProbeTarget(0, 0);
    kttest::PythonPeer scanPeer(kResponder, {"--name", "Scan-A", "--name", "Scan-B", "--bind", "0.0.0.0",
                                             "--listen-port", "1444", "--address", "192.168.7.20"});
    kttest::PythonPeer locatorPeer(kResponder, {"--name", "Found-Here", "--bind", "0.0.0.0", "--listen-port",
                                                "444", "--address", "192.168.7.20"});
    ASSERT_TRUE(scanPeer.Started());
    ASSERT_TRUE(locatorPeer.Started());
    CUserLaunchNetScan* page = OpenScan();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(launchertest::WaitUntil([&] { return Rows(page) == 2; }, 4000)) << Rows(page);
    {
      CKTLock lock(wnd_->GetTreeLock());
      EXPECT_EQ(Narrow(page->GetRow(0)->GetSystemId()), "Scan-A");
      host_->PopPage();
      host_->PopPage();
      Start()->AddSystemFromWelcome();
    }
    auto* add = dynamic_cast<CUserLaunchAddCtlr*>(host_->GetTopPage());
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(launchertest::WaitUntil([&] { return !add->IsSearchRunning(); }, 4000));
    CKTLock lock(wnd_->GetTreeLock());
    EXPECT_EQ(Narrow(add->GetNameBox()->GetText()), "Found-Here");
  }
};

const bool kInnerRegistered = [] {
  if (InnerLayout() != "routed") return false;
  ::testing::RegisterTest("NetScanInner", "BroadcastReachesBothResponders", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new BroadcastInNamespace(); });
  return true;
}();

TEST(NetScanBroadcast, TheRealBroadcastReachesTheRespondersInARoutedNamespace) {
  bool ok = false;
  const std::string output = kttest::RunPython(
      "tools/peers/netns_run.py",
      {"routed", platform::ExecutablePath(), "--gtest_filter=NetScanInner.BroadcastReachesBothResponders"}, &ok);
  EXPECT_TRUE(ok) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace

// The saved-systems list and its rows against real peers on loopback: the scripted
// controller logs the rows in, a LAN responder answers the discovery, relays are loopback
// ports with no peer. mysystems.dat is read back by the independent Python reader.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "clip_stack.h"
#include "controller_cell.h"
#include "controller_fixture.h"
#include "controller_list.h"
#include "controller_list_ctrl.h"
#include "fontserver.h"
#include "ktserver.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_hooks.h"
#include "launcher_test_util.h"
#include "launcher_text.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "message_dialog.h"
#include "password_dialog.h"
#include "start_page.h"
#include "edit_box.h"
#include "user_launch_page.h"
#include "python_peer.h"
#include "render_pass.h"
#include "route_finder.h"
#include "serverpool.h"
#include "session_pages_fixture.h"
#include "test_support.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
const char kTool[] = "tools/fixtures/mysystems_file.py";
const char kPassword[] = "demo-pw";

using logintest::ScriptedController;

std::atomic<int> g_pumpStarts{0};
std::string g_pumpText;

void RecordPumpStart(const CKTString& text) {
  CKTString copy(text);
  g_pumpText = copy.GetNarrow();
  ++g_pumpStarts;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

using launchertest::LanResponder;

class TestPage : public CLauncherSurf, public CSavedSystemsPage {
 public:
  explicit TestPage(CSurf* parent) : CLauncherSurf(parent, CKTRect(0, 0, 300, 300), CKTRect(0, 0, 300, 300)) {}
  int IsEditMode() const override { return editMode; }
  void OpenEditPage(CSavedSystemDef* system) override { edited = system; }
  void AskPassword(CSavedSystemDef* system, CControllerCell* row) override {
    askedSystem = system;
    askedRow = row;
  }
  int editMode = 0;
  CSavedSystemDef* edited = nullptr;
  CSavedSystemDef* askedSystem = nullptr;
  CControllerCell* askedRow = nullptr;
};

class SavedSystemsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataHome_.emplace("XDG_DATA_HOME", dir_.Path().c_str());
    ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
    path_ = platform::AppDataFolder() + "/mysystems.dat";
    // Nothing leaves the machine: relays and LAN probes go to loopback ports.
    STUN_SetBuiltInHost("127.0.0.9");
    Route_SetLocalProbeTarget(kLoopback, 9);
    savedFonts_ = CurrentFontServer;
    CurrentFontServer = &fonts_;
    server_ = std::make_unique<CKTServer>();
    SetGlobalServer(server_.get());
    LauncherHooks hooks;
    hooks.startPumpThread = &RecordPumpStart;
    SetLauncherHooks(hooks);
    g_pumpStarts = 0;
    g_pumpText = "?";
    SetLastConnectedIndex(-1);
    wnd_ = new CMainWndCore(CKTRect(0, 0, 300, 300), CKTRect(0, 0, 300, 300), 0);
    page_ = new TestPage(wnd_);
    wnd_->AddChild(page_);
  }
  void TearDown() override {
    delete wnd_;  // the list stops and joins its threads
    SetLauncherHooks(LauncherHooks());
    SetGlobalServer(nullptr);
    server_.reset();
    SetAssertionSender(nullptr);
    CurrentFontServer = savedFonts_;
    Route_SetLocalProbeTarget(0, 0);
    dataHome_.reset();
  }
  void WriteSystems(const std::string& json) {
    bool ok = false;
    kttest::RunPython(kTool, {"write", path_, "9", json}, &ok);
    ASSERT_TRUE(ok);
  }
  std::string ReadBack() { return kttest::RunPython(kTool, {"read", path_}); }
  std::string ReadBytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  CControllerListCtrl* MakeList(int permission) {
    CKTLock lock(wnd_->GetTreeLock());
    list_ = new CControllerListCtrl(page_, page_, permission);
    page_->AddChild(list_);
    return list_;
  }
  CControllerCell* Row(unsigned index) { return list_->GetList()->GetAt(index)->GetRow(); }
  void Tap(CControllerCell* row) {
    CKTLock lock(wnd_->GetTreeLock());
    row->OnChildAction(row->GetRowButton(), 0);
  }

  kttest::TempDir dir_;
  std::string path_;
  std::optional<kttest::ScopedEnv> dataHome_;
  launchertest::FixedWidthFontServer fonts_;
  CFontServer* savedFonts_ = nullptr;
  std::unique_ptr<CKTServer> server_;
  CMainWndCore* wnd_ = nullptr;
  TestPage* page_ = nullptr;
  CControllerListCtrl* list_ = nullptr;
};

TEST_F(SavedSystemsListTest, RowsLayOutUnderTheScrollBarAndTheCheckBoxFollowsTheCount) {
  WriteSystems(R"({"entries": [{"id": "a"}, {"id": "b"}, {"id": "c"}, {"id": "d"}, {"id": "e"}]})");
  MakeList(0);
  CKTLock lock(wnd_->GetTreeLock());
  list_->StopDiscovery();
  list_->Resize(CKTRect(0, 0, 300, 300), 0);
  // 5 x 55 + 27 + 4 x 6 = 326 > 300: the list scrolls, the rows are 24 narrower.
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_TRUE(launchertest::RectIs(Row(i)->GetRect(0), 0, 27 + 61 * static_cast<int>(i), 276, 55));
  }
  EXPECT_EQ(list_->GetAutoConnectBox()->GetAlpha(), 0);
  for (int i = 0; i < 3; ++i) list_->RemoveEntry(list_->GetList()->GetAt(0));
  EXPECT_EQ(list_->GetAutoConnectBox()->GetAlpha(), 0);
  list_->RemoveEntry(list_->GetList()->GetAt(0));
  EXPECT_EQ(list_->GetAutoConnectBox()->GetAlpha(), 255) << "one system left";
  EXPECT_EQ(list_->GetList()->GetCount(), 1u);
  EXPECT_TRUE(launchertest::RectIs(Row(0)->GetRect(0), 0, 27, 300, 55)) << "no scroll bar room";
  // The check box writes the file at once.
  list_->OnCheckChanged(list_->GetAutoConnectBox(), 0);
  EXPECT_NE(ReadBack().find("\"auto\": 0"), std::string::npos);
  EXPECT_NE(ReadBack().find("\"id\": \"e\""), std::string::npos);
}

TEST_F(SavedSystemsListTest, ATapConnectsByTheIdAsAnAddressAndTheRowLearnsTheAddress) {
  ScriptedController controller({"--password", kPassword, "--login-reply-word", "7"});
  ASSERT_TRUE(controller.Ok());
  WriteSystems(R"({"entries": [{"id": ")" + controller.Address() + R"(", "password": ")" + kPassword +
               R"(", "flags": 1}, {"id": "other"}]})");
  MakeList(1);
  Tap(Row(0));
  EXPECT_EQ(Row(0)->GetState(), CControllerCell::kConnecting);
  EXPECT_EQ(Row(1)->GetState(), CControllerCell::kDimmed);
  ASSERT_TRUE(WaitFor([] { return g_pumpStarts.load() > 0; }, 10000));
  EXPECT_EQ(g_pumpText, controller.Address()) << "two systems saved: the id is passed";
  EXPECT_EQ(GetLastConnectedIndex(), 0);
  const std::string file = ReadBack();
  EXPECT_NE(file.find("\"last\": \"127.0.0.1\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"login\": 7"), std::string::npos) << file;
}

TEST_F(SavedSystemsListTest, AnIdNobodyAnswersShowsErr001002AndFlashes) {
  WriteSystems(R"({"entries": [{"id": "Nobody", "password": "x", "flags": 1}]})");
  MakeList(0);
  Tap(Row(0));
  ASSERT_TRUE(WaitFor([this] { return Row(0)->GetLastResult() == 1002; }, 5000));
  {
    CKTLock lock(wnd_->GetTreeLock());
    EXPECT_EQ(Row(0)->GetResultText()->GetText(), CKTString("ERR-001002"));
    EXPECT_EQ(Row(0)->GetResultText()->GetAlpha(), 255);
  }
  // After its second the flash fades, discovery restarts and the row is idle again.
  ASSERT_TRUE(WaitFor([this] { return !Row(0)->IsConnectThreadRunning(); }, 5000));
  EXPECT_EQ(Row(0)->GetState(), CControllerCell::kIdle);
  EXPECT_EQ(Row(0)->GetFailureCount(), 1);
  EXPECT_TRUE(list_->IsDiscoveryRunning());
  EXPECT_EQ(g_pumpStarts.load(), 0);
}

// The row of a system renamed to an id that nothing answers drops the badge of its old
// name at once, and an answer to the old name that was already on its way when the rename
// came is not taken for the new one.
TEST_F(SavedSystemsListTest, ARenamedRowDropsItsBadgesAndTheAnswersToItsOldName) {
  LanResponder responder("Villa", 9);
  ASSERT_TRUE(responder.Ok());
  WriteSystems(R"({"auto": 0, "entries": [{"id": "Villa", "password": "x", "flags": 1}]})");
  MakeList(0);
  // The row's timers, fades and layout passes run as the main loop runs them; its render
  // pass lays it out when it is marked and draws nothing (all clipped away).
  auto pumpUntil = [this](const std::function<bool()>& done) {
    return WaitFor([&] {
      CKTLock lock(wnd_->GetTreeLock());
      wnd_->CheckTimers();
      RunAnimationPass(wnd_);
      CRenderPass pass;
      CClipStack nothing;
      nothing.Init(CKTRect(0, 0, 0, 0));
      const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      Row(0)->Render(255, &nothing, identity, &pass);
      return done();
    }, 5000);
  };
  ASSERT_TRUE(pumpUntil([this] { return Row(0)->GetLocalBadge()->GetAlpha() == 255; })) << "no LOCAL badge";
  {
    // Held from before the next probe until after the rename: its answer for "Villa" waits
    // for the lock while the list already searches "Gartenhaus".
    CKTLock lock(wnd_->GetTreeLock());
    const size_t probes = responder.Probes();
    ASSERT_TRUE(responder.WaitForProbes(probes + 1, 5000)) << "no probe answered";
    CSavedSystemDef* system = list_->GetList()->GetAt(0);
    system->SetID(CKTString("Gartenhaus"));
    list_->UpdateEntry(system);
    EXPECT_FALSE(Row(0)->PathFound(0));
  }
  EXPECT_TRUE(pumpUntil([this] { return Row(0)->GetLocalBadge()->GetAlpha() == 0; }))
      << "the old name's badge stays";
  EXPECT_FALSE(WaitFor([this] { return Row(0)->PathFound(0) || Row(0)->PathFound(1) || Row(0)->PathFound(2); },
                       3000))
      << "a route of the old name came back";
  EXPECT_EQ(Row(0)->GetNameText()->GetText(), CKTString("Gartenhaus"));
  EXPECT_NE(ReadBack().find("\"id\": \"Gartenhaus\""), std::string::npos) << ReadBack();
}

TEST_F(SavedSystemsListTest, OneSavedSystemFoundLocallyConnectsByItself) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  LanResponder responder("Villa", controller.Port());
  ASSERT_TRUE(responder.Ok());
  WriteSystems(R"({"auto": 1, "entries": [{"id": "Villa", "password": ")" + std::string(kPassword) +
               R"(", "flags": 1}]})");
  MakeList(1);
  ASSERT_TRUE(WaitFor([] { return g_pumpStarts.load() > 0; }, 10000));
  EXPECT_EQ(g_pumpText, "") << "one system saved";
  EXPECT_TRUE(Row(0)->PathFound(0));
  EXPECT_EQ(Row(0)->GetState(), CControllerCell::kConnecting);
  EXPECT_NE(ReadBack().find("\"last\": \"127.0.0.1\""), std::string::npos);
}

TEST_F(SavedSystemsListTest, WithoutPermissionNothingConnectsByItselfAndRoutesMapToTheirSystems) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  LanResponder responder("Villa", controller.Port());
  ASSERT_TRUE(responder.Ok());
  // The first id is one the resolver refuses (64 characters): it must not shift the
  // routes of the systems after it onto the wrong rows.
  WriteSystems(R"({"auto": 1, "entries": [{"id": ")" + std::string(64, 'v') +
               R"(", "flags": 1}, {"id": "Villa", "flags": 1}]})");
  MakeList(1);
  EXPECT_EQ(list_->GetAutoConnectArmed(), 0) << "two systems";
  ASSERT_TRUE(WaitFor([this] { return Row(1)->PathFound(0); }, 5000));
  EXPECT_FALSE(Row(0)->PathFound(0));
  EXPECT_EQ(list_->GetSearchedCount(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(g_pumpStarts.load(), 0);
  EXPECT_EQ(Row(1)->GetState(), CControllerCell::kIdle);
  // The long id is never connected by name: only 1002, with no attempt.
  Tap(Row(0));
  ASSERT_TRUE(WaitFor([this] { return Row(0)->GetLastResult() == 1002; }, 5000));
}

TEST_F(SavedSystemsListTest, ASystemWithoutASavedPasswordAsksAndTheTypedOneIsNeverStored) {
  ScriptedController controller({"--password", kPassword});
  ASSERT_TRUE(controller.Ok());
  WriteSystems(R"({"entries": [{"id": ")" + controller.Address() + R"("}]})");
  MakeList(0);
  Tap(Row(0));
  ASSERT_EQ(page_->askedRow, Row(0));
  EXPECT_FALSE(Row(0)->IsConnectThreadRunning());
  {
    CKTLock lock(wnd_->GetTreeLock());
    list_->ConnectWithPassword(page_->askedSystem, page_->askedRow, CKTString(kPassword));
  }
  ASSERT_TRUE(WaitFor([] { return g_pumpStarts.load() > 0; }, 10000));
  EXPECT_TRUE(list_->GetList()->GetAt(0)->GetPassword().IsEmpty());
  EXPECT_NE(ReadBack().find("\"password\": \"\""), std::string::npos);
  EXPECT_EQ(ReadBack().find(kPassword), std::string::npos);
}

TEST_F(SavedSystemsListTest, EditModeTapOpensTheEditPageAndDoesNotConnect) {
  WriteSystems(R"({"entries": [{"id": "a", "flags": 1}]})");
  MakeList(0);
  page_->editMode = 1;
  Tap(Row(0));
  EXPECT_EQ(page_->edited, list_->GetList()->GetAt(0));
  EXPECT_FALSE(Row(0)->IsConnectThreadRunning());
  EXPECT_EQ(Row(0)->GetState(), CControllerCell::kIdle);
}


// The start page as the host's first page, on a first start and with saved systems.
class StartPageTest : public SavedSystemsListTest {
 protected:
  void SetUp() override {
    SavedSystemsListTest::SetUp();
    RegisterStartPage();
  }
  void TearDown() override {
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
    SavedSystemsListTest::TearDown();
  }
  CUserLaunchContentStart* MakeHost(int width, int height) {
    CKTLock lock(wnd_->GetTreeLock());
    host_ = new CUserLaunchPage(wnd_, CKTRect(0, 0, width, height), CKTRect(0, 0, width, height), 1, nullptr);
    wnd_->AddChild(host_);
    auto* start = dynamic_cast<CUserLaunchContentStart*>(host_->GetPage(0));
    if (start != nullptr) list_ = start->GetListCtrl();
    return start;
  }
  CUserLaunchPage* host_ = nullptr;
};

TEST_F(StartPageTest, AFirstStartWelcomesAndTheDemoButtonAddsTheDemoSystem) {
  CUserLaunchContentStart* start = MakeHost(300, 480);
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->GetWelcome(), nullptr);
  EXPECT_EQ(ReadBytes(), std::string("\x09\0\0\0\x01\0\0\0\0\0\0\0", 12)) << "12 bytes";
  CKTLock lock(wnd_->GetTreeLock());
  start->Layout(CKTRect(0, 0, 300, 480), 0);
  EXPECT_EQ(start->GetWelcome()->GetAlpha(), 255);
  EXPECT_EQ(start->GetListCtrl()->GetAlpha(), 0);
  EXPECT_EQ(start->GetWelcome()->OnChildAction(start->GetWelcome()->GetDemoButton(), 0), 1);
  ASSERT_EQ(list_->GetList()->GetCount(), 1u);
  CSavedSystemDef* demo = list_->GetList()->GetAt(0);
  EXPECT_EQ(demo->GetID(), CKTString("Karv Demo"));
  EXPECT_EQ(demo->GetPassword(), CKTString(GetLauncherSettings().demoPassword));
  EXPECT_EQ(demo->GetFlags(), 1);
  EXPECT_EQ(list_->GetAutoConnectArmed(), 1);
  EXPECT_NE(ReadBack().find("\"id\": \"Karv Demo\""), std::string::npos);
}

// The welcome's two buttons never overlap: in an area shorter than the greeting, two 50-row
// buttons and their gaps (a window about 400 rows high) the buttons shrink, and the greeting
// keeps a line above them as long as buttons of a caption's height still fit.
TEST_F(StartPageTest, TheWelcomeButtonsNeverOverlapAndTheGreetingStaysWhileItFits) {
  CUserLaunchContentStart* start = MakeHost(300, 480);
  ASSERT_NE(start, nullptr);
  CUserLaunchWelcome* welcome = start->GetWelcome();
  ASSERT_NE(welcome, nullptr);
  const struct {
    int height;
    int button;  // each button's height
    bool greeting;
  } cases[] = {
      {214, 50, true},  // 1024 x 576: as drawn for the sizes the page was made for
      {90, 0, true},    // 640 x 400
      {60, 0, false},   // too short for a greeting line and two buttons of a caption's height
      {8, 0, false},
  };
  CKTLock lock(wnd_->GetTreeLock());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const CKTRect area(50, 300, 400, c.height);
    welcome->Layout(area, 0);
    const CKTRect demo = welcome->GetDemoButton()->GetRect(0);
    const CKTRect configure = welcome->GetConfigureButton()->GetRect(0);
    const CKTRect title = welcome->GetTitle()->GetRect(0);
    EXPECT_LE(demo.y + demo.height, configure.y) << "the buttons overlap";
    EXPECT_EQ(demo.height, configure.height);
    EXPECT_GE(demo.y, area.y);
    EXPECT_LE(configure.y + configure.height, area.y + area.height);
    if (c.button > 0) EXPECT_EQ(demo.height, c.button);
    EXPECT_EQ(welcome->GetTitle()->GetAlpha(), c.greeting ? 255 : 0);
    if (c.greeting) {
      EXPECT_GE(title.height, 16) << "a line for the greeting";
      EXPECT_LE(title.y + title.height, demo.y) << "the greeting runs into the buttons";
      EXPECT_GE(demo.height, 24) << "a caption's height";
    }
  }
}

TEST_F(StartPageTest, LayoutFollowsTheWidthAndTheMenubarHidesThePlusAtTwentySystems) {
  std::string json = R"({"entries": [)";
  for (int i = 0; i < 20; ++i) json += std::string(i ? "," : "") + R"({"id": "s)" + std::to_string(i) + R"("})";
  WriteSystems(json + "]}");
  CUserLaunchContentStart* start = MakeHost(300, 480);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->GetWelcome(), nullptr) << "systems are saved";
  CKTLock lock(wnd_->GetTreeLock());
  start->Layout(CKTRect(0, 0, 300, 480), 0);
  EXPECT_EQ(start->GetLogo()->GetRect(0).height, 120) << "40 % of 300";
  start->Layout(CKTRect(0, 0, 300, 480), 1);
  EXPECT_EQ(start->GetLogo()->GetRect(1).height, 100) << "a third in layout 1";
  CStartupMenubar* bar = start->GetStartMenubar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->IsOverlayShown(), 0);
  bar->OnChildAction(bar->GetGear(), 0);
  EXPECT_EQ(start->IsEditMode(), 1);
  EXPECT_EQ(bar->IsOverlayShown(), 1);
  EXPECT_FALSE(list_->IsDiscoveryRunning() && list_->GetAutoConnectArmed());
  bar->Layout(CKTRect(0, 0, 300, 60), 0);
  const CKTRect gear = bar->GetGear()->GetRect(0);
  EXPECT_TRUE(launchertest::RectIs(gear, 300 - 8 - 44, 8, 44, 44));
  EXPECT_TRUE(launchertest::RectIs(bar->GetPlus()->GetRect(0), gear.x, gear.y, gear.width, gear.height))
      << "20 systems: no plus";
  EXPECT_EQ(bar->GetPadlock()->GetRect(0).x, gear.x - 52);
  list_->RemoveEntry(list_->GetList()->GetAt(0));
  bar->Layout(CKTRect(0, 0, 300, 60), 0);
  EXPECT_EQ(bar->GetPlus()->GetRect(0).x, gear.x - 52);
  EXPECT_EQ(bar->GetPadlock()->GetRect(0).x, gear.x - 104);
  // Leaving the page ends edit mode.
  bar->OnHide();
  EXPECT_EQ(start->IsEditMode(), 0);
}

TEST_F(StartPageTest, ThePasswordDialogAnswersOnceAndCancelResetsTheRows) {
  WriteSystems(R"({"entries": [{"id": "Haus"}, {"id": "Villa"}]})");
  CUserLaunchContentStart* start = MakeHost(640, 480);
  ASSERT_NE(start, nullptr);
  CKTLock lock(wnd_->GetTreeLock());
  list_->StopDiscovery();
  Tap(Row(1));
  auto* dialog = dynamic_cast<CPasswordDlg*>(host_->GetDialog());
  ASSERT_NE(dialog, nullptr) << "Villa keeps no password and was not found locally";
  CPasswordDialogContent* content = dialog->GetContent();
  EXPECT_EQ(content->GetTitle()->GetText(), CKTString("Enter Password for Villa"));
  EXPECT_EQ(content->GetEntry()->GetEditText()->GetMaskFlags() & 1, 1);
  dialog->Layout(CKTRect(0, 0, 640, 480), 0);
  // 400 x 150 in the middle; the strip of 60 at its bottom, split in two halves.
  EXPECT_TRUE(launchertest::RectIs(content->GetRect(0), 120, 165, 400, 150));
  EXPECT_EQ(content->GetConnectButton()->GetRect(0).width, 200);
  EXPECT_EQ(content->OnChildAction(content->GetCancelButton(), 0), 1);
  EXPECT_EQ(host_->GetDialog(), nullptr);
  EXPECT_EQ(Row(0)->GetState(), CControllerCell::kIdle);
  EXPECT_EQ(Row(1)->GetState(), CControllerCell::kIdle);
  // A dialog without a handler leaves both releases unhandled.
  CPasswordDlg bare(wnd_, CKTString("x"), nullptr);
  EXPECT_EQ(bare.GetContent()->OnChildAction(bare.GetContent()->GetConnectButton(), 0), 0);
}

}  // namespace

namespace {

// The controller rebooting after its remote access was reset: discovery starts again and
// the notice's Ok or a cancel only close it (nothing is pending, so no row connects).
TEST_F(StartPageTest, TheRebootNoticeRestartsDiscoveryAndItsAnswersOnlyCloseIt) {
  WriteSystems(R"({"auto": 1, "entries": [{"id": "Haus", "password": "x", "flags": 1}]})");
  CUserLaunchContentStart* start = MakeHost(640, 480);
  ASSERT_NE(start, nullptr);
  list_->StopDiscovery();
  ASSERT_TRUE(WaitFor([&] { return !list_->IsDiscoveryRunning(); }, 3000));
  const std::string before = ReadBytes();
  for (int answer = 0; answer < 2; ++answer) {
    SCOPED_TRACE(answer == 0 ? "Ok" : "cancel");
    ASSERT_TRUE(WaitFor([&] { return !list_->IsDiscoveryRunning(); }, 3000));
    {
      CKTLock lock(wnd_->GetTreeLock());
      list_->ShowRebootNotice();
    }
    EXPECT_TRUE(list_->IsDiscoveryRunning());
    CKTLock lock(wnd_->GetTreeLock());
    auto* notice = dynamic_cast<CMessageDialog*>(host_->GetDialog());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->GetContent()->GetTitle()->GetText(),
              CKTString("Controller Remote Access has reset, Rebooting Controller"));
    EXPECT_EQ(notice->GetContent()->GetCancelButton(), nullptr) << "a message, not a question";
    if (answer == 0) {
      EXPECT_EQ(notice->GetContent()->OnChildAction(notice->GetContent()->GetOkButton(), 0), 1);
    } else {
      list_->OnDialogCancel();
    }
    EXPECT_EQ(host_->GetDialog(), nullptr);
    EXPECT_EQ(Row(0)->GetState(), CControllerCell::kIdle);
    list_->StopDiscovery();
  }
  EXPECT_EQ(g_pumpStarts.load(), 0) << "no row connected";
  EXPECT_EQ(ReadBytes(), before) << "the notice changes nothing saved";
}

// Without a page host above it the notice has nowhere to show: discovery still starts.
TEST_F(SavedSystemsListTest, TheRebootNoticeWithoutAHostOnlyStartsDiscovery) {
  MakeList(1);
  list_->StopDiscovery();
  ASSERT_TRUE(WaitFor([&] { return !list_->IsDiscoveryRunning(); }, 3000));
  {
    CKTLock lock(wnd_->GetTreeLock());
    list_->ShowRebootNotice();
  }
  EXPECT_TRUE(list_->IsDiscoveryRunning());
  CKTLock lock(wnd_->GetTreeLock());
  list_->OnDialogOK();  // no host, nothing pending: nothing happens
  EXPECT_EQ(g_pumpStarts.load(), 0);
}

}  // namespace

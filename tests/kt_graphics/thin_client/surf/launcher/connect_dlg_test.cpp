// The connect dialog: the command-line connect against the scripted controller on loopback
// (success, the kind-14 retry, the first code kept), its 32-line log fed through the
// listener interface, its layout, and the second form's failure with the close button.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "connect_dlg.h"
#include "controller_fixture.h"
#include "ktserver.h"
#include "launcher_button.h"
#include "launcher_hooks.h"
#include "launcher_test_util.h"
#include "launcher_tree_lock.h"
#include "session_test_util.h"
#include "surf_wait.h"
#include "test_support.h"

namespace {

using launchertest::LauncherTest;
using logintest::ScriptedController;

std::string Text(CLauncherLabel* label) {
  CKTString copy(label->GetText());
  copy.ConvertTochar();
  return copy.GetNarrow();
}

std::atomic<int> g_pumpStarts{0};
std::atomic<int> g_loopEnds{0};
void CountPumpStart(const CKTString&) { ++g_pumpStarts; }
void CountLoopEnd() { ++g_loopEnds; }

bool WaitOver(CConnectDlg* dlg, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(ms));
  while (!dlg->IsAttemptOver() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return dlg->IsAttemptOver();
}

TEST(ConnectStoredLogin, RetriesAsAPlainViewerAndKeepsTheFirstCode) {
  sessiontest::GlobalSession session;
  logintest::RecordingListener listener;
  struct Case {
    const char* name;
    const char* password;  // the viewer's; the controller's is "secret"
    const char* mode;
    bool connects;
    size_t logins;  // 27s the controller saw
  };
  const Case cases[] = {
      {"right password", "secret", "check", true, 1},
      {"wrong password: the plain viewer is tried too", "wrong", "close", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedController controller({"--password", "secret", "--login-mode", c.mode});
    ASSERT_TRUE(controller.Ok());
    session.server.SetLogin(kCommandLineClientKind, CKTString(controller.Address().c_str()),
                            CKTString(c.password), CKTString(""), CKTString(""), 1);
    const int result = ConnectStoredLogin(&session.server, &listener);
    EXPECT_EQ(result == CKTServer::kResultConnected, c.connects) << result;
    EXPECT_EQ(controller.WaitRecords("27", c.logins).size(), c.logins);
    if (!c.connects) {
      EXPECT_EQ(session.server.GetClientKind(), 0);
    }
    session.server.Close();
  }
  // Nothing listens: both tries fail, and the first one's code is the answer.
  session.server.SetLogin(kCommandLineClientKind,
                          CKTString(("127.0.0.1:" + std::to_string(kttest::ClosedLoopbackPort())).c_str()),
                          CKTString("x"), CKTString(""), CKTString(""), 1);
  const int first = session.server.Connect(nullptr);
  session.server.SetClientKind(kCommandLineClientKind, CKTString("x"), 0);
  EXPECT_EQ(ConnectStoredLogin(&session.server, nullptr), first);
  EXPECT_NE(first, CKTServer::kResultConnected);
}

class ConnectDlgTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    g_pumpStarts = 0;
    g_loopEnds = 0;
    LauncherHooks hooks;
    hooks.startPumpThread = &CountPumpStart;
    hooks.endMainLoop = &CountLoopEnd;
    SetLauncherHooks(hooks);
  }
  void TearDown() override {
    SetLauncherHooks(LauncherHooks());
    LauncherTest::TearDown();
  }
  sessiontest::GlobalSession session;
};

TEST_F(ConnectDlgTest, CommandLineFailureLogsTheCodeAndEndsTheLoop) {
  const int port = kttest::ClosedLoopbackPort();
  session.server.SetLogin(kCommandLineClientKind,
                          CKTString(("127.0.0.1:" + std::to_string(port)).c_str()), CKTString("x"),
                          CKTString(""), CKTString(""), 1);
  auto* dlg = new CConnectDlg(wnd);
  wnd->AddChild(dlg);
  EXPECT_EQ(dlg->GetCloseButton(), nullptr);
  ASSERT_TRUE(WaitOver(dlg));
  EXPECT_NE(dlg->GetResult(), CKTServer::kResultConnected);
  EXPECT_EQ(g_loopEnds.load(), 1);
  EXPECT_EQ(g_pumpStarts.load(), 0);
  // The failure line is the newest: the slot after the write position.
  const std::string expected = "Failed to create connection (" + std::to_string(dlg->GetResult()) + ")";
  EXPECT_EQ(Text(dlg->GetLogLine(dlg->GetWritePosition() + 1)), expected);
  EXPECT_TRUE(reports.LogContains(expected));
  wnd->RemoveChild(dlg);
  delete dlg;
}

TEST_F(ConnectDlgTest, LogKeepsThirtyTwoLinesBottomUpAndTheReplaceFlagOverwritesTheNewest) {
  // No session: the attempt fails at once; its line is the first of the log.
  SetGlobalServer(nullptr);
  auto* dlg = new CConnectDlg(wnd);
  wnd->AddChild(dlg);
  ASSERT_TRUE(WaitOver(dlg));
  SetGlobalServer(&session.server);
  dlg->Resize(CKTRect(0, 0, 800, 480), 0);
  dlg->LayoutAll();
  CConnectionListener* listener = dlg;
  for (int i = 1; i <= 33; ++i) listener->OnProgressText(CKTString(("line " + std::to_string(i)).c_str()), 0);
  // 34 lines in 32 slots: the bottom slot (the next to be taken) holds the oldest kept,
  // "line 2"; the newest sits right above it, then older ones upward.
  const int position = dlg->GetWritePosition();
  EXPECT_EQ(position, (0 - 34 + 64) % 32);
  EXPECT_EQ(Text(dlg->GetLogLine(position)), "line 2");
  EXPECT_EQ(Text(dlg->GetLogLine(position + 1)), "line 33");
  EXPECT_EQ(Text(dlg->GetLogLine(position + 2)), "line 32");
  const CKTRect area = dlg->GetLogArea()->GetRect(0);
  ASSERT_GT(area.height, 32);
  EXPECT_TRUE(launchertest::RectIs(dlg->GetLogLine(position)->GetRect(0), 8, area.height - 16,
                                   area.width - 16, 16));
  EXPECT_TRUE(launchertest::RectIs(dlg->GetLogLine(position + 1)->GetRect(0), 8, area.height - 32,
                                   area.width - 16, 16));
  // The replace flag overwrites the newest line and moves nothing.
  listener->OnProgressText(CKTString("line 33..."), 1);
  EXPECT_EQ(dlg->GetWritePosition(), position);
  EXPECT_EQ(Text(dlg->GetLogLine(position + 1)), "line 33...");
  EXPECT_EQ(Text(dlg->GetLogLine(position)), "line 2");
  wnd->RemoveChild(dlg);
  delete dlg;
}

// Once the main window began taking its tree apart, the dialog's ancestors may be gone: a
// progress text that comes then is dropped, and the launcher threads' lock is not given.
TEST_F(ConnectDlgTest, NothingEntersTheTreeOnceTheMainWindowTearsItDown) {
  SetGlobalServer(nullptr);
  auto* dlg = new CConnectDlg(wnd);
  wnd->AddChild(dlg);
  ASSERT_TRUE(WaitOver(dlg));
  SetGlobalServer(&session.server);
  CConnectionListener* listener = dlg;
  listener->OnProgressText(CKTString("before"), 0);
  const int position = dlg->GetWritePosition();
  wnd->BeginTeardown();
  listener->OnProgressText(CKTString("after"), 0);
  EXPECT_EQ(dlg->GetWritePosition(), position);
  EXPECT_EQ(Text(dlg->GetLogLine(position + 1)), "before");
  {
    CLauncherTreeLock lock;
    EXPECT_FALSE(lock.Held());
  }
  wnd->RemoveChild(dlg);
  delete dlg;
}

TEST_F(ConnectDlgTest, DiscoveredSystemFailureEnablesTheCloseButton) {
  DiscoveredSystem system;
  system.address = 0x0100007F;  // 127.0.0.1
  system.port = static_cast<uint16_t>(kttest::ClosedLoopbackPort());
  auto* dlg = new CConnectDlg(wnd, CKTString("house"), CKTString("x"), system);
  wnd->AddChild(dlg);
  ASSERT_NE(dlg->GetCloseButton(), nullptr);
  ASSERT_TRUE(WaitOver(dlg));
  EXPECT_NE(dlg->GetResult(), CKTServer::kResultConnected);
  EXPECT_EQ(dlg->GetCloseButton()->IsEnabled(), 1);
  EXPECT_EQ(g_loopEnds.load(), 0) << "only the command-line form ends the program";
  // The close button is consumed; other children are not passed on.
  EXPECT_EQ(dlg->OnChildAction(dlg->GetCloseButton(), 0), 1);
  EXPECT_EQ(dlg->OnChildAction(dlg->GetWaitGraphic(), 0), 0);
  dlg->Resize(CKTRect(0, 0, 800, 480), 0);
  dlg->LayoutAll();
  EXPECT_LE(dlg->GetCloseButton()->GetRect(0).width, 200);
  EXPECT_EQ(dlg->GetCloseButton()->GetRect(0).height, 50);
  wnd->RemoveChild(dlg);
  delete dlg;
}

}  // namespace

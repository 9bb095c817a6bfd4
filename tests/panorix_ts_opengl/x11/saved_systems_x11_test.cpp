// The saved systems on the viewer's real X11 window under Xvfb, 640 x 480, against the
// scripted controller (logins checked against its password) and its answer to the
// launcher's local route probes (KT_LAN_PROBE). A first start welcomes and a click on
// "Continue with Demo Account" connects the demo system by itself; a system without a saved
// password asks for it, the typed one logs in once and never reaches mysystems.dat; a link
// the controller ends brings the row back searching and it reconnects by itself, which the
// user's own disconnect (Ctrl+Shift+D) stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "recorded_messages.h"
#include "system_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

namespace {

using viewertest::Click;
using viewertest::RunCommand;
using viewertest::SystemPeer;
using viewertest::TrimLine;
using viewertest::ViewerProcess;
using viewertest::WaitUntil;

const char kFolder[] = "/Karv Home Systems/Karv Connect Pro";

// Where the 640 x 480 window shows what the tests click (the start page's layout).
constexpr int kDemoButtonX = 320, kDemoButtonY = 399;  // the middle of its left edge at 640 x 480
constexpr int kRowX = 320, kRowY = 396;
constexpr int kPasswordFieldX = 320, kPasswordFieldY = 221;
constexpr int kConnectX = 420, kConnectY = 284;

// A fresh data home of its own for one run.
std::string FreshHome(const std::string& name) {
  const std::string home = viewertest::PrivateDataHome() + "/" + name;
  RunCommand("rm -rf '" + home + "' && mkdir -p '" + home + kFolder + "' && chmod -R 700 '" + home + "'");
  return home;
}

std::string SystemsFile(const std::string& home) { return home + kFolder + "/mysystems.dat"; }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Tool() { return std::string(KT_SOURCE_ROOT) + "/tools/fixtures/mysystems_file.py"; }

void WriteSystems(const std::string& home, const std::string& json) {
  RunCommand("/usr/bin/python3 " + Tool() + " write '" + SystemsFile(home) + "' 9 '" + json + "'");
}

// The saved systems as the independent reader prints them (JSON).
std::string ReadSystems(const std::string& home) {
  return RunCommand("/usr/bin/python3 " + Tool() + " read '" + SystemsFile(home) + "' 2>&1");
}

// Record lines: logins whose digest matched, and messages of `code`.
int Logins(const std::string& record) {
  return std::atoi(RunCommand("/usr/bin/python3 -c 'import json,sys\n"
                              "print(sum(1 for l in open(sys.argv[1]) if json.loads(l).get(\"event\")==\"login\""
                              " and json.loads(l).get(\"digest_ok\")))' " + record + " 2>/dev/null").c_str());
}
int Messages(const std::string& record, int code) {
  return static_cast<int>(viewertest::RecordedMessages(record, code).size());
}
int Connections(const std::string& record) {
  return std::atoi(RunCommand("/usr/bin/python3 -c 'import json,sys\n"
                              "print(sum(1 for l in open(sys.argv[1]) if json.loads(l).get(\"event\")==\"connect\"))' " +
                              record + " 2>/dev/null").c_str());
}

// The red, green and blue at (x, y) of the window now.
std::string PixelNow(const std::string& window, int x, int y) {
  return viewertest::PixelNow(window, x, y);
}

// True once the pixel at (x, y) has its red above `red` (the page drawn there).
bool WaitRed(const std::string& window, int x, int y, int red, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (std::atoi(PixelNow(window, x, y).c_str()) > red) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

ViewerProcess StartViewer(const std::string& home, const SystemPeer& peer) {
  return ViewerProcess({"/WNDDX:640", "/WNDDY:480"},
                       {{"XDG_DATA_HOME", home},
                        {"SDL_VIDEODRIVER", "x11"},
                        {"LP_NUM_THREADS", "1"},
                        {"KT_LAN_PROBE", "127.0.0.1:" + std::to_string(peer.Lan())}});
}

class SavedSystemsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  }
  std::string Record(const std::string& name) {
    const std::string path = viewertest::PrivateDataHome() + "/" + name + ".jsonl";
    std::remove(path.c_str());
    return path;
  }
};

TEST_F(SavedSystemsX11, AFirstStartWelcomesAndTheDemoAccountConnectsByItself) {
  const std::string record = Record("saved_demo");
  SystemPeer peer(record, "kdemo", "Karv Demo");  // the launcher's demo password
  ASSERT_TRUE(peer.Ok());
  const std::string home = FreshHome("saved_demo");
  ViewerProcess viewer = StartViewer(home, peer);
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  ASSERT_TRUE(WaitUntil(10000, [&] { return ReadBytes(SystemsFile(home)).size() == 12; }));
  EXPECT_EQ(ReadBytes(SystemsFile(home)), std::string("\x09\0\0\0\x01\0\0\0\0\0\0\0", 12))
      << "version 9, auto-connect 1, no systems";
  // The welcome's first button is drawn (its outline), then clicked once.
  ASSERT_TRUE(WaitRed(window, 120, kDemoButtonY, 80, 20000)) << "no welcome screen";
  Click(window, kDemoButtonX, kDemoButtonY);
  ASSERT_TRUE(WaitUntil(30000, [&] { return Messages(record, 20000) >= 1; }))
      << "the demo system never connected\n" << viewer.Output();
  EXPECT_EQ(Logins(record), 1);
  // The route's address is learnt and saved with the login value.
  ASSERT_TRUE(WaitUntil(5000, [&] { return ReadSystems(home).find("\"last\": \"127.0.0.1\"") != std::string::npos; }))
      << ReadSystems(home);
  const std::string saved = ReadSystems(home);
  EXPECT_NE(saved.find("\"id\": \"Karv Demo\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"flags\": 1"), std::string::npos) << saved;
  // The launcher is gone: the empty page of a controller that sent none is black there.
  EXPECT_TRUE(WaitUntil(5000, [&] { return PixelNow(window, 120, kDemoButtonY) == "0 0 0"; }))
      << PixelNow(window, 120, kDemoButtonY);
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

TEST_F(SavedSystemsX11, ATypedPasswordLogsInOnceAndIsNeverStored) {
  const std::string record = Record("saved_password");
  // Found nowhere: the LAN answer names another system, the relays are loopback ports.
  SystemPeer peer(record, "Geheim9", "Elsewhere");
  ASSERT_TRUE(peer.Ok());
  const std::string home = FreshHome("saved_password");
  const std::string id = "127.0.0.1:" + std::to_string(peer.Port());
  WriteSystems(home, R"({"auto": 0, "entries": [{"id": ")" + id + R"("}]})");
  ViewerProcess viewer = StartViewer(home, peer);
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  ASSERT_TRUE(WaitRed(window, kRowX, 410, 20, 20000)) << "no row";
  Click(window, kRowX, kRowY);
  // The dialog's grey body over the page.
  ASSERT_TRUE(WaitUntil(10000, [&] { return PixelNow(window, 320, 260) == "30 30 30"; }))
      << "no password dialog: " << PixelNow(window, 320, 260);
  EXPECT_EQ(Connections(record), 0) << "nothing connects before the password";
  Click(window, kPasswordFieldX, kPasswordFieldY);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RunCommand("xdotool type --delay 40 Geheim9");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Click(window, kConnectX, kConnectY);
  ASSERT_TRUE(WaitUntil(20000, [&] { return Messages(record, 20000) >= 1; }))
      << "no login with the typed password\n" << viewer.Output();
  EXPECT_EQ(Logins(record), 1);
  ASSERT_TRUE(WaitUntil(5000, [&] { return ReadSystems(home).find("\"last\": \"127.0.0.1\"") != std::string::npos; }))
      << ReadSystems(home);
  const std::string saved = ReadSystems(home);
  EXPECT_NE(saved.find("\"password\": \"\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"flags\": 0"), std::string::npos) << saved;
  EXPECT_EQ(ReadBytes(SystemsFile(home)).find("Geheim9"), std::string::npos);
  EXPECT_EQ(viewer.Output().find("Geheim9"), std::string::npos) << "never logged";
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

TEST_F(SavedSystemsX11, ALostLinkSearchesAndReconnectsUntilTheUserDisconnects) {
  const std::string record = Record("saved_relink");
  SystemPeer peer(record, "kw-31", "");  // the LAN answer names the system by its id
  ASSERT_TRUE(peer.Ok());
  const std::string home = FreshHome("saved_relink");
  const std::string id = "127.0.0.1:" + std::to_string(peer.Port());
  // Auto-connect off: only a tap, or a row searching after a lost link, connects.
  WriteSystems(home, R"({"auto": 0, "entries": [{"id": ")" + id + R"(", "password": "kw-31", "flags": 1}]})");
  ViewerProcess viewer = StartViewer(home, peer);
  const std::string window = viewertest::FindViewerWindow(viewer.Pid());
  ASSERT_FALSE(window.empty()) << viewer.Output();
  ASSERT_TRUE(WaitRed(window, kRowX, 410, 20, 20000)) << "no row";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Connections(record), 0) << "found, but auto-connect is off";
  Click(window, kRowX, kRowY);
  ASSERT_TRUE(WaitUntil(20000, [&] { return Messages(record, 20000) >= 1; })) << viewer.Output();

  peer.CloseLink();
  ASSERT_TRUE(WaitUntil(30000, [&] { return Messages(record, 20000) >= 2; }))
      << "the searching row did not reconnect\n" << viewer.Output();
  EXPECT_EQ(Logins(record), 2);

  // The user's own disconnect: the launcher comes back and nothing connects by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Click(window, 600, 460);  // the window takes the keyboard
  RunCommand("xdotool key --clearmodifiers ctrl+shift+d");
  ASSERT_TRUE(WaitRed(window, kRowX, 410, 20, 20000)) << "the launcher did not come back";
  const int connections = Connections(record);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(Connections(record), connections) << "a connect after the user's disconnect";
  EXPECT_EQ(Messages(record, 20000), 2);
  EXPECT_TRUE(viewer.StillRunning());
  int code = -1;
  EXPECT_TRUE(viewer.Terminate(&code));
}

}  // namespace

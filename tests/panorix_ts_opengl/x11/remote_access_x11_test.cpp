// The controller's remote-access error (14043 below 150) on the viewer's real X11 window
// under Xvfb, against the scripted controller: xdotool clicks the question's Ok, the
// controller records the reset (14050 naming the servers file, answered) and then the
// reboot (8184); the message that follows has an Ok of its own that does both again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "listening_peer.h"
#include "viewer_process.h"
#include "viewer_test_env.h"
#include "x11_shot.h"
#include "x11_tools.h"

namespace {

using viewertest::Click;
using viewertest::RunCommand;
using viewertest::TrimLine;
using viewertest::ViewerProcess;
using viewertest::WaitUntil;

std::string PixelNow(const std::string& window, int x, int y) {
  return viewertest::PixelNow(window, x, y);
}

// The dialogs' panel and strip in the 640 x 480 window: 400 x 150 in the middle, the
// buttons in the bottom 60.
constexpr int kPanelX = 320, kPanelY = 200;
constexpr int kQuestionOkX = 420, kButtonsY = 285;
constexpr int kMessageOkX = 320;

// The codes the controller received, in order, space-separated.
std::string Codes(const std::string& record) {
  return TrimLine(RunCommand("/usr/bin/python3 -c 'import json,sys\n"
                             "print(\" \".join(str(json.loads(l)[\"code\"]) for l in open(sys.argv[1])"
                             " if \"code\" in json.loads(l) and json.loads(l)[\"code\"] in (14050, 8184)))' " +
                             record + " 2>/dev/null"));
}

// The text of every 14050 received, one a line.
std::string ResetTexts(const std::string& record) {
  return RunCommand("/usr/bin/python3 -c 'import json,sys\n"
                    "for l in open(sys.argv[1]):\n"
                    "  r=json.loads(l)\n"
                    "  if r.get(\"code\")==14050: print(r[\"fields\"][0])' " + record + " 2>/dev/null");
}

TEST(RemoteAccessX11, OkOnTheQuestionResetsAndRebootsAndTheMessagesOkDoesItAgain) {
  ASSERT_NO_FATAL_FAILURE(viewertest::RequireX11Tools({"xdotool:xdotool"}));
  const std::string home = viewertest::PrivateDataHome();
  const std::string record = home + "/remote_access.jsonl";
  const std::string script = home + "/remote_access_script.json";
  std::remove(record.c_str());
  // The error as the answer to the viewer's own remote-access check (14042, sent once its
  // pump thread runs); every reset answered to its query's sink; a ping from the connection
  // on, and every two seconds after each answer, so that a slow start never finds the link
  // silent.
  std::ofstream(script) << R"({"primer": false, "decoders": {"14050": ["str"]}, "steps": [
      {"on_code": 14042, "after_ms": 300, "send": {"sink": 0, "code": 14043, "fields": [["i32", 149]]}},
      {"on_code": 14050, "times": 0, "send": {"sink": "$sink", "code": 14051, "fields": [["i32", 1]]}},
      {"at": "connect", "send": {"sink": 0, "code": 5500, "fields": [["i32", 1]]}},
      {"on_code": 5510, "times": 0, "after_ms": 2000, "send": {"sink": 0, "code": 5500, "fields": [["i32", 1]]}}]})";
  // Ended by its pid whichever way the test leaves.
  struct Peer {
    pid_t pid = -1;
    unsigned port = 0;
    FILE* out = nullptr;
    ~Peer() {
      viewertest::EndListeningPeer(pid);
      if (out != nullptr) std::fclose(out);
    }
  } peer;
  peer.out = viewertest::SpawnListeningPeer(
      {"/usr/bin/python3", std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/scripted_controller.py",
       "--script", script, "--record", record},
      &peer.pid, &peer.port);
  ASSERT_NE(peer.port, 0u);
  const unsigned port = peer.port;
  {
    ViewerProcess viewer({"/WNDDX:640", "/WNDDY:480", "/LOOPBACK:" + std::to_string(port)},
                         {{"XDG_DATA_HOME", home}, {"SDL_VIDEODRIVER", "x11"}, {"LP_NUM_THREADS", "1"}});
    const std::string window = viewertest::FindViewerWindow(viewer.Pid());
    ASSERT_FALSE(window.empty()) << viewer.Output();
    // The question's panel over the empty page, faded in.
    ASSERT_TRUE(WaitUntil(60000, [&] { return PixelNow(window, kPanelX, kPanelY) == "30 30 30"; }))
        << "no question: " << PixelNow(window, kPanelX, kPanelY) << "\n" << viewer.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Codes(record), "") << "nothing before the answer";
    Click(window, kQuestionOkX, kButtonsY);
    ASSERT_TRUE(WaitUntil(30000, [&] { return Codes(record) == "14050 8184"; })) << Codes(record);
    // The message replaces the question once the reset was answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(WaitUntil(30000, [&] { return PixelNow(window, kPanelX, kPanelY) == "30 30 30"; })) << "no message";
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Click(window, kMessageOkX, kButtonsY);
    ASSERT_TRUE(WaitUntil(30000, [&] { return Codes(record) == "14050 8184 14050 8184"; })) << Codes(record);
    EXPECT_EQ(ResetTexts(record), "/KARV/CONFIG/servers.txt\n/KARV/CONFIG/servers.txt\n");
    // Nothing more without a click.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Codes(record), "14050 8184 14050 8184");
    EXPECT_TRUE(viewer.StillRunning());
    int code = -1;
    EXPECT_TRUE(viewer.Terminate(&code));
  }
}

}  // namespace

// The camera view's threads against each other: while the playback thread receives a live
// stream from GStreamer's RTSP server, the test thread (as the pump thread would) disables
// and enables the view, reconfigures it and destroys it; the UI thread's side (PostDraw,
// the statistics text) runs beside. Every stop must end the thread promptly, and
// ThreadSanitizer must see no race on the flags, the render object or the texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ktmsg.h"
#include "python_peer.h"
#include "rtsp_profile.h"
#include "stun_nat.h"
#include "surf_rtsp.h"
#include "test_support.h"

namespace {

// A configuration message for `url` (profile mode 1, plain strings), read from the start.
std::unique_ptr<CKTMSG> Config(const std::string& url) {
  bool ok = false;
  const std::string hex = kttest::RunPythonScriptServed(
      "tools/peers/controller/surface_config.py", {},
      R"({"fn":"camera","args":[0,1,{"url":")" + url + R"(","setup_url":")" + url +
          R"(/stream=0","codec":2,"payload_type":96}]})",
      &ok);
  EXPECT_TRUE(ok);
  const std::vector<unsigned char> bytes = kttest::FromHex(hex);
  auto msg = std::make_unique<CKTMSG>(0, 20114, 0, 0);
  msg->WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  msg->Rewind();
  return msg;
}

TEST(SurfRTSPConcurrency, StopsReconfigurationsAndDestructionDuringPlayback) {
  kttest::PythonPeer server("tools/peers/rtsp/gst_rtsp_server.py", {});
  ASSERT_TRUE(server.Started()) << "the RTSP peer needs python3-gi and gir1.2-gst-rtsp-server-1.0";
  const std::string url = "rtsp://127.0.0.1:" + server.FirstLine() + "/h264s";
  CSurfRTSP::SetRetryLimits(50, 200);
  auto view = std::make_unique<CSurfRTSP>(nullptr, 5, CKTRect(0, 0, 64, 48),
                                          CKTRect(0, 0, 64, 48), 19);
  view->ReadConfig(Config(url).get(), 0);
  view->UpdateVisibleState();
  std::atomic<bool> done{false};
  // The UI thread's part: uploads without a context do nothing, but touch the flags.
  std::thread ui([&] {
    while (!done.load()) {
      view->PostDraw();
      (void)view->GetStatisticsText();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (view->GetCounters().pictures.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(view->GetCounters().pictures.load(), 3);
  for (int round = 0; round < 4; ++round) {
    const std::unique_ptr<CKTMSG> config = Config(url);
    const auto before = std::chrono::steady_clock::now();
    view->SetProperty(0x20000, 0, 0);
    view->SetProperty(0x20000, 1, 0);
    view->ReadConfig(config.get(), 0);
    view->UpdateVisibleState();
    const auto took = std::chrono::steady_clock::now() - before;
    // Only against a hang: a stop once waited a minute; under ThreadSanitizer a run that is
    // inside a decode may take a second or two to see it.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 10000)
        << "round " << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  done = true;
  ui.join();
  view.reset();
  CSurfRTSP::SetRetryLimits(500, 30000);
}

// The STUN thread asks the relays while the view is destroyed under it: the thread must
// neither write the freed view nor leak its socket; each round's view goes at once, another
// waits for its socket.
TEST(SurfRTSPConcurrency, TheStunThreadOutlivesADestroyedView) {
  kttest::PythonPeer relay("tools/peers/relay/relay.py", {"--host", "127.0.0.2", "--quiet"});
  ASSERT_TRUE(relay.Started());
  const std::string table = kttest::RunPython(
      "tools/peers/relay/relay.py",
      {"--encode", R"({"table":[0,[["127.0.0.2",)" + relay.FirstLine() + "]]]}"});
  const std::vector<unsigned char> image = kttest::FromHex(table);
  ASSERT_EQ(image.size(), static_cast<size_t>(kSTUNServerTableBytes));
  STUN_SetServerTable(image.data());
  STUN_SetNetworkState(kNetInitialize);
  for (int round = 0; round < 4; ++round) {
    auto view = std::make_unique<CSurfRTSP>(nullptr, 6, CKTRect(0, 0, 64, 48),
                                            CKTRect(0, 0, 64, 48), 19);
    view->SetStyle(RTSPStyle::kStun);
    view->ReadConfig(Config("rtsp://127.0.0.1:1/x").get(), 0);
    if (round % 2 == 1) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (view->GetSocket() == -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_NE(view->GetSocket(), -1) << "round " << round;
    }
    view.reset();
  }
  // The last thread ends within its relay's answer; give it the time to close its socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
}

}  // namespace

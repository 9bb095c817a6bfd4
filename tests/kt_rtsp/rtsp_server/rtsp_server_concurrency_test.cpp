// The media server's threads against each other: the microphone thread walking the list
// while the controller's thread attaches and detaches, clients that detach themselves from
// their frame callback, the camera thread asking for frames and the UI thread reading
// levels and changing processors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_wave_backend.h"
#include "media_test_util.h"
#include "rtsp_server.h"

using namespace mediatest;

namespace {

class SelfDetaching : public CRTSPClient {
 public:
  SelfDetaching(CRTSPServer* server, int id)
      : CRTSPClient(server, id, nullptr, nullptr, kKindAudioFrames, nullptr, 0, 0, 0) {}
  int OnAudioFrame(int, const int16_t*, int, int, int) override {
    if (++frames == 2) m_server->DetachAudioClient(this);
    return 0;
  }
  bool CanDelete() override { return false; }
  std::atomic<int> frames{0};
};

class Probe : public CAudioProcessor {
 public:
  void ProcessAudio(const int16_t*, int, int, int) override { ++blocks; }
  std::atomic<int> blocks{0};
};

}  // namespace

TEST(MediaServerConcurrency, MicrophoneWalkAgainstDetachesAndSelfDetaches) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  UdpReceiver receiver;
  const std::vector<uint8_t> path = LocalPath(receiver.Port());
  // One client that stays keeps the recorder running throughout.
  ASSERT_NE(server.AttachLocalAudioClient(1, path.data(), 0, CRTSPClient::kKindAudio, 2 | 4), nullptr);
  std::atomic<bool> stop{false};

  std::thread microphone([&] {
    const std::vector<uint8_t> frame(640, 3);
    while (!stop.load()) fake.Capture(frame);
  });
  std::thread camera([&] {
    while (!stop.load()) {
      server.AnyClientWantsFrame();
      server.PushVideoFrame(CameraFrameRecord());
      server.AnyVideoClientIdle();
    }
  });
  std::thread ui([&] {
    Probe probe;
    int level = 0;
    while (!stop.load()) {
      server.AddCaptureProcessor(&probe);
      server.GetMicLevel(&level);
      server.HasMicStream();
      server.RemoveCaptureProcessor(&probe);
    }
  });

  for (int round = 0; round < 60; ++round) {
    SelfDetaching leaving(&server, 100 + round);
    ASSERT_TRUE(server.AttachAudioClient(&leaving));
    server.AttachLocalAudioClient(2, path.data(), 0, CRTSPClient::kKindAudio, 4);
    server.AttachLocalAudioClient(3, path.data(), 0, CRTSPClient::kKindAudioFrames, 0);
    server.AttachLocalVideoClient(4, path.data(), 0, QoSLimits(), 1, 320, 240);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.DetachAudioClientByID(2);
    server.DetachAudioClientByID(3);
    server.DetachVideoClientByID(4);
    // The client leaves by itself after two frames, or here when no frame came yet.
    server.DetachAudioClient(&leaving);
  }
  stop = true;
  microphone.join();
  camera.join();
  ui.join();
  EXPECT_EQ(server.GetClientCount(), 1);
  EXPECT_TRUE(server.HasRecorder());
  server.DetachAll();
  EXPECT_FALSE(server.HasRecorder());
}

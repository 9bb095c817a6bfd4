// Starts and stops against work in flight: microphone frames walking the media server's
// clients while the back-channel comes and goes, and datagrams arriving while the received
// stream is stopped and started again. Run under ThreadSanitizer and ASan.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audiocodec.h"
#include "fake_wave_backend.h"
#include "python_peer.h"
#include "rtsp_audio_test_util.h"
#include "rtsp_server.h"

namespace {

using namespace audiotest;

TEST(RTSPAudioConcurrency, BackChannelComesAndGoesWhileFramesWalkTheClients) {
  SpreadRTPPorts();
  kttest::FakeWaveBackend wave;
  CRTSPServer server;
  kttest::PythonPeer peer("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "normal", "--packets", "0"});
  ASSERT_TRUE(peer.Started());
  const std::string url = "rtsp://127.0.0.1:" + peer.FirstLine() + "/cam";
  CRTSPAudio audio(&server, nullptr);
  std::atomic<bool> done{false};
  std::thread microphone([&] {
    int16_t frame[320] = {};
    for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>((i % 40) * 500 - 10000);
    while (!done.load()) {
      server.OnRecordedAudio(0, reinterpret_cast<const uint8_t*>(frame), sizeof frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int attached = 0;
  for (int round = 0; round < 4; ++round) {
    audio.HandleMessage(BackChannelStart(Profile(url, kAudioCodecMuLaw, 0, 0, url + "/back")).get());
    if (round % 2 == 0) {
      attached += WaitFor([&] { return audio.IsBackChannelAttached(); }, 15000) ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Odd rounds stop a set-up that may still be in its exchanges.
    audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeBackChannel, 0).get());
    EXPECT_FALSE(audio.HasBackChannel());
  }
  done.store(true);
  microphone.join();
  EXPECT_EQ(2, attached);
  EXPECT_EQ(0, server.GetClientCount());
}

TEST(RTSPAudioConcurrency, ReceivedStreamStopsAndStartsWhilePacketsArrive) {
  kttest::FakeWaveBackend wave;
  CRTSPServer server;
  const uint16_t port = FreeUdpPort();
  CRTSPAudio audio(&server, nullptr);
  std::atomic<bool> done{false};
  std::thread sender([&] {
    UdpSender from("127.0.0.1");
    std::vector<uint8_t> packet = {0x80, 0, 0, 1, 0, 0, 0, 160, 1, 2, 3, 4};
    packet.insert(packet.end(), 160, 0x55);
    while (!done.load()) {
      from.Send(packet, port);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ReceiveFields fields;
  fields.context = 0;
  fields.localPort = port;
  for (int round = 0; round < 6; ++round) {
    audio.HandleMessage(StartMessage(1, Profile("", kAudioCodecMuLaw, 0), fields).get());
    EXPECT_TRUE(WaitFor([&] { return audio.GetPacketsReceived() > 0; }, 3000));
    if (round % 2 == 0) audio.HandleMessage(ModeMessage(CRTSPAudio::kCodeAudioStream, 0).get());
  }
  audio.Stop();
  done.store(true);
  sender.join();
  EXPECT_FALSE(audio.IsReceiving());
}

}  // namespace

// The viewer's media-server adapters: the level bars' microphone side, the sound surfaces'
// processor lists and the 20300 receiver reach the one server the entry creates.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_processor.h"
#include "fake_wave_backend.h"
#include "ktmsg.h"
#include "media_hooks.h"
#include "media_messages.h"
#include "media_server_hooks.h"
#include "rtsp_server.h"
#include "stun_packets.h"
#include "test_support.h"
#include "video_encoder_vpx.h"

namespace {

class Probe : public CAudioProcessor {
 public:
  void ProcessAudio(const int16_t*, int, int, int) override { ++blocks; }
  std::atomic<int> blocks{0};
};

}  // namespace

TEST(ViewerMediaHooks, LevelsProcessorsAndAttachesReachTheServer) {
  kttest::FakeWaveBackend fake;
  CreateViewerMediaServer();
  ASSERT_NE(g_pRTSPServer, nullptr);
  EXPECT_EQ(g_pRTSPServer->GetVideoEncoderMaker(), &CVideoEncoderVPX::Make) << "the camera goes out as VP8";
  ILevelSource* levels = GetLevelSource();
  IAudioProcessorHost* host = GetAudioProcessorHost();
  IMediaMessageReceiver* receiver = GetMediaMessageReceiver();
  ASSERT_NE(levels, nullptr);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(receiver, nullptr);
  EXPECT_FALSE(levels->HasMicStream());

  Probe probe;
  host->AddCaptureProcessor(&probe);
  host->AddPlaybackProcessor(&probe);
  EXPECT_EQ(g_pRTSPServer->GetCaptureProcessorCount(), 1);
  EXPECT_EQ(g_pRTSPServer->GetPlaybackProcessorCount(), 1);

  // An audio attach (no return path) to a port nobody reads: the microphone runs.
  CKTMSG attach(0, 20300, 64, 0);
  attach.WriteI32(21);
  attach.WriteI32(0);
  attach.WriteI32(0);
  uint8_t path[kSTUNPathRecordBytes];
  STUN_MakeAddrImage(0x0100007F, 9, path);
  STUN_MakeAddrImage(0x0100007F, 9, path + kSTUNAddrImageBytes);
  attach.WriteBytes(path, sizeof path);
  attach.WriteI32(4);
  attach.Rewind();
  receiver->HandleSTUNData(6, &attach);
  ASSERT_TRUE(levels->HasMicStream());
  std::vector<uint8_t> loud(640, 0);
  loud[0] = 0xFF;
  loud[1] = 0x7F;
  fake.Capture(loud);
  // The capture thread stores the frame's level after the processors have seen it: wait for both.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(2500));
  while ((probe.blocks.load() == 0 || levels->GetMicLevel() != 100) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(probe.blocks.load(), 1);
  EXPECT_EQ(levels->GetMicLevel(), 100);
  EXPECT_EQ(levels->GetMicLevel(), 100) << "no new frame: the last level stays";
  receiver->SetVoiceParams(2, 40);
  EXPECT_EQ(g_pRTSPServer->GetEchoDelayMs(), 40);

  host->RemoveCaptureProcessor(&probe);
  host->RemovePlaybackProcessor(&probe);
  DeleteViewerMediaServer();
  EXPECT_EQ(g_pRTSPServer, nullptr);
  EXPECT_EQ(GetLevelSource(), nullptr);
  EXPECT_EQ(GetMediaMessageReceiver(), nullptr);
}

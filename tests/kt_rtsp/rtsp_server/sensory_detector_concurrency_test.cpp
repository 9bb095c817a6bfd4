// The wake-word client's two threads: the microphone thread's frames through the media
// server against the pump thread's commands, reconfigurations and sub-code 9 routing; a
// commanded recording's end detaches the detector from inside its own frame meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "fake_wave_backend.h"
#include "ktmsg.h"
#include "rtsp_server.h"
#include "sensory_detector.h"
#include "voice_config.h"

namespace {

// Writes the fields in the order Read consumes them. Model 0 gets type 1, later ones type 2, with
// ids from 10 and no files, so Config(2) yields (1, 10) and (2, 11).
std::unique_ptr<CVoiceProcessorConfig> Config(int models) {
  CKTMSG body(0, 20229, 0, 0);
  for (int32_t v : {100, 100, 0, 0x0100007F}) body.WriteI32(v);
  body.WriteU16(9);
  body.WriteI32(models);
  for (int m = 0; m < models; ++m) {
    for (int32_t v : {m == 0 ? 1 : 2, 10 + m, 0}) body.WriteI32(v);
  }
  // Reading has to begin at the first field, not where the last write ended.
  body.Rewind();
  auto config = std::make_unique<CVoiceProcessorConfig>();
  config->Read(&body);
  return config;
}

// The client id goes first because the server routes on it; the remaining fields are the
// detector's command and its arguments.
void Command(CRTSPServer& server, std::initializer_list<int32_t> fields) {
  CKTMSG message(0, 20300, 0, 0);
  message.WriteI32(CSensoryDetector::kClientId);
  for (int32_t field : fields) message.WriteI32(field);
  message.Rewind();
  server.HandleSTUNData(CRTSPServer::kClientMessage, &message);
}

}  // namespace

TEST(WakeWordThreads, CommandsAndReconfigurationsAgainstFrames) {
  kttest::FakeWaveBackend fake;
  CRTSPServer server;
  server.ConfigureVoiceDetector(Config(2).get());
  ASSERT_NE(server.GetVoiceDetector(), nullptr);
  std::atomic<bool> stop{false};
  std::thread microphone([&] {
    std::vector<int16_t> frame(320, 0);
    for (int i = 0; !stop; ++i) {
      for (int16_t& sample : frame) sample = static_cast<int16_t>((i * 31) % 2000);
      // The length is in bytes: 320 samples of 16 bits make 640.
      server.OnRecordedAudio(1, reinterpret_cast<const uint8_t*>(frame.data()), 640);
    }
  });
  for (int round = 0; round < 200; ++round) {
    // Ids cycle through 10, 11 and 12, so some rounds name a model the current configuration
    // lacks.
    Command(server, {CSensoryDetector::kCommandRecord, 1, 20, 10 + round % 3});
    Command(server, {CSensoryDetector::kCommandTermMode, round % 2});
    Command(server, {CSensoryDetector::kCommandSelect, round % 2, 0, 11});
    // Rounds 0, 10, 20 and 30 give 1, 3, 1 and 3 models, never zero, so the detector is not
    // removed while frames arrive.
    if (round % 10 == 0) server.ConfigureVoiceDetector(Config(1 + round % 4).get());
    Command(server, {CSensoryDetector::kCommandStop});
  }
  stop = true;
  // Joined before the empty configuration, so removal happens with no frame in progress.
  microphone.join();
  server.ConfigureVoiceDetector(Config(0).get());
  EXPECT_EQ(server.GetVoiceDetector(), nullptr);
}

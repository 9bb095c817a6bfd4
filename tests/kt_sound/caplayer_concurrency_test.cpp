// The audio player's shared state under ThreadSanitizer: the clip queue against decoding,
// refills on the layer's thread and the pump thread's service against writers and stops, WAV
// pieces against stops, the microphone stream's pump against its starts and stops, and the
// echo canceller's far end against processing.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ktwav.h"
#include "player_test_util.h"
#include "webrtc_ec.h"

using namespace playertest;

// Refills on the layer's thread and the pump thread's service (reaping, closing an idle
// output) against opens, writes, stops and clips.
TEST(AudioPlayerConcurrency, RefillsAndServiceAgainstWritersStopsAndClips) {
  kttest::FakeWaveBackend fake;
  RecordingPlayer player;
  Drainer drain(fake, 960, 1);
  std::atomic<bool> stop{false};
  std::vector<int16_t> samples(960, 1200);
  std::thread pump([&] {
    while (!stop) player.Service();
  });
  std::thread writer([&] {
    while (!stop) {
      player.Open(platform::MakePCMFormat(16000, 1, 16), 100, 0, 0, false);
      for (int i = 0; i < 20; ++i) player.Write(samples.data(), 1920, 0, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread clips([&] {
    CKTWAV clip(platform::MakePCMFormat(22050, 1, 16), reinterpret_cast<const uint8_t*>(samples.data()), 1920);
    while (!stop) {
      player.PlayWAV(&clip, 1, 0);
      player.PlayWAV(&clip, 3, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    player.StopOutput();
    player.QueuedBlocks();
    player.IsBusy();
  }
  stop = true;
  writer.join();
  clips.join();
  pump.join();
}

TEST(AudioPlayerConcurrency, ClipQueueAndRemovalAgainstDecoding) {
  kttest::TempDir work;
  Tools({"mp3", work.File("tone.mp3"), "long", "1"});
  const std::vector<uint8_t> clip = soundtest::ReadFile(work.File("tone.mp3"));
  kttest::FakeWaveBackend fake;
  RecordingPlayer player;
  Drainer drain(fake, 4800, 1);
  std::thread queuer([&] {
    for (int id = 0; id < 40; ++id) {
      player.QueueClip(clip.data(), static_cast<int>(clip.size()), 0, id, id);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread remover([&] {
    for (int round = 0; round < 200; ++round) {
      player.RemoveClip(player.GetCurrentClip());
      player.RemoveClip(round % 40);
      player.GetQueuedClipCount();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  queuer.join();
  remover.join();
  for (int id = 0; id < 40; ++id) player.RemoveClip(id);
  ASSERT_TRUE(soundtest::WaitUntil([&] { return !player.IsDecodingClips(); }) ||
              soundtest::WaitUntil([&] { return !player.IsDecodingClips(); }));
  // every clip taken was reported once
  std::vector<Sent> done = player.Messages(20188);
  std::set<int> ids;
  for (const Sent& sent : done) EXPECT_TRUE(ids.insert(sent.I32(4)).second) << sent.I32(4);
}

// The pump thread services the player while the message thread starts and stops the
// microphone stream: each stream's data reaches the controller between its start and its
// stop, under its own id, and nothing is read from a stream already deleted.
TEST(AudioPlayerConcurrency, StreamPumpAgainstStartsAndStops) {
  kttest::FakeWaveBackend fake;
  RecordingPlayer player;
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop) player.Service();
  });
  std::thread microphone([&] {
    const std::vector<uint8_t> captured(2 * 11026, 0x35);
    while (!stop) {
      fake.Capture(captured);
      std::this_thread::yield();
    }
  });
  for (int id = 1; id <= 16; ++id) {
    player.StartStream(id, 9001, 9002, 9003, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(id % 3));
    if (id % 4 != 0) player.StopStream();  // else the next start replaces it
  }
  // The last stream stays until a block of it went out: on a loaded machine the short ones
  // above can all end before the microphone thread has captured anything.
  player.StartStream(17, 9001, 9002, 9003, 10);
  for (int i = 0; i < 1000 && player.Messages(9002).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  player.StopStream();
  stop = true;
  pump.join();
  microphone.join();
  int current = 0;
  bool open = false;
  int data = 0;
  for (const Sent& sent : player.Messages()) {
    if (sent.code == 9001) {
      current = sent.I32(0);
      open = true;
    } else if (sent.code == 9002) {
      EXPECT_TRUE(open);
      EXPECT_EQ(sent.I32(0), current);
      ++data;
    } else if (sent.code == 9003) {
      EXPECT_EQ(sent.I32(0), current);
      open = false;
    }
  }
  EXPECT_FALSE(open);
  EXPECT_GT(data, 0) << "the pump sent captured blocks";
}

TEST(EchoCancellerConcurrency, FarEndAgainstProcess) {
  CWebRTCEchoCan echo(160, 0);
  std::atomic<bool> stop{false};
  std::thread far([&] {
    std::vector<int16_t> frame(320, 500);
    while (!stop) {
      echo.AddFarEnd(frame.data(), 320);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<int16_t> near(160, 300);
  std::vector<int16_t> out(160);
  for (int i = 0; i < 2000; ++i) echo.Process(near.data(), out.data(), 40);
  stop = true;
  far.join();
  EXPECT_LE(echo.GetFarEndCount(), CEchoCan::kFarEndCapacity);
}

// Driver callbacks against Service, the stops and close; producers against the mixer.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <atomic>
#include <thread>

#include "fake_wave_backend.h"
#include "mixer.h"
#include "sound_test_util.h"
#include "wavdevice.h"

using platform::WaveDirection;
using kttest::FakeWaveBackend;

TEST(WAVDeviceConcurrencyTest, PlaybackAgainstServiceAndStop) {
  FakeWaveBackend fake;
  // Each round opens a new device on the same backend, so opening and stopping are repeated too.
  for (int round = 0; round < 5; ++round) {
    CWAVDevice device;
    ASSERT_TRUE(device.OpenOutput(platform::MakePCMFormat(16000, 1, 16), -1));
    std::atomic<bool> done{false};
    // Plays the driver's part, taking 320 bytes at a time, the size of one written block.
    std::thread player([&] {
      while (!done) fake.Play(320);
    });
    std::thread meter([&] {
      int level;
      while (!done) {
        device.GetLevel(&level);
        device.GetOutputQueue().GetTotalSeconds();
      }
    });
    std::vector<int16_t> samples(160, 100);
    for (int i = 0; i < 200; ++i) {
      device.Write(samples.data(), 320, 0, 0, 0);
      device.Service();
      // Pauses and resumes at 0, 50, 100 and 150, four times a round, while the other threads keep
      // going.
      if (i % 50 == 0) {
        device.Pause();
        device.Resume();
      }
    }
    // The output is stopped while both threads are still busy, which is the case under test. They
    // are joined before the round ends because the meter thread uses the device.
    device.StopOutput();
    done = true;
    player.join();
    meter.join();
    EXPECT_FALSE(device.IsOutputOpen());
  }
}

TEST(WAVDeviceConcurrencyTest, RecordingAgainstServiceLevelsAndStop) {
  FakeWaveBackend fake;
  CWAVDevice device;
  CAudioStream target;
  target.GetFormat() = platform::MakePCMFormat(16000, 1, 16);
  ASSERT_TRUE(device.OpenInput(&target));
  std::atomic<bool> done{false};
  std::thread microphone([&] {
    while (!done) fake.Capture(std::vector<uint8_t>(640, 7));
  });
  std::thread meter([&] {
    int level;
    while (!done) device.GetLevel(&level);
  });
  EXPECT_TRUE(soundtest::WaitUntil([&] {
    // Service is called from the wait itself, so this thread works against the capturing and the
    // metering thread until three blocks have arrived.
    device.Service();
    return target.GetCountLocked() >= 3;
  }));
  // Stopped before done is set, so captures and level reads are still running during the stop.
  device.StopInput();
  done = true;
  microphone.join();
  meter.join();
  EXPECT_FALSE(device.IsInputOpen());
}

namespace {
class Owner : public CAudioRecorderOwner {
 public:
  // Atomic because the recording callback raises it while the test thread reads it.
  std::atomic<int> frames{0};
  bool OnRecordedAudio(int, const uint8_t*, int) override {
    ++frames;
    return true;
  }
};
}  // namespace

TEST(WAVDeviceConcurrencyTest, RecorderStopAgainstCallbacks) {
  FakeWaveBackend fake;
  for (int round = 0; round < 5; ++round) {
    Owner owner;
    auto* recorder = new CAudioRecorderWin32(&owner);
    ASSERT_TRUE(recorder->Start());
    std::atomic<bool> done{false};
    std::thread microphone([&] {
      while (!done) fake.Capture(std::vector<uint8_t>(640, 1));
    });
    soundtest::WaitUntil([&] { return owner.frames.load() > 20; });
    EXPECT_TRUE(recorder->Stop());
    const int after = owner.frames.load();  // Stop waited for a callback in flight
    // The microphone thread is still capturing during these 5 ms, so a late callback would show up
    // in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(owner.frames.load(), after);
    // Deleted while captures go on, which is why it is on the heap: the recorder is gone before
    // the microphone thread is joined.
    delete recorder;
    done = true;
    microphone.join();
  }
}

TEST(AudioMixerConcurrencyTest, WaitingProducersAgainstMixing) {
  CAudioMixer mixer;
  std::atomic<bool> done{false};
  std::thread output([&] {
    std::vector<int16_t> out(4096);
    while (!done) mixer.Mix(out.data(), 4096);
  });
  std::vector<std::thread> producers;
  std::atomic<int> stored{0};
  // Three producers each add 100 pieces of 960 samples, 60 ms at 16 kHz, with the constant values
  // 0, 100 and 300.
  for (int id : {0, 1, 3}) {
    producers.emplace_back([&, id] {
      std::vector<int16_t> samples(320 * 3, static_cast<int16_t>(id * 100));
      const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(samples.data())};
      for (int i = 0; i < 100; ++i) {
        stored += mixer.AddSamples(planes, 320 * 3, 16000, AV_SAMPLE_FMT_S16, 1, id, true, 1, 100, 0, 0, 0);
      }
    });
  }
  // The producers are joined before the output stops, so an AddSamples call that waits for room
  // still has Mix running to make some.
  for (auto& producer : producers) producer.join();
  done = true;
  output.join();
  EXPECT_GT(stored.load(), 0);
}

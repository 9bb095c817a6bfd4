// The wave device and recorder on SDL's own drivers: "disk" plays into a file and records
// from one in real time, "dummy" opens both directions and records silence, and with no
// driver named SDL finds no device on a machine without a sound card.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "sound_test_util.h"
#include "wavdevice.h"

using namespace soundtest;
using platform::WaveDirection;

namespace {

// The word default is no driver name here: it removes the variable and leaves the choice to SDL.
void UseDriver(const char* driver) {
  if (std::string(driver) == "default") {
    unsetenv("SDL_AUDIODRIVER");
  } else {
    setenv("SDL_AUDIODRIVER", driver, 1);
  }
  unsetenv("SDL_DISKAUDIODELAY");
}

// Services until the condition holds (real time, as the drivers run), up to 20 s.
bool ServiceUntil(CWAVDevice& device, const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    // Service runs on the calling thread before each check, so the condition sees the state it has
    // just brought up to date.
    device.Service();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Joins the 16-bit samples of the stream's blocks in list order. GetNextLocked moves the position
// on by itself, and a null position ends the loop. No lock is taken here.
std::vector<int16_t> Concatenate(CAudioStream& stream) {
  std::vector<int16_t> all;
  for (KTPosition at = stream.GetHeadPositionLocked(); at != nullptr;) {
    auto* block = static_cast<CAudioBlock*>(stream.GetNextLocked(at));
    const auto* samples = reinterpret_cast<const int16_t*>(block->GetBuffer());
    all.insert(all.end(), samples, samples + block->GetLength() / 2);
  }
  return all;
}

// The file's samples first, then only silence.
void ExpectFileThenSilence(const std::vector<int16_t>& recorded, const std::vector<int16_t>& file) {
  // Strictly longer, so std::equal stays in range and the silence check has at least one sample to
  // look at. A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_GT(recorded.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), recorded.begin()));
  EXPECT_TRUE(std::all_of(recorded.begin() + file.size(), recorded.end(), [](int16_t s) { return s == 0; }));
}

class Owner : public CAudioRecorderOwner {
 public:
  // The length is in bytes: 640 of them add 320 samples. The lock is needed because the test polls
  // Size while recording goes on.
  bool OnRecordedAudio(int, const uint8_t* buffer, int length) override {
    std::lock_guard<std::mutex> guard(lock);
    const auto* samples = reinterpret_cast<const int16_t*>(buffer);
    frames.insert(frames.end(), samples, samples + length / 2);
    return true;
  }
  size_t Size() {
    std::lock_guard<std::mutex> guard(lock);
    return frames.size();
  }
  std::mutex lock;
  std::vector<int16_t> frames;
};

}  // namespace

TEST(SdlAudio_disk, WrittenBlocksAppearInOrderAfterLeadingSilence) {
  UseDriver("disk");
  kttest::TempDir work;
  for (int volume : {100, 0}) {
    const std::string file = work.File("out" + std::to_string(volume) + ".raw");
    // Each volume gets its own file, named before the device opens.
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    std::vector<int16_t> written;
    {
      CWAVDevice device;
      ASSERT_TRUE(device.HasDevice());
      ASSERT_TRUE(device.OpenOutput(platform::MakePCMFormat(16000, 1, 16), volume));
      // paused, SDL writes silence without asking us: all blocks are queued before the
      // first one plays, so no underrun can split them
      device.Pause();
      for (int block = 0; block < 10; ++block) {
        std::vector<int16_t> samples(320);
        // The samples count from 1 to 3200 across the ten blocks, with block 1 starting at 321.
        // None is zero, so the first non-zero sample in the file marks the start, and a lost or
        // swapped block shows up as a wrong number.
        for (int i = 0; i < 320; ++i) samples[i] = static_cast<int16_t>(1 + block * 320 + i);
        ASSERT_EQ(device.Write(samples.data(), 640, 0, 0, 0), 1);
        written.insert(written.end(), samples.begin(), samples.end());
      }
      device.Resume();
      ASSERT_TRUE(ServiceUntil(device, [&] { return device.QueuedBlocks() == 0; }));
      // Ten blocks of 640 bytes. The silence written while paused is not counted.
      EXPECT_EQ(device.GetBytesPlayed(), 6400u);
      device.Close();
    }
    // Read only after the device has been closed and destroyed, so the output is complete.
    std::vector<int16_t> played = ReadSamples(file);
    auto first = std::find_if(played.begin(), played.end(), [](int16_t s) { return s != 0; });
    if (volume == 0) {
      EXPECT_EQ(first, played.end()) << "volume 0 plays zeros";
      EXPECT_GE(played.size(), written.size());
    } else {
      // Checks that all 3200 samples fit behind the first sound before std::equal reads that many.
      ASSERT_GE(played.end() - first, static_cast<long>(written.size()));
      EXPECT_TRUE(std::equal(written.begin(), written.end(), first));
    }
  }
  CWAVDevice device;
  device.SetVolume(100);
}

TEST(SdlAudio_disk, RecorderAndInputConcatenateTheInputFile) {
  UseDriver("disk");
  kttest::TempDir work;
  setenv("SDL_DISKAUDIOFILE", work.File("ignored.raw").c_str(), 1);
  // the recorder: 16 kHz frames of 640 bytes
  Tool("fixtures/speech.py", {work.File("in16.raw"), "16000", "Hello from the gate"});
  std::vector<int16_t> speech16 = ReadSamples(work.File("in16.raw"));
  setenv("SDL_DISKAUDIOFILEIN", work.File("in16.raw").c_str(), 1);
  Owner owner;
  {
    CAudioRecorderWin32 recorder(&owner);
    ASSERT_TRUE(recorder.Start());
    // Waits for the speech and another 3200 samples, 200 ms of silence. Recording takes as long as
    // the speech does, so a second wait doubles the limit.
    ASSERT_TRUE(WaitUntil([&] { return owner.Size() >= speech16.size() + 3200; }) ||
                WaitUntil([&] { return owner.Size() >= speech16.size() + 3200; }));
    recorder.Stop();
  }
  {
    // The frames are read directly under the lock. Calling Size here would lock the same mutex
    // twice on one thread.
    std::lock_guard<std::mutex> guard(owner.lock);
    // Audio arrives in whole frames of 320 samples, so no partial frame may be left at the end.
    EXPECT_EQ(owner.frames.size() % 320, 0u);
    ExpectFileThenSilence(owner.frames, speech16);
  }

  // the device at 11025 Hz: 11026-byte buffers, levels as numpy measures them
  Tool("fixtures/speech.py", {work.File("in11.raw"), "11025", "Hello"});
  std::vector<int16_t> speech11 = ReadSamples(work.File("in11.raw"));
  setenv("SDL_DISKAUDIOFILEIN", work.File("in11.raw").c_str(), 1);
  // A buffer of 11026 bytes holds 5513 samples, about half a second. The two extra blocks take the
  // recording past the end of the file: 30000 bytes give 2 + 2 = 4 blocks.
  const size_t blocks = speech11.size() * 2 / 11026 + 2;
  std::istringstream expected(Tool("oracles/sound_tools.py", {"peak_levels", work.File("in11.raw"), "11026"}));
  CWAVDevice device;
  CAudioStream target;
  // The format goes into the stream before OpenInput, which is given no other description of what
  // to record.
  target.GetFormat() = platform::MakePCMFormat(11025, 1, 16);
  ASSERT_TRUE(device.OpenInput(&target));
  std::vector<int> levels;
  size_t seen = 0;
  ASSERT_TRUE(ServiceUntil(device, [&] {
    const size_t count = static_cast<size_t>(target.GetCountLocked());
    if (count > seen) {
      int level = -1;
      EXPECT_TRUE(device.GetLevel(&level));
      if (count == seen + 1) levels.push_back(level);
      seen = count;
    }
    return count >= blocks;
  }));
  device.CloseInput();
  ExpectFileThenSilence(Concatenate(target), speech11);
  // Stops short of the last awaited block, and earlier if the tool has listed fewer levels: with 4
  // blocks, at most indexes 0 to 2 are compared.
  for (size_t i = 0; i < levels.size() && i + 1 < blocks; ++i) {
    int numpyLevel = -1;
    if (!(expected >> numpyLevel)) break;
    EXPECT_EQ(levels[i], numpyLevel) << "block " << i;
  }
  // Without this, an empty list would let the loop above pass without comparing anything.
  EXPECT_GT(levels.size(), 0u);

  // a missing input file fails the open
  setenv("SDL_DISKAUDIOFILEIN", work.File("missing.raw").c_str(), 1);
  // The same device was opened and closed above, so only the missing file differs. The variable
  // still names that file when the recorder starts below.
  EXPECT_FALSE(device.OpenInput(&target));
  CAudioRecorderWin32 recorder(&owner);
  EXPECT_FALSE(recorder.Start());
}

TEST(SdlAudio_dummy, OpensBothDirectionsAndCapturesZeros) {
  UseDriver("dummy");
  CWAVDevice device;
  ASSERT_TRUE(device.HasDevice());
  ASSERT_TRUE(device.OpenOutput(platform::MakePCMFormat(48000, 1, 16), 50));
  // 960 samples are 1920 bytes, 20 ms at 48 kHz.
  std::vector<int16_t> samples(960, 1000);
  EXPECT_EQ(device.Write(samples.data(), 1920, 0, 0, 0), 1);
  CAudioStream target;
  target.GetFormat() = platform::MakePCMFormat(16000, 1, 16);
  ASSERT_TRUE(device.OpenInput(&target));
  ASSERT_TRUE(ServiceUntil(device, [&] { return target.GetCountLocked() >= 1; }));
  std::vector<int16_t> recorded = Concatenate(target);
  // One block of half a second at 16 kHz. The wait ends at the first block, well before a second
  // one could fill, so the size is exact.
  EXPECT_EQ(recorded.size(), 8000u);
  EXPECT_TRUE(std::all_of(recorded.begin(), recorded.end(), [](int16_t s) { return s == 0; }));
  device.CloseInput();
  device.Close();
  device.SetVolume(100);
}

TEST(SdlAudio_default, NoSoundCardMeansNoDevice) {
  UseDriver("default");
  CWAVDevice device;
  // The outcome depends on the machine: where SDL finds a sound card, these opens can succeed and
  // the test fails.
  EXPECT_FALSE(device.OpenOutput(platform::MakePCMFormat(16000, 1, 16), -1));
  CAudioStream target;
  target.GetFormat() = platform::MakePCMFormat(16000, 1, 16);
  EXPECT_FALSE(device.OpenInput(&target));
  Owner owner;
  CAudioRecorderWin32 recorder(&owner);
  EXPECT_FALSE(recorder.Start());
}

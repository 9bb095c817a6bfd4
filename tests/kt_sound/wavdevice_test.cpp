// Audio blocks, streams, the wave device and the recorder on the in-process back end.
#include "wavdevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "fake_tick_source.h"
#include "fake_wave_backend.h"
#include "ktreport.h"
#include "ktstring.h"
#include "ktticks.h"
#include "sound_test_util.h"

using platform::WaveDirection;
using platform::WaveFormat;
using kttest::FakeWaveBackend;
using soundtest::WaitUntil;

namespace {

// One second of this format is 16000 samples of 2 bytes, 32000 bytes, so a 640-byte write lasts 20
// ms. The durations checked below divide by that rate.
const WaveFormat kMono16 = platform::MakePCMFormat(16000, 1, 16);

// Sample i is peak * i / count with its sign flipped at odd i, so the loudest samples come last
// and stay just under the peak. Ramp(1600, 3270) ends in 3265 and -3267; whole-number division by
// 327 makes both 9, which is why the level checks expect 9 and not 10.
std::vector<int16_t> Ramp(int count, int peak) {
  std::vector<int16_t> samples(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i % 2 == 0 ? peak * i / count : -peak * i / count);
  return samples;
}

// Records what the device reports through its virtual hooks. The counters are atomic because a
// hook may run on another thread than the test that reads them. The low halves of the stamps are
// added up, so writes stamped 3 and 4 leave 7.
class CountingDevice : public CWAVDevice {
 public:
  std::atomic<uint32_t> lastTotal{0};
  std::atomic<int> stamps{0};
  bool keepReturned = true;
  void OnBytesPlayed(uint32_t total) override { lastTotal = total; }
  void OnPTS(uint32_t low, uint32_t) override { stamps += static_cast<int>(low); }
  // With keepReturned off, the base class does not hear of the returned header, so its block stays
  // queued as if the driver had kept it. That is how the timeout in StopOutput is reached.
  void OnBlockDone(platform::WaveHeader* header) override {
    if (keepReturned) CWAVDevice::OnBlockDone(header);
  }
  ~CountingDevice() override { keepReturned = true; }
};

// Services until the output queue is empty (the layer delivers on its own thread).
bool ServiceUntilEmpty(CWAVDevice& device) {
  // Service has to run inside the polled condition: it takes the returned blocks off the queue on
  // the calling thread, so waiting on the count alone would not bring it down.
  return WaitUntil([&] {
    device.Service();
    return device.QueuedBlocks() == 0;
  });
}

}  // namespace

// Asking for 64 bytes gives a capacity of 128, so the later 100 fit and the buffer must stay where
// it is, with the header still pointing at it. 200 do not fit and raise the capacity to 256.
TEST(AudioStreamTest, BlockAllocationRoundsAndRefuses) {
  CAudioStream stream;
  CAudioBlock block(&stream, 0, 0);
  ASSERT_TRUE(block.Allocate(64));
  EXPECT_EQ(block.GetCapacity(), 128u);
  uint8_t* first = block.GetBuffer();
  ASSERT_TRUE(block.Allocate(100));
  EXPECT_EQ(block.GetBuffer(), first);
  EXPECT_EQ(block.GetHeader()->bufferLength, 100u);
  EXPECT_EQ(block.GetHeader()->data, first);
  ASSERT_TRUE(block.Allocate(200));
  EXPECT_EQ(block.GetCapacity(), 256u);
  // A negative size and one of 2^32 are refused before anything is stored. Cut to 32 bits, 2^32
  // would become 0, which is a valid length, as the last Allocate shows.
  EXPECT_FALSE(block.Allocate(-1));
  EXPECT_FALSE(block.Allocate(int64_t{1} << 32));
  EXPECT_EQ(block.GetLength(), 200u);  // refused sizes change nothing
  ASSERT_TRUE(block.Allocate(0));
  EXPECT_EQ(block.GetHeader()->bufferLength, 0u);
}

TEST(AudioStreamTest, LevelsDurationsAndQueuedBytes) {
  CAudioStream stream;
  stream.GetFormat() = kMono16;
  // The peak is -32768, and 32768 / 327 is 100 in whole numbers, the top of the scale. The loudest
  // sample is negative, so a level taken from positive samples would come out as 0.
  std::vector<int16_t> loud = {0, 100, -32768, 5};
  std::vector<int16_t> quiet = Ramp(1600, 3270);
  CAudioBlock* a = stream.AddCopy(&kMono16, loud.data(), 8);
  CAudioBlock* b = stream.AddCopy(&kMono16, quiet.data(), 3200);
  CAudioBlock* c = stream.AddCopy(nullptr, quiet.data(), 3200);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->GetLevel(), 100);
  EXPECT_EQ(b->GetLevel(), 9);
  EXPECT_EQ(c->GetLevel(), 0);  // no format, no level
  EXPECT_EQ(stream.GetQueuedBytes(), 6408u);
  EXPECT_DOUBLE_EQ(stream.GetTotalSeconds(), 6408.0 / 32000);
  // A block whose header is marked done still counts in the total but no longer as pending: 6408 -
  // 3200 leaves 3208 bytes.
  b->GetHeader()->flags |= platform::kWaveHeaderDone;
  EXPECT_DOUBLE_EQ(stream.GetPendingSeconds(), 3208.0 / 32000);
  int level = -1;
  EXPECT_FALSE(stream.GetLevel(&level));  // the head has not started
  // The stream's level is the mean of the blocks that have started, here a and b: (100 + 9) / 2 is
  // 54. The third block has not started and must not pull the mean down. Reading the level uses it
  // up, so the next call fails.
  a->m_flags |= AUDIO_BLOCK_STARTED;
  b->m_flags |= AUDIO_BLOCK_STARTED;
  ASSERT_TRUE(stream.GetLevel(&level));
  EXPECT_EQ(level, (100 + 9) / 2);
  EXPECT_FALSE(stream.GetLevel(&level));  // taken
  // Missing data, a negative length and a null block add nothing, so the count stays at the three
  // blocks from above.
  EXPECT_EQ(stream.AddCopy(&kMono16, nullptr, 8), nullptr);
  EXPECT_EQ(stream.AddCopy(&kMono16, loud.data(), -8), nullptr);
  stream.AddBlock(nullptr);
  EXPECT_EQ(stream.GetCountLocked(), 3);
  CAudioStream silent;  // 0 bytes per second: 0 durations
  silent.AddCopy(nullptr, quiet.data(), 100);
  EXPECT_EQ(silent.GetTotalSeconds(), 0.0);
  EXPECT_EQ(silent.GetPendingSeconds(), 0.0);
}

// The header is a local of the test that was not prepared or written; it is handed straight to the
// queue in place of the layer's callback. The log capture starts first, so it sees the message
// whether the hand-over or Service writes it.
TEST(AudioStreamTest, StrangerHeaderIsReportedAndDropped) {
  FakeWaveBackend fake;
  CWAVDevice device;
  ASSERT_TRUE(device.OpenOutput(kMono16, -1));
  platform::WaveHeader stranger;
  soundtest::LogCapture log;
  device.GetOutputQueue().OnHeaderDone(&stranger);
  device.Service();
  EXPECT_TRUE(log.Contains("belongs to no block"));
}

TEST(WAVDeviceTest, WithoutDeviceEverythingFails) {
  FakeWaveBackend fake;
  // A recognisable volume is stored while the device still exists. Afterwards it shows that
  // SetVolume(10) on a CWAVDevice without a device leaves the layer's volume alone.
  platform::WaveSetVolume(0, 0x12341234);
  fake.SetDeviceCount(WaveDirection::Output, 0);
  CWAVDevice device;
  EXPECT_FALSE(device.HasDevice());
  EXPECT_FALSE(device.OpenOutput(kMono16, 50));
  CAudioStream target;
  target.GetFormat() = kMono16;
  EXPECT_FALSE(device.OpenInput(&target));
  device.SetVolume(10);
  EXPECT_EQ(platform::WaveGetVolume(0), 0x12341234u);
  EXPECT_EQ(fake.Opens(), 0);
  // With nothing open GetLevel succeeds and gives 0. That differs from an open input that has
  // returned no buffer yet, where it fails and the caller keeps its old level.
  int level = -1;
  EXPECT_TRUE(device.GetLevel(&level));
  EXPECT_EQ(level, 0);
  // The count goes back to 1 before the volume is reset, because the layer refuses a volume for a
  // number without a device. The volume outlives a single open, so a leftover one could scale the
  // samples of later tests.
  fake.SetDeviceCount(WaveDirection::Output, 1);
  platform::WaveSetVolume(0, 0xFFFFFFFF);
}

// Making a device does not ask the sound system for its devices (on SDL that starts its
// audio: a device scan and a hot-plug thread, in the viewer's start-up); the first use
// picks the device, once.
TEST(WAVDeviceTest, DeviceIsPickedAtFirstUseNotAtConstruction) {
  FakeWaveBackend fake;
  // No device exists while the object is made. A constructor that picked one would find nothing,
  // and OpenOutput below would then fail although a device has appeared by that time.
  fake.SetDeviceCount(WaveDirection::Output, 0);
  CWAVDevice device;
  fake.SetDeviceCount(WaveDirection::Output, 1);
  ASSERT_TRUE(device.OpenOutput(kMono16, 50));
  EXPECT_TRUE(device.HasDevice());
  EXPECT_EQ(device.GetDeviceNumber(), 0);
  device.Close();
  // Picked once: the list is not asked again.
  fake.SetDeviceCount(WaveDirection::Output, 0);
  EXPECT_TRUE(device.HasDevice());
  fake.SetDeviceCount(WaveDirection::Output, 1);
}

TEST(WAVDeviceTest, VolumeClampsAndReopenOnlyChangesVolume) {
  FakeWaveBackend fake;
  CWAVDevice device;
  // Percentages are clamped to 0..100 and written into both 16-bit halves. 1 percent of 65535 is
  // 655.35, stored as 655 or 0x028F; 50 percent gives 0x8000, not the 0x7FFF that plain truncation
  // of 32767.5 would give.
  const struct { int volume; uint32_t level; } volumes[] = {
      {150, 0xFFFFFFFFu}, {-5, 0}, {50, 0x80008000u}, {1, 0x028F028Fu}, {100, 0xFFFFFFFFu}};
  for (const auto& v : volumes) {
    device.SetVolume(v.volume);
    EXPECT_EQ(platform::WaveGetVolume(0), v.level) << v.volume;
  }
  ASSERT_TRUE(device.OpenOutput(kMono16, 100));
  // Opening again with the same format reuses the open device and just applies the new volume, so
  // the open count stays at 1. A different format is refused and leaves the device open, unless
  // close-when-idle is set; then the device is closed and opened anew.
  ASSERT_TRUE(device.OpenOutput(kMono16, 50));
  EXPECT_EQ(fake.Opens(), 1);
  EXPECT_EQ(platform::WaveGetVolume(0), 0x80008000u);
  EXPECT_FALSE(device.OpenOutput(platform::MakePCMFormat(48000, 1, 16), -1));  // refused, kept
  EXPECT_TRUE(device.IsOutputOpen());
  device.SetCloseWhenIdle(true);
  EXPECT_TRUE(device.OpenOutput(platform::MakePCMFormat(48000, 1, 16), -1));  // replaced
  EXPECT_EQ(fake.Opens(), 2);
  EXPECT_EQ(fake.OpenFormat(WaveDirection::Output).samplesPerSec, 48000u);
  WaveFormat floating = kMono16;
  floating.formatTag = 3;
  // Closed first so that the refusal comes from the format tag and not from a device that is open
  // with another format.
  device.Close();
  soundtest::LogCapture log;
  EXPECT_FALSE(device.OpenOutput(floating, -1));
  EXPECT_TRUE(log.Contains("not PCM"));
  device.SetVolume(100);
}

TEST(WAVDeviceTest, WritesPlayAndAreReclaimed) {
  FakeWaveBackend fake;
  CountingDevice device;
  std::vector<int16_t> samples = Ramp(320, 16350);
  EXPECT_EQ(device.Write(samples.data(), 640, 0, 0, 0), 1);  // not open: dropped
  ASSERT_TRUE(device.OpenOutput(kMono16, -1));
  // Write answers 1 when the block is queued, and also when the output is closed and the data is
  // dropped. Here 640 + 320 bytes are queued with stamps 3 and 4, which OnPTS later adds up to 7.
  EXPECT_EQ(device.Write(samples.data(), 640, 3, 0, 0), 1);
  EXPECT_EQ(device.Write(samples.data(), 320, 4, 0, 0), 1);
  EXPECT_EQ(device.QueuedBlocks(), 2);
  EXPECT_EQ(device.QueuedBytes(), 960u);
  // Empty and negative lengths are refused, and so is 3, which is not a whole number of 2-byte
  // samples.
  for (int bad : {0, -2, 3}) EXPECT_EQ(device.Write(samples.data(), bad, 0, 0, 0), 0) << bad;
  EXPECT_EQ(device.Write(nullptr, 640, 0, 0, 0), 0);
  std::vector<uint8_t> played = fake.Play(960);
  // An exact match also shows that volume -1 in OpenOutput left the volume at full: scaled samples
  // would differ.
  EXPECT_EQ(std::memcmp(played.data(), samples.data(), 640), 0);
  ASSERT_TRUE(ServiceUntilEmpty(device));
  EXPECT_EQ(device.GetBytesPlayed(), 960u);
  EXPECT_EQ(device.lastTotal.load(), 960u);
  EXPECT_EQ(device.stamps.load(), 7);
  device.Pause();
  EXPECT_FALSE(fake.IsRunning(WaveDirection::Output));
  device.Resume();
  EXPECT_TRUE(fake.IsRunning(WaveDirection::Output));
  // the output level: blocks that started playing
  device.Write(samples.data(), 640, 0, 0, 0);
  // Both blocks hold the same samples, so the level is the same whether one or both have started.
  // The largest positive sample is at index 318: 16350 * 318 / 320 is 16247, and divided by 327
  // that is 49.
  device.Write(samples.data(), 640, 0, 0, 0);
  fake.Play(640);
  int level = -1;
  ASSERT_TRUE(WaitUntil([&] {
    device.Service();
    return device.QueuedBlocks() == 1;
  }));
  ASSERT_TRUE(device.GetLevel(&level));
  EXPECT_EQ(level, 16350 * 318 / 320 / 327);
}

TEST(WAVDeviceTest, DriverFailuresOnWrite) {
  FakeWaveBackend fake;
  CWAVDevice device;
  std::vector<int16_t> samples(320, 5);
  ASSERT_TRUE(device.OpenOutput(kMono16, -1));
  // The two failures differ for the caller. When preparing is refused, Write answers 2 and the
  // output stays open; when writing is refused, it answers 0 and the output is closed with its
  // queue emptied. Setting the refusal to kWaveOk lifts it.
  fake.Refuse(platform::WaveCall::Prepare, platform::kWaveNoMemory);
  EXPECT_EQ(device.Write(samples.data(), 640, 0, 0, 0), 2);
  EXPECT_TRUE(device.IsOutputOpen());
  fake.Refuse(platform::WaveCall::Prepare, platform::kWaveOk);
  fake.Refuse(platform::WaveCall::Write, platform::kWaveError);
  EXPECT_EQ(device.Write(samples.data(), 640, 0, 0, 0), 0);
  EXPECT_FALSE(device.IsOutputOpen());  // stopped; the next open starts over
  EXPECT_EQ(device.QueuedBlocks(), 0);
  fake.Refuse(platform::WaveCall::Write, platform::kWaveOk);
  EXPECT_TRUE(device.OpenOutput(kMono16, -1));
  EXPECT_EQ(device.Write(samples.data(), 640, 0, 0, 0), 1);
}

TEST(WAVDeviceTest, IdleCloseOnTheInjectedClock) {
  kttest::FakeTickSource clock(1000);
  kttest::ScopedTickSource installed(&clock);
  FakeWaveBackend fake;
  CWAVDevice device;
  std::vector<int16_t> samples(320, 5);
  ASSERT_TRUE(device.OpenOutput(kMono16, -1));
  device.SetCloseWhenIdle(true);
  // The write at tick 60000 has to restart the idle minute. Counted from the open at 1000, tick
  // 120000 would already be 119000 ms later and the device would be closed; counted from the write
  // it is exactly 60000 ms, which is still open. One tick more closes it.
  clock.SetTick(1000 + 59000);
  device.Write(samples.data(), 640, 0, 0, 0);  // a write within the minute
  fake.Play(640);
  ASSERT_TRUE(ServiceUntilEmpty(device));
  clock.SetTick(60000 + 60000);
  device.Service();
  EXPECT_TRUE(device.IsOutputOpen());
  clock.SetTick(60000 + 60001);
  device.Service();
  EXPECT_FALSE(device.IsOutputOpen());
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Output));
}

TEST(WAVDeviceTest, StopOutputReclaimsAndGivesUpAfterHalfASecond) {
  kttest::FakeTickSource clock(1000);
  kttest::ScopedTickSource installed(&clock);
  FakeWaveBackend fake;
  CountingDevice device;
  std::vector<int16_t> samples(320, 5);
  ASSERT_TRUE(device.OpenOutput(kMono16, -1));
  for (int i = 0; i < 3; ++i) device.Write(samples.data(), 640, 0, 0, 0);
  device.StopOutput();  // reset returns all three at once: no sleep needed
  EXPECT_EQ(clock.Sleeps(), 0);
  EXPECT_FALSE(device.IsPlaying());
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Output));
  // Blocks that a reset hands back count as played in full: 3 * 640 is 1920, although the back end
  // was not asked to play any of them.
  EXPECT_EQ(device.GetBytesPlayed(), 1920u);

  ASSERT_TRUE(device.OpenOutput(kMono16, -1));
  // The first stop slept zero times, so the 20 sleeps counted below all belong to the second one.
  // After the timeout the block must still leave the queue and the device must still close.
  device.keepReturned = false;  // returned headers never reach the queue
  device.Write(samples.data(), 640, 0, 0, 0);
  device.StopOutput();
  EXPECT_EQ(clock.Sleeps(), 20);  // 500 ms in 25 ms steps
  EXPECT_EQ(device.QueuedBlocks(), 0);
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Output));
}

// Input buffers that a reset does not return: the reclaim loop gives up after 5000 ms (a
// broken invariant), and the close is retried, with resets, until the device lets go.
TEST(WAVDeviceTest, StopInputWaitsBoundedAndRetriesTheClose) {
  kttest::FakeTickSource clock(1000);
  FakeWaveBackend fake;
  // Resets are refused up to the 210th sleep. That has to come after the reclaim loop's 5000 ms
  // have run out; if buffers came back earlier, the loop would end normally and the one expected
  // assertion would not be raised.
  clock.OnSleep([&](int sleeps) {
    if (sleeps == 210) fake.Refuse(platform::WaveCall::Reset, platform::kWaveOk);
  });
  kttest::ScopedTickSource installed(&clock);
  kttest::ReportCapture reports;
  CWAVDevice device;
  CAudioStream target;
  target.GetFormat() = kMono16;
  ASSERT_TRUE(device.OpenInput(&target));
  // Refused after OpenInput has queued its buffers, so they are with the device when StopInput
  // starts.
  fake.Refuse(platform::WaveCall::Reset, platform::kWaveError);
  device.StopInput();
  EXPECT_GE(clock.Sleeps(), 210);
  EXPECT_EQ(reports.AssertionCount(), 1);  // blocks still queued after 5000 ms
  EXPECT_FALSE(device.IsInputOpen());
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Input));
  EXPECT_EQ(device.GetInputQueue().GetCountLocked(), 0);
}

TEST(WAVDeviceTest, InputRecordsIntoTheTargetWithLevels) {
  FakeWaveBackend fake;
  CWAVDevice device;
  CAudioStream target;
  target.GetFormat() = platform::MakePCMFormat(11025, 1, 16);
  ASSERT_TRUE(device.OpenInput(&target));
  EXPECT_EQ(device.GetInputQueue().GetCountLocked(), 10);
  auto* first = static_cast<CAudioBlock*>(device.GetInputQueue().GetHead());
  // At 11025 Hz a second is 22050 bytes. Half of that is 11025, which would split a 2-byte sample,
  // so the length is rounded up to 11026, or 5513 samples.
  EXPECT_EQ(first->GetLength(), 11026u);
  EXPECT_EQ(first->GetHeader()->user, 1u);
  int level = -1;
  EXPECT_FALSE(device.GetLevel(&level));  // nothing returned yet
  std::vector<int16_t> sound = Ramp(5513, 6540);
  std::vector<uint8_t> bytes(11026);
  std::memcpy(bytes.data(), sound.data(), 11026);
  // Fills exactly one buffer. Service copies it into the target and queues a buffer again, which
  // brings the input queue back to 10.
  ASSERT_TRUE(fake.Capture(bytes));
  ASSERT_TRUE(WaitUntil([&] {
    device.Service();
    return target.GetCountLocked() == 1;
  }));
  EXPECT_EQ(device.GetInputQueue().GetCountLocked(), 10);  // refilled
  auto* copy = static_cast<CAudioBlock*>(target.GetHead());
  EXPECT_EQ(std::vector<uint8_t>(copy->GetBuffer(), copy->GetBuffer() + 11026), bytes);
  EXPECT_EQ(copy->GetLevel(), 0);  // copies carry no level
  ASSERT_TRUE(device.GetLevel(&level));
  // The last sample of the ramp is 6540 * 5512 / 5513, cut to 6538, so the level is 19. It is read
  // from the device, since the copy in the target has none.
  EXPECT_EQ(level, 6538 / 327);
  EXPECT_FALSE(device.GetLevel(&level));
  device.StopInput();
  EXPECT_FALSE(device.IsInputOpen());
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Input));
  EXPECT_EQ(device.GetInputQueue().GetCountLocked(), 0);
  EXPECT_EQ(target.GetCountLocked(), 1);  // the reset buffers went nowhere
  fake.SetOpenFails(true);
  EXPECT_FALSE(device.OpenInput(&target));
  fake.SetOpenFails(false);
  // The open itself works this time and starting fails, so OpenInput has to close the device again
  // before it reports the failure.
  fake.Refuse(platform::WaveCall::Start, platform::kWaveError);
  EXPECT_FALSE(device.OpenInput(&target));
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Input));
}

namespace {
class Owner : public CAudioRecorderOwner {
 public:
  std::atomic<int> frames{0};
  std::atomic<bool> keep{true};
  std::atomic<int> lastLength{0};
  // The answer decides what happens to the buffer: true queues it for recording again, false lets
  // it go. The length is stored before the count goes up, so a test that has seen the new count
  // also reads the matching length.
  bool OnRecordedAudio(int source, const uint8_t*, int length) override {
    EXPECT_EQ(source, 1);
    lastLength = length;
    ++frames;
    return keep.load();
  }
};
}  // namespace

TEST(AudioRecorderTest, BuffersCycleUntilTheOwnerLetsThemGo) {
  FakeWaveBackend fake;
  Owner owner;
  {
    CAudioRecorderWin32 recorder(&owner);
    ASSERT_TRUE(recorder.Start());
    EXPECT_EQ(fake.OpenFormat(WaveDirection::Input).samplesPerSec, 16000u);
    EXPECT_EQ(recorder.QueuedCount(), 20);
    // one frame at a time: the owner's answer queues the buffer again
    for (int i = 1; i <= 30; ++i) {
      // Thirty frames are more than the 20 buffers, so the loop passes only if buffers are reused.
      // It waits for the queued count as well as the frame count, because a buffer is queued again
      // after the owner has answered.
      fake.Capture(std::vector<uint8_t>(640, 1));
      ASSERT_TRUE(WaitUntil([&] { return owner.frames.load() == i && recorder.QueuedCount() == 20; }));
    }
    EXPECT_EQ(owner.lastLength.load(), 640);
    owner.keep = false;  // runs down: after 20 answers no buffer is queued
    for (int i = 1; i <= 20; ++i) {
      fake.Capture(std::vector<uint8_t>(640, 2));
      ASSERT_TRUE(WaitUntil([&] { return owner.frames.load() == 30 + i; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return recorder.QueuedCount() == 0; }));
    // With no buffer queued the frame cannot reach the owner, so the count stays at 30 + 20.
    fake.Capture(std::vector<uint8_t>(640, 3));
    EXPECT_EQ(owner.frames.load(), 50);
    EXPECT_TRUE(recorder.Stop());
  }
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Input));

  CAudioRecorderWin32 stopped(&owner);
  ASSERT_TRUE(stopped.Start());
  ASSERT_TRUE(stopped.Stop());
  // Stop ends the forwarding but leaves the queued buffers with the device. Three frames fill
  // three of the 20, which come back and are not queued again, leaving 17.
  fake.Capture(std::vector<uint8_t>(640 * 3, 1));
  ASSERT_TRUE(WaitUntil([&] { return stopped.QueuedCount() == 17; }));
  EXPECT_EQ(owner.frames.load(), 50);  // nothing forwarded after Stop

  fake.SetDeviceCount(WaveDirection::Input, 0);
  CAudioRecorderWin32 deviceless(&owner);
  EXPECT_FALSE(deviceless.Start());
  EXPECT_FALSE(deviceless.Stop());
}

// An owner that holds the microphone's thread (a detector on a busy machine): the frames
// recorded meanwhile come to it once and in order when it lets go, as far as the wave
// layer keeps them; the frames beyond are one gap, logged and counted.
TEST(AudioRecorderTest, ALateOwnerGetsEveryFrameInOrderOrALoggedGap) {
  FakeWaveBackend fake;
  struct LateOwner : CAudioRecorderOwner {
    std::mutex lock;
    std::condition_variable released;
    bool late = true;
    std::vector<int> frames;  // the number each frame carries
    bool OnRecordedAudio(int, const uint8_t* buffer, int length) override {
      std::unique_lock<std::mutex> guard(lock);
      // Waiting blocks the thread that delivers the frames, which is the delay under test. The
      // wait gives up the mutex, so the test can take it to clear the flag and Count can still be
      // called.
      released.wait(guard, [&] { return !late; });
      EXPECT_EQ(length, CAudioRecorderWin32::kBufferBytes);
      int16_t number = 0;
      std::memcpy(&number, buffer, 2);
      frames.push_back(number);
      return true;
    }
    size_t Count() {
      std::lock_guard<std::mutex> guard(lock);
      return frames.size();
    }
  } owner;
  soundtest::LogCapture log;
  CAudioRecorderWin32 recorder(&owner);
  ASSERT_TRUE(recorder.Start());
  const int bytes = CAudioRecorderWin32::kBufferBytes;
  // Frames that survive the delay: one for each of the recorder's buffers, including the one the
  // owner is holding, plus as many as fit in the layer's backlog at 32000 bytes per second.
  const int kept = CAudioRecorderWin32::kBuffers + 16000 * 2 * platform::kWaveInputBacklogMs / 1000 / bytes;
  auto capture = [&](int from, int count) {
    for (int i = from; i < from + count; ++i) {
      std::vector<uint8_t> frame(bytes, 0);
      const int16_t number = static_cast<int16_t>(i);
      std::memcpy(frame.data(), &number, 2);
      ASSERT_TRUE(fake.Capture(frame));
    }
  };
  ASSERT_NO_FATAL_FAILURE(capture(0, kept + 3));  // three frames more than are kept
  {
    std::lock_guard<std::mutex> guard(owner.lock);
    owner.late = false;
  }
  owner.released.notify_all();
  // The backlog must be drained before more is captured. Frames arriving while it is still full
  // would be lost too and make the gap longer than three frames.
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == static_cast<size_t>(kept); })) << owner.Count();
  ASSERT_NO_FATAL_FAILURE(capture(kept + 3, 2));
  ASSERT_TRUE(WaitUntil([&] { return owner.Count() == static_cast<size_t>(kept) + 2; })) << owner.Count();
  std::vector<int> expected;
  // The newest frames are the ones lost: numbers kept to kept + 2 are skipped, and the two
  // captured after the release follow directly. Three frames of 20 ms are the 60 ms in the log.
  for (int i = 0; i < kept + 5; ++i) {
    if (i < kept || i >= kept + 3) expected.push_back(i);
  }
  EXPECT_EQ(owner.frames, expected);
  EXPECT_EQ(recorder.LostBytes(), 3u * bytes);
  EXPECT_TRUE(log.Contains("microphone reader was late; 60 ms of audio lost"));
  EXPECT_TRUE(recorder.Stop());
}

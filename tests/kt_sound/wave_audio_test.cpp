// The wave layer's logic on the in-process back end.
#include "wave_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fake_wave_backend.h"
#include "sound_test_util.h"

using namespace platform;
using kttest::FakeWaveBackend;
using soundtest::WaitUntil;

namespace {

// Collects what the layer's callback delivers. The mutex covers the lists because callbacks come
// from the layer's thread while the test polls Count. The recorded sizes are copied at delivery,
// since a header may be queued again and change later.
struct Delivered {
  std::mutex lock;
  std::vector<WaveHeader*> headers;
  std::vector<uint32_t> recorded;
  std::thread::id thread;
  std::function<void(WaveDevice*, WaveHeader*)> also;

  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return headers.size();
  }
  static void Callback(WaveDevice* device, WaveMessage, void* instance, WaveHeader* header) {
    auto* self = static_cast<Delivered*>(instance);
    {
      std::lock_guard<std::mutex> guard(self->lock);
      self->headers.push_back(header);
      self->recorded.push_back(header->bytesRecorded);
      self->thread = std::this_thread::get_id();
    }
    // Runs after the lock is released, so the extra action can call wave functions, or Count,
    // without holding a mutex that cannot be locked twice. It is set before the first write
    // because reading it is not guarded.
    if (self->also) self->also(device, header);
  }
};

// The header points into the vector beside it. The vector must not be resized while the layer has
// the header, and a copied Buffer would have a header that still points at the first one's bytes.
struct Buffer {
  explicit Buffer(uint32_t length, uint8_t fill = 0) : bytes(length, fill) {
    header.data = bytes.data();
    header.bufferLength = length;
  }
  std::vector<uint8_t> bytes;
  WaveHeader header;
};

const WaveFormat kWaveMono16 = MakePCMFormat(16000, 1, 16);

}  // namespace

TEST(WaveAudioTest, FormatRecordIsWrittenFieldByField) {
  uint8_t bytes[18];
  WriteWaveFormat(kWaveMono16, bytes);
  // Numbers are written low byte first whatever the machine's own order: 16000 is 0x3E80 and
  // appears as 803e0000, 32000 is 0x7D00 and appears as 007d0000. Reading needs all 18 bytes, so
  // 17 are refused.
  EXPECT_EQ(kttest::ToHex(bytes, 18), "01000100803e0000007d000002001000" "0000");
  WaveFormat back;
  ASSERT_TRUE(ReadWaveFormat(bytes, 18, &back));
  EXPECT_EQ(back.samplesPerSec, 16000u);
  EXPECT_EQ(back.avgBytesPerSec, 32000u);
  EXPECT_EQ(back.blockAlign, 2);
  EXPECT_FALSE(ReadWaveFormat(bytes, 17, &back));
}

TEST(WaveAudioTest, DevicesAndFormatsThatCannotOpen) {
  FakeWaveBackend fake;
  Delivered delivered;
  WaveDevice* device = nullptr;
  // A valid number runs from 0 to count - 1: with two devices 1 opens, 2 and -1 do not. A count of
  // -1 behaves like one device here: number 0 opens and number 1 does not.
  const struct { int count; int number; int result; } devices[] = {
      {0, 0, kWaveBadDevice}, {-1, 0, kWaveOk}, {-1, 1, kWaveBadDevice},
      {2, 1, kWaveOk},        {2, 2, kWaveBadDevice}, {2, -1, kWaveBadDevice}};
  for (const auto& c : devices) {
    fake.SetDeviceCount(WaveDirection::Output, c.count);
    EXPECT_EQ(WaveOpen(&device, WaveDirection::Output, c.number, kWaveMono16, &Delivered::Callback, &delivered),
              c.result) << c.count << " " << c.number;
    EXPECT_EQ(WaveDeviceName(WaveDirection::Output, c.number, nullptr, 0), c.result == kWaveOk);
    // The same variable serves all rows, so a failed open has to set it to null. Otherwise the
    // device closed in an earlier row would be closed a second time.
    if (device != nullptr) {
      EXPECT_EQ(WaveClose(device), kWaveOk);
    }
  }
  fake.SetDeviceCount(WaveDirection::Output, 1);
  // Each entry breaks one rule: the format tag, 24 bits, three channels, a rate just under 8000, a
  // rate just over 48000, and a block size of 4 where mono 16-bit needs 2. The loop after this one
  // opens both end rates, which are allowed.
  WaveFormat formats[6] = {kWaveMono16, MakePCMFormat(16000, 1, 24), MakePCMFormat(16000, 3, 16),
                           MakePCMFormat(7999, 1, 16), MakePCMFormat(48001, 2, 16), kWaveMono16};
  formats[0].formatTag = 3;  // float
  formats[5].blockAlign = 4;
  for (const auto& format : formats) {
    EXPECT_EQ(WaveOpen(&device, WaveDirection::Output, 0, format, &Delivered::Callback, &delivered),
              kWaveBadFormat);
    EXPECT_EQ(device, nullptr);
  }
  for (const auto& good : {MakePCMFormat(8000, 1, 8), MakePCMFormat(48000, 2, 16)}) {
    ASSERT_EQ(WaveOpen(&device, WaveDirection::Input, 0, good, &Delivered::Callback, &delivered), kWaveOk);
    EXPECT_EQ(WaveClose(device), kWaveOk);
  }
  fake.SetOpenFails(true);
  EXPECT_EQ(WaveOpen(&device, WaveDirection::Output, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveError);
  // The specific code given to Refuse comes back even though the general open failure is still
  // switched on.
  fake.Refuse(WaveCall::Open, kWaveNoMemory);
  EXPECT_EQ(WaveOpen(&device, WaveDirection::Output, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveNoMemory);
}

TEST(WaveAudioTest, OutputPlaysInOrderOnTheLayersThread) {
  FakeWaveBackend fake;
  Delivered delivered;
  WaveDevice* device = nullptr;
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Output, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveOk);
  Buffer a(100, 1), b(50, 2), c(200, 3);
  for (Buffer* buffer : {&a, &b, &c}) {
    // A header must be prepared before it is written, and once queued it can be neither written
    // again nor unprepared. Nothing leaves the queue during this loop, because the fake back end
    // plays when Play is called.
    EXPECT_EQ(WaveWrite(device, &buffer->header), kWaveUnprepared);
    ASSERT_EQ(WavePrepare(device, &buffer->header), kWaveOk);
    ASSERT_EQ(WaveWrite(device, &buffer->header), kWaveOk);
    EXPECT_EQ(WaveWrite(device, &buffer->header), kWaveStillPlaying);
    EXPECT_EQ(WaveUnprepare(device, &buffer->header), kWaveStillPlaying);
  }
  // 120 bytes finish the first buffer and take 20 of the second, so one header comes back. The
  // next read starts with the second buffer's last 30 bytes, has the third one at 30 to 229, and
  // is silent from 230.
  std::vector<uint8_t> played = fake.Play(120);
  ASSERT_TRUE(WaitUntil([&] { return delivered.Count() == 1; }));
  EXPECT_EQ(played[99], 1);
  EXPECT_EQ(played[100], 2);
  std::vector<uint8_t> rest = fake.Play(400);
  ASSERT_TRUE(WaitUntil([&] { return delivered.Count() == 3; }));
  EXPECT_EQ(rest[29], 2);
  EXPECT_EQ(rest[30], 3);
  EXPECT_EQ(rest[229], 3);
  EXPECT_EQ(rest[230], 0);  // silence after the queue
  EXPECT_EQ(delivered.headers, (std::vector<WaveHeader*>{&a.header, &b.header, &c.header}));
  EXPECT_NE(delivered.thread, std::this_thread::get_id());
  EXPECT_NE(c.header.flags & kWaveHeaderDone, 0u);
  EXPECT_EQ(c.header.flags & kWaveHeaderInQueue, 0u);
  EXPECT_EQ(WaveUnprepare(device, &c.header), kWaveOk);
  EXPECT_EQ(WaveClose(device), kWaveOk);
}

TEST(WaveAudioTest, PauseRestartResetAndClose) {
  FakeWaveBackend fake;
  Delivered delivered;
  WaveDevice* device = nullptr;
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Output, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveOk);
  Buffer a(100, 9), b(100, 8);
  WavePrepare(device, &a.header);
  WavePrepare(device, &b.header);
  ASSERT_EQ(WavePause(device), kWaveOk);
  WaveWrite(device, &a.header);
  WaveWrite(device, &b.header);
  // Silence played during a pause must not use up queued data: after the restart the first byte is
  // still the first buffer's 9.
  std::vector<uint8_t> silent = fake.Play(100);
  EXPECT_EQ(silent, std::vector<uint8_t>(100, 0));
  ASSERT_EQ(WaveRestart(device), kWaveOk);
  EXPECT_EQ(fake.Play(50)[0], 9);
  // Half of the first buffer has played and the second is waiting, so closing is refused until
  // Reset has handed both headers back. The delivery count can then be read without waiting.
  EXPECT_EQ(WaveClose(device), kWaveStillPlaying);
  ASSERT_EQ(WaveReset(device), kWaveOk);
  EXPECT_EQ(delivered.Count(), 2u);  // callbacks ran before Reset returned
  EXPECT_EQ(fake.Play(10), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(WaveStart(device), kWaveBadHandle);  // input only
  EXPECT_EQ(WaveClose(device), kWaveOk);
  EXPECT_FALSE(fake.IsOpen(WaveDirection::Output));
  EXPECT_EQ(WaveClose(nullptr), kWaveBadHandle);
}

TEST(WaveAudioTest, InputRecordsStopsAndResets) {
  FakeWaveBackend fake;
  Delivered delivered;
  WaveDevice* device = nullptr;
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Input, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveOk);
  Buffer a(100), b(100), c(100);
  for (Buffer* buffer : {&a, &b, &c}) {
    WavePrepare(device, &buffer->header);
    ASSERT_EQ(WaveAddBuffer(device, &buffer->header), kWaveOk);
  }
  EXPECT_EQ(WaveWrite(device, &a.header), kWaveBadHandle);
  EXPECT_FALSE(fake.Capture(std::vector<uint8_t>(10, 1)));  // not started
  ASSERT_EQ(WaveStart(device), kWaveOk);
  // 150 bytes numbered 0 to 149 fill the first buffer and half of the second. Byte 99 must
  // therefore end the first buffer and byte 149 must be at index 49 of the second.
  std::vector<uint8_t> sound(150);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(fake.Capture(sound));
  ASSERT_TRUE(WaitUntil([&] { return delivered.Count() == 1; }));
  EXPECT_EQ(a.header.bytesRecorded, 100u);
  EXPECT_EQ(a.bytes[99], 99);
  ASSERT_EQ(WaveStop(device), kWaveOk);  // the partly filled buffer comes back
  ASSERT_TRUE(WaitUntil([&] { return delivered.Count() == 2; }));
  EXPECT_EQ(delivered.recorded[1], 50u);
  EXPECT_EQ(b.bytes[49], 149);
  // Stop returned the partly filled buffer and left the untouched third one queued; Reset returns
  // that with 0 bytes recorded. Its callback has run by the time Reset returns, so no wait is
  // needed before counting.
  ASSERT_EQ(WaveReset(device), kWaveOk);  // the empty one too
  EXPECT_EQ(delivered.Count(), 3u);
  EXPECT_EQ(delivered.recorded[2], 0u);
  EXPECT_EQ(WaveClose(device), kWaveOk);
}

// A reader that queues no buffer for a while (a detector busy on the delivery thread): what
// the device records meanwhile is kept up to the backlog's length and comes out once, in
// order; beyond it the loss is one counted gap, and the buffer that reaches the gap comes
// back partly filled so the gap sits exactly between two buffers.
TEST(WaveAudioTest, ALateReaderGetsEveryByteOnceInOrderOrACountedGap) {
  FakeWaveBackend fake;
  struct Reader {
    std::mutex lock;
    std::vector<uint8_t> got;
    std::vector<std::pair<size_t, uint32_t>> gaps;  // (bytes got before it, bytes lost)
    std::vector<uint32_t> sizes;
    size_t Got() {
      std::lock_guard<std::mutex> guard(lock);
      return got.size();
    }
    static void Callback(WaveDevice* device, WaveMessage, void* instance, WaveHeader* header) {
      auto* self = static_cast<Reader*>(instance);
      {
        std::lock_guard<std::mutex> guard(self->lock);
        if (header->lostBefore > 0) self->gaps.emplace_back(self->got.size(), header->lostBefore);
        self->got.insert(self->got.end(), header->data, header->data + header->bytesRecorded);
        self->sizes.push_back(header->bytesRecorded);
      }
      // Buffers with data go back to the device at once, which drains the backlog with just two of
      // them. An empty one is a buffer returned by Reset; queueing it again would leave the device
      // with a buffer and keep it from closing.
      if (header->bytesRecorded > 0) WaveAddBuffer(device, header);
      // Counted last, after the buffer may have been queued again. When this equals the number of
      // sizes stored under the lock, no callback is between the two steps, and the test can reset
      // and close without one adding a buffer behind it.
      ++self->finished;
    }
    // Every byte in and no callback left that could queue a buffer again.
    bool Settled(size_t bytes) {
      std::lock_guard<std::mutex> guard(lock);
      return got.size() == bytes && finished.load() == sizes.size();
    }
    std::atomic<size_t> finished{0};
  } reader;
  // Mixing in the higher bytes of the index keeps the pattern from repeating every 256 bytes:
  // index 0 gives 0 and index 256 gives 1. Data lost or doubled in a block of 256 would otherwise
  // go unnoticed.
  auto streamByte = [](size_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16)); };
  size_t captured = 0;
  auto capture = [&](size_t bytes) {
    for (size_t done = 0; done < bytes;) {  // in the disk driver's 1024-byte reads
      std::vector<uint8_t> chunk(std::min<size_t>(1024, bytes - done));
      for (auto& b : chunk) b = streamByte(captured++);
      ASSERT_TRUE(fake.Capture(chunk));
      done += chunk.size();
    }
  };
  WaveDevice* device = nullptr;
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Input, 0, kWaveMono16, &Reader::Callback, &reader), kWaveOk);
  // The backlog's length in bytes at 32000 bytes per second. Nothing is queued during the first
  // capture, so all of it has to go into the backlog, and the last 30 bytes find no room.
  const size_t kept = 16000 * 2 * kWaveInputBacklogMs / 1000;
  ASSERT_EQ(WaveStart(device), kWaveOk);
  ASSERT_NO_FATAL_FAILURE(capture(kept + 30));  // no buffer queued yet: 30 bytes too many
  Buffer a(600), b(600);
  for (Buffer* buffer : {&a, &b}) {
    WavePrepare(device, &buffer->header);
    ASSERT_EQ(WaveAddBuffer(device, &buffer->header), kWaveOk);
  }
  ASSERT_TRUE(WaitUntil([&] { return reader.Got() == kept; })) << reader.Got();
  // Captured after the backlog has been read out, so these 1000 bytes must follow the gap without
  // further loss. Stop then returns the buffer that they leave partly filled.
  ASSERT_NO_FATAL_FAILURE(capture(1000));  // on time again
  ASSERT_EQ(WaveStop(device), kWaveOk);
  ASSERT_TRUE(WaitUntil([&] { return reader.Settled(kept + 1000); })) << reader.Got();
  ASSERT_EQ(WaveReset(device), kWaveOk);
  EXPECT_EQ(WaveClose(device), kWaveOk);

  std::vector<uint8_t> expected;
  // The oldest data is kept and the newest dropped: the lost bytes are those from kept to kept +
  // 29.
  for (size_t i = 0; i < captured; ++i) {
    if (i < kept || i >= kept + 30) expected.push_back(streamByte(i));
  }
  EXPECT_TRUE(reader.got == expected) << "every byte kept, once and in order";
  ASSERT_EQ(reader.gaps.size(), 1u);
  EXPECT_EQ(reader.gaps[0], std::make_pair(kept, 30u));
  // Buffers before the gap are full, so the one at index kept / 600 runs into it and holds the
  // remainder. Were kept 1500, buffers 0 and 1 would hold 600 bytes each and buffer 2 would end
  // after 300.
  EXPECT_EQ(reader.sizes[kept / 600], kept % 600) << "the buffer that reached the gap ends there";
}

TEST(WaveAudioTest, VolumePerDeviceNumberIsKeptForLaterOpens) {
  FakeWaveBackend fake;
  Delivered delivered;
  // Set before the device is opened, so the first playback shows that the stored volume is applied
  // at the open. 0x8000 in each half is half volume: 10000 becomes 5000 and 32767 becomes 16383,
  // cut towards zero.
  ASSERT_EQ(WaveSetVolume(0, 0x80008000u), kWaveOk);
  EXPECT_EQ(WaveSetVolume(3, 0), kWaveBadDevice);
  WaveDevice* device = nullptr;
  const WaveFormat stereo = MakePCMFormat(16000, 2, 16);
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Output, 0, stereo, &Delivered::Callback, &delivered), kWaveOk);
  std::vector<int16_t> samples = {10000, -10000, 32767, -32768};
  Buffer a(8);
  std::memcpy(a.bytes.data(), samples.data(), 8);
  WavePrepare(device, &a.header);
  WaveWrite(device, &a.header);
  std::vector<uint8_t> out = fake.Play(8);
  std::vector<int16_t> played(4);
  std::memcpy(played.data(), out.data(), 8);
  EXPECT_EQ(played, (std::vector<int16_t>{5000, -5000, 16383, -16384}));
  // The low half is the left channel and the high half the right. 0xFFFF has to leave samples
  // exactly as they are; multiplying by 65535 / 65536 would turn -32768 into -32767.
  ASSERT_EQ(WaveSetVolume(0, 0xFFFF0000u), kWaveOk);  // left silent, right full
  WaveWrite(device, &a.header);
  out = fake.Play(8);
  std::memcpy(played.data(), out.data(), 8);
  EXPECT_EQ(played, (std::vector<int16_t>{0, -10000, 0, -32768}));
  EXPECT_EQ(WaveGetVolume(0), 0xFFFF0000u);
  ASSERT_TRUE(WaitUntil([&] { return delivered.Count() == 2; }));
  EXPECT_EQ(WaveClose(device), kWaveOk);
  WaveSetVolume(0, 0xFFFFFFFFu);
}

TEST(WaveAudioTest, CallbacksMayWriteButNotClose) {
  FakeWaveBackend fake;
  Delivered delivered;
  WaveDevice* device = nullptr;
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Output, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveOk);
  Buffer a(40, 5), b(40, 6);
  WavePrepare(device, &a.header);
  WavePrepare(device, &b.header);
  std::atomic<int> closeResult{-1};
  std::atomic<int> writeResult{-1};
  delivered.also = [&](WaveDevice* from, WaveHeader* header) {
    // Acts on the first buffer alone; without this check the second buffer's own return would
    // write it again and the queue would not empty.
    if (header != &a.header) return;
    closeResult = WaveClose(from);
    // Stored after the close result, so once the test sees this value change from -1 both results
    // are there. The write is accepted because the refused close has left the device open.
    writeResult = WaveWrite(from, &b.header);
  };
  WaveWrite(device, &a.header);
  fake.Play(40);
  ASSERT_TRUE(WaitUntil([&] { return writeResult.load() != -1; }));
  EXPECT_EQ(closeResult.load(), kWaveRefused);
  EXPECT_EQ(writeResult.load(), kWaveOk);
  EXPECT_EQ(fake.Play(40)[0], 6);
  ASSERT_TRUE(WaitUntil([&] { return delivered.Count() == 2; }));
  EXPECT_EQ(WaveClose(device), kWaveOk);
  const size_t after = delivered.Count();
  EXPECT_EQ(after, 2u);
}

TEST(WaveAudioTest, RefusedCallsReturnTheBackEndsAnswer) {
  FakeWaveBackend fake;
  Delivered delivered;
  WaveDevice* device = nullptr;
  ASSERT_EQ(WaveOpen(&device, WaveDirection::Output, 0, kWaveMono16, &Delivered::Callback, &delivered), kWaveOk);
  Buffer a(40);
  // The order matters. Prepare is refused first, so the header is still unprepared when Write
  // runs, yet Write must give the back end's code and not kWaveUnprepared. Close comes last, and
  // its refusal must leave the device open for the real close after the loop.
  const struct { WaveCall call; std::function<int()> run; } calls[] = {
      {WaveCall::Prepare, [&] { return WavePrepare(device, &a.header); }},
      {WaveCall::Write, [&] { return WaveWrite(device, &a.header); }},
      {WaveCall::Pause, [&] { return WavePause(device); }},
      {WaveCall::Reset, [&] { return WaveReset(device); }},
      {WaveCall::SetVolume, [&] { return WaveSetVolume(0, 0); }},
      {WaveCall::Close, [&] { return WaveClose(device); }},
  };
  for (const auto& c : calls) {
    fake.Refuse(c.call, kWaveNoMemory);
    EXPECT_EQ(c.run(), kWaveNoMemory);
    fake.Refuse(c.call, kWaveOk);
  }
  EXPECT_EQ(WaveClose(device), kWaveOk);
}

// The JPEG worker pool with real decoders and pictures: sinks called on the named workers,
// the newest picture of a re-queued decoder, a full queue, destruction during a running job
// and the size cap. Runs under ThreadSanitizer too. No timing is asserted: tests wait for
// events, with generous limits that only a hang reaches.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "jpeg_test_util.h"
#include "report_capture.h"
#include "turbojpeg_decoder.h"

namespace {

using jpegtest::Bytes;

// Records every picture; with a gate, each call waits until the gate opens.
class RecordingSink : public CVideoDecoderSink {
 public:
  explicit RecordingSink(bool gated = false) : gated_(gated) {}

  void OnVideoFrame(CVideoFrameInfo* frame) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    uint64_t sum = 0;
    for (int y = 0; y < frame->height - frame->cropBottom; ++y) {
      for (int x = 0; x < frame->width; ++x) sum += frame->planes[0][y * frame->strides[0] + x];
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !gated_ || open_; });
    calls_.push_back({name, frame->width, frame->height, frame->cropBottom, sum});
    changed_.notify_all();
  }

  struct Call {
    std::string thread;
    int width;
    int height;
    int cropBottom;
    uint64_t lumaSum;
  };

  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitEntered(int count, int milliseconds = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return entered_ >= count; });
  }
  bool WaitCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_.size() >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool gated_;
  bool open_ = false;
  int entered_ = 0;
  std::vector<Call> calls_;
};

struct Pictures {
  kttest::TempDir dir;
  Bytes small;  // 320 x 240
  Bytes large;  // 640 x 482
  Pictures() {
    small = jpegtest::MakeJPEG(dir, 320, 240, jpegtest::Variants()[0]);
    large = jpegtest::MakeJPEG(dir, 640, 482, jpegtest::Variants()[1]);
  }
};

// Made once per process (four tool runs), only read by the cases.
const Pictures& ThePictures() {
  static const Pictures pictures;
  return pictures;
}

// Waits until the pool has taken every queued decoder.
void WaitQueueEmpty() {
  for (int i = 0; i < 4000 && JPEGPoolQueuedCount() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Decoders whose sinks hold all three workers until Open. Workers start per queue
// position, so the third runs only once three decoders have waited at the same time:
// gated decoders are added until three sit in the sink (some may still wait in the queue).
struct BlockedWorkers {
  RecordingSink sink{true};
  std::vector<std::unique_ptr<CTurboJPEGDecoder>> decoders;
  int queued = 0;
  explicit BlockedWorkers(const Bytes& picture) {
    for (int i = 0; i < 8 && !sink.WaitEntered(3, i == 0 ? 0 : 300); ++i) {
      decoders.emplace_back(new CTurboJPEGDecoder(1));
      decoders.back()->SetSink(&sink);
      CVideoFrameInfo frame;
      decoders.back()->Decode(picture.data(), picture.size(), 0, &frame, 1, nullptr, 0);
    }
    EXPECT_TRUE(sink.WaitEntered(3));
    queued = JPEGPoolQueuedCount();
    EXPECT_LT(queued, 3);
  }
  ~BlockedWorkers() {
    sink.Open();
    decoders.clear();  // each waits for its job
  }
};

TEST(JPEGPool, SinkRunsOnANamedWorkerWithTheDecodedPicture) {
  const Pictures& pictures = ThePictures();
  ASSERT_FALSE(pictures.large.empty());
  CTurboJPEGDecoder reference(1);
  CVideoFrameInfo direct;
  ASSERT_EQ(reference.DecodeYUV(pictures.large.data(), pictures.large.size(), &direct, 1, nullptr, 0), 3);
  uint64_t sum = 0;
  for (int y = 0; y < 482; ++y) {
    for (int x = 0; x < 640; ++x) sum += direct.planes[0][y * direct.strides[0] + x];
  }
  RecordingSink sink;
  CTurboJPEGDecoder decoder(1);
  decoder.SetSink(&sink);
  CVideoFrameInfo frame;
  EXPECT_EQ(decoder.Decode(pictures.large.data(), pictures.large.size(), 0, &frame, 1, nullptr, 0), 0);
  ASSERT_TRUE(sink.WaitCalls(1));
  const RecordingSink::Call call = sink.Calls()[0];
  EXPECT_EQ(call.thread, "JPEGDecoder");
  EXPECT_EQ(call.width, 640);
  EXPECT_EQ(call.height, 496);
  EXPECT_EQ(call.cropBottom, 14);
  EXPECT_EQ(call.lumaSum, sum);
  // Workers end after half a second without work and are started again by the next job.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  decoder.Decode(pictures.small.data(), pictures.small.size(), 0, &frame, 1, nullptr, 0);
  ASSERT_TRUE(sink.WaitCalls(2));
  EXPECT_EQ(sink.Calls()[1].width, 320);
}

TEST(JPEGPool, AReQueuedDecoderIsDecodedOnceWithItsNewestPicture) {
  const Pictures& pictures = ThePictures();
  RecordingSink sink;
  CTurboJPEGDecoder decoder(1);
  decoder.SetSink(&sink);
  {
    BlockedWorkers blocked(pictures.small);
    CVideoFrameInfo frame;
    decoder.Decode(pictures.small.data(), pictures.small.size(), 0, &frame, 1, nullptr, 0);
    decoder.Decode(pictures.large.data(), pictures.large.size(), 0, &frame, 1, nullptr, 0);
    EXPECT_EQ(JPEGPoolQueuedCount(), blocked.queued + 1);
  }
  ASSERT_TRUE(sink.WaitCalls(1));
  WaitQueueEmpty();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto calls = sink.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].width, 640);
}

TEST(JPEGPool, ANewerPictureWaitsWhileTheWorkerDecodes) {
  const Pictures& pictures = ThePictures();
  RecordingSink gate(true);
  CTurboJPEGDecoder decoder(1);
  decoder.SetSink(&gate);
  CVideoFrameInfo frame;
  decoder.Decode(pictures.small.data(), pictures.small.size(), 0, &frame, 1, nullptr, 0);
  ASSERT_TRUE(gate.WaitEntered(1));
  // The worker is inside the sink with the first picture; two more arrive.
  decoder.Decode(pictures.small.data(), pictures.small.size(), 0, &frame, 1, nullptr, 0);
  decoder.Decode(pictures.large.data(), pictures.large.size(), 0, &frame, 1, nullptr, 0);
  EXPECT_EQ(JPEGPoolQueuedCount(), 0) << "one worker per decoder: it is not queued again";
  gate.Open();
  ASSERT_TRUE(gate.WaitCalls(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto calls = gate.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].width, 320);
  EXPECT_EQ(calls[1].width, 640);
}

TEST(JPEGPool, AFullQueueDropsTheFourthDecodersPicture) {
  const Pictures& pictures = ThePictures();
  kttest::ReportCapture capture;
  RecordingSink sink;
  std::vector<std::unique_ptr<CTurboJPEGDecoder>> waiting;
  {
    BlockedWorkers blocked(pictures.small);
    const int places = 3 - blocked.queued;
    for (int i = 0; i <= places; ++i) {
      waiting.emplace_back(new CTurboJPEGDecoder(1));
      waiting.back()->SetSink(&sink);
      CVideoFrameInfo frame;
      // The last call waits for a place, then gives up.
      waiting.back()->Decode(pictures.large.data(), pictures.large.size(), 0, &frame, 1, nullptr, 0);
    }
    EXPECT_EQ(JPEGPoolQueuedCount(), 3);
    EXPECT_EQ(capture.AssertionCount(), 1);
  }
  ASSERT_TRUE(sink.WaitCalls(static_cast<size_t>(waiting.size() - 1)));
  WaitQueueEmpty();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sink.Calls().size(), waiting.size() - 1);
  waiting.clear();  // the dropped job leaves nothing to wait for
}

TEST(JPEGPool, DestructionWaitsForTheRunningJob) {
  const Pictures& pictures = ThePictures();
  RecordingSink gate(true);
  auto* decoder = new CTurboJPEGDecoder(1);
  decoder->SetSink(&gate);
  CVideoFrameInfo frame;
  decoder->Decode(pictures.large.data(), pictures.large.size(), 0, &frame, 1, nullptr, 0);
  ASSERT_TRUE(gate.WaitEntered(1));
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    delete decoder;
    deleted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(deleted.load()) << "the decoder went away under its running job";
  gate.Open();
  deleter.join();
  EXPECT_TRUE(deleted.load());
  EXPECT_EQ(gate.Calls().size(), 1u);
}

TEST(JPEGPool, PicturesAboveTheCapAreNotQueued) {
  const Pictures& pictures = ThePictures();
  kttest::ReportCapture capture;
  RecordingSink sink;
  CTurboJPEGDecoder decoder(1);
  decoder.SetSink(&sink);
  // Bytes after the end-of-image marker are ignored by the decoder: they pad to the cap.
  Bytes atCap = pictures.small;
  atCap.resize(CTurboJPEGDecoder::kMaxJobBytes, 0);
  Bytes aboveCap = atCap;
  aboveCap.push_back(0);
  CVideoFrameInfo frame;
  decoder.Decode(aboveCap.data(), aboveCap.size(), 0, &frame, 1, nullptr, 0);
  EXPECT_EQ(capture.AssertionCount(), 1);
  EXPECT_EQ(JPEGPoolQueuedCount(), 0);
  decoder.Decode(atCap.data(), atCap.size(), 0, &frame, 1, nullptr, 0);
  ASSERT_TRUE(sink.WaitCalls(1));
  EXPECT_EQ(sink.Calls()[0].width, 320);
  EXPECT_EQ(sink.Calls().size(), 1u);
}

TEST(JPEGPool, ManyDecodersFromManyThreads) {
  const Pictures& pictures = ThePictures();
  constexpr int kThreads = 6;
  constexpr int kPictures = 20;
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  std::vector<std::unique_ptr<CTurboJPEGDecoder>> decoders;
  for (int i = 0; i < kThreads; ++i) {
    sinks.emplace_back(new RecordingSink());
    decoders.emplace_back(new CTurboJPEGDecoder(1));
    decoders.back()->SetSink(sinks.back().get());
  }
  kttest::ReportCapture capture;  // full-queue drops are allowed here
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kPictures; ++k) {
        const Bytes& picture = (k + i) % 2 == 0 ? pictures.small : pictures.large;
        CVideoFrameInfo frame;
        decoders[i]->Decode(picture.data(), picture.size(), 0, &frame, 1, nullptr, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  WaitQueueEmpty();
  decoders.clear();
  for (auto& sink : sinks) {
    const auto calls = sink->Calls();
    EXPECT_GE(calls.size(), 1u);
    for (const auto& call : calls) EXPECT_TRUE(call.width == 320 || call.width == 640);
  }
}

}  // namespace

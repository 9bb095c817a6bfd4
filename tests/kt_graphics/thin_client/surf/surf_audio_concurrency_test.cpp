// The sound surfaces across threads: the spectrum's "FFT RX" thread against a Python sender
// on loopback (with a stranger on 127.0.0.2), and the oscilloscope fed by an audio thread
// while the UI side takes its points and the surface goes away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ktmsg.h"
#include "media_hooks.h"
#include "python_peer.h"
#include "surf_audio.h"

namespace {

template <typename Done>
bool WaitFor(Done done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (done()) return true;
    usleep(10000);
  }
  return done();
}

void Configure(CSurfAudioFFT* fft, int port) {
  const uint8_t address[16] = {2, 0, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                               127, 0, 0, 1};
  CKTMSG msg(0, 20117, 0, 0);
  msg.WriteBytesPadded(address, 16);
  msg.WriteI32(1);  // delay 1: the newest row is shown
  msg.WriteI32(1);
  msg.WriteI32(0);
  for (int i = 0; i < 6; ++i) msg.WriteU16(0);
  msg.WriteColor24(0);
  msg.WriteColor24(0);
  msg.WriteI32(128);
  msg.WriteI32(128);
  msg.Rewind();
  fft->ReadConfig(&msg, 0);
}

TEST(AudioFFTConcurrencyTest, ReceivesOnlyWholeFramesFromTheConfiguredSender) {
  kttest::PythonPeer peer("tools/peers/spectrum_sender.py", {});
  ASSERT_TRUE(peer.Started()) << "the spectrum sender needs /usr/bin/python3";
  const int port = std::stoi(peer.FirstLine().substr(5));
  CSurf root(nullptr, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0);
  auto* fft = new CSurfAudioFFT(&root, 2, CKTRect(0, 0, 320, 100), CKTRect(0, 0, 320, 100), 66);
  root.AddChild(fft);
  Configure(fft, port);
  ASSERT_TRUE(fft->IsReceiving());
  // Kept: 5000s, 70 bins (64 stored), no bins, 8 bins of 100 i. Dropped: the stranger, the
  // frame one byte short, the one announcing 200 bins. 2- and 0-byte datagrams: ignored.
  ASSERT_TRUE(WaitFor([&] { return fft->GetFramesTaken() == 4 && fft->GetFramesDropped() == 3; },
                      5000))
      << fft->GetFramesTaken() << " taken, " << fft->GetFramesDropped() << " dropped";
  EXPECT_EQ(fft->GetWriteRow(), 4);
  EXPECT_EQ(fft->GetBinCount(), 8);
  fft->UpdateShownLevels();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fft->GetShownLevel(i), 100 * i);
  EXPECT_EQ(fft->GetRingEntry(0), 3500);
  EXPECT_EQ(fft->GetRingEntry(64 + 63), 63) << "the 70-bin frame kept 64";

  // A new configuration subscribes again from a new socket.
  Configure(fft, port);
  ASSERT_TRUE(WaitFor([&] { return fft->GetFramesTaken() == 5; }, 5000));
  EXPECT_EQ(fft->GetBinCount(), 4);
  fft->UpdateShownLevels();
  EXPECT_EQ(fft->GetShownLevel(3), 4);

  // Hidden in the layout: the thread ends by itself within about a second.
  fft->SetStyle(fft->GetStyle() | SurfStyle::kHiddenLayout0);
  fft->UpdateVisibleState();
  EXPECT_FALSE(fft->IsReceiving());
  EXPECT_TRUE(WaitFor([&] { return !fft->IsThreadRunning(); }, 3000));
  // Shown again: a new thread, a new subscription.
  fft->SetStyle(fft->GetStyle() & ~SurfStyle::kHiddenLayout0);
  fft->UpdateVisibleState();
  ASSERT_TRUE(WaitFor([&] { return fft->GetFramesTaken() == 6; }, 5000));
  // Deleted while the thread waits: it is joined, not left running on freed memory.
  root.RemoveChild(fft);
  delete fft;
  const std::string output = peer.Stop();
  std::istringstream lines(output);
  std::vector<std::string> ports;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("UNEXPECTED", 0), std::string::npos) << line;
    if (line.rfind("SUB ", 0) == 0) ports.push_back(line.substr(line.rfind(' ') + 1));
  }
  ASSERT_EQ(ports.size(), 3u) << output;
  EXPECT_NE(ports[0], ports[1]) << "the second subscription comes from a new socket";
}

// Calls the registered processors from its own thread, as the media server's capture
// thread does; a removal waits for a call in progress.
class FeedingHost : public IAudioProcessorHost {
 public:
  void AddCaptureProcessor(CAudioProcessor* p) override {
    std::lock_guard<std::mutex> lock(mutex_);
    processors_.push_back(p);
  }
  void RemoveCaptureProcessor(CAudioProcessor* p) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < processors_.size(); ++i) {
      if (processors_[i] == p) processors_.erase(processors_.begin() + i--);
    }
  }
  void AddPlaybackProcessor(CAudioProcessor*) override {}
  void RemovePlaybackProcessor(CAudioProcessor*) override {}
  // One block of `count` samples of `value` to every processor.
  void Feed(int16_t value, int count) {
    std::vector<int16_t> block(static_cast<size_t>(count), value);
    std::lock_guard<std::mutex> lock(mutex_);
    for (CAudioProcessor* p : processors_) p->ProcessAudio(block.data(), count, 16000, 16);
  }

 private:
  std::mutex mutex_;
  std::vector<CAudioProcessor*> processors_;
};

TEST(AudioFXConcurrencyTest, PointsChangeHandsWholeBlocksAtATime) {
  FeedingHost host;
  SetAudioProcessorHost(&host);
  CSurf root(nullptr, 1, CKTRect(0, 0, 800, 600), CKTRect(0, 0, 800, 600), 0);
  auto* fx = new CSurfAudioFX(&root, 2, CKTRect(0, 0, 400, 100), CKTRect(0, 0, 400, 100), 21);
  fx->SetStyle(CSurfAudioFX::kStyleCapture);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // Blocks of the whole point count, each of one value: a torn hand-over would mix two.
    for (int16_t v = 0; !stop.load(); v = static_cast<int16_t>((v + 1) % 8000)) {
      host.Feed(v, 200);
    }
  });
  int taken = 0;
  int torn = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (taken < 200 && std::chrono::steady_clock::now() < until) {
    if (!fx->TakeNewPoints()) continue;
    ++taken;
    const std::vector<float>& points = fx->GetUploadedPoints();
    for (size_t p = 1; p < points.size() / 3; ++p) {
      if (points[p * 3 + 1] != points[1]) {
        ++torn;
        break;
      }
    }
  }
  EXPECT_GT(taken, 0);
  EXPECT_EQ(torn, 0);
  // Goes while the feeder keeps calling: removal first, so no call reaches freed memory.
  delete fx;
  stop.store(true);
  feeder.join();
  SetAudioProcessorHost(nullptr);
}

}  // namespace

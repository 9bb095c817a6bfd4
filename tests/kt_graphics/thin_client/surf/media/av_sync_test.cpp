// Sound and pictures of the media playback surface stay together: a file with a 100 ms
// white flash and a 1000 Hz beep at the start of every second plays on the in-process wave
// back end, pulled in 10 ms pieces at the sound card's pace and stamped with the monotonic
// clock; each shown picture is stamped too. Every beep must come between 90 ms before and
// 185 ms after its flash (ITU-R BT.1359 acceptability), their median inside the
// detectability window (45 ms before, 125 ms after), and the offsets must not drift.
// A pause in the middle gives silence and no new picture, and the beeps stay in sync after.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "av_sync_check.h"
#include "caplayer.h"
#include "fake_wave_backend.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "media_files.h"
#include "surf_media_playback.h"

using namespace mediatest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeconds = 20;
constexpr int kRate = 48000;
constexpr int kPieceSamples = 480;  // 10 ms

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The sound card: pulls 10 ms every 10 ms and dates every sample it pulled.
class Card {
 public:
  Card(kttest::FakeWaveBackend& fake, Clock::time_point start) : fake_(fake), start_(start) {
    thread_ = std::thread([this] {
      auto next = Clock::now();
      while (!stop_) {
        std::vector<uint8_t> bytes = fake_.Play(kPieceSamples * 2);
        const double at = Since(start_);
        {
          std::lock_guard<std::mutex> guard(lock_);
          const size_t first = samples_.size();
          samples_.resize(first + bytes.size() / 2);
          if (!bytes.empty()) std::memcpy(samples_.data() + first, bytes.data(), bytes.size());
          stamps_.push_back({first, at});
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
    });
  }
  ~Card() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Wall time (s) at which each beep began: the first loud sample after 200 ms of quiet.
  std::vector<double> Onsets() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<double> onsets;
    size_t quiet = 0;
    size_t stamp = 0;
    for (size_t i = 0; i < samples_.size(); ++i) {
      if (std::abs(samples_[i]) < 1000) {
        ++quiet;
        continue;
      }
      if (quiet >= kRate / 5) {
        while (stamp + 1 < stamps_.size() && stamps_[stamp + 1].first <= i) ++stamp;
        // A piece is heard over the 10 ms after it was pulled.
        onsets.push_back(stamps_[stamp].at + static_cast<double>(i - stamps_[stamp].first) / kRate);
      }
      quiet = 0;
    }
    return onsets;
  }
  // Loud samples pulled between two wall times.
  size_t LoudBetween(double from, double to) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t loud = 0;
    for (size_t s = 0; s < stamps_.size(); ++s) {
      if (stamps_[s].at < from || stamps_[s].at > to) continue;
      const size_t end = s + 1 < stamps_.size() ? stamps_[s + 1].first : samples_.size();
      for (size_t i = stamps_[s].first; i < end; ++i) loud += std::abs(samples_[i]) >= 1000 ? 1 : 0;
    }
    return loud;
  }

 private:
  struct Stamp {
    size_t first;
    double at;
  };
  kttest::FakeWaveBackend& fake_;
  Clock::time_point start_;
  std::mutex lock_;
  std::vector<int16_t> samples_;
  std::vector<Stamp> stamps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Act(CSurfMediaPlayback* media, int action) {
  CKTMSG msg(0, 20185, 0, 0);
  msg.WriteI32(CSurfMediaPlayback::kCommandAction);
  msg.WriteI32(action);
  msg.Rewind();
  media->OnCommand(&msg);
}

TEST(MediaAVSyncTest, BeepsFollowTheirFlashesAlsoAfterAPause) {
  auto& files = MediaFiles::Get();
  ASSERT_TRUE(files.Make(
      "sync.mp4", {"-f", "lavfi", "-i",
                   "color=c=black:s=320x240:r=30,geq=lum='if(lt(mod(T,1),0.1),235,16)':cb=128:cr=128",
                   "-f", "lavfi", "-i",
                   "aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':s=48000", "-t",
                   std::to_string(kSeconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                   "-shortest"}));
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  SetClientAudioPlayer(&player);
  CGraphicStore store;
  auto* media = new CSurfMediaPlayback(nullptr, 60, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
  {
    CKTMSG config(0, 20114, 0, 0);
    config.WriteI32(0);
    config.WriteString(CKTString(files.Path("sync.mp4").c_str()));
    config.WriteI32(100);
    config.WriteI32(0);
    config.Rewind();
    media->ReadConfig(&config, 0);
  }
  const Clock::time_point start = Clock::now();
  Card card(fake, start);
  // Wall time at which the first picture of each second (its flash) was shown.
  std::vector<double> flashes(kSeconds, -1);
  double pauseAt = 0;
  double resumeAt = 0;
  int picturesAtPause = -1;
  int picturesBeforeResume = -1;
  Act(media, CSurfMediaPlayback::kActionPlay);
  int seen = 0;
  const Clock::time_point end = start + std::chrono::seconds(kSeconds + 15);
  while (Clock::now() < end && (media->GetFlags() != 0 || media->IsPlaybackRunning())) {
    const CSurfMediaPlayback::ShownPicture picture = media->GetShownPicture();
    const int count = picture.count;
    if (count != seen) {
      seen = count;
      // Dated by the surface when it showed it. A loaded machine may look only a few
      // pictures into the second: the flash then came as much earlier as the picture's
      // stream time is past the second's start.
      const double shown = picture.streamUs / 1e6;
      const int second = static_cast<int>(std::floor(shown + 1e-3));
      if (second >= 0 && second < kSeconds && flashes[second] < 0 && shown - second < 0.2) {
        flashes[second] = std::chrono::duration<double>(picture.at - start).count() - std::max(0.0, shown - second);
      }
    }
    const double now = Since(start);
    if (pauseAt == 0 && flashes[3] > 0 && now > flashes[3] + 0.4) {
      Act(media, CSurfMediaPlayback::kActionPause);
      pauseAt = Since(start);
    }
    if (pauseAt > 0 && picturesAtPause < 0 && now > pauseAt + 0.3) picturesAtPause = count;
    if (pauseAt > 0 && resumeAt == 0 && now > pauseAt + 2.0) {
      picturesBeforeResume = count;
      Act(media, CSurfMediaPlayback::kActionPlay);
      resumeAt = Since(start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  card.Stop();
  delete media;
  SetClientAudioPlayer(nullptr);

  ASSERT_GT(resumeAt, 0) << "the playback ended before the pause";
  EXPECT_EQ(picturesBeforeResume, picturesAtPause) << "no picture while paused";
  EXPECT_EQ(card.LoudBetween(pauseAt + 0.3, resumeAt), 0u) << "silence while paused";
  for (int k = 1; k < kSeconds; ++k) ASSERT_GT(flashes[k], 0) << "flash " << k << " not seen";
  const std::string text = avsync::CheckBeepOffsets(flashes, card.Onsets());
  RecordProperty("offsets_ms", text);
  std::printf("beep - flash offsets (ms): %s\n", text.c_str());
}

}  // namespace

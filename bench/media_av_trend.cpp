// The trend of the sound-to-picture offset of the media playback surface over 5 minutes of
// the sync pattern (a 100 ms flash and a 1000 Hz beep at the start of every second, written
// by ffmpeg at start). The sound goes through the real audio player to the in-process wave
// back end, pulled in 10 ms pieces at a sound card's pace and dated by the monotonic clock;
// each shown picture is dated too. Each second's offset is its beep's onset minus its
// flash; the figure is the fitted slope in ms per minute, set against the 2 ms/s (120 ms
// per minute) that the sync test allows. KT_AV_TREND_SECONDS shortens the pattern (the
// "seconds" counter tells over how long the slope was fitted). Real time: one repetition.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "fake_wave_backend.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "surf_media_playback.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kPieceSamples = 480;  // 10 ms

int PatternSeconds() {
  const char* value = std::getenv("KT_AV_TREND_SECONDS");
  const int seconds = value != nullptr ? std::atoi(value) : 300;
  return std::clamp(seconds, 10, 3600);
}

std::string File(int seconds) {
  const std::string folder = "/tmp/kt_bench_av_trend_" + std::to_string(getpid());
  const std::string file = folder + "/sync_" + std::to_string(seconds) + ".mp4";
  const std::string command =
      "mkdir -p " + folder + " && ffmpeg -v error -y -f lavfi -i "
      "\"color=c=black:s=320x240:r=30,geq=lum='if(lt(mod(T,1),0.1),235,16)':cb=128:cr=128\" "
      "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':s=48000\" -t " +
      std::to_string(seconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest " + file;
  if (std::system(command.c_str()) != 0) return "";
  return file;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The sound card: pulls 10 ms every 10 ms and notes the first loud sample after 200 ms of
// quiet (a beep's onset) with the time its piece was pulled.
class Card {
 public:
  Card(kttest::FakeWaveBackend& fake, Clock::time_point start) : fake_(fake), start_(start) {
    thread_ = std::thread([this] {
      auto next = Clock::now();
      while (!stop_) {
        const std::vector<uint8_t> bytes = fake_.Play(kPieceSamples * 2);
        const double at = Since(start_);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
          int16_t sample = 0;
          std::memcpy(&sample, bytes.data() + i, 2);
          if (std::abs(sample) < 1000) {
            ++quiet_;
            continue;
          }
          if (quiet_ >= kRate / 5) {
            std::lock_guard<std::mutex> guard(lock_);
            onsets_.push_back(at + static_cast<double>(i / 2) / kRate);
          }
          quiet_ = 0;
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
  std::vector<double> Onsets() {
    std::lock_guard<std::mutex> guard(lock_);
    return onsets_;
  }

 private:
  kttest::FakeWaveBackend& fake_;
  Clock::time_point start_;
  size_t quiet_ = 0;
  std::mutex lock_;
  std::vector<double> onsets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_AVOffsetTrend(benchmark::State& state) {
  const int seconds = PatternSeconds();
  const std::string file = File(seconds);
  if (file.empty()) {
    state.SkipWithError("ffmpeg failed (apt-get install ffmpeg)");
    return;
  }
  for (auto _ : state) {
    kttest::FakeWaveBackend fake;
    CClientAudioPlayer player;
    SetClientAudioPlayer(&player);
    CGraphicStore store;
    auto* media = new CSurfMediaPlayback(nullptr, 60, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
    CKTMSG config(0, 20114, 0, 0);
    config.WriteI32(0);
    config.WriteString(CKTString(file.c_str()));
    config.WriteI32(100);
    config.WriteI32(0);
    config.Rewind();
    media->ReadConfig(&config, 0);
    const Clock::time_point start = Clock::now();
    Card card(fake, start);
    std::vector<double> flashes(static_cast<size_t>(seconds), -1);
    CKTMSG play(0, 20185, 0, 0);
    play.WriteI32(CSurfMediaPlayback::kCommandAction);
    play.WriteI32(CSurfMediaPlayback::kActionPlay);
    play.Rewind();
    media->OnCommand(&play);
    int seen = 0;
    const Clock::time_point end = start + std::chrono::seconds(seconds + 30);
    while (Clock::now() < end && (media->GetFlags() != 0 || media->IsPlaybackRunning())) {
      const int count = media->GetPictureCount();
      if (count != seen) {
        seen = count;
        const double shown = media->GetShownMicroseconds() / 1e6;
        const int second = static_cast<int>(std::floor(shown + 1e-3));
        if (second >= 0 && second < seconds && flashes[static_cast<size_t>(second)] < 0 && shown - second < 0.05) {
          flashes[static_cast<size_t>(second)] = Since(start);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double wall = Since(start);
    card.Stop();
    delete media;
    SetClientAudioPlayer(nullptr);
    const std::vector<double> onsets = card.Onsets();
    std::vector<double> xs, ys;
    for (int k = 1; k < seconds; ++k) {
      const double flash = flashes[static_cast<size_t>(k)];
      if (flash < 0 || onsets.empty()) continue;
      const double nearest = *std::min_element(onsets.begin(), onsets.end(), [&](double a, double b) {
        return std::abs(a - flash) < std::abs(b - flash);
      });
      xs.push_back(k);
      ys.push_back((nearest - flash) * 1000.0);
    }
    if (xs.size() < static_cast<size_t>(seconds) * 9 / 10) {
      state.SkipWithError("fewer than 90 % of the seconds were measured");
      return;
    }
    double mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); ++i) mx += xs[i], my += ys[i];
    mx /= xs.size();
    my /= xs.size();
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < xs.size(); ++i) sxy += (xs[i] - mx) * (ys[i] - my), sxx += (xs[i] - mx) * (xs[i] - mx);
    const double slope = sxy / sxx;  // ms per second of stream
    std::vector<double> sorted = ys;
    std::sort(sorted.begin(), sorted.end());
    state.SetIterationTime(wall);
    state.counters["ms_per_minute"] = std::abs(slope) * 60.0;
    state.counters["signed_ms_per_minute"] = slope * 60.0;
    state.counters["limit_ms_per_minute"] = 120.0;
    state.counters["median_offset_ms"] = sorted[sorted.size() / 2];
    state.counters["min_offset_ms"] = sorted.front();
    state.counters["max_offset_ms"] = sorted.back();
    state.counters["seconds"] = seconds;
  }
}

}  // namespace

BENCHMARK(BM_AVOffsetTrend)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

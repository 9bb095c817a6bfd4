// The viewer's service rows against what they wrap, in the same run: 6004 blocks of 20 ms
// (960 samples at 48 kHz) dispatched through the main window into the audio player on a
// drained fake device, against the player's Write of the same samples; and one 20131 of
// 1,000 strings measured by the FreeType server under the tree lock and answered, against
// 1,000 bare MeasureString calls of the same texts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "fake_wave_backend.h"
#include "fontserver.h"
#include "ft_fontserver.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "wave_audio.h"

namespace {

constexpr int kBlockSamples = 960;
constexpr int kStrings = 1000;
constexpr char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The device plays as fast as the player fills it.
class Drain {
 public:
  explicit Drain(kttest::FakeWaveBackend& fake) : fake_(fake) {
    thread_ = std::thread([this] {
      while (!stop_) {
        fake_.Play(1920);
        std::this_thread::yield();
      }
    });
  }
  ~Drain() {
    stop_ = true;
    thread_.join();
  }

 private:
  kttest::FakeWaveBackend& fake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Window {
  Window() {
    InitTimerFrequencyB();
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 320, 240);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, StartupFlags::kExplicitPosition);
  }
  ~Window() {
    wnd.reset();
    store.reset();
  }
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
};

std::vector<int16_t> Block() {
  std::vector<int16_t> samples(kBlockSamples);
  for (int i = 0; i < kBlockSamples; ++i) samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  return samples;
}

void BM_Dispatch6004Blocks20ms(benchmark::State& state) {
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  SetClientAudioPlayer(&player);
  {
    Window window;
    CKTMSG open(0, 20129, 16, 0);
    open.WriteU8(1);
    open.WriteU8(16);
    open.WriteI32(48000);
    open.WriteI32(96000);
    window.wnd->DispatchMessage(&open);
    const std::vector<int16_t> samples = Block();
    CKTMSG block(0, 6004, 4 + 2 * kBlockSamples, 0);
    block.WriteI32(2 * kBlockSamples);
    block.WriteBytes(samples.data(), 2 * kBlockSamples);
    Drain drain(fake);
    for (auto _ : state) window.wnd->DispatchMessage(&block);
  }
  SetClientAudioPlayer(nullptr);
}
BENCHMARK(BM_Dispatch6004Blocks20ms);

void BM_PlayerWrite20ms(benchmark::State& state) {
  kttest::FakeWaveBackend fake;
  CClientAudioPlayer player;
  player.Open(platform::MakePCMFormat(48000, 1, 16), 100, 0, 0, false);
  const std::vector<int16_t> samples = Block();
  Drain drain(fake);
  for (auto _ : state) benchmark::DoNotOptimize(player.Write(samples.data(), 2 * kBlockSamples, 0, 0, 0));
}
BENCHMARK(BM_PlayerWrite20ms);

std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kStrings; ++i) texts.push_back("Living room light " + std::to_string(i));
  return texts;
}

CFT_FontServer* Server() {
  static CFT_FontServer* server = [] {
    auto* made = new CFT_FontServer();
    made->LoadFont(kFont);
    return made;
  }();
  return server;
}

void BM_Measure20131Of1000(benchmark::State& state) {
  CFontServer* saved = CurrentFontServer;
  CurrentFontServer = Server();
  {
    Window window;
    CKTMSG msg(0, 20131, 32 * kStrings, 0);
    msg.WriteI32(1);
    msg.WriteI32(2);
    msg.WriteI32(20);
    msg.WriteI32(kStrings);
    for (const std::string& text : Texts()) msg.WriteString(CKTString(text.c_str()));
    // No session: the answer is built and dropped.
    for (auto _ : state) window.wnd->DispatchMessage(&msg);
  }
  CurrentFontServer = saved;
}
BENCHMARK(BM_Measure20131Of1000);

void BM_BareMeasureString1000(benchmark::State& state) {
  std::vector<CKTString> texts;
  for (const std::string& text : Texts()) texts.emplace_back(text.c_str());
  for (auto _ : state) {
    for (const CKTString& text : texts) {
      TextExtent extent;
      Server()->MeasureString(&extent, 20, 0, text, 1, 0, 1.0f);
      benchmark::DoNotOptimize(extent.width);
    }
  }
}
BENCHMARK(BM_BareMeasureString1000);

}  // namespace

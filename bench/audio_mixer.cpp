// The mixer beside bare libswresample, the Opus encoder beside bare libopus, and the
// allocations of a mixing pass, counted by this binary's own malloc family and operator new.
// Compare: BM_MixSecond/<channels>/<rate> with BM_BareSwrSecond/<channels>/<rate> (CPU per
// second of output), BM_OpusEncode_Ours with BM_OpusEncode_Bare (per 20 ms frame); the
// allocation counters of BM_MixAllocations.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "alloc_counter.h"
#include "audiocodec.h"
#include "mixer.h"


namespace {

const int kActiveChannels[] = {0, 1, 3, 4, 5};

std::vector<int16_t> Tone(int count, int rate) {
  std::vector<int16_t> samples(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
  return samples;
}

// One second of output: 50 writes of 20 ms per active channel, mixed out 20 ms at a time.
void BM_MixSecond(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const int frame = rate / 50;
  std::vector<int16_t> input = Tone(frame, rate);
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(input.data())};
  std::vector<int16_t> out(4096);
  CAudioMixer mixer;
  for (auto _ : state) {
    for (int step = 0; step < 50; ++step) {
      for (int c = 0; c < channels; ++c) {
        mixer.AddSamples(planes, frame, rate, AV_SAMPLE_FMT_S16, 1, kActiveChannels[c], false, 1, 100, 0, 0, 0);
      }
      benchmark::DoNotOptimize(mixer.Mix(out.data(), 960));
    }
  }
  state.counters["per_channel_us"] = benchmark::Counter(
      static_cast<double>(channels), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixSecond)->ArgsProduct({{1, 2, 5}, {16000, 48000}})->Unit(benchmark::kMicrosecond);

// The same input through one bare converter per channel, no ring and no mixing.
void BM_BareSwrSecond(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const int frame = rate / 50;
  std::vector<int16_t> input = Tone(frame, rate);
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(input.data())};
  std::vector<SwrContext*> converters(static_cast<size_t>(channels), nullptr);
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  for (auto& converter : converters) {
    swr_alloc_set_opts2(&converter, &mono, AV_SAMPLE_FMT_S16, 48000, &mono, AV_SAMPLE_FMT_S16, rate, 0, nullptr);
    swr_init(converter);
  }
  std::vector<int16_t> out(4096);
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
  for (auto _ : state) {
    for (int step = 0; step < 50; ++step) {
      for (auto* converter : converters) {
        benchmark::DoNotOptimize(swr_convert(converter, outPlanes, 4096, planes, frame));
      }
    }
  }
  for (auto& converter : converters) swr_free(&converter);
}
BENCHMARK(BM_BareSwrSecond)->ArgsProduct({{1, 2, 5}, {16000, 48000}})->Unit(benchmark::kMicrosecond);

void BM_OpusEncode_Ours(benchmark::State& state) {
  COpusEncoder encoder;
  std::vector<int16_t> speech = Tone(320 * 50, 16000);
  uint8_t packet[6400];
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.Encode(speech.data() + at, 320, packet, sizeof(packet)));
    at = (at + 320) % speech.size();
  }
}
BENCHMARK(BM_OpusEncode_Ours)->Unit(benchmark::kMicrosecond);

void BM_OpusEncode_Bare(benchmark::State& state) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(4));
  std::vector<int16_t> speech = Tone(320 * 50, 16000);
  uint8_t packet[6400];
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(opus_encode(encoder, speech.data() + at, 320, packet, sizeof(packet)));
    at = (at + 320) % speech.size();
  }
  opus_encoder_destroy(encoder);
}
BENCHMARK(BM_OpusEncode_Bare)->Unit(benchmark::kMicrosecond);

// Allocations inside Mix: passes over full channels (no drain), and the passes that end
// each channel and drain its converter.
void BM_MixAllocations(benchmark::State& state) {
  const int rate = 16000;
  std::vector<int16_t> input = Tone(rate, rate);  // one second
  const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(input.data())};
  std::vector<int16_t> out(4096);
  long plainMixes = 0, plainAllocations = 0, drainMixes = 0, drainAllocations = 0, drains = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CAudioMixer mixer;
    for (int c : kActiveChannels) {
      mixer.AddSamples(planes, rate / 2, rate, AV_SAMPLE_FMT_S16, 1, c, false, 1, 100, 0, 0, 0);
    }
    state.ResumeTiming();
    // 24000 samples in every channel: 20 passes of 960 never empty one
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 20; ++i) mixer.Mix(out.data(), 960);
    g_counting = false;
    plainMixes += 20;
    plainAllocations += g_allocations.load();
    // mix to the end: every channel empties and drains once
    g_allocations = 0;
    g_counting = true;
    while (mixer.Mix(out.data(), 4096) > 320) ++drainMixes;
    g_counting = false;
    drains += 5;
    drainAllocations += g_allocations.load();
  }
  state.counters["allocs_per_mix_without_drain"] = plainMixes ? double(plainAllocations) / plainMixes : 0;
  state.counters["allocs_per_drain"] = drains ? double(drainAllocations) / drains : 0;
}
BENCHMARK(BM_MixAllocations)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

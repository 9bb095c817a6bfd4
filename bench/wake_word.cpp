// The wake-word client. Compare: BM_FrontEnd20ms (our front end on 20 ms of audio) with
// BM_AvTxFrontEnd20ms (libavutil's av_tx real FFTs and the same mel and cepstrum products);
// BM_OnAudioFrame4x16 (the detector with 4 models of 16 templates, per 20 ms frame) with
// BM_BareEngines4x16 (the 4 sessions run on the same frames by hand); the rtf counter is
// the time per frame over 20 ms; BM_TriggerLatency's latency_ms counter is the time from
// the phrase's end to the trigger packet (kind 0) in audio time.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "ktmsg.h"
#include "sensory_detector.h"
#include "template_spotter.h"
#include "voice_config.h"
#include "wake_word.h"

using namespace platform::spotter;

namespace {

// Times wake-word processing on generated 16 kHz audio, in pairs that set our code beside a
// simpler equivalent, and measures trigger delay separately. Task and resource files are written
// to a cache folder private to the process, and a hand-built message naming them becomes the
// configuration a detector loads. That folder must be set up before any path is derived from it,
// and models must be set before audio is fed. Audio then goes in 320-sample steps, and a detector
// subclass catches outgoing packets, so the first trigger can be tied to the step that caused it.
std::vector<int16_t> Speechlike(size_t count, uint32_t seed) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // Unsigned overflow wraps, so a given seed yields the same samples on every run.
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 16000;
    // The top 10 bits of the seed give noise from -512 to 511, so the sum peaks near 4512 and fits
    // in int16_t.
    samples[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * (200 + 900 * std::fmod(t, 0.7)) * t) +
                                      static_cast<int>(seed >> 22) - 512);
  }
  return samples;
}

void BM_FrontEnd20ms(benchmark::State& state) {
  const std::vector<int16_t> audio = Speechlike(16000, 1);
  FrontEnd frontEnd;
  std::vector<Frame> frames;
  size_t at = 0;
  for (auto _ : state) {
    frames.clear();
    frontEnd.Push(audio.data() + at, 320, &frames);
    // 15680 is 49 steps of 320, so the offset returns exactly to 0 and a read ends at sample 15680
    // at the latest.
    at = (at + 320) % (audio.size() - 320);
    benchmark::DoNotOptimize(frames.data());
  }
}

// The same work with av_tx: two 400-sample Hamming windows per 20 ms, a 512-point real FFT,
// 24 mel products over 257 bins, a log with the floor and 12 cepstra.
void BM_AvTxFrontEnd20ms(benchmark::State& state) {
  const std::vector<int16_t> audio = Speechlike(16000, 1);
  AVTXContext* tx = nullptr;
  av_tx_fn fn = nullptr;
  const float scale = 1.0f;
  if (av_tx_init(&tx, &fn, AV_TX_FLOAT_RDFT, 0, kFFTSize, &scale, 0) < 0) {
    state.SkipWithError("av_tx_init failed");
    return;
  }
  // With no unaligned flag passed to av_tx_init, the transform expects buffers aligned for SIMD,
  // which av_malloc provides and a plain vector might not.
  float* in = static_cast<float*>(av_malloc(sizeof(float) * (kFFTSize + 2)));
  AVComplexFloat* out = static_cast<AVComplexFloat*>(av_malloc(sizeof(AVComplexFloat) * (kFFTSize / 2 + 1)));
  std::vector<float> hamming(kWindowSamples), mel(static_cast<size_t>(kBands) * 257), dct(kCepstra * kBands);
  for (int i = 0; i < kWindowSamples; ++i) hamming[i] = static_cast<float>(0.54 - 0.46 * std::cos(2 * M_PI * i / 399));
  // The mel and cepstrum tables hold arbitrary values: only the number of multiplications matters
  // here, so the resulting cepstra mean nothing.
  for (size_t i = 0; i < mel.size(); ++i) mel[i] = (i % 7) * 0.1f;
  for (size_t i = 0; i < dct.size(); ++i) dct[i] = static_cast<float>(std::cos(0.1 * static_cast<double>(i)));
  size_t at = 0;
  for (auto _ : state) {
    for (int w = 0; w < 2; ++w) {
      const int16_t* window = audio.data() + at + static_cast<size_t>(w) * kHopSamples;
      // The sample is read only inside the window; the rest of the FFT input is zero padding, 112
      // values for 400 samples in 512 points.
      for (int i = 0; i < kFFTSize; ++i) in[i] = i < kWindowSamples ? window[i] * hamming[i] : 0.0f;
      fn(tx, out, in, sizeof(AVComplexFloat));
      float power[257], bands[kBands], cepstra[kCepstra];
      for (int k = 0; k < 257; ++k) power[k] = out[k].re * out[k].re + out[k].im * out[k].im;
      for (int b = 0; b < kBands; ++b) {
        double sum = 0;
        for (int k = 0; k < 257; ++k) sum += mel[static_cast<size_t>(b * 257 + k)] * power[k];
        // The floor keeps the logarithm finite on silence: a sum of 0 becomes ln(1000), about 6.9.
        bands[b] = static_cast<float>(std::log(std::max(sum, 1000.0)));
      }
      for (int c = 0; c < kCepstra; ++c) {
        float sum = 0;
        for (int b = 0; b < kBands; ++b) sum += dct[static_cast<size_t>(c * kBands + b)] * bands[b];
        cepstra[c] = sum;
      }
      benchmark::DoNotOptimize(cepstra);
    }
    // The offset stays below 15280, leaving over 720 samples, enough for a 400-sample window that
    // starts up to 320 samples later.
    at = (at + 320) % (audio.size() - 720);
  }
  av_free(in);
  av_free(out);
  av_tx_uninit(&tx);
}

// Four models of 16 templates of 80 frames each in a cache folder of their own.
struct Models {
  Models() {
    dir = std::string("/tmp/kt_bench_wake_") + std::to_string(::getpid());
    // Must precede the CacheFolder calls below, so that the files land in this process's own
    // folder.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    platform::EnsureFolderTree(platform::CacheFolder());
    Model model;
    model.name = "bench";
    model.threshold = 0.01f;  // never fires: every frame runs every template in full
    model.scales.assign(kDims, 1.0f);
    for (int t = 0; t < 16; ++t) {
      std::vector<Frame> frames;
      std::vector<float> levels;
      // Seeds 2 to 17 give each template different audio.
      FrontEnd::Whole(Speechlike(14000, static_cast<uint32_t>(t + 2)), model.settings, &frames, &levels);
      frames.resize(80);
      model.templates.push_back(frames);
    }
    task = platform::CacheFolder() + "/bench.task";
    resource = platform::CacheFolder() + "/bench.res";
    WriteFileBytes(task, TaskBytes(model));
    WriteFileBytes(resource, ResourceBytes(model));
    CKTMSG body(0, 20229, 0, 0);
    for (int32_t v : {100, 100, 0, 0x0100007F}) body.WriteI32(v);
    body.WriteU16(9);
    body.WriteI32(4);
    // Four records follow the count of 4. They differ only in their second integer and name the
    // same two files, so one model on disk is loaded as four.
    for (int m = 0; m < 4; ++m) {
      for (int32_t v : {0, m + 1, 2}) body.WriteI32(v);
      const uint8_t md5[16] = {};
      for (const char* name : {"bench.task", "bench.res"}) {
        body.WriteI32(0);
        body.WriteString(CKTString(name));
        body.WriteBytesPadded(md5, 16);
      }
    }
    body.Rewind();
    config.Read(&body);
  }
  std::string dir, task, resource;
  CVoiceProcessorConfig config;
};

class QuietDetector : public CSensoryDetector {
 public:
  QuietDetector() : CSensoryDetector(nullptr, nullptr) {}
  // Stays -1 until a trigger arrives, and then keeps the first one's frame even if more follow.
  int triggerFrame = -1;
  // Advanced by the caller, not by the detector; only the latency benchmark does so.
  int frame = 0;

 protected:
  bool DeliverVoicePacket(const uint8_t* packet, int) override {
    if (packet[4] == kTrigger && triggerFrame < 0) triggerFrame = frame;
    return true;
  }
};

void BM_OnAudioFrame4x16(benchmark::State& state) {
  // Static because the library may call this function several times while choosing an iteration
  // count; the model files are then built only once here.
  static Models models;
  QuietDetector detector;
  detector.SetModels(models.config);
  const std::vector<int16_t> audio = Speechlike(32000, 3);
  size_t at = 0;
  for (auto _ : state) {
    detector.OnAudioFrame(1, audio.data() + at, 320, 16000, 16);
    at = (at + 320) % audio.size();
  }
  // Inverting the rate gives time divided by audio length: 1000 iterations are 20 s of audio, so
  // 0.1 s of work reports 0.005.
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.02,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareEngines4x16(benchmark::State& state) {
  static Models models;
  std::vector<std::unique_ptr<platform::WakeWordSession>> sessions;
  std::string error;
  for (int m = 0; m < 4; ++m) {
    sessions.push_back(platform::CreateWakeWordSession(platform::kWakeWordEngineVersion, &error));
    sessions.back()->LoadTask(models.task);
    sessions.back()->AttachFile("0.", models.resource);
  }
  const std::vector<int16_t> audio = Speechlike(32000, 3);
  size_t at = 0;
  for (auto _ : state) {
    for (auto& session : sessions) {
      // Discards as many samples as the next call writes, keeping the two counts equal in every
      // step.
      session->DiscardOutput(320);
      session->WriteInput(audio.data() + at, 320);
      session->Run();
    }
    at = (at + 320) % audio.size();
  }
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.02,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A sweep as the phrase, its own template the model: frames from the sweep's end to the
// trigger packet.
void BM_TriggerLatency(benchmark::State& state) {
  // Used only for its constructor, which points the cache path at the private folder and creates
  // it before the sweep files are written.
  static Models models;
  std::vector<int16_t> audio(16000 * 3, 0);
  for (size_t i = 16000; i < 24000; ++i) {
    const double t = static_cast<double>(i - 16000) / 16000;
    // The phase (300 + 1500t)t has the frequency 300 + 3000t, so the half-second sweep rises from
    // 300 to 1800 Hz. A second of silence precedes it and 1.5 s follow.
    audio[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (300 + 1500 * t) * t));
  }
  Model model;
  model.name = "sweep";
  model.scales.assign(kDims, 1.0f);
  std::vector<Frame> frames;
  std::vector<float> levels;
  FrontEnd::Whole(std::vector<int16_t>(audio.begin() + 16000, audio.begin() + 24000), model.settings, &frames, &levels);
  RemoveMean(&frames);
  model.templates.push_back(frames);
  Spotter probe(model, 20);
  probe.Push(audio.data(), static_cast<int>(audio.size()), nullptr);
  // The probe hears the same audio first, and its best (lowest) score plus 10% becomes the
  // threshold: a score of 100 would give 110. This must come before the files are written, since
  // they carry the model to the detector.
  model.threshold = probe.LowestScore() * 1.1f;
  WriteFileBytes(platform::CacheFolder() + "/sweep.task", TaskBytes(model));
  WriteFileBytes(platform::CacheFolder() + "/sweep.res", ResourceBytes(model));
  CVoiceProcessorConfig config;
  {
    CKTMSG one(0, 20229, 0, 0);
    for (int32_t v : {100, 100, 0, 0x0100007F}) one.WriteI32(v);
    one.WriteU16(9);
    for (int32_t v : {1, 0, 1, 2}) one.WriteI32(v);
    const uint8_t md5[16] = {};
    for (const char* name : {"sweep.task", "sweep.res"}) {
      one.WriteI32(0);
      one.WriteString(CKTString(name));
      one.WriteBytesPadded(md5, 16);
    }
    one.Rewind();
    config.Read(&one);
  }
  double latencyMs = 0;
  for (auto _ : state) {
    QuietDetector detector;
    detector.SetModels(config);
    // The frame number advances only after the call returns, so a packet delivered during the call
    // records the index of the step being heard.
    for (size_t at = 0; at + 320 <= audio.size(); at += 320, ++detector.frame) {
      detector.OnAudioFrame(1, audio.data() + at, 320, 16000, 16);
    }
    // A step counts as heard at its end, and the sweep ends at 1500 ms: a trigger in frame 80
    // gives 81 * 20 - 1500 = 120 ms. Real results are multiples of 20, so -1 can only mean that no
    // trigger came.
    latencyMs = detector.triggerFrame < 0 ? -1 : (detector.triggerFrame + 1) * 20.0 - 24000 / 16.0;
  }
  state.counters["latency_ms"] = latencyMs;
}

}  // namespace

BENCHMARK(BM_FrontEnd20ms);
BENCHMARK(BM_AvTxFrontEnd20ms);
BENCHMARK(BM_OnAudioFrame4x16);
BENCHMARK(BM_BareEngines4x16);
// One pass is enough, because the result is counted in audio frames rather than in elapsed time.
BENCHMARK(BM_TriggerLatency)->Iterations(1);

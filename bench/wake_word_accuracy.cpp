// How well the wake-word client hears "hey panel": the whole detector (the voice-activity
// gate, the engine and the packets it sends) on audio made once by bench/wake_word_audio.py
// (espeak-ng and sox) into a cache folder, KT_WAKE_BENCH_CACHE or the build folder's
// wake_bench_cache. The model comes from wake_model, built from the model speakers' phrase
// and calibrated on sentences the benchmark does not use.
//
// BM_Phrases/<group>: found_share is the share of phrase recordings that sent a kind-0
// packet (each recording in a detector of its own, 0.5 s before the phrase and 0.8 s after
// it), extra the kind-0 packets beyond one per recording. BM_NonPhrase/<stream>: per_hour is
// the kind-0 packets per hour of the stream, detections the count and hours its length.
// Every run also has "one" (1), the baseline of the goal rows. rtf is the wall time per
// second of audio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "ktmsg.h"
#include "sensory_detector.h"
#include "voice_config.h"
#include "wake_model_build.h"

namespace {

using wakefixtures::Run;

constexpr int kFrame = 320;

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<int16_t> samples(in ? static_cast<size_t>(in.tellg()) / 2 : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  return samples;
}

class CountingDetector : public CSensoryDetector {
 public:
  CountingDetector() : CSensoryDetector(nullptr, nullptr) {}
  int triggers = 0;

 protected:
  bool DeliverVoicePacket(const uint8_t* packet, int) override {
    if (packet[4] == kTrigger) ++triggers;
    return true;
  }
};

struct Bench {
  Bench() {
    const char* env = std::getenv("KT_WAKE_BENCH_CACHE");
    cache = env != nullptr && *env != 0 ? env : KT_WAKE_BENCH_CACHE;
    std::string out = Run("/usr/bin/python3 '" + std::string(KT_SOURCE_DIR) + "/bench/wake_word_audio.py' '" + cache + "'");
    if (out.find("exit status") != std::string::npos) {
      error = "audio: " + out;
      return;
    }
    std::ifstream manifest(cache + "/manifest.txt");
    std::string line;
    std::vector<std::string> modelFiles, calibrationFiles;
    while (std::getline(manifest, line)) {
      std::istringstream words(line);
      std::string kind, group, file;
      words >> kind;
      if (kind == "model" && words >> file) modelFiles.push_back(file);
      if (kind == "calibration" && words >> file) calibrationFiles.push_back(file);
      if (kind == "phrase" && words >> group >> file) phrases[group].push_back(file);
      if (kind == "stream" && words >> group >> file) streams[group] = file;
    }
    dir = "/tmp/kt_bench_wake_accuracy_" + std::to_string(::getpid());
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    platform::EnsureFolderTree(platform::CacheFolder());
    const std::string folder = platform::CacheFolder();
    // The calibration sentences: four voices (CALIBRATION_VOICES in wake_word_audio.py).
    const bool built = wakefixtures::BuildModel(KT_WAKE_MODEL, {folder + "/hey_panel.task", folder + "/hey_panel.res"},
                                                {"hey panel", modelFiles, calibrationFiles, 4}, &out);
    std::fprintf(stderr, "wake_model: %s", out.c_str());
    if (!built) {
      error = "wake_model: " + out;
      return;
    }
    CKTMSG body(0, 20229, 0, 0);
    for (int32_t v : {100, 100, 0, 0x0100007F}) body.WriteI32(v);
    body.WriteU16(9);
    for (int32_t v : {1, 0, 1, 2}) body.WriteI32(v);
    const uint8_t md5[16] = {};
    for (const char* name : {"hey_panel.task", "hey_panel.res"}) {
      body.WriteI32(0);
      body.WriteString(CKTString(name));
      body.WriteBytesPadded(md5, 16);
    }
    body.Rewind();
    config.Read(&body);
  }
  ~Bench() { Run("rm -rf '" + dir + "'"); }

  // Kind-0 packets of a fresh detector over the samples.
  int Triggers(const std::vector<int16_t>& samples) const {
    CountingDetector detector;
    detector.SetModels(config);
    for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
      detector.OnAudioFrame(1, samples.data() + at, kFrame, 16000, 16);
    }
    return detector.triggers;
  }

  std::string cache, dir, error;
  std::map<std::string, std::vector<std::string>> phrases;
  std::map<std::string, std::string> streams;
  CVoiceProcessorConfig config;
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

int Workers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : static_cast<int>(std::min(cores, 4u));
}

void BM_Phrases(benchmark::State& state, const std::string& group) {
  Bench& bench = TheBench();
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  const std::vector<std::string>& files = bench.phrases[group];
  if (files.empty()) {
    state.SkipWithError(("no recordings in group " + group).c_str());
    return;
  }
  std::atomic<int> found{0}, extra{0};
  std::atomic<size_t> next{0}, samples{0};
  std::mutex missedLock;
  std::vector<std::string> missed;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers(); ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < files.size();) {
          const std::vector<int16_t> audio = ReadSamples(files[i]);
          samples += audio.size();
          const int triggers = bench.Triggers(audio);
          if (triggers > 0) {
            ++found;
            extra += triggers - 1;
          } else {
            std::lock_guard<std::mutex> guard(missedLock);
            missed.push_back(files[i]);
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  if (std::getenv("KT_WAKE_BENCH_MISSED") != nullptr) {
    for (const std::string& file : missed) std::fprintf(stderr, "missed %s\n", file.c_str());
  }
  state.counters["found_share"] = static_cast<double>(found.load()) / static_cast<double>(files.size());
  state.counters["recordings"] = static_cast<double>(files.size());
  state.counters["extra"] = extra.load();
  state.counters["one"] = 1;
  state.counters["rtf"] = seconds * Workers() / (static_cast<double>(samples.load()) / 16000);
}

void BM_NonPhrase(benchmark::State& state, const std::string& stream) {
  Bench& bench = TheBench();
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  auto it = bench.streams.find(stream);
  if (it == bench.streams.end()) {
    state.SkipWithError(("no stream " + stream).c_str());
    return;
  }
  const std::vector<int16_t> audio = ReadSamples(it->second);
  int triggers = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    triggers = bench.Triggers(audio);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  const double hours = static_cast<double>(audio.size()) / 16000 / 3600;
  state.counters["per_hour"] = triggers / hours;
  state.counters["detections"] = triggers;
  state.counters["hours"] = hours;
  state.counters["one"] = 1;
  state.counters["rtf"] = seconds / (hours * 3600);
}

}  // namespace

// One run each: the figures are counts over fixed audio, and each run takes seconds.
#define KT_PHRASES(group) \
  BENCHMARK_CAPTURE(BM_Phrases, group, std::string(#group))->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)
#define KT_STREAM(name, stream) \
  BENCHMARK_CAPTURE(BM_NonPhrase, name, std::string(stream))->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)

KT_PHRASES(model_clean);
KT_PHRASES(model_snr20);
KT_PHRASES(model_snr10);
KT_PHRASES(model_snr5);
KT_PHRASES(unseen_clean);
KT_PHRASES(unseen_snr20);
KT_PHRASES(unseen_snr10);
KT_PHRASES(unseen_snr5);
KT_STREAM(silence, "silence");
KT_STREAM(white_60, "white-60");
KT_STREAM(white_40, "white-40");
KT_STREAM(white_20, "white-20");
KT_STREAM(pink_60, "pink-60");
KT_STREAM(pink_40, "pink-40");
KT_STREAM(pink_20, "pink-20");
KT_STREAM(hum_20, "hum-20");
KT_STREAM(sentences, "sentences");

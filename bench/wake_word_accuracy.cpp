// How well the wake-word client hears "hey panel": the whole detector (the voice-activity
// gate, the engine and the packets it sends) on audio made once by bench/wake_word_audio.py
// (espeak-ng, flite, festival and sox) into a cache folder, KT_WAKE_BENCH_CACHE or the build
// folder's wake_bench_cache. The model comes from wake_model, built from the model speakers'
// phrase and calibrated on sentences the benchmark does not use.
//
// The engine is the product's (the template spotter with the keyphrase search beside it, the
// proposals of both confirmed by the search's second pass); rows named spotter_* and
// keyphrase_* run each engine alone on the same audio (the keyphrase search with its second
// pass), proposals_* the keyphrase search without it, spotter_unchecked_* the product with the
// spotter's matches counted unchecked ("check-spotter" 0, the engine before). The keyphrase
// search's threshold is set here from the calibration sentences alone (the most lenient
// exponent at which neither it nor the next more lenient step fires on them) and printed; the
// product's constant is that figure (KT_WAKE_BENCH_EXPONENT=N takes 1e-N instead, a quicker
// start). The second pass's least margin and least contrast (kPhraseCheckMinMargin,
// kCheckMinContrastDb) were set on the calibration speakers' groups (rec_model_*,
// rec-long-model-*) from a run with KT_WAKE_BENCH_CHECKS set, which logs every second pass
// (file, window, contrast, what it heard, margin) with neither threshold applied; the held-out
// speakers' groups only measure.
//
// BM_Phrases/<group>: found_share is the share of phrase recordings that sent a kind-0
// packet (each recording in a detector of its own, 0.5 s before the phrase and 0.8 s after
// it), extra the kind-0 packets beyond one per recording. BM_NonPhrase/<stream>: per_hour is
// the kind-0 packets per hour of the stream, detections the count and hours its length.
// Every run also has "one" (1), the baseline of the goal rows. rtf is the wall time per
// second of audio.
//
// The client times a recording's end (and its watchdog) by the tick count, so each detector
// here runs on a clock of its own audio: 20 ms a frame. On the wall clock, audio heard 20 to
// 60 times faster than it plays let one false detection's recording swallow minutes of the
// stream, as many minutes as the machine was fast: the counts rose with the load beside the
// run, not with the audio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_data_folder.h"
#include "keyphrase_search.h"
#include "ktmsg.h"
#include "sensory_detector.h"
#include "tick_clock.h"
#include "voice_config.h"
#include "wake_model_build.h"
#include "wake_word.h"

namespace {

using wakefixtures::Run;

constexpr int kFrame = 320;
constexpr uint32_t kFrameMs = kFrame * 1000 / 16000;

// The tick count of the thread's detector: the milliseconds of audio it was fed. Threads
// without a detector see the system's.
thread_local bool t_onAudio = false;
thread_local uint32_t t_audioMs = 0;

class AudioClock : public platform::TickSource {
 public:
  uint32_t TickCount() override { return t_onAudio ? t_audioMs : platform::SystemTickCount32(); }
  int64_t PerfCounter() override { return platform::SystemPerfCounter(); }
  int64_t PerfFrequency() override { return platform::kSystemPerfFrequency; }
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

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

// The engines on trial, each a registration of our engine with other settings.
enum Engine { kProduct, kSpotterAlone, kKeyphraseAlone, kProposalsAlone, kSpotterUnchecked };
std::atomic<int> g_keyphraseExponent{platform::kKeyphraseThresholdExponent};

// KT_WAKE_BENCH_CHECKS set: every second pass is logged (its file, window, contrast, whether
// the phrase ended or appears in what it heard, its margin), with no least contrast and no
// least margin, so that the thresholds can be chosen on the calibration speakers' groups.
thread_local const char* t_file = "";
bool g_logChecks = false;

void LogCheck(const platform::CheckReport& r) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::fprintf(stderr, "check\t%s\t%lld\t%lld\t%.1f\t%d\t%d\t%.1f\t%s\n", t_file,
               static_cast<long long>(r.beginSample), static_cast<long long>(r.endSample), r.contrastDb,
               r.ended ? 1 : 0, r.appears ? 1 : 0, r.margin, r.heard.c_str());
}

std::unique_ptr<platform::WakeWordSession> Logged(std::unique_ptr<platform::WakeWordSession> session) {
  if (g_logChecks) {
    session->SetInt("check-contrast", 0);
    session->SetInt("check-margin", -1000000);
  }
  return session;
}

std::unique_ptr<platform::WakeWordSession> SpotterAlone(const std::string& version, std::string* error) {
  auto session = platform::MakeTemplateSpotterSession(version, error);
  session->SetInt("keyphrase-threshold", 0);
  return session;
}
std::unique_ptr<platform::WakeWordSession> KeyphraseAlone(const std::string& version, std::string* error) {
  auto session = platform::MakeTemplateSpotterSession(version, error);
  session->SetInt("spotter", 0);
  session->SetInt("keyphrase-threshold", g_keyphraseExponent);
  return session;
}
// The keyphrase search's proposals without the second pass that confirms them.
std::unique_ptr<platform::WakeWordSession> ProposalsAlone(const std::string& version, std::string* error) {
  auto session = KeyphraseAlone(version, error);
  session->SetInt("check", 0);
  return session;
}
// The product with the spotter's matches counted unchecked (as it was).
std::unique_ptr<platform::WakeWordSession> SpotterUnchecked(const std::string& version, std::string* error) {
  auto session = platform::MakeTemplateSpotterSession(version, error);
  session->SetInt("keyphrase-threshold", g_keyphraseExponent);
  session->SetInt("check-spotter", 0);
  return Logged(std::move(session));
}
std::unique_ptr<platform::WakeWordSession> Product(const std::string& version, std::string* error) {
  auto session = platform::MakeTemplateSpotterSession(version, error);
  session->SetInt("keyphrase-threshold", g_keyphraseExponent);
  return Logged(std::move(session));
}

void Use(Engine engine) {
  static const bool registered = [] {
    platform::RegisterWakeWordEngine({"bench-spotter", platform::kWakeWordEngineVersion, &SpotterAlone});
    platform::RegisterWakeWordEngine({"bench-keyphrase", platform::kWakeWordEngineVersion, &KeyphraseAlone});
    platform::RegisterWakeWordEngine({"bench-product", platform::kWakeWordEngineVersion, &Product});
    platform::RegisterWakeWordEngine({"bench-proposals", platform::kWakeWordEngineVersion, &ProposalsAlone});
    platform::RegisterWakeWordEngine({"bench-spotter-unchecked", platform::kWakeWordEngineVersion, &SpotterUnchecked});
    return true;
  }();
  (void)registered;
  platform::SelectWakeWordEngine(engine == kSpotterAlone     ? "bench-spotter"
                                 : engine == kKeyphraseAlone ? "bench-keyphrase"
                                 : engine == kProposalsAlone ? "bench-proposals"
                                 : engine == kSpotterUnchecked ? "bench-spotter-unchecked"
                                                             : "bench-product");
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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
    std::vector<std::string> modelFiles, calibrationFiles, recCalibrationFiles;
    int calibrationVoices = 4;
    while (std::getline(manifest, line)) {
      std::istringstream words(line);
      std::string kind, group, file;
      words >> kind;
      if (kind == "model" && words >> file) modelFiles.push_back(file);
      if (kind == "calibration" && words >> file) calibrationFiles.push_back(file);
      if (kind == "rec_calibration" && words >> file) recCalibrationFiles.push_back(file);
      if (kind == "calibration_voices") words >> calibrationVoices;
      if (kind == "phrase" && words >> group >> file) phrases[group].push_back(file);
      if (kind == "stream" && words >> group >> file) streams[group].push_back(file);
    }
    if (std::getenv("KT_WAKE_BENCH_CHECKS") != nullptr) {
      g_logChecks = true;
      platform::SetCheckObserver(&LogCheck);
    }
    static AudioClock clock;
    platform::SetTickSource(&clock);
    dir = "/tmp/kt_bench_wake_accuracy_" + std::to_string(::getpid());
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    platform::EnsureFolderTree(platform::CacheFolder());
    const std::string folder = platform::CacheFolder();
    const bool built = wakefixtures::BuildModel(KT_WAKE_MODEL, {folder + "/hey_panel.task", folder + "/hey_panel.res"},
                                                {"hey panel", modelFiles, calibrationFiles, calibrationVoices}, &out);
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
    // The keyphrase search's threshold from every calibration sentence, espeak-ng's and
    // the recorded-speech model speakers'.
    calibrationFiles.insert(calibrationFiles.end(), recCalibrationFiles.begin(), recCalibrationFiles.end());
    // KT_WAKE_BENCH_EXPONENT: that exponent, not calibrated (a quicker start for runs of a few rows).
    if (const char* given = std::getenv("KT_WAKE_BENCH_EXPONENT")) {
      exponent = std::atoi(given);
      g_keyphraseExponent = exponent;
      std::fprintf(stderr, "keyphrase threshold given: 1e-%d\n", exponent);
    } else {
      Calibrate(calibrationFiles);
    }
  }

  // The keyphrase search alone over the calibration sentences, 1 s apart, from the strictest
  // exponent to the most lenient: the threshold is the last exponent before the first step
  // that fires, one step back (so the next more lenient one was quiet too).
  void Calibrate(const std::vector<std::string>& files) {
    std::vector<int16_t> audio;
    for (const std::string& file : files) {
      const std::vector<int16_t> sentence = ReadSamples(file);
      audio.insert(audio.end(), sentence.begin(), sentence.end());
      audio.insert(audio.end(), 16000, 0);
    }
    Use(kKeyphraseAlone);
    int quiet = 0;
    std::string steps;
    for (int step = 10; step <= 60; step += 5) {
      g_keyphraseExponent = step;
      const int fired = Triggers(audio);
      steps += " 1e-" + std::to_string(step) + ":" + std::to_string(fired);
      if (fired > 0) break;
      quiet = step;
    }
    exponent = quiet > 10 ? quiet - 5 : 10;
    g_keyphraseExponent = exponent;
    std::fprintf(stderr, "keyphrase threshold from %zu calibration sentences (%.0f s):%s; chosen 1e-%d (the product's 1e-%d)\n",
                 files.size(), static_cast<double>(audio.size()) / 16000, steps.c_str(), exponent,
                 platform::kKeyphraseThresholdExponent);
  }
  ~Bench() { Run("rm -rf '" + dir + "'"); }

  // Kind-0 packets of a fresh detector over the samples, on the clock of its audio.
  int Triggers(const std::vector<int16_t>& samples) const {
    t_audioMs = 1000;
    t_onAudio = true;
    int triggers = 0;
    {
      CountingDetector detector;
      detector.SetModels(config);
      for (size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
        detector.OnAudioFrame(1, samples.data() + at, kFrame, 16000, 16);
        t_audioMs += kFrameMs;
      }
      triggers = detector.triggers;
    }
    t_onAudio = false;
    return triggers;
  }

  int exponent = platform::kKeyphraseThresholdExponent;
  std::string cache, dir, error;
  std::map<std::string, std::vector<std::string>> phrases;
  std::map<std::string, std::vector<std::string>> streams;  // a stream is one file or several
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

void BM_Phrases(benchmark::State& state, Engine engine, const std::string& group) {
  Bench& bench = TheBench();
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  Use(engine);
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
          t_file = files[i].c_str();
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

void BM_NonPhrase(benchmark::State& state, Engine engine, const std::string& stream) {
  Bench& bench = TheBench();
  if (!bench.error.empty()) {
    state.SkipWithError(bench.error.c_str());
    return;
  }
  Use(engine);
  auto it = bench.streams.find(stream);
  if (it == bench.streams.end()) {
    state.SkipWithError(("no stream " + stream).c_str());
    return;
  }
  // A stream of several files (the long sentence groups) is heard file by file, each in a
  // detector of its own, in parallel.
  const std::vector<std::string>& files = it->second;
  std::atomic<int> triggers{0};
  std::atomic<size_t> next{0}, samples{0};
  std::mutex cpuLock;
  double seconds = 0, cpu = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < std::min<int>(Workers(), static_cast<int>(files.size())); ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < files.size();) {
          const std::vector<int16_t> audio = ReadSamples(files[i]);
          samples += audio.size();
          const double cpuBegin = ThreadSeconds();
          t_file = files[i].c_str();
          const int fired = bench.Triggers(audio);
          triggers += fired;
          std::lock_guard<std::mutex> guard(cpuLock);
          cpu += ThreadSeconds() - cpuBegin;
          if (fired > 0 && std::getenv("KT_WAKE_BENCH_MISSED") != nullptr) {
            std::fprintf(stderr, "fired %d in %s\n", fired, files[i].c_str());
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  const double hours = static_cast<double>(samples.load()) / 16000 / 3600;
  state.counters["per_hour"] = triggers.load() / hours;
  state.counters["detections"] = triggers.load();
  state.counters["hours"] = hours;
  state.counters["one"] = 1;
  state.counters["rtf"] = seconds * std::min<int>(Workers(), static_cast<int>(files.size())) / (hours * 3600);
  // The detector's thread's CPU time per second of audio: the share of a core it takes.
  state.counters["core_share"] = cpu / (hours * 3600);
  state.counters["threshold_exponent"] = bench.exponent;
}

}  // namespace

// One run each: the figures are counts over fixed audio, and each run takes seconds.
#define KT_PHRASES(name, engine, group)                                                               \
  BENCHMARK_CAPTURE(BM_Phrases, name, engine, std::string(group))->Iterations(1)->Repetitions(1)->Unit( \
      benchmark::kSecond)
#define KT_STREAM(name, engine, stream)                                                                  \
  BENCHMARK_CAPTURE(BM_NonPhrase, name, engine, std::string(stream))->Iterations(1)->Repetitions(1)->Unit( \
      benchmark::kSecond)

// The product's engine. espeak-ng's voices, model's and unseen:
KT_PHRASES(model_clean, kProduct, "model_clean");
KT_PHRASES(model_snr20, kProduct, "model_snr20");
KT_PHRASES(model_snr10, kProduct, "model_snr10");
KT_PHRASES(model_snr5, kProduct, "model_snr5");
KT_PHRASES(unseen_clean, kProduct, "unseen_clean");
KT_PHRASES(unseen_snr20, kProduct, "unseen_snr20");
KT_PHRASES(unseen_snr10, kProduct, "unseen_snr10");
KT_PHRASES(unseen_snr5, kProduct, "unseen_snr5");
// Voices made from recorded speech, the model's speakers and speakers it never heard:
KT_PHRASES(rec_model_clean, kProduct, "rec_model_clean");
KT_PHRASES(rec_model_snr20, kProduct, "rec_model_snr20");
KT_PHRASES(rec_model_snr10, kProduct, "rec_model_snr10");
KT_PHRASES(rec_unseen_clean, kProduct, "rec_unseen_clean");
KT_PHRASES(rec_unseen_snr20, kProduct, "rec_unseen_snr20");
KT_PHRASES(rec_unseen_snr10, kProduct, "rec_unseen_snr10");
KT_STREAM(silence, kProduct, "silence");
KT_STREAM(white_60, kProduct, "white-60");
KT_STREAM(white_40, kProduct, "white-40");
KT_STREAM(white_20, kProduct, "white-20");
KT_STREAM(pink_60, kProduct, "pink-60");
KT_STREAM(pink_40, kProduct, "pink-40");
KT_STREAM(pink_20, kProduct, "pink-20");
KT_STREAM(hum_20, kProduct, "hum-20");
KT_STREAM(sentences, kProduct, "sentences");
KT_STREAM(rec_sentences, kProduct, "rec-sentences");
// The long sentence groups (157 sentences, many near-misses, by each recorded voice at two
// renderings in each noise): the held-out speakers' and the calibration speakers'.
KT_STREAM(rec_long_unseen_clean, kProduct, "rec-long-unseen-clean");
KT_STREAM(rec_long_unseen_snr20, kProduct, "rec-long-unseen-snr20");
KT_STREAM(rec_long_unseen_snr10, kProduct, "rec-long-unseen-snr10");
KT_STREAM(rec_long_model_clean, kProduct, "rec-long-model-clean");
KT_STREAM(rec_long_model_snr20, kProduct, "rec-long-model-snr20");
KT_STREAM(rec_long_model_snr10, kProduct, "rec-long-model-snr10");
// Each engine alone on the recorded voices and the sentences.
KT_PHRASES(spotter_rec_model_clean, kSpotterAlone, "rec_model_clean");
KT_PHRASES(spotter_rec_unseen_clean, kSpotterAlone, "rec_unseen_clean");
KT_PHRASES(spotter_rec_unseen_snr10, kSpotterAlone, "rec_unseen_snr10");
KT_STREAM(spotter_sentences, kSpotterAlone, "sentences");
KT_STREAM(spotter_rec_sentences, kSpotterAlone, "rec-sentences");
KT_STREAM(spotter_rec_long_unseen_clean, kSpotterAlone, "rec-long-unseen-clean");
KT_STREAM(spotter_rec_long_unseen_snr20, kSpotterAlone, "rec-long-unseen-snr20");
KT_STREAM(spotter_rec_long_unseen_snr10, kSpotterAlone, "rec-long-unseen-snr10");
KT_PHRASES(keyphrase_model_clean, kKeyphraseAlone, "model_clean");
KT_PHRASES(keyphrase_rec_model_clean, kKeyphraseAlone, "rec_model_clean");
KT_PHRASES(keyphrase_rec_unseen_clean, kKeyphraseAlone, "rec_unseen_clean");
KT_PHRASES(keyphrase_rec_unseen_snr20, kKeyphraseAlone, "rec_unseen_snr20");
KT_PHRASES(keyphrase_rec_unseen_snr10, kKeyphraseAlone, "rec_unseen_snr10");
KT_STREAM(keyphrase_sentences, kKeyphraseAlone, "sentences");
KT_STREAM(keyphrase_rec_sentences, kKeyphraseAlone, "rec-sentences");
KT_STREAM(keyphrase_rec_long_unseen_clean, kKeyphraseAlone, "rec-long-unseen-clean");
KT_STREAM(keyphrase_rec_long_unseen_snr20, kKeyphraseAlone, "rec-long-unseen-snr20");
KT_STREAM(keyphrase_rec_long_unseen_snr10, kKeyphraseAlone, "rec-long-unseen-snr10");
KT_PHRASES(keyphrase_rec_model_snr10, kKeyphraseAlone, "rec_model_snr10");
KT_PHRASES(spotter_model_clean, kSpotterAlone, "model_clean");
KT_PHRASES(spotter_unseen_clean, kSpotterAlone, "unseen_clean");
KT_STREAM(keyphrase_rec_long_model_clean, kKeyphraseAlone, "rec-long-model-clean");
KT_STREAM(keyphrase_rec_long_model_snr10, kKeyphraseAlone, "rec-long-model-snr10");
// The keyphrase search's proposals before the second pass (the engine before it had one).
KT_PHRASES(proposals_rec_unseen_clean, kProposalsAlone, "rec_unseen_clean");
KT_PHRASES(proposals_rec_unseen_snr10, kProposalsAlone, "rec_unseen_snr10");
KT_STREAM(proposals_rec_long_unseen_clean, kProposalsAlone, "rec-long-unseen-clean");
KT_STREAM(proposals_rec_long_unseen_snr20, kProposalsAlone, "rec-long-unseen-snr20");
KT_STREAM(proposals_rec_long_unseen_snr10, kProposalsAlone, "rec-long-unseen-snr10");
KT_STREAM(proposals_rec_long_model_clean, kProposalsAlone, "rec-long-model-clean");
// The spotter's matches unchecked (the engine before they were checked): most of espeak-ng's
// phrases, many more detections on the recorded voices' sentences.
KT_PHRASES(spotter_unchecked_model_clean, kSpotterUnchecked, "model_clean");
KT_PHRASES(spotter_unchecked_rec_unseen_clean, kSpotterUnchecked, "rec_unseen_clean");
KT_STREAM(spotter_unchecked_rec_long_unseen_clean, kSpotterUnchecked, "rec-long-unseen-clean");
KT_STREAM(spotter_unchecked_rec_long_unseen_snr20, kSpotterUnchecked, "rec-long-unseen-snr20");
KT_STREAM(spotter_unchecked_rec_sentences, kSpotterUnchecked, "rec-sentences");

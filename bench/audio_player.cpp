// The audio player and the echo canceller beside their bare baselines, in the same run:
// - BM_EchoProcess (AddFarEnd + Process per 10 ms frame) with BM_EchoBare (the AECM and
//   noise-suppression calls alone on the same frames), CPU per second of audio;
// - BM_Clip60s (a 60 s MP3 clip decoded by the player into a fake device drained as fast as
//   it fills) with BM_FfmpegCli60s (`ffmpeg -i clip -ac 1 -ar 48000 -f s16le -`), wall time;
//   the counter real_time_factor is seconds of audio per second of wall time;
// - BM_FirstBufferWrite and BM_FirstBufferClip (a closed output; Write or QueueClip until
//   the first sample reaches SDL's disk driver) with BM_FirstBufferBare (SDL's device through
//   the layer's back end, fed the same samples by its callback), wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "fake_wave_backend.h"
#include "test_support.h"
#include "webrtc_ec.h"

namespace {

// A fixed seed makes each call return the same samples, so both echo benchmarks work on identical
// audio. A 220 Hz tone at 16 kHz swells and fades with the slow sine, and the noise term adds -300
// to 299, so the sum stays within about 6300 either way and fits int16_t.
std::vector<int16_t> Speechlike(size_t count) {
  std::vector<int16_t> samples(count);
  uint32_t noise = 12345;
  for (size_t i = 0; i < count; ++i) {
    noise = noise * 1103515245u + 12345u;
    const double t = static_cast<double>(i) / 16000.0;
    samples[i] = static_cast<int16_t>(6000 * std::sin(2 * 3.14159 * 220 * t) * std::sin(3.0 * t) +
                                      static_cast<int>((noise >> 16) % 600) - 300);
  }
  return samples;
}

// One second at 16 kHz, built on the first call and shared after that, so the timed loops pay only
// for the lookup.
const std::vector<int16_t>& Far() {
  static const std::vector<int16_t> far = Speechlike(16000);
  return far;
}

std::vector<int16_t> Mic() {
  std::vector<int16_t> mic(16000);
  // From sample 640 (40 ms) on, the microphone hears the far end at half volume; before that only
  // the pattern of -3 to 3 is there. The sum is computed in size_t and wraps below zero, and the
  // narrowing brings the sign back: at i = 0 it is 0 + 0 - 3, which is stored as -3.
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<int16_t>((i >= 640 ? Far()[i - 640] / 2 : 0) + (i % 7) - 3);
  return mic;
}

void BM_EchoProcess(benchmark::State& state) {
  CWebRTCEchoCan echo(160, 640);
  const std::vector<int16_t> mic = Mic();
  std::vector<int16_t> out(160);
  for (auto _ : state) {
    // 16000 samples in steps of 160 give 100 frames, so one iteration is one second of audio. The
    // canceller lives across iterations and keeps what it has adapted to.
    for (size_t at = 0; at + 160 <= mic.size(); at += 160) {
      // The far-end frame goes in before the microphone frame of the same position. The 40 passed
      // to Process is the echo delay that Mic builds in: 640 samples at 16 kHz are 40 ms.
      echo.AddFarEnd(Far().data() + at, 160);
      echo.Process(mic.data() + at, out.data(), 40);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("one second of 16 kHz audio");
}
BENCHMARK(BM_EchoProcess)->Unit(benchmark::kMicrosecond);

void BM_EchoBare(benchmark::State& state) {
  void* aecm = WebRtcAecm_Create();
  WebRtcAecm_Init(aecm, 16000);
  void* ns = WebRtcNs_Create();
  WebRtcNs_Init(ns, 16000);
  WebRtcNs_set_policy(ns, 2);
  const std::vector<int16_t> mic = Mic();
  int16_t cancelled[160];
  float in[160];
  float out[160];
  for (auto _ : state) {
    for (size_t at = 0; at + 160 <= mic.size(); at += 160) {
      WebRtcAecm_BufferFarend(aecm, Far().data() + at, 160);
      // The null argument stands for a noise-reduced microphone signal, which this chain does not
      // have: noise suppression runs after the echo canceller, on its output.
      WebRtcAecm_Process(aecm, mic.data() + at, nullptr, cancelled, 160, 40);
      // The suppressor takes float samples in the int16_t range, so the values are converted
      // without scaling.
      for (int i = 0; i < 160; ++i) in[i] = cancelled[i];
      const float* inBands[1] = {in};
      float* outBands[1] = {out};
      WebRtcNs_Analyze(ns, in);
      WebRtcNs_Process(ns, inBands, 1, outBands);
    }
    benchmark::DoNotOptimize(out);
  }
  WebRtcNs_Free(ns);
  WebRtcAecm_Free(aecm);
}
BENCHMARK(BM_EchoBare)->Unit(benchmark::kMicrosecond);

// ---- a 60 s clip ----

std::string Work() {
  // The directory object is never deleted, so its destructor does not run and the path stays
  // usable by every benchmark of the run.
  static kttest::TempDir* dir = new kttest::TempDir();
  return dir->Path();
}

// The clip is encoded once, on the first call. Both clip benchmarks call this ahead of their timed
// loops, so the encoding is not measured.
const std::string& Clip60() {
  static const std::string path = [] {
    const std::string out = Work() + "/clip60.mp3";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                "'sine=frequency=440:duration=60:sample_rate=44100' -c:a libmp3lame "
                                "-b:a 128k -ac 1 -write_xing 0 " + out;
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg is missing: apt-get install ffmpeg\n");
    return out;
  }();
  return path;
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class QuietPlayer : public CClientAudioPlayer {
 public:
  // Shutdown is called here and not left to the base destructor, because by then virtual calls no
  // longer reach the SendToController override below.
  ~QuietPlayer() override { Shutdown(); }

 protected:
  bool SendToController(CKTMSG*) override { return true; }
};

void BM_Clip60s(benchmark::State& state) {
  const std::vector<uint8_t> clip = ReadAll(Clip60());
  kttest::FakeWaveBackend fake;
  QuietPlayer player;
  std::atomic<bool> stop{false};
  // Plays the fake device empty from a second thread, sleeping 100 us only when there was nothing
  // to take, so that playback speed does not hold the decoder back. It captures locals by
  // reference and therefore has to be joined before they go out of scope.
  std::thread drain([&] {
    while (!stop) {
      if (fake.Play(8192).empty()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (auto _ : state) {
    player.QueueClip(clip.data(), static_cast<int>(clip.size()), 0, 0, 1);
    while (player.IsDecodingClips()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  drain.join();
  // Three iterations decode 180 s of audio; if they took 0.9 s of wall time, the counter would
  // read 200.
  state.counters["real_time_factor"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Clip60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegCli60s(benchmark::State& state) {
  const std::string command = "ffmpeg -nostdin -loglevel error -i " + Clip60() + " -ac 1 -ar 48000 -f s16le - > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
  state.counters["real_time_factor"] =
      benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is needed here, since the work happens in a child process whose CPU time is not
// charged to this thread. The figure includes starting the shell and ffmpeg.
BENCHMARK(BM_FfmpegCli60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- first buffer on SDL's disk driver ----

// Waits until the disk driver's file holds a non-zero byte past `from`.
bool WaitForSound(const std::string& path, size_t from) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<char> buffer(1 << 16);
  size_t at = from;
  while (std::chrono::steady_clock::now() < end) {
    // The file is reopened on every round, which clears the end-of-file state and also copes with
    // a file that does not exist yet. Reading resumes at the offset reached so far, so no byte is
    // scanned twice.
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    // A short read at the end of the file fails but still delivers bytes, hence the gcount test;
    // the next read then delivers none and ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      const auto got = static_cast<size_t>(in.gcount());
      for (size_t i = 0; i < got; ++i) {
        if (buffer[i] != 0) return true;
      }
      at += got;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Each open of the disk driver starts its file anew: start from an empty one.
size_t FreshFile(const std::string& path) {
  // Without the removal, sound left by the previous iteration could be found before the new output
  // has written anything. The result is the offset at which WaitForSound starts.
  std::remove(path.c_str());
  return 0;
}

void UseDisk(const std::string& name) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  // Clearing the delay leaves the driver at its default pacing, so a value inherited from the
  // environment cannot shift the timings. All three variables have to be set before the device is
  // opened.
  unsetenv("SDL_DISKAUDIODELAY");
  setenv("SDL_DISKAUDIOFILE", (Work() + "/" + name).c_str(), 1);
}

const std::vector<int16_t>& Tone48() {
  static const std::vector<int16_t> tone = [] {
    std::vector<int16_t> samples(4800);
    // The added 1 makes even the first sample non-zero (sin 0 gives 0, stored as 1), so
    // WaitForSound can see the very start of the tone.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(0.06 * i) + 1);
    return samples;
  }();
  return tone;
}

void BM_FirstBufferWrite(benchmark::State& state) {
  UseDisk("write.raw");
  QuietPlayer player;
  for (auto _ : state) {
    // The output is closed before the clock starts, so each iteration measures a full open and not
    // a write to a running device.
    player.StopOutput();
    const size_t from = FreshFile(Work() + "/write.raw");
    const auto start = std::chrono::steady_clock::now();
    player.Open(platform::MakePCMFormat(48000, 1, 16), 100, 0, 0, false);
    player.Write(Tone48().data(), static_cast<int>(Tone48().size() * 2), 0, 0, 0);
    if (!WaitForSound(Work() + "/write.raw", from)) state.SkipWithError("no sound");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  player.StopOutput();
}
BENCHMARK(BM_FirstBufferWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_FirstBufferClip(benchmark::State& state) {
  UseDisk("clip.raw");
  const std::string path = Work() + "/short.mp3";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=0.3:sample_rate=48000' "
                              "-c:a libmp3lame -b:a 128k -ac 1 -write_xing 0 " + path;
  if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  const std::vector<uint8_t> clip = ReadAll(path);
  QuietPlayer player;
  // Decoding left from the previous iteration has to finish before the output is stopped and the
  // file removed; otherwise its sound could land in the new file and end the wait early.
  for (auto _ : state) {
    while (player.IsDecodingClips()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    player.StopOutput();
    const size_t from = FreshFile(Work() + "/clip.raw");
    const auto start = std::chrono::steady_clock::now();
    player.QueueClip(clip.data(), static_cast<int>(clip.size()), 0, 0, 1);
    if (!WaitForSound(Work() + "/clip.raw", from)) state.SkipWithError("no sound");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    player.RemoveClip(1);
  }
  while (player.IsDecodingClips()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(BM_FirstBufferClip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

struct BareFeed {
  std::atomic<size_t> at{0};
  static void Pump(void* context, uint8_t* bytes, int length) {
    auto* feed = static_cast<BareFeed*>(context);
    const auto* samples = reinterpret_cast<const uint8_t*>(Tone48().data());
    const size_t total = Tone48().size() * 2;
    size_t position = feed->at.load();
    // The inner min keeps the unsigned subtraction from wrapping. With 9600 bytes in total and
    // requests of 4096, the calls copy 4096, 4096 and 1408 bytes, then none; the memset fills the
    // rest with silence.
    const size_t n = std::min(static_cast<size_t>(length), total - std::min(total, position));
    std::memcpy(bytes, samples + position, n);
    std::memset(bytes + n, 0, static_cast<size_t>(length) - n);
    feed->at = position + n;
  }
};

void BM_FirstBufferBare(benchmark::State& state) {
  UseDisk("bare.raw");
  platform::WaveBackend* sdl = platform::SdlWaveBackend();
  for (auto _ : state) {
    // A new feed per iteration restarts the tone at byte 0. The stream holds its address, so the
    // stream is deleted before the feed goes out of scope.
    BareFeed feed;
    const size_t from = FreshFile(Work() + "/bare.raw");
    const auto start = std::chrono::steady_clock::now();
    platform::WaveBackendStream* stream =
        sdl->Open(platform::WaveDirection::Output, 0, platform::MakePCMFormat(48000, 1, 16), &BareFeed::Pump, &feed);
    if (stream == nullptr) {
      state.SkipWithError("no SDL device");
      break;
    }
    stream->SetRunning(true);
    if (!WaitForSound(Work() + "/bare.raw", from)) state.SkipWithError("no sound");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    delete stream;
  }
}
BENCHMARK(BM_FirstBufferBare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

// The media decoder read and decoded unpaced, against ffmpeg's own decode of the same file
// in the same run: a 1080p, 60 s H.264 + AAC file (written by ffmpeg at start into a
// temporary folder). Ours: CFFmpegDecoder reads every packet, decodes every video packet
// into its picture and resamples the audio frames to 48 kHz mono as the media surface does.
// Baselines: `ffmpeg -threads 1 -i f -f null -` and the same with FFmpeg's default threads
// (both children's CPU time). All figures are CPU seconds, so the machine's load matters
// less than wall time would.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ffmpeg_decoder.h"

namespace {

std::string File() {
  static const std::string path = [] {
    const std::string folder = "/tmp/kt_bench_media_" + std::to_string(getpid());
    const std::string file = folder + "/h264_aac_1080p_60s.mp4";
    const std::string command =
        "mkdir -p " + folder + " && ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset ultrafast "
        "-bf 2 -pix_fmt yuv420p -c:a aac -ac 2 " + file;
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg failed: apt-get install ffmpeg\n");
      std::exit(1);
    }
    return file;
  }();
  return path;
}

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Decodes the video packets at once and resamples the audio as the surface does.
class Unpaced : public CAVReceiver {
 public:
  explicit Unpaced(CFFmpegDecoder* decoder) : decoder_(decoder) {}
  ~Unpaced() override { swr_free(&resampler_); }
  void OnVideoPacket(AVPacket* packet) override {
    CVideoFrameInfo frame;
    if (decoder_->Decode(packet->data, static_cast<size_t>(packet->size), packet->pts, &frame) == 2) ++pictures;
  }
  void OnAudioFrame(AVFrame* frame) override {
    if (resampler_ == nullptr) {
      AVChannelLayout in;
      av_channel_layout_default(&in, frame->ch_layout.nb_channels);
      AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
      swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, 48000, &in,
                          static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      swr_init(resampler_);
      av_channel_layout_uninit(&in);
      buffer_.resize(64000);
    }
    uint8_t* out = buffer_.data();
    samples += swr_convert(resampler_, &out, 32000, const_cast<const uint8_t**>(frame->extended_data),
                           frame->nb_samples);
  }
  int64_t pictures = 0;
  int64_t samples = 0;

 private:
  CFFmpegDecoder* decoder_;
  SwrContext* resampler_ = nullptr;
  std::vector<uint8_t> buffer_;
};

void BM_MediaDecoderUnpaced(benchmark::State& state) {
  const std::string file = File();
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    CFFmpegDecoder decoder;
    if (!decoder.Open(file.c_str(), CFFmpegDecoder::kLocalProtocols)) {
      state.SkipWithError("the media did not open");
      break;
    }
    Unpaced receiver(&decoder);
    while (decoder.ReadPacket(&receiver) == 1) {
    }
    decoder.Close();
    state.SetIterationTime(ProcessCpuSeconds() - start);
    state.counters["pictures"] = static_cast<double>(receiver.pictures);
  }
}

void RunFFmpeg(benchmark::State& state, bool oneThread) {
  const std::string file = File();
  for (auto _ : state) {
    const double before = ChildrenCpuSeconds();
    const pid_t child = fork();
    if (child == 0) {
      if (oneThread) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-threads", "1", "-i", file.c_str(), "-f", "null", "-",
               static_cast<char*>(nullptr));
      } else {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-i", file.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed: apt-get install ffmpeg");
      break;
    }
    state.SetIterationTime(ChildrenCpuSeconds() - before);
  }
}

void BM_FFmpegOneThread(benchmark::State& state) { RunFFmpeg(state, true); }
void BM_FFmpegDefaultThreads(benchmark::State& state) { RunFFmpeg(state, false); }

BENCHMARK(BM_MediaDecoderUnpaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegOneThread)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegDefaultThreads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

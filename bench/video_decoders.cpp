// Video decoders against FFmpeg's command-line decoder and plain GL uploads, same run:
//  - CH264Decoder on 1080p x264 (30 frames, -bf 0 and -bf 2) and x265 streams, beside
//    libavcodec decoding the same access units in this process (one thread), beside
//    `ffmpeg -threads 1 -i x -f null -` on the same file (its ~100 ms process start
//    included: for reference only), and shrunk by 2 and 4 beside itself unshrunk;
//  - the JPEG pool on 1280x720 MJPEG pictures with one and three decoders, beside
//    `ffmpeg -threads 1` and `-threads 3` on the same MJPEG stream;
//  - DecodeToRGB at 1, 1/2 and 1/4, beside libjpeg-turbo's own scaled decode of the same
//    picture (the scale alone cannot go below what the library reaches);
//  - a 1080p CYUVDIB frame (SetFrame + UpdateGL + DrawFitted), its planes copied or lent
//    through a hold, beside three glTexSubImage2D of the same planes and a draw of the same
//    quad with the same program.
// The media are written by ffmpeg at start into a temporary folder.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
}

#include "h264decoder.h"
#include "matrix.h"
#include "offscreen_gl.h"
#include "render_object.h"
#include "rgb_buf.h"
#include "shader_set.h"
#include "shader_yuv.h"
#include "turbojpeg_decoder.h"
#include "ui_thread.h"
#include "yuv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoded streams live in a folder of this run, removed when the program ends.
std::string Folder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/kt_bench_video_XXXXXX";
    if (!mkdtemp(&pattern[0])) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    static std::string made;
    made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return pattern;
  }();
  return folder;
}

Bytes ReadAll(const std::string& path) {
  Bytes data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return data;
}

// Writes the file once with the ffmpeg arguments (a fixed command line of this program).
std::string Media(const std::string& name, const std::string& arguments) {
  const std::string path = Folder() + "/" + name;
  if (access(path.c_str(), R_OK) != 0) {
    const std::string command = "ffmpeg -v error -y " + arguments + " " + path;
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ffmpeg failed: apt-get install ffmpeg\n");
      std::exit(1);
    }
  }
  return path;
}

const char kSource1080[] = "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 30";

std::string Stream(int which) {
  switch (which) {
    case 0: return Media("bf0.h264", std::string(kSource1080) + " -c:v libx264 -preset veryfast -bf 0 -g 15 -pix_fmt yuv420p -f h264");
    case 1: return Media("bf2.h264", std::string(kSource1080) + " -c:v libx264 -preset veryfast -bf 2 -g 15 -pix_fmt yuv420p -f h264");
    default: return Media("x265.hevc", std::string(kSource1080) + " -c:v libx265 -preset ultrafast -x265-params bframes=0:keyint=15:log-level=error -pix_fmt yuv420p -f hevc");
  }
}

// Access units of single-slice pictures: a new one begins after every slice unit.
std::vector<Bytes> AccessUnits(const Bytes& stream, int kind) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i);
      i += 2;
    }
  }
  std::vector<Bytes> units;
  bool previousSlice = false;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    const uint8_t header = stream[starts[k] + 3];
    const int type = kind == 9 ? (header >> 1) & 0x3F : header & 0x1F;
    const bool slice = kind == 9 ? type < 32 : (type >= 1 && type <= 5);
    if (units.empty() || previousSlice) units.emplace_back();
    units.back().insert(units.back().end(), stream.begin() + starts[k], stream.begin() + end);
    previousSlice = slice;
  }
  return units;
}

// Runs the command once per iteration; answers the seconds taken in all.
double RunCommand(benchmark::State& state, const std::string& command) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return 1;
    }
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
  }
  return seconds;
}

// Rates over the manual time (benchmark's own rate counters divide by CPU time).
void SetRate(benchmark::State& state, const char* name, double count, double seconds) {
  state.counters[name] = seconds > 0 ? count / seconds : 0;
}

// Both decode benchmarks keep one decoder for all their passes, as the viewer keeps one per
// stream, and run one untimed pass first: FFmpeg is loaded, its tables built and its picture
// pool filled, so every timed pass decodes into reused pictures. (A fresh decoder per pass
// spent about a fifth of its time faulting in new picture memory, and how much of it the
// C library had handed back to the system after the previous pass depended on the heap's
// layout, not on the caller: either side could pay it.) Every pass starts at the stream's
// key frame.

// One pass of every access unit through the decoder; the pictures it gave.
int64_t DecoderPass(CH264Decoder& decoder, const std::vector<Bytes>& units) {
  int64_t pictures = 0;
  for (const Bytes& unit : units) {
    CVideoFrameInfo frame;
    if (decoder.Decode(unit.data(), unit.size(), 0, &frame, 1, nullptr, 0) == 2) ++pictures;
  }
  return pictures;
}

// Arguments: stream (0 x264, 1 x264 with B-frames, 2 x265), factor.
void BM_H264Decoder(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int kind = which == 2 ? 9 : 2;
  const std::vector<Bytes> units = AccessUnits(ReadAll(Stream(which)), kind);
  int64_t pictures = 0;
  double seconds = 0;
  CH264Decoder decoder(nullptr, 0, kind, static_cast<int>(state.range(1)));
  decoder.SetMode(1);
  DecoderPass(decoder, units);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pictures += DecoderPass(decoder, units);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
  }
  SetRate(state, "fps", static_cast<double>(pictures), seconds);
}

void BM_FFmpegCLI(benchmark::State& state) {
  const double seconds = RunCommand(
      state, "ffmpeg -v error -threads 1 -i " + Stream(static_cast<int>(state.range(0))) + " -f null -");
  SetRate(state, "fps", 30.0 * static_cast<double>(state.iterations()), seconds);
}

// A libavcodec decoder, one thread, fed the access units as they are (each copied into a
// padded buffer, as the decoder above copies them).
class LibavcodecDecoder {
 public:
  explicit LibavcodecDecoder(const AVCodec* codec)
      : m_context(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr) {
    if (m_context == nullptr || m_packet == nullptr || m_frame == nullptr || m_held == nullptr) return;
    m_context->thread_count = 1;
    m_open = avcodec_open2(m_context, codec, nullptr) == 0;
  }
  ~LibavcodecDecoder() {
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_frame_free(&m_held);
    av_packet_free(&m_packet);
  }
  bool Open() const { return m_open; }

  // The pictures the pass gave. The last picture stays referenced until the next one comes,
  // as a viewer uploads it after the call that gave it (the decoder above holds it so too).
  int64_t Pass(const std::vector<Bytes>& units) {
    int64_t pictures = 0;
    for (const Bytes& unit : units) {
      m_padded.assign(unit.begin(), unit.end());
      m_padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      m_packet->data = m_padded.data();
      m_packet->size = static_cast<int>(unit.size());
      if (avcodec_send_packet(m_context, m_packet) < 0) continue;
      while (avcodec_receive_frame(m_context, m_frame) == 0) {
        ++pictures;
        av_frame_unref(m_held);
        av_frame_move_ref(m_held, m_frame);
      }
    }
    return pictures;
  }

 private:
  AVCodecContext* m_context;
  AVPacket* m_packet = av_packet_alloc();
  AVFrame* m_frame = av_frame_alloc();
  AVFrame* m_held = av_frame_alloc();
  Bytes m_padded;
  bool m_open = false;
};

// The same access units straight into libavcodec.
void BM_LibavcodecSamePackets(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int kind = which == 2 ? 9 : 2;
  const std::vector<Bytes> units = AccessUnits(ReadAll(Stream(which)), kind);
  LibavcodecDecoder decoder(avcodec_find_decoder(kind == 9 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264));
  if (!decoder.Open()) {
    state.SkipWithError("libavcodec did not open");
    return;
  }
  int64_t pictures = 0;
  double seconds = 0;
  decoder.Pass(units);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pictures += decoder.Pass(units);
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
  }
  SetRate(state, "fps", static_cast<double>(pictures), seconds);
}

BENCHMARK(BM_H264Decoder)->Args({0, 1})->Args({0, 2})->Args({0, 4})->Args({1, 1})->Args({2, 1})
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecSamePackets)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegCLI)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- JPEG ------------------------------------------------------------------------------------

std::string MJPEG() {
  return Media("x.mjpeg", "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 60 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p -f mjpeg");
}

std::vector<Bytes> JPEGFrames() {
  const Bytes stream = ReadAll(MJPEG());
  std::vector<Bytes> frames;
  size_t start = 0;
  for (size_t i = 2; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0xFF && stream[i + 1] == 0xD8 && stream[i + 2] == 0xFF) {
      frames.emplace_back(stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(i));
      start = i;
    }
  }
  frames.emplace_back(stream.begin() + static_cast<long>(start), stream.end());
  return frames;
}

// Counts pictures and lets its feeder wait for the last one queued.
class CountingSink : public CVideoDecoderSink {
 public:
  void OnVideoFrame(CVideoFrameInfo*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
};

// Argument: decoders working side by side; each gets every picture once.
void BM_JPEGPool(benchmark::State& state) {
  const std::vector<Bytes> frames = JPEGFrames();
  const int count = static_cast<int>(state.range(0));
  int64_t pictures = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<CountingSink>> sinks;
    std::vector<std::unique_ptr<CTurboJPEGDecoder>> decoders;
    for (int i = 0; i < count; ++i) {
      sinks.emplace_back(new CountingSink());
      decoders.emplace_back(new CTurboJPEGDecoder(1));
      decoders.back()->SetSink(sinks.back().get());
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t f = 0; f < frames.size(); ++f) {
      for (int i = 0; i < count; ++i) {
        // The previous picture of this decoder is done, so none is skipped.
        sinks[i]->WaitFor(static_cast<int>(f));
        CVideoFrameInfo frame;
        decoders[i]->Decode(frames[f].data(), frames[f].size(), 0, &frame, 1, nullptr, 0);
      }
    }
    for (int i = 0; i < count; ++i) sinks[i]->WaitFor(static_cast<int>(frames.size()));
    const double taken = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(taken);
    seconds += taken;
    pictures += static_cast<int64_t>(frames.size()) * count;
  }
  SetRate(state, "pictures_per_s", static_cast<double>(pictures), seconds);
}

// Argument: decoding threads of ffmpeg on the 60 pictures.
void BM_FFmpegMJPEG(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const double seconds = RunCommand(
      state, "ffmpeg -v error -threads " + std::to_string(threads) + " -i " + MJPEG() + " -f null -");
  SetRate(state, "pictures_per_s", 60.0 * static_cast<double>(state.iterations()), seconds);
}

BENCHMARK(BM_JPEGPool)->Arg(1)->Arg(3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegMJPEG)->Arg(1)->Arg(3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Argument: scale 1, 2 or 4 (targets that pick it).
void BM_DecodeToRGB(benchmark::State& state) {
  const Bytes jpeg = JPEGFrames()[0];
  const int scale = static_cast<int>(state.range(0));
  const int targetWidth = scale == 1 ? 0 : scale == 2 ? 500 : 300;
  CTurboJPEGDecoder decoder(0);
  for (auto _ : state) {
    std::unique_ptr<CRGBBuf> rgb(decoder.DecodeToRGB(jpeg.data(), jpeg.size(), 0, targetWidth, 720));
    benchmark::DoNotOptimize(rgb.get());
  }
}
BENCHMARK(BM_DecodeToRGB)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// Argument: scale denominator. libjpeg-turbo alone, with what DecodeToRGB asks of it (RGB,
// the fast DCT, 1/scale) into one buffer.
void BM_LibjpegScaledDecode(benchmark::State& state) {
  const Bytes jpeg = JPEGFrames()[0];
  const unsigned scale = static_cast<unsigned>(state.range(0));
  Bytes pixels;
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = scale;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    const size_t rowBytes = static_cast<size_t>(info.output_width) * info.output_components;
    pixels.resize(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels.data() + info.output_scanline * rowBytes;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_LibjpegScaledDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// ---- GL --------------------------------------------------------------------------------------

kttest::OffscreenGL& Context() {
  static kttest::OffscreenGL* context = [] {
    auto* made = new kttest::OffscreenGL(256, 256);
    SetUIThread();
    CreateShaderSet();
    return made;
  }();
  return *context;
}

struct Planes1080 {
  Bytes y = Bytes(1920 * 1080);
  Bytes u = Bytes(960 * 540);
  Bytes v = Bytes(960 * 540);
  CVideoFrameInfo info;
  Planes1080() {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 3), v[i] = static_cast<uint8_t>(i * 5);
    info.width = 1920;
    info.height = 1080;
    info.planes[0] = y.data();
    info.planes[1] = u.data();
    info.planes[2] = v.data();
    info.strides[0] = 1920;
    info.strides[1] = info.strides[2] = 960;
  }
};

const CKTRect kFrameTarget(0, 0, 256, 144);

// Arguments: chroma mode, planes lent (1) or copied (0).
void BM_YUVDIBFrame(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  auto planes = std::make_shared<Planes1080>();
  const bool lent = state.range(1) != 0;
  CYUVDIB* dib = new CYUVDIB(static_cast<int>(state.range(0)));
  Matrix4 matrix;
  MatrixOrtho(0.0f, 256.0f, 0.0f, 256.0f, -1.0f, 1.0f, matrix);
  CFitViewOptions options;
  CFitRecord fit;
  fit.target = kFrameTarget;
  fit.matrix = matrix;
  fit.options = &options;
  for (auto _ : state) {
    if (lent) {
      dib->SetFrame(&planes->info, planes);
    } else {
      dib->SetFrame(&planes->info);
    }
    dib->UpdateGL();
    dib->DrawFitted(&fit);
    glFinish();
  }
  dib->Release();
}
BENCHMARK(BM_YUVDIBFrame)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);

void BM_ThreeTexSubImage(benchmark::State& state) {
  if (!Context().Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  Planes1080 planes;
  GLuint textures[3];
  glGenTextures(3, textures);
  const int sizes[3][2] = {{1920, 1080}, {960, 540}, {960, 540}};
  const uint8_t* data[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, sizes[i][0], sizes[i][1], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // The quad DrawFitted draws for the same target, through the same planar program.
  Matrix4 matrix;
  MatrixOrtho(0.0f, 256.0f, 0.0f, 256.0f, -1.0f, 1.0f, matrix);
  float quad[4][5];
  CYUVDIB::BuildQuad(kFrameTarget, 0, 0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 0, 0, quad);
  const int buffer = CRenderObject::UploadQuad(quad);
  CShaderYUV422* shader = ShaderYUV422();
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[i][0], sizes[i][1], GL_LUMINANCE, GL_UNSIGNED_BYTE, data[i]);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    shader->DrawPlanar(nullptr, matrix, 255, buffer, static_cast<int>(textures[0]), static_cast<int>(textures[1]),
                       static_cast<int>(textures[2]), GL_TRIANGLE_STRIP, 4, 0);
    glFinish();
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const unsigned name = static_cast<unsigned>(buffer);
  glDeleteBuffers(1, &name);
  glDeleteTextures(3, textures);
}
BENCHMARK(BM_ThreeTexSubImage)->Unit(benchmark::kMillisecond);

}  // namespace

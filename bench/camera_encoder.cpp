// The local camera's path, each against a baseline in the same run on the same frames
// (ffmpeg's testsrc2, written at start into a temporary folder):
// - Encode (plane copy, VP8 encode, fragmenting, sending to one local client on loopback) at
//   640 x 480 and 1280 x 720, against the bare libvpx calls with the same configuration;
// - the renderer's PutFrame of packed YUYV frames against sws_scale to yuv420p;
// - the first frame after a bit-rate step (the encoder re-opens with a key frame) against a
//   steady frame.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "camera_renderer.h"
#include "fake_wave_backend.h"
#include "rtsp_server.h"
#include "stun_packets.h"
#include "video_encoder_vpx.h"

namespace {

// Compares the camera code with bare library calls by feeding both sides the same cached raw
// frames, loaded before timing starts. The encode runs wrap each frame with Record, which points
// into the cache instead of copying, and cycle through the frames for as long as the benchmark
// iterates. Ours reaches the server's encoder through g_encoder, which MakeEncoder sets, so the
// maker must be registered and the client attached before the first Encode. The conversion pair
// steps through packed frames in the same way.
constexpr int kFrames = 30;

// kFrames frames of testsrc2 in `pixelFormat` at width x height, read once.
const std::vector<uint8_t>& Frames(int width, int height, const char* pixelFormat) {
  // Keyed by size and format, such as "640x480yuv420p", so benchmarks that share both run ffmpeg
  // once. Inserting into a std::map leaves references to its other entries valid, so a returned
  // reference lasts as long as the program.
  static std::map<std::string, std::vector<uint8_t>> cache;
  const std::string key = std::to_string(width) + "x" + std::to_string(height) + pixelFormat;
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  // The process id keeps two bench runs at the same time from overwriting each other's file.
  const std::string file = "/tmp/kt_bench_camera_" + std::to_string(getpid()) + "_" + key + ".raw";
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=30 -frames:v " + std::to_string(kFrames) +
                              " -pix_fmt " + pixelFormat + " -f rawvideo " + file;
  // Ends the whole program, since the callers index into the frames without checking the size.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg failed: apt-get install ffmpeg\n");
    std::exit(1);
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  return cache[key] = std::move(bytes);
}

// The record borrows pointers into `yuv`, which must outlive it. At 640 x 480 a frame is 460800
// bytes, so index 31 wraps to frame 1 at offset 460800, with its U plane 307200 bytes further on
// and V 384000. The quarter-size chroma planes need an even width and height.
CameraFrameRecord Record(const std::vector<uint8_t>& yuv, int width, int height, int index) {
  const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
  const uint8_t* base = yuv.data() + frameBytes * static_cast<size_t>(index % kFrames);
  CameraFrameRecord frame;
  frame.width = width;
  frame.height = height;
  frame.y = base;
  frame.u = base + width * height;
  frame.v = frame.u + width * height / 4;
  return frame;
}

// A loopback socket that takes the fragments (drained now and then).
class Sink {
 public:
  Sink() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int bytes = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Sink() { ::close(fd); }
  // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop instead of
  // blocking. The contents are thrown away, so a datagram cut to the buffer's size does no harm.
  void Drain() {
    uint8_t buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  int fd;
  uint16_t port = 0;
};

CVideoEncoderVPX* g_encoder = nullptr;
// Keeps a second pointer to the encoder handed to the server, because Ours calls Encode and
// SetBitrate on it directly. Each new encoder replaces the last pointer.
CVideoEncoder* MakeEncoder(CRTSPServer* server, uint32_t kbps) { return g_encoder = new CVideoEncoderVPX(server, kbps); }

// Ours: the server's encoder with one local video client. `step`: the rate changes before
// every frame, so each is the first after a re-open.
void Ours(benchmark::State& state, int width, int height, bool step) {
  kttest::FakeWaveBackend fake;
  // Declared before the server, so it is destroyed after it and the socket stays open for the
  // server's whole life.
  Sink sink;
  uint8_t path[kSTUNPathRecordBytes];
  // Stored little-endian, 0x0100007F is the bytes 127, 0, 0, 1. Both halves of the path record
  // name the sink's port.
  STUN_MakeAddrImage(0x0100007F, sink.port, path);
  STUN_MakeAddrImage(0x0100007F, sink.port, path + kSTUNAddrImageBytes);
  CRTSPServer server;
  server.SetVideoEncoderMaker(MakeEncoder);
  QoSLimits qos{1024, 256, 2048};
  server.AttachLocalVideoClient(1, path, 0, qos, 0, width, height);
  const std::vector<uint8_t>& yuv = Frames(width, height, "yuv420p");
  int n = 0;
  g_encoder->Encode(Record(yuv, width, height, n++));  // opened outside the timing
  for (auto _ : state) {
    // Alternates between 1024 and 1000, so the requested rate differs from the current one each
    // time. The call itself is timed too.
    if (step) g_encoder->SetBitrate(g_encoder->GetCurrentBitrate() == 1024 ? 1000 : 1024);
    benchmark::DoNotOptimize(g_encoder->Encode(Record(yuv, width, height, n++)));
    // Inside the timing, but on one frame in 16: n is 1 when the loop starts, so the first drain
    // follows the 15th timed frame.
    if (n % 16 == 0) sink.Drain();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  server.DetachAll();
}

// The bare libvpx calls: the same configuration, the same image copy, the packets taken.
void BareLibvpx(benchmark::State& state, int width, int height) {
  vpx_codec_enc_cfg_t config;
  vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0);
  config.g_w = static_cast<unsigned>(width);
  config.g_h = static_cast<unsigned>(height);
  config.kf_mode = VPX_KF_AUTO;
  // Both registered widths, 640 and 1280, take the first value here and in the bit rate below.
  config.kf_max_dist = width >= 640 ? 1000 : 300;
  config.rc_target_bitrate = width >= 640 ? 2000 : 1024;
  config.g_pass = VPX_RC_ONE_PASS;
  config.g_error_resilient = 1;
  config.g_timebase = {1, 30};
  config.rc_end_usage = VPX_CBR;
  config.rc_undershoot_pct = 95;
  // With no lookahead the encoder holds no frames back, so the loop needs no flush at the end.
  config.g_lag_in_frames = 0;
  vpx_codec_ctx_t context;
  vpx_codec_enc_init(&context, vpx_codec_vp8_cx(), &config, 0);
  vpx_image_t image;
  // Alignment 1 adds no row padding at these even widths, so one memcpy per plane is enough.
  vpx_img_alloc(&image, VPX_IMG_FMT_YV12, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
  const std::vector<uint8_t>& yuv = Frames(width, height, "yuv420p");
  int64_t pts = 0;
  for (auto _ : state) {
    const CameraFrameRecord frame = Record(yuv, width, height, static_cast<int>(pts));
    std::memcpy(image.planes[0], frame.y, static_cast<size_t>(width) * height);
    std::memcpy(image.planes[2], frame.u, static_cast<size_t>(width) * height / 4);
    std::memcpy(image.planes[1], frame.v, static_cast<size_t>(width) * height / 4);
    // pts is both the frame index and the timestamp; with a 1/30 timebase, each step of 1 is one
    // frame at 30 a second.
    vpx_codec_encode(&context, &image, pts++, 1, 0, VPX_DL_REALTIME);
    // Must be null again for every frame, as it marks the start of that frame's packet list.
    vpx_codec_iter_t iterator = nullptr;
    size_t bytes = 0;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&context, &iterator)) {
      if (packet->kind == VPX_CODEC_CX_FRAME_PKT) bytes += packet->data.frame.sz;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  vpx_img_free(&image);
  vpx_codec_destroy(&context);
}

void BM_Encode_Ours_640x480(benchmark::State& s) { Ours(s, 640, 480, false); }
void BM_Encode_Bare_640x480(benchmark::State& s) { BareLibvpx(s, 640, 480); }
void BM_Encode_Ours_1280x720(benchmark::State& s) { Ours(s, 1280, 720, false); }
void BM_Encode_Bare_1280x720(benchmark::State& s) { BareLibvpx(s, 1280, 720); }
// The same run as BM_Encode_Ours_640x480, repeated next to the rate-step run as its baseline.
void BM_Encode_Steady_640x480(benchmark::State& s) { Ours(s, 640, 480, false); }
void BM_Encode_AfterRateStep_640x480(benchmark::State& s) { Ours(s, 640, 480, true); }

void BM_PutFrame_YUYV_640x480(benchmark::State& state) {
  const std::vector<uint8_t>& yuyv = Frames(640, 480, "yuyv422");
  CCameraRenderer renderer(nullptr, CKTRect(0, 0, 320, 240), CKTRect(0, 0, 320, 240));
  int n = 0;
  for (auto _ : state) {
    CameraFrameRecord frame;
    frame.width = 640;
    frame.height = 480;
    frame.format = CameraFrameRecord::kFormatPacked422;
    // Packed 4:2:2 takes two bytes a pixel, 614400 a frame, all reached through the y pointer.
    frame.y = yuyv.data() + static_cast<size_t>(640) * 480 * 2 * (n++ % kFrames);
    benchmark::DoNotOptimize(renderer.PutFrame(frame));
  }
}

void BM_SwsScale_YUYV_640x480(benchmark::State& state) {
  const std::vector<uint8_t>& yuyv = Frames(640, 480, "yuyv422");
  // Input and output sizes match, so this measures only the format conversion. The context is
  // built once, outside the timing.
  SwsContext* context =
      sws_getContext(640, 480, AV_PIX_FMT_YUYV422, 640, 480, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  std::vector<uint8_t> out(640 * 480 * 3 / 2);
  // Y fills the first 307200 bytes, U starts there, and V at 307200 * 5 / 4 = 384000.
  uint8_t* planes[3] = {out.data(), out.data() + 640 * 480, out.data() + 640 * 480 * 5 / 4};
  const int outStrides[3] = {640, 320, 320};
  const int inStride[1] = {640 * 2};
  int n = 0;
  for (auto _ : state) {
    const uint8_t* in[1] = {yuyv.data() + static_cast<size_t>(640) * 480 * 2 * (n++ % kFrames)};
    benchmark::DoNotOptimize(sws_scale(context, in, inStride, 0, 480, planes, outStrides));
  }
  sws_freeContext(context);
}

}  // namespace

BENCHMARK(BM_Encode_Ours_640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Bare_640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Ours_1280x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Bare_1280x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Steady_640x480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_AfterRateStep_640x480)->Unit(benchmark::kMillisecond);
// The conversions are reported in microseconds, the encodes above in milliseconds.
BENCHMARK(BM_PutFrame_YUYV_640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwsScale_YUYV_640x480)->Unit(benchmark::kMicrosecond);

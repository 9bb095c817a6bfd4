// The camera view's CPU per picture against ffmpeg's on the same live stream: GStreamer's
// RTSP server on loopback (tools/peers/rtsp/gst_rtsp_server.py) sends a moving zone plate
// at 1080p30 as H.264 and H.265, at 720p30 as MJPEG; the view plays it over UDP while the
// UI thread draws it every 10 ms (Draw uploads each new picture through UpdateGL). Ours is the
// process's user + system CPU over the window divided by the pictures decoded in it (the
// RTSP pump, the playback thread's decode and the UI thread's upload and draw); the
// baseline is `ffmpeg -threads 1 -rtsp_transport udp -i rtsp://… -t 10 -f null -`, its
// user + system divided by the pictures it decoded. Counter: cpu_ms_per_picture.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_context.h"
#include "clip_stack.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "python_peer.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf.h"
#include "surf_rtsp.h"
#include "test_support.h"

namespace {

constexpr int kSeconds = 10;

struct Stream {
  const char* path;
  int codec;
  int payloadType;
};
// Argument: 0 H.264, 1 H.265 (both 1080p), 2 MJPEG (720p).
const Stream kStreams[] = {{"/h264s", 2, 96}, {"/h265", 9, 96}, {"/mjpeg", 1, 26}};

// One server per size for the whole program (it encodes only while a client plays).
const std::string& Base(int which) {
  static std::string bases[2];
  static std::unique_ptr<kttest::PythonPeer> servers[2];
  const int s = which == 2 ? 1 : 0;
  if (!servers[s]) {
    servers[s] = std::make_unique<kttest::PythonPeer>(
        "tools/peers/rtsp/gst_rtsp_server.py",
        std::vector<std::string>{"--size", s == 0 ? "1920x1080" : "1280x720", "--pattern",
                                 "zone-plate kx2=20 ky2=20 kt=1", "--fps", "30"});
    if (servers[s]->Started()) bases[s] = "rtsp://127.0.0.1:" + servers[s]->FirstLine();
  }
  return bases[s];
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string Config(const std::string& url, const Stream& stream) {
  bool ok = false;
  std::string hex = kttest::RunPythonWithInput(
      "tools/peers/controller/surface_config.py", {},
      R"({"fn":"camera","args":[0,1,{"url":")" + url + R"(","setup_url":")" + url +
          R"(/stream=0","codec":)" + std::to_string(stream.codec) + R"(,"payload_type":)" +
          std::to_string(stream.payloadType) + R"(},[0,0,0,0]]})",
      &ok);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return ok ? hex : std::string();
}

void BM_CameraView(benchmark::State& state) {
  const Stream& stream = kStreams[state.range(0)];
  const std::string& base = Base(static_cast<int>(state.range(0)));
  if (base.empty()) {
    state.SkipWithError("RTSP peer: python3-gi, gir1.2-gst-rtsp-server-1.0");
    return;
  }
  const std::string config = Config(base + stream.path, stream);
  if (config.empty()) {
    state.SkipWithError("surface_config.py failed");
    return;
  }
  kttest::OffscreenGL& gl = benchsupport::SmallContext();
  gl.Window().MakeCurrent();
  static bool shaders = (CreateShaderSet(), true);
  (void)shaders;
  CGraphicStore store;
  CMainWndCore wnd{CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0};
  CSurf* page = new CSurf(&wnd, 10, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
  wnd.AddChild(page);
  auto* view = new CSurfRTSP(page, 11, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48),
                             CSurfRTSP::kTypeCode);
  page->AddChild(view);
  const std::vector<unsigned char> bytes = kttest::FromHex(config);
  CKTMSG msg(0, 20114, 0, 0);
  msg.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
  msg.Rewind();
  {
    CKTLock lock(wnd.GetTreeLock());
    view->ReadConfig(&msg, 0);
    view->UpdateVisibleState();
  }
  auto draw = [&] {
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    CKTLock lock(wnd.GetTreeLock());
    wnd.Render(255, &paint, projection, &pass);
  };
  // Warm up: the first pictures (parameter sets, the decoder's start) are not counted.
  const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (view->GetCounters().uploads.load() < 10 && std::chrono::steady_clock::now() < ready) {
    draw();
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  double cpu = 0;
  int pictures = 0;
  int uploads = 0;
  for (auto _ : state) {
    const int uploadsBefore = view->GetCounters().uploads.load();
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(kSeconds);
    const int picturesBefore = view->GetCounters().pictures.load();
    while (std::chrono::steady_clock::now() < end) {
      draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cpu += CpuSeconds(RUSAGE_SELF) - cpuBefore;
    pictures += view->GetCounters().pictures.load() - picturesBefore;
    uploads += view->GetCounters().uploads.load() - uploadsBefore;
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.RemoveAllChildren();
  }
  store.FlushDeferredDeletes();
  if (pictures == 0) {
    state.SkipWithError("no picture uploaded");
    return;
  }
  state.counters["cpu_ms_per_picture"] = 1000.0 * cpu / pictures;
  state.counters["pictures"] = pictures;
  state.counters["uploads"] = uploads;
  state.counters["cpu_s"] = cpu;
}

void BM_FFmpegSameStream(benchmark::State& state) {
  const Stream& stream = kStreams[state.range(0)];
  const std::string& base = Base(static_cast<int>(state.range(0)));
  if (base.empty()) {
    state.SkipWithError("RTSP peer: python3-gi, gir1.2-gst-rtsp-server-1.0");
    return;
  }
  double cpu = 0;
  long pictures = 0;
  for (auto _ : state) {
    const std::string command = "ffmpeg -v error -nostdin -threads 1 -rtsp_transport udp -i " +
                                base + stream.path + " -t " + std::to_string(kSeconds) +
                                " -f null -progress pipe:1 - 2>/dev/null";
    const double before = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("ffmpeg: apt-get install ffmpeg");
      return;
    }
    char line[256];
    long frames = 0;
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
      if (std::sscanf(line, "frame=%ld", &frames) == 1) continue;
    }
    const int rc = pclose(pipe);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (rc != 0 || frames == 0) {
      state.SkipWithError("ffmpeg failed (apt-get install ffmpeg)");
      return;
    }
    cpu += CpuSeconds(RUSAGE_CHILDREN) - before;
    pictures += frames;
  }
  state.counters["cpu_ms_per_picture"] = 1000.0 * cpu / static_cast<double>(pictures);
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["cpu_s"] = cpu;
}

}  // namespace

BENCHMARK(BM_CameraView)->DenseRange(0, 2)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FFmpegSameStream)->DenseRange(0, 2)->Iterations(1)->UseManualTime();

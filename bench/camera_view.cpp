// The camera view's CPU per picture against ffmpeg's on the same live stream: GStreamer's
// RTSP server on loopback (tools/peers/rtsp/gst_rtsp_server.py) sends a moving zone plate
// at 1080p30 as H.264 and H.265, at 720p30 as MJPEG; the view plays it over UDP while the
// UI thread draws it every 10 ms (Draw uploads each new picture through UpdateGL). Ours is the
// process's user + system CPU over the window divided by the pictures decoded in it (the
// RTSP pump, the playback thread's decode and the UI thread's upload and draw); the
// baseline is `ffmpeg -threads 1 -rtsp_transport udp -i rtsp://… -t 10 -f null -`, its
// user + system divided by the pictures it decoded. Counter: cpu_ms_per_picture.
// The peer sends a loop of pictures it encoded once at start-up (--clip): encoding 1080p H.265
// live takes about three cores, more than a pinned run has. The peer runs on cores of its own
// (the upper half of those this program may use), this program and its ffmpeg on the rest.
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "rtsp_session.h"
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

// The peers' cores ("--cpus" list), empty when this program may use only one. On the first
// call every thread of this program moves to the other cores; threads started later, and
// ffmpeg, inherit them. An encoder beside the measured decoder would take its CPU and starve
// the stream.
const std::string& PeerCores() {
  static const std::string cores = [] {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return std::string();
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    }
    if (cpus.size() < 2) return std::string();
    const size_t ours = cpus.size() / 2;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    for (size_t i = 0; i < ours; ++i) CPU_SET(cpus[i], &mine);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof(mine), &mine);
    }
    std::string list;
    for (size_t i = ours; i < cpus.size(); ++i) list += (list.empty() ? "" : ",") + std::to_string(cpus[i]);
    return list;
  }();
  return cores;
}

std::vector<std::string> WithCores(std::vector<std::string> args) {
  if (!PeerCores().empty()) {
    args.push_back("--cpus");
    args.push_back(PeerCores());
  }
  return args;
}

// One server per size for the whole program (it sends only while a client plays).
const std::string& Base(int which) {
  static std::string bases[2];
  static std::unique_ptr<kttest::PythonPeer> servers[2];
  const int s = which == 2 ? 1 : 0;
  if (!servers[s]) {
    servers[s] = std::make_unique<kttest::PythonPeer>(
        "tools/peers/rtsp/gst_rtsp_server.py",
        WithCores({"--size", s == 0 ? "1920x1080" : "1280x720", "--pattern",
                   "zone-plate kx2=20 ky2=20 kt=1", "--fps", "30", "--clip",
                   s == 0 ? "/h264s,/h265" : "/mjpeg"}));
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

// A camera view of 64 x 48 in a 64 x 64 window on the small context, configured for `url`
// and started; Draw renders the whole tree as the UI thread does.
struct ViewRig {
  CGraphicStore store;
  CMainWndCore wnd{CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0};
  CSurfRTSP* view = nullptr;
  kttest::OffscreenGL& gl = benchsupport::SmallContext();

  bool Start(const std::string& url, const Stream& stream) {
    // Local RTP ports of a block of this program's own: the other bench programs that run
    // sessions beside it in other lanes (and a viewer) start theirs at 4232, and a port
    // found taken fails that session.
    static bool ports = (RTSP_SetPortCounter(6000), true);
    (void)ports;
    const std::string config = Config(url, stream);
    if (config.empty()) return false;
    gl.Window().MakeCurrent();
    static bool shaders = (CreateShaderSet(), true);
    (void)shaders;
    CSurf* page = new CSurf(&wnd, 10, CKTRect(0, 0, 64, 64), CKTRect(0, 0, 64, 64), 0);
    wnd.AddChild(page);
    view = new CSurfRTSP(page, 11, CKTRect(0, 0, 64, 48), CKTRect(0, 0, 64, 48),
                         CSurfRTSP::kTypeCode);
    page->AddChild(view);
    const std::vector<unsigned char> bytes = kttest::FromHex(config);
    CKTMSG msg(0, 20114, 0, 0);
    msg.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
    msg.Rewind();
    CKTLock lock(wnd.GetTreeLock());
    view->ReadConfig(&msg, 0);
    view->UpdateVisibleState();
    return true;
  }
  void Draw() {
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    CKTLock lock(wnd.GetTreeLock());
    wnd.Render(255, &paint, projection, &pass);
    // The frame ends as the viewer's swap ends it. Without this Mesa's software rasteriser
    // keeps every draw since the last read-back queued, and the draw that uploads the next
    // picture runs all of them first: 20 to 40 ms at 2 pictures a second.
    glFinish();
  }
  // Draws until `uploads` pictures went up (the first ones: parameter sets, the decoder's
  // start) or the time runs out.
  void WarmUp(int uploads, int seconds) {
    const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (view->GetCounters().uploads.load() < uploads &&
           std::chrono::steady_clock::now() < ready) {
      Draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }
  ~ViewRig() {
    {
      CKTLock lock(wnd.GetTreeLock());
      wnd.RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
  }
};

void BM_CameraView(benchmark::State& state) {
  const Stream& stream = kStreams[state.range(0)];
  const std::string& base = Base(static_cast<int>(state.range(0)));
  if (base.empty()) {
    state.SkipWithError("RTSP peer: python3-gi, gir1.2-gst-rtsp-server-1.0");
    return;
  }
  ViewRig rig;
  if (!rig.Start(base + stream.path, stream)) {
    state.SkipWithError("surface_config.py failed");
    return;
  }
  CSurfRTSP* view = rig.view;
  auto draw = [&] { rig.Draw(); };
  rig.WarmUp(10, 20);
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
    // ffmpeg on UDP waits for ever when the stream stops arriving: a run that stalls is
    // cut off rather than left to hold the whole benchmark.
    const std::string command = "timeout -k 5 " + std::to_string(kSeconds * 6) +
                                " ffmpeg -v error -nostdin -threads 1 -rtsp_transport udp -i " +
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

// Glass-to-glass latency and frames held back. The stamped mounts of the RTSP peer push
// grey 640 x 480 frames carrying a frame counter as 16 blocks of 64 x 64 and log each push
// on CLOCK_MONOTONIC; the counter is read back from our drawn frame (the view fitted into
// 64 x 48, a block's centre at a tenth of its picture place) and from ffmpeg's gray frames
// (`-fflags nobuffer -flags low_delay`) as each leaves its pipe. Argument 0 picks the codec
// (0 H.264, 1 H.265, 2 MJPEG), argument 1 the mount: 0 at 30 frames a second (latency),
// 1 at 2 a second, where a frame shown only after the next was pushed was held back by the
// receiver (a decoder waiting for the next unit), not delayed by the path. Counters:
// latency_ms (median), on_time (frames shown before the next push), shown, held_back (the
// most pushes a frame waited behind, the encoder's delay included; the peer's encoders
// hold none back), and the same against the encoder's outputs: after_encoder_ms,
// receiver_on_time, receiver_held_back.
const Stream kStamped[] = {{"/h264", 2, 96}, {"/h265", 9, 96}, {"/mjpeg", 1, 26}};
constexpr int kStampSeconds = 10;

struct StampPeer {
  kttest::TempDir dir;
  std::string log = dir.File("pushes.log");
  std::unique_ptr<kttest::PythonPeer> server;
  std::string base;
};

StampPeer& Stamps() {
  static StampPeer* peer = [] {
    auto* made = new StampPeer;
    made->server = std::make_unique<kttest::PythonPeer>(
        "tools/peers/rtsp/gst_rtsp_server.py",
        WithCores({"--stamp-log", made->log, "--fps", "30"}));
    if (made->server->Started()) made->base = "rtsp://127.0.0.1:" + made->server->FirstLine();
    return made;
  }();
  return *peer;
}

std::string StampUrl(const StampPeer& peer, int codec, int slow) {
  return peer.base + (slow != 0 ? "/slow" : "/stamp") + kStamped[codec].path;
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Shown {
  int counter;
  int64_t ns;
};

// The counter of a picture whose block (i % 4, i / 4) centre is at luma(x, y) of the block.
template <typename Luma>
int ReadCounter(Luma luma) {
  int value = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if (luma(bit % 4, bit / 4) > 128) value |= 1 << bit;
  }
  return value;
}

using StampLog = std::vector<std::pair<int, int64_t>>;

StampLog ReadStampLog(const std::string& path) {
  StampLog entries;
  std::ifstream in(path);
  int counter = 0;
  long long ns = 0;
  while (in >> counter >> ns) entries.emplace_back(counter, ns);
  return entries;
}

struct Held {
  std::vector<double> latencies;  // ms from the frame's own entry to its showing
  int onTime = 0;                 // frames shown before the next frame's entry
  int most = 0;                   // the most later entries a frame was shown behind
};

// The shown frames against one log (pushes, or the encoder's outputs).
Held Measure(const StampLog& log, const std::vector<Shown>& shown) {
  Held held;
  for (const Shown& s : shown) {
    const auto own = std::find_if(log.rbegin(), log.rend(),
                                  [&](const auto& e) { return e.first == s.counter; });
    if (own == log.rend()) continue;  // a misread frame, or one the log did not get
    held.latencies.push_back(static_cast<double>(s.ns - own->second) / 1e6);
    // Later frames of the same session logged before this one was shown.
    int behind = 0;
    for (const auto& e : log) {
      const int ahead = (e.first - s.counter) & 0xFFFF;
      behind += ahead > 0 && ahead < 1000 && e.second < s.ns ? 1 : 0;
    }
    held.onTime += behind == 0 ? 1 : 0;
    held.most = std::max(held.most, behind);
  }
  std::sort(held.latencies.begin(), held.latencies.end());
  return held;
}

// The figures of what was shown, from the push log and the encoder's output log.
void ReportStamps(benchmark::State& state, const std::string& log, const std::vector<Shown>& shown) {
  const Held pushed = Measure(ReadStampLog(log), shown);
  if (pushed.latencies.empty()) {
    state.SkipWithError("no stamped frame was read back");
    return;
  }
  state.counters["latency_ms"] = pushed.latencies[pushed.latencies.size() / 2];
  state.counters["on_time"] = pushed.onTime;
  state.counters["shown"] = static_cast<double>(pushed.latencies.size());
  state.counters["held_back"] = pushed.most;
  // Behind the encoder's outputs: what the receiver itself holds back.
  const Held encoded = Measure(ReadStampLog(log + ".enc"), shown);
  if (!encoded.latencies.empty()) {
    state.counters["after_encoder_ms"] = encoded.latencies[encoded.latencies.size() / 2];
    state.counters["receiver_on_time"] = encoded.onTime;
    state.counters["receiver_held_back"] = encoded.most;
  }
}

void BM_GlassToGlass(benchmark::State& state) {
  StampPeer& peer = Stamps();
  if (peer.base.empty()) {
    state.SkipWithError("RTSP peer: python3-gi, gir1.2-gst-rtsp-server-1.0");
    return;
  }
  const Stream& stream = kStamped[state.range(0)];
  ViewRig rig;
  if (!rig.Start(StampUrl(peer, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))),
                 stream)) {
    state.SkipWithError("surface_config.py failed");
    return;
  }
  rig.WarmUp(state.range(1) != 0 ? 2 : 10, 20);
  std::vector<Shown> shown;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(kStampSeconds);
    int uploads = rig.view->GetCounters().uploads.load();
    while (std::chrono::steady_clock::now() < end) {
      rig.Draw();
      const int now = rig.view->GetCounters().uploads.load();
      if (now != uploads) {
        uploads = now;
        const std::vector<uint32_t> frame = rig.gl.ReadPixels();  // bottom row first
        const int counter = ReadCounter([&](int col, int row) {
          const int x = (32 + 64 * col) / 10;
          const int y = (32 + 64 * row) / 10;
          return static_cast<int>(frame[static_cast<size_t>(rig.gl.Height() - 1 - y) *
                                        rig.gl.Width() + x] & 0xFF);
        });
        if (shown.empty() || shown.back().counter != counter) shown.push_back({counter, MonotonicNs()});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  ReportStamps(state, peer.log, shown);
}

void BM_FFmpegGlassToGlass(benchmark::State& state) {
  StampPeer& peer = Stamps();
  if (peer.base.empty()) {
    state.SkipWithError("RTSP peer: python3-gi, gir1.2-gst-rtsp-server-1.0");
    return;
  }
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  std::vector<Shown> shown;
  for (auto _ : state) {
    const std::string command =
        "timeout -k 5 " + std::to_string(kStampSeconds * 6) +
        " ffmpeg -v error -nostdin -fflags nobuffer -flags low_delay -rtsp_transport udp -i " +
        StampUrl(peer, static_cast<int>(state.range(0)), static_cast<int>(state.range(1))) +
        // A frame count, not -t: at 2 a second its timestamps jump at the first sender
        // report and -t ends the output before any frame.
        " -frames:v " + std::to_string(kStampSeconds * (state.range(1) != 0 ? 2 : 30)) +
        " -fps_mode passthrough -f rawvideo -pix_fmt gray pipe:1 2>/dev/null";
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("ffmpeg: apt-get install ffmpeg");
      return;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
      const int64_t at = MonotonicNs();
      const int counter = ReadCounter([&](int col, int row) {
        return static_cast<int>(frame[static_cast<size_t>(32 + 64 * row) * kWidth + 32 + 64 * col]);
      });
      if (shown.empty() || shown.back().counter != counter) shown.push_back({counter, at});
    }
    pclose(pipe);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The first second is ffmpeg's probing of the stream, not its steady latency.
  if (state.range(1) == 0 && shown.size() > 60) shown.erase(shown.begin(), shown.begin() + 30);
  ReportStamps(state, peer.log, shown);
}

}  // namespace

BENCHMARK(BM_CameraView)->DenseRange(0, 2)->Iterations(1)->UseManualTime();
BENCHMARK(BM_FFmpegSameStream)->DenseRange(0, 2)->Iterations(1)->UseManualTime();
BENCHMARK(BM_GlassToGlass)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->UseManualTime();
BENCHMARK(BM_FFmpegGlassToGlass)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->UseManualTime();

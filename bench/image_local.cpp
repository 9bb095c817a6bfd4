// The local image surface fed over a loopback controller session: 1280 x 720 JPEG pictures
// (planar path) against bare tjDecompressToYUVPlanes of the same bytes, and 720p H.264
// access units against `ffmpeg -threads 1 -f h264 -i x.h264 -f null -` on the same stream.
// Each benchmark reports the time per picture (manual time); the session's far end writes
// the 20125 frames from a thread while this one pumps and dispatches them.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphstore.h"
#include "lumoconnection.h"
#include "ktmsg.h"
#include "mainwnd_core.h"
#include "mainwnd_receiver.h"
#include "session_test_util.h"
#include "shell_services.h"
#include "surf.h"
#include "surf_image_local.h"
#include "turbojpeg_decoder.h"
#include "test_support.h"
#include "video_tools.h"

namespace {

using videotest::Bytes;
// Pictures sent or decoded per iteration, and the divisor that turns an iteration's time into time
// per picture.
constexpr int kJPEGPictures = 200;

// The directory object is never deleted, so the path stays usable until the process ends.
std::string Folder() {
  static kttest::TempDir* dir = new kttest::TempDir();
  return dir->Path();
}

// Returns the named file, running ffmpeg only if it is not there yet or is empty. args must begin
// with the lavfi source, because it lands directly after -i; the output options follow and the
// path comes last.
Bytes MakeFile(const std::string& name, const std::vector<std::string>& args) {
  const std::string path = Folder() + "/" + name;
  Bytes bytes = videotest::ReadFile(path);
  if (!bytes.empty()) return bytes;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path);
  videotest::Run(argv);
  return videotest::ReadFile(path);
}

const Bytes& JPEG720() {
  static Bytes bytes = MakeFile("p.jpg", {"testsrc2=size=1280x720", "-frames:v", "1", "-c:v",
                                          "mjpeg", "-q:v", "3"});
  return bytes;
}

// No B-frames, so pictures are decoded in display order. BM_FFmpegH264720 divides by the 90 frames
// asked for here, so the two numbers must change together.
const Bytes& H264720() {
  static Bytes bytes = MakeFile("v.h264", {"testsrc2=size=1280x720:rate=30", "-frames:v", "90",
                                           "-c:v", "libx264", "-bf", "0", "-f", "h264"});
  return bytes;
}

class CountingSink : public CMainWndReceiver {
 public:
  CountingSink() : CMainWndReceiver(uint16_t{1}) {}
  void OnMessage(CKTMSG* message) override {
    CMainWndReceiver::OnMessage(message);
    // Raised after the base class returns, so once Push sees the count, that message has been
    // fully handled.
    ++handled;
  }
  std::atomic<int> handled{0};
};

// A viewer's session and main window with one local image surface (id 20).
struct Viewer {
  Viewer(uint32_t style) {
    session.server.GetConnection()->AttachSocket(pair.client);
    ShellServices services;
    services.mainWindowSink = &sink;
    InstallShellServices(services);
    page = new CSurf(&wnd, 10, CKTRect(0, 0, 1280, 720), CKTRect(0, 0, 1280, 720), 0);
    wnd.AddChild(page);
    // Id 20 is the one Frame writes at the start of each body, so the two must agree.
    view = new CSurfImageLocal(page, 20, CKTRect(0, 0, 1280, 720), CKTRect(0, 0, 1280, 720), 3);
    view->SetStyle(style);
    page->AddChild(view);
  }
  ~Viewer() {
    {
      // The tree lock covers only the removal and is released at the closing brace, before the
      // deferred deletes are flushed.
      CKTLock lock(wnd.GetTreeLock());
      page->RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
    // Replaces the services that point to sink, which is destroyed right after this body.
    InstallShellServices(ShellServices());
  }
  static std::vector<unsigned char> Frame(int word, const Bytes& payload) {
    std::vector<unsigned char> body;
    sessiontest::PutLE32(body, 20);
    sessiontest::PutLE32(body, static_cast<uint32_t>(word));
    // The unpadded length, so the receiver can tell payload from padding.
    sessiontest::PutLE32(body, static_cast<uint32_t>(payload.size()));
    body.insert(body.end(), payload.begin(), payload.end());
    // Rounds the body up to a multiple of 4 with zeros: 12 header bytes and a 5-byte payload make
    // 17, padded to 20.
    body.resize((body.size() + 3) & ~size_t{3}, 0);
    return sessiontest::Packet(0, 20125, body);
  }
  // Sends the frames from the far end and dispatches them; the seconds it took.
  double Push(const std::vector<std::vector<unsigned char>>& frames) {
    // Counted from the current total, so Push can be called repeatedly on one viewer. Each frame
    // has to reach the sink as one message, or the wait below does not end on time.
    const int target = sink.handled.load() + static_cast<int>(frames.size());
    const auto start = std::chrono::steady_clock::now();
    // A separate thread writes because the frames can exceed the socket buffers; a sender on this
    // thread would block with nobody pumping the other end.
    std::thread writer([&] {
      for (const auto& frame : frames) pair.PeerSend(frame);
    });
    while (sink.handled.load() < target) session.server.Pump(20);
    // The writer uses frames by reference, so it must finish before this returns.
    writer.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  CGraphicStore store;
  CMainWndCore wnd{CKTRect(0, 0, 1280, 720), CKTRect(0, 0, 1280, 720), 0};
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  CountingSink sink;
  CSurf* page = nullptr;
  CSurfImageLocal* view = nullptr;
};

void BM_ImageLocalJPEG720(benchmark::State& state) {
  RegisterImageLocalSurfClasses();
  Viewer viewer(0x800000);
  const std::vector<std::vector<unsigned char>> frames(kJPEGPictures, Viewer::Frame(2, JPEG720()));
  // One picture goes through before the loop, which keeps first-picture set-up out of the measured
  // pushes.
  viewer.Push({frames[0]});
  // The pictures decode on the JPEG pool, the newest waiting while a worker is busy: the
  // time runs until the pool has drained, and the rate counts the pictures decoded.
  const int before = viewer.view->GetVideoPictures();
  for (auto _ : state) {
    const int start = viewer.view->GetVideoPictures();
    double seconds = viewer.Push(frames);
    const auto pushed = std::chrono::steady_clock::now();
    // An empty queue is not enough, as a worker may still be decoding its last picture. The pool
    // counts as drained after three samples in a row, 1 ms apart, with nothing queued, at least
    // one new picture and an unchanged count. Any other sample starts again from 0.
    for (int stable = 0; stable < 3;) {
      const int seen = viewer.view->GetVideoPictures();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const bool idle = JPEGPoolQueuedCount() == 0 && seen > start && viewer.view->GetVideoPictures() == seen;
      stable = idle ? stable + 1 : 0;
    }
    // Includes the idle samples, about 3 ms, which is 0.015 ms per picture over 200.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - pushed).count();
    state.SetIterationTime(seconds / kJPEGPictures);
  }
  state.counters["pictures_decoded_per_s"] = benchmark::Counter(
      static_cast<double>(viewer.view->GetVideoPictures() - before), benchmark::Counter::kIsRate);
}

void BM_BareTurboJPEGPlanes720(benchmark::State& state) {
  const Bytes& jpeg = JPEG720();
  tjhandle handle = tjInitDecompress();
  // Sized for 4:2:0, with chroma halved both ways: 921,600 bytes of luma and 230,400 for each
  // chroma plane. A JPEG with denser chroma would need larger u and v.
  std::vector<unsigned char> y(1280 * 720), u(640 * 360), v(640 * 360);
  unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kJPEGPictures; ++i) {
      // Null strides mean each plane's rows are packed at the plane's own width.
      tjDecompressToYUVPlanes(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), planes,
                              1280, nullptr, 720, TJFLAG_FASTDCT);
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        kJPEGPictures);
  }
  tjDestroy(handle);
}

void BM_ImageLocalH264720(benchmark::State& state) {
  RegisterImageLocalSurfClasses();
  const std::vector<Bytes> units = videotest::SplitAccessUnits(H264720(), 2);
  for (auto _ : state) {
    // A new viewer per iteration, so each pass plays the stream from its start into a fresh
    // surface. Building it is not timed, as only the duration from Push is reported.
    Viewer viewer(0);
    std::vector<std::vector<unsigned char>> frames;
    for (const Bytes& unit : units) frames.push_back(Viewer::Frame(9, unit));
    state.SetIterationTime(viewer.Push(frames) / static_cast<double>(units.size()));
    state.counters["pictures"] = viewer.view->GetVideoPictures();
  }
  state.counters["units"] = static_cast<double>(units.size());
}

void BM_FFmpegH264720(benchmark::State& state) {
  const std::string path = Folder() + "/v.h264";
  // Called for its side effect: it makes sure v.h264 exists before ffmpeg is pointed at it.
  H264720();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The time covers the whole process, start-up included, spread over the 90 frames. The null
    // output discards the decoded pictures.
    videotest::Run({"ffmpeg", "-v", "error", "-threads", "1", "-f", "h264", "-i", path, "-f",
                    "null", "-"});
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 90.0);
  }
}

}  // namespace

// UseManualTime makes the library report the values given to SetIterationTime instead of its own
// clock. Three iterations are enough as each already covers a whole batch of pictures.
BENCHMARK(BM_ImageLocalJPEG720)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTurboJPEGPlanes720)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageLocalH264720)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegH264720)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

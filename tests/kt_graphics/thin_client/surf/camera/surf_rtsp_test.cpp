// The camera view against real peers: GStreamer's RTSP server on loopback
// (tools/peers/rtsp/gst_rtsp_server.py) sends smpte75 at 640 x 480 as H.264 with four
// slices a picture, H.265 with four slices and MJPEG; the view is built by the scripted
// controller's 20114 over the loopback session and what it reports (20217, 20221) is read
// at the far end by the controller's report decoder. Its picture, drawn on Mesa, shows the
// colour bars; each access unit is decoded in one call. A killed server gives "Stream
// Lost" and 20217 (0); one restarted on the same port at another size brings 20221 and
// 20217 (1). A configuration read while the server withholds its replies does not wait for
// them. Zoom mapping, commands 35 and 94 and the enabled property need no stream. The
// panel's VP8 fragments (tools/peers/vp8_fragment_sender.py, chroma planes swapped as the
// panel's encoder has them) reach a fixed-port view over the relay path it opens.
#include <GL/glew.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "input_test_fixture.h"
#include "ktmsg.h"
#include "net_socket.h"
#include "python_peer.h"
#include "render_pass.h"
#include "shader_set.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "surf_factory.h"
#include "surf_gl_frame.h"
#include "surf_rtsp.h"
#include "surf_text.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "ui_thread.h"
#include "variant_scope.h"
#include "windows_fontserver.h"

namespace {

using inputtest::ConfigHex;
using inputtest::Report;

std::string CameraConfig(const std::string& url, int codec, int payloadType, int mode = 1,
                         const std::string& crop = "[0,0,0,0]", int transport = 0) {
  return ConfigHex(R"({"fn":"camera","args":[0,)" + std::to_string(mode) + R"(,{"url":")" + url +
                   R"(","setup_url":")" + url + R"(/stream=0","codec":)" + std::to_string(codec) +
                   R"(,"payload_type":)" + std::to_string(payloadType) + R"(,"transport":)" +
                   std::to_string(transport) + R"(},)" + crop + "]}");
}

class CameraTest : public surfmsgtest::SurfaceMessageTest {
 protected:
  void SetUp() override {
    SurfaceMessageTest::SetUp();
    RegisterCameraSurfClasses();
    CSurfRTSP::SetRetryLimits(100, 400);
    page = Add(&wnd, 10, CKTRect(0, 0, 800, 600));
  }
  void TearDown() override {
    {
      CKTLock lock(wnd.GetTreeLock());
      page->RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
    UnregisterSurfClass(CSurfRTSP::kTypeCode);
    CSurfRTSP::SetRetryLimits(500, 30000);
  }

  CSurfRTSP* AddCamera(int id, const std::string& config, const char* rect = "[0,0,256,192]") {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":19,"rect0":)" + rect + R"(,"rect1":)" + rect + R"(,"config":")" + config +
            R"("}]]}])");
    return dynamic_cast<CSurfRTSP*>(wnd.FindSurfById(id));
  }
  void Start(CSurfRTSP* view) {
    CKTLock lock(wnd.GetTreeLock());
    view->UpdateVisibleState();
  }

  std::vector<Report> Reports() { return inputtest::ReadReports(pair.peer, pair.client); }
  // Reports gathered until `want` is among them or the time (scaled as the suite's limits)
  // runs out.
  bool WaitReport(const Report& want, int timeoutMs, std::vector<Report>* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
    while (std::chrono::steady_clock::now() < end) {
      bool found = false;
      for (const Report& r : Reports()) {
        seen->push_back(r);
        found = found || r == want;
      }
      if (found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  template <typename Pred>
  static bool WaitFor(Pred pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kttest::ScaledMs(timeoutMs));
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }
  // Every decode call gave its picture. While frames arrive one decode may be in flight, so a
  // single reading of both counters can differ by one: they must meet between two frames.
  static bool DecodesMeetPictures(const CSurfRTSP* view) {
    return WaitFor([&] {
      const int pictures = view->GetCounters().pictures.load();
      return view->GetCounters().decodeCalls.load() == pictures;
    }, 5000);
  }

  // One frame of the tree on Mesa; the pixel at (x, y) of the window as 0x00BBGGRR.
  std::vector<uint32_t> Render() { return surfgltest::RenderFrame(wnd); }
  uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    return surfgltest::PixelAt(frame, x, y);
  }

  // The view's own picture replaced by `frame` (its playback stopped), drawn as the view
  // draws: the same CYUVDIB, shader and fit.
  std::vector<uint32_t> RenderFrame(CSurfRTSP* view, CVideoFrameInfo* frame) {
    view->OnVideoFrame(frame);
    return Render();
  }
  // PSNR in dB of the 0x00BBGGRR pixels of a window's top-left w x h (99 when equal).
  double PSNR(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t p = At(a, x, y);
        const uint32_t q = At(b, x, y);
        for (int ch = 0; ch < 3; ++ch) {
          const double d = static_cast<double>((p >> (8 * ch)) & 0xFF) - ((q >> (8 * ch)) & 0xFF);
          sum += d * d;
        }
      }
    }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
  }

  CSurf* page = nullptr;
};

// A 640 x 480 I420 picture written by `command` into `file`, as a frame info over `bytes`;
// `swapped` takes U from the third plane and V from the second (the panel's VP8).
::testing::AssertionResult I420Frame(const std::string& command, const std::string& file,
                                     bool swapped, std::vector<uint8_t>* bytes,
                                     CVideoFrameInfo* frame) {
  if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << command;
  std::ifstream in(file, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes->size() != 640u * 480 * 3 / 2) {
    return ::testing::AssertionFailure() << command << ": " << bytes->size() << " bytes";
  }
  uint8_t* base = bytes->data();
  frame->width = 640;
  frame->height = 480;
  frame->planes[0] = base;
  frame->planes[swapped ? 2 : 1] = base + 640 * 480;
  frame->planes[swapped ? 1 : 2] = base + 640 * 480 + 320 * 240;
  frame->strides[0] = 640;
  frame->strides[1] = 320;
  frame->strides[2] = 320;
  return ::testing::AssertionSuccess();
}

// One smpte75 I420 frame from gst-launch-1.0: the picture every codec's stream was made of.
::testing::AssertionResult OracleFrame(const std::string& file, std::vector<uint8_t>* bytes,
                                       CVideoFrameInfo* frame) {
  auto available = kttest::ProgramAvailable("gst-launch-1.0", "gstreamer1.0-tools");
  if (!available) return available;
  return I420Frame("gst-launch-1.0 -q videotestsrc pattern=smpte75 num-buffers=1 ! "
                   "video/x-raw,format=I420,width=640,height=480 ! filesink location=" + file,
                   file, false, bytes, frame);
}

// Frame 10 of `input` as ffmpeg decodes it, in its own 4:2:0 format (for MJPEG the full
// range one), into `file`.
std::string FFmpegFrame(const std::string& input, const std::string& file) {
  return "ffmpeg -v error -y " + input + " -vf 'select=gte(n\\,10)' -frames:v 1 -f rawvideo " + file;
}

bool Has(const std::vector<Report>& reports, const Report& want) {
  for (const Report& r : reports) {
    if (r == want) return true;
  }
  return false;
}

// The colours of the seven top bars of smpte75 as the view's shader shows them: one I420
// frame from gst-launch-1.0, sampled at each bar's centre on the row drawn, through the
// matrix of the YUV program (R = Y + 1.28033 V, G = Y - 0.21482 U - 0.38059 V,
// B = Y + 2.12798 U, chroma minus 0.5).
::testing::AssertionResult BarColours(int row, int bars[7][3]) {
  kttest::TempDir dir;
  const std::string file = dir.File("smpte75.yuv");
  auto available = kttest::ProgramAvailable("gst-launch-1.0", "gstreamer1.0-tools");
  if (!available) return available;
  const std::string command =
      "gst-launch-1.0 -q videotestsrc pattern=smpte75 num-buffers=1 ! "
      "video/x-raw,format=I420,width=640,height=480 ! filesink location=" + file;
  if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << command;
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (frame.size() != 640u * 480 * 3 / 2) {
    return ::testing::AssertionFailure() << "frame of " << frame.size() << " bytes";
  }
  for (int bar = 0; bar < 7; ++bar) {
    const int x = (2 * bar + 1) * 640 / 14;
    const double y = frame[static_cast<size_t>(row) * 640 + x] / 255.0;
    const size_t c = static_cast<size_t>(row / 2) * 320 + x / 2;
    const double u = frame[640 * 480 + c] / 255.0 - 0.5;
    const double v = frame[640 * 480 + 320 * 240 + c] / 255.0 - 0.5;
    const double rgb[3] = {y + 1.28033 * v, y - 0.21482 * u - 0.38059 * v, y + 2.12798 * u};
    for (int ch = 0; ch < 3; ++ch) {
      bars[bar][ch] = static_cast<int>(std::lround(std::clamp(rgb[ch], 0.0, 1.0) * 255.0));
    }
  }
  return ::testing::AssertionSuccess();
}

// smpte75 at 640 x 480 as the panel's VP8 encoder writes it: its U samples in the encoder's
// V plane and its V samples in its U plane (YV12 taken for I420), `frames` frames in an IVF.
::testing::AssertionResult PanelVP8File(const std::string& ivf, int frames) {
  auto available = kttest::ProgramAvailable("gst-launch-1.0", "gstreamer1.0-tools");
  if (!available) return available;
  const std::string encode =
      "gst-launch-1.0 -q videotestsrc pattern=smpte75 num-buffers=" + std::to_string(frames) +
      " ! video/x-raw,format=YV12,width=640,height=480,framerate=30/1 ! "
      "rawvideoparse use-sink-caps=false format=i420 width=640 height=480 framerate=30/1 ! "
      "vp8enc deadline=1 target-bitrate=4000000 ! avmux_ivf ! filesink location=" + ivf;
  if (std::system(encode.c_str()) != 0) {
    return ::testing::AssertionFailure()
           << encode << " (vp8enc: gstreamer1.0-plugins-good, avmux_ivf: gstreamer1.0-libav)";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(CameraTest, LiveStreamsPlayDecodeOneAccessUnitPerCallAndDrawTheBars) {
  kttest::PythonPeer server("tools/peers/rtsp/gst_rtsp_server.py", {});
  ASSERT_TRUE(server.Started()) << "the RTSP peer needs python3-gi and gir1.2-gst-rtsp-server-1.0";
  const std::string base = "rtsp://127.0.0.1:" + server.FirstLine();
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  struct Case {
    const char* path;
    int codec;
    int payloadType;
    const char* format;
    // PSNR against the source at most this far below ffmpeg's decode. The JPEG decoder
    // uses the fast integer inverse DCT (its darker rounding costs some 7 dB at 44 dB,
    // where ffmpeg's accurate one reaches 51).
    double allowanceDb;
  } cases[] = {
      {"/h264s", 2, 96, "H.264", 1.0},
      {"/h265", 9, 96, "H.265", 1.0},
      {"/mjpeg", 1, 26, "MJPEG", 10.0},
  };
  int kBars[7][3];
  ASSERT_TRUE(BarColours(100, kBars));  // row 40 of the 192-row view
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir dir;
  std::vector<uint8_t> oracleBytes;
  CVideoFrameInfo oracleFrame;
  ASSERT_TRUE(OracleFrame(dir.File("smpte75.yuv"), &oracleBytes, &oracleFrame));
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Interleaved in the RTSP connection: over UDP a loaded machine loses datagrams, and an
    // access unit that lost its slices gives no picture (nor the pixels compared below).
    CSurfRTSP* view = AddCamera(++id, CameraConfig(base + c.path, c.codec, c.payloadType, 1, "[0,0,0,0]", 1));
    ASSERT_NE(view, nullptr);
    Start(view);
    std::vector<Report> seen;
    EXPECT_TRUE(WaitReport({20217, 10, id, 1}, 15000, &seen)) << "active";
    EXPECT_TRUE(WaitFor([&] { return view->GetCounters().pictures.load() >= 10; }, 10000));
    WaitReport({20221, 10, id, 640, 480}, 1000, &seen);
    EXPECT_TRUE(Has(seen, {20221, 10, id, 640, 480})) << "picture size";
    EXPECT_STREQ(view->GetFormatName(), c.format);
    // One decode call per access unit, each giving its picture (the first may wait for the
    // parameter sets of a stream joined mid-way).
    const int calls = view->GetCounters().decodeCalls.load();
    const int pictures = view->GetCounters().pictures.load();
    EXPECT_LE(calls - pictures, 2) << calls << " calls for " << pictures << " pictures";
    const std::vector<uint32_t> frame = Render();
    EXPECT_GE(view->GetCounters().uploads.load(), 1);
    for (int bar = 0; bar < 7; ++bar) {
      const uint32_t pixel = At(frame, (2 * bar + 1) * 256 / 14, 40);
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(static_cast<int>((pixel >> (8 * ch)) & 0xFF), kBars[bar][ch], 16)
            << "bar " << bar << " channel " << ch;
      }
    }
    // Against the source picture our rebuilt one is at most 1 dB worse than ffmpeg's decode
    // of the same stream, both drawn through the view's own CYUVDIB.
    std::vector<uint8_t> ffBytes;
    CVideoFrameInfo ffFrame;
    ASSERT_TRUE(I420Frame(FFmpegFrame("-rtsp_transport tcp -i " + base + c.path, dir.File("ff.yuv")),
                          dir.File("ff.yuv"), false, &ffBytes, &ffFrame));
    view->SetProperty(0x20000, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !view->IsPlaybackRunning(); }, 3000));
    const std::vector<uint32_t> ffmpeg = RenderFrame(view, &ffFrame);
    CVideoFrameInfo copy = oracleFrame;
    const std::vector<uint32_t> source = RenderFrame(view, &copy);
    const double ours = PSNR(frame, source, 256, 192);
    const double theirs = PSNR(ffmpeg, source, 256, 192);
    EXPECT_GE(ours, theirs - c.allowanceDb) << "ours " << ours << " dB, ffmpeg's " << theirs << " dB";
    {
      CKTLock lock(wnd.GetTreeLock());
      page->RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
  }
  DeleteShaderSet();
}

// The configurator's context loss: playback stops and the picture's render object goes
// (its names belonged to the lost context); the restore plays again into a new one.
TEST_F(CameraTest, AContextLossStopsPlaybackAndTheRestorePlaysIntoANewPicture) {
  kttest::VariantScope configurator(ProgramVariant::kConfigurator);
  kttest::PythonPeer server("tools/peers/rtsp/gst_rtsp_server.py", {});
  ASSERT_TRUE(server.Started()) << "the RTSP peer needs python3-gi and gir1.2-gst-rtsp-server-1.0";
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  CSurfRTSP* view =
      AddCamera(60, CameraConfig("rtsp://127.0.0.1:" + server.FirstLine() + "/h264s", 2, 96));
  ASSERT_NE(view, nullptr);
  Start(view);
  ASSERT_TRUE(WaitFor([&] { return view->GetCounters().pictures.load() >= 5; }, 15000));
  Render();
  ASSERT_NE(view->GetRenderObject(), nullptr);
  const int uploads = view->GetCounters().uploads.load();
  ASSERT_GE(uploads, 1);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.CSurf::OnGLContextLost();
  }
  EXPECT_FALSE(view->IsPlaybackRunning());
  EXPECT_EQ(view->GetRenderObject(), nullptr);
  {
    CKTLock lock(wnd.GetTreeLock());
    wnd.CSurf::OnGLContextRestored();
  }
  EXPECT_TRUE(view->IsPlaybackRunning());
  const int pictures = view->GetCounters().pictures.load();
  EXPECT_TRUE(WaitFor([&] { return view->GetCounters().pictures.load() >= pictures + 5; }, 15000));
  const std::vector<uint32_t> frame = Render();
  EXPECT_NE(view->GetRenderObject(), nullptr);
  EXPECT_GT(view->GetCounters().uploads.load(), uploads) << "the new picture is uploaded";
  EXPECT_NE(At(frame, 256 / 14, 40) & 0xFFFFFF, 0u) << "the first bar is drawn again";
  {
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
  store.FlushDeferredDeletes();
  DeleteShaderSet();
}

TEST_F(CameraTest, AKilledServerGivesStreamLostAndARestartedOnePlaysAgain) {
  auto server = std::make_unique<kttest::PythonPeer>("tools/peers/rtsp/gst_rtsp_server.py",
                                                     std::vector<std::string>{});
  ASSERT_TRUE(server->Started());
  const std::string port = server->FirstLine();
  // Mode 2 with a minimum bottom crop of 8: the reported height is 8 rows short.
  CSurfRTSP* view =
      AddCamera(60, CameraConfig("rtsp://127.0.0.1:" + port + "/h264s", 2, 96, 2, "[0,0,0,8]"));
  ASSERT_NE(view, nullptr);
  Start(view);
  std::vector<Report> seen;
  ASSERT_TRUE(WaitReport({20217, 10, 60, 1}, 15000, &seen));
  EXPECT_TRUE(Has(seen, {20221, 10, 60, 640, 472}) ||
              WaitReport({20221, 10, 60, 640, 472}, 2000, &seen));
  // The rate report after more than 5 s of packets: parent, id, kbit/s, frames x 100.
  EXPECT_TRUE(WaitFor([&] {
    for (const Report& r : Reports()) seen.push_back(r);
    for (const Report& r : seen) {
      if (r.size() == 5 && r[0] == 20218 && r[1] == 10 && r[2] == 60 && r[3] > 0) return true;
    }
    return false;
  }, 8000)) << "no 20218 with a bit rate";
  server->Stop();
  server.reset();
  // Silence of more than 5 s ends the run.
  EXPECT_TRUE(WaitReport({20217, 10, 60, 0}, 9000, &seen));
  EXPECT_EQ(view->GetStatisticsText(), "Stream Lost");
  const int runsBefore = view->GetCounters().runs.load();
  // With nothing on the port the runs fail and are retried, backing off: watched for at least
  // 1.2 s and two retries, the retries are at most what pauses doubling from 100 ms to 400 ms
  // allow in the time it took (a busy machine makes fewer, never more).
  const auto watchStart = std::chrono::steady_clock::now();
  auto watchedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - watchStart)
        .count();
  };
  EXPECT_TRUE(WaitFor([&] { return watchedMs() >= 1200 && view->GetCounters().runs.load() - runsBefore >= 2; },
                      10000));
  const int retries = view->GetCounters().runs.load() - runsBefore;
  const long long watched = watchedMs();
  int allowed = 2;  // one at once (the watch may begin at a pause's end), and a last one in flight
  for (long long pause = 100, spent = pause; spent <= watched; pause = std::min<long long>(pause * 2, 400), spent += pause) {
    ++allowed;
  }
  EXPECT_GE(retries, 2);
  EXPECT_LE(retries, allowed) << "the pause doubles up to its limit (" << watched << " ms watched)";
  kttest::PythonPeer again("tools/peers/rtsp/gst_rtsp_server.py",
                           {"--port", port, "--size", "320x240"});
  ASSERT_TRUE(again.Started());
  EXPECT_TRUE(WaitReport({20217, 10, 60, 1}, 15000, &seen));
  EXPECT_TRUE(Has(seen, {20221, 10, 60, 320, 232}) ||
              WaitReport({20221, 10, 60, 320, 232}, 2000, &seen));
}

TEST_F(CameraTest, ReconfiguringWhileTheServerWithholdsItsRepliesDoesNotWait) {
  kttest::PythonPeer server("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "silence"});
  ASSERT_TRUE(server.Started());
  const std::string url = "rtsp://127.0.0.1:" + server.FirstLine() + "/cam";
  CSurfRTSP* view = AddCamera(70, CameraConfig(url, 2, 96));
  ASSERT_NE(view, nullptr);
  Start(view);
  ASSERT_TRUE(WaitFor([&] { return view->IsPlaybackRunning(); }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the first wait
  const auto before = std::chrono::steady_clock::now();
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":70,"code":19,"rect0":[0,0,256,192],)"
          R"("rect1":[0,0,256,192],"config":")" + CameraConfig(url, 2, 96, 0) + R"("}]]}])");
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  // The reply wait alone is 5 s: a stop that waited it out would take longer than this.
  EXPECT_LT(waited.count(), 3500) << "the stop cancels the session's wait";
}

TEST_F(CameraTest, ZoomMappingAndCommands) {
  struct Case {
    int v;
    int64_t z;
  } table[] = {{1000, 1000}, {10000, 10000}, {2780, 1352}, {0, 1111}, {66535, 478204},
               {66536, -1}, {-64536, -1}, {INT32_MAX, -1}};
  for (const Case& c : table) EXPECT_EQ(CSurfRTSP::ZoomFromController(c.v), c.z) << c.v;
  EXPECT_EQ(CSurfRTSP::ZoomToController(1000), 1000);
  EXPECT_EQ(CSurfRTSP::ZoomToController(10000), 10000);

  // Profile mode 0: configured, no thread.
  CSurfRTSP* view = AddCamera(80, ConfigHex(R"({"fn":"camera","args":[0,0]})"));
  ASSERT_NE(view, nullptr);
  Start(view);
  EXPECT_NE(view->GetFlags() & RTSPFlag::kConfigured, 0u);
  EXPECT_FALSE(view->IsPlaybackRunning());
  auto command = [&](std::initializer_list<int32_t> fields) {
    CKTMSG msg(0, 20118, 0, 0);
    for (int32_t f : fields) msg.WriteI32(f);
    msg.Rewind();
    view->OnCommand(&msg);
  };
  // Animate 0: at once, no clamping.
  command({35, 0, 10000, 0, 1000});
  EXPECT_EQ(view->GetZoom(), 10000);
  EXPECT_EQ(view->GetPanX(), 0);
  EXPECT_EQ(view->GetPanY(), 1000);
  // A zoom whose square wraps 32 bits is dropped.
  command({35, 0, 70000, 1, 1});
  EXPECT_EQ(view->GetZoom(), 10000);
  EXPECT_EQ(view->GetPanX(), 0);
  // Animated with the zoom already shown: pan animations only for the values that differ.
  command({35, 500, 10000, 0, 700});
  EXPECT_EQ(view->FindAnimation(CSurfRTSP::kKindZoom), nullptr);
  EXPECT_EQ(view->FindAnimation(CSurfRTSP::kKindPanX), nullptr);
  EXPECT_NE(view->FindAnimation(CSurfRTSP::kKindPanY), nullptr);
  // 36 selector 0 stops them and reports the zoom state.
  Reports();
  command({36, 0, 0, 0});
  EXPECT_EQ(view->FindAnimation(CSurfRTSP::kKindPanY), nullptr);
  EXPECT_TRUE(Has(Reports(), {20185, 80, 36, 10000, 0, 1000}));
  // 94 without a consumer: nothing attached, nothing started.
  command({94, 1234});
  EXPECT_EQ(view->GetVideoConsumer(), nullptr);
  EXPECT_FALSE(view->IsPlaybackRunning());
  // Short commands change nothing.
  command({35, 0});
  EXPECT_EQ(view->GetZoom(), 10000);
}

TEST_F(CameraTest, EnabledPropertyStopsAndStartsPlayback) {
  kttest::PythonPeer server("tools/peers/rtsp/scripted_rtsp_server.py", {"--case", "silence"});
  ASSERT_TRUE(server.Started());
  CSurfRTSP* view = AddCamera(
      90, CameraConfig("rtsp://127.0.0.1:" + server.FirstLine() + "/cam", 2, 96));
  ASSERT_NE(view, nullptr);
  // A new, configured, visible view starts at its next visibility check without 0x20000.
  Start(view);
  EXPECT_TRUE(WaitFor([&] { return view->IsPlaybackRunning(); }, 2000));
  view->SetProperty(0x20000, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !view->IsPlaybackRunning(); }, 2000));
  Start(view);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(view->IsPlaybackRunning()) << "disabled views stay stopped";
  view->SetProperty(0x20000, 1, 0);
  EXPECT_TRUE(WaitFor([&] { return view->IsPlaybackRunning(); }, 2000));
}

}  // namespace

namespace {

// Bad configurations are dropped with a log line and leave the view unconfigured; a fixed
// port is 9500 plus the style's signed top byte; a minimum crop narrows the reported size.
TEST_F(CameraTest, ConfigurationEdges) {
  // A relayed stream to a host that is neither a listed relay nor the controller.
  const std::string relayed =
      ConfigHex(R"({"fn":"relayed_stream","args":["203.0.113.9"]})");
  CSurfRTSP* untrusted = AddCamera(
      100, ConfigHex(R"({"fn":"camera","args":[0,3,{"url":"rtsp://127.0.0.1:1/x"}],)"
                     R"("kwargs":{"relayed":")" + relayed + R"("}})"));
  ASSERT_NE(untrusted, nullptr);
  EXPECT_EQ(untrusted->GetFlags() & RTSPFlag::kConfigured, 0u);
  bool logged = false;
  for (const std::string& line : reports->LogLines()) {
    logged = logged || line.find("unlisted host 203.0.113.9") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(CameraTest, FixedPortModeBindsNinetyFiveHundredPlusTheTopByte) {
  struct Case {
    uint32_t top;
    int port;
  } cases[] = {{3, 9503}, {0xFF, 9499}};
  int id = 110;
  for (const Case& c : cases) {
    const uint32_t style = RTSPStyle::kFixedPort | (c.top << 24);
    const std::string config = CameraConfig("rtsp://127.0.0.1:1/x", 2, 96);
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(++id) +
            R"(,"code":19,"rect0":[0,0,64,48],"rect1":[0,0,64,48],"style":)" +
            std::to_string(style) + R"(,"config":")" + config + R"("}]]}])");
    auto* view = dynamic_cast<CSurfRTSP*>(wnd.FindSurfById(id));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetSocket(), -1) << c.port;
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(view->GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(ntohs(bound.sin_port), c.port);
    // Without the controller's source address no session starts.
    Start(view);
    EXPECT_FALSE(view->IsPlaybackRunning());
  }
}

// smpte75 as VP8 through the panel's fragments, U and V swapped as its encoder writes them,
// sent to a fixed-port view once it has the sender's address and sent its startup packet.
// The bars read back in their own colours (swapped planes give other colours), one decode
// per frame; rotation bit 1 swaps the reported size and turns the picture; the sender's end
// is a silence of 2 s, which ends the run as "Stream Lost" with 20217 (0).
TEST_F(CameraTest, PanelVP8FragmentsPlayOverTheRelayPathInTheirOwnColours) {
  kttest::TempDir dir;
  const std::string ivf = dir.File("smpte75.ivf");
  ASSERT_TRUE(PanelVP8File(ivf, 90));
  // ffmpeg's decode of the same frames (its planes put back as the panel's order says) and
  // the source picture, made before any stream runs.
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  std::vector<uint8_t> ffBytes;
  CVideoFrameInfo ffFrame;
  ASSERT_TRUE(I420Frame(FFmpegFrame("-i " + ivf, dir.File("ff.yuv")), dir.File("ff.yuv"), true,
                        &ffBytes, &ffFrame));
  std::vector<uint8_t> oracleBytes;
  CVideoFrameInfo oracleFrame;
  ASSERT_TRUE(OracleFrame(dir.File("source.yuv"), &oracleBytes, &oracleFrame));
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  int kBars[7][3];
  ASSERT_TRUE(BarColours(100, kBars));
  struct Case {
    uint32_t top;  // fixed port 9500 + top
    const char* rotation;
    bool turned;
  } cases[] = {{5, "0", false}, {6, "0x2", true}};
  int id = 120;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    kttest::PythonPeer sender("tools/peers/vp8_fragment_sender.py",
                              {"--answer", "--port", "0", "--fps", "30", "--rotation", c.rotation,
                               ivf});
    ASSERT_TRUE(sender.Started());
    const uint16_t senderPort = static_cast<uint16_t>(std::stoi(sender.FirstLine()));
    const uint32_t style = RTSPStyle::kFixedPort | (c.top << 24);
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(++id) +
            R"(,"code":19,"rect0":[0,0,256,192],"rect1":[0,0,256,192],"style":)" +
            std::to_string(style) + R"(,"config":")" +
            CameraConfig("rtsp://127.0.0.1:1/vp8", 3, 110) + R"("}]]}])");
    auto* view = dynamic_cast<CSurfRTSP*>(wnd.FindSurfById(id));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetSocket(), -1);
    Start(view);
    EXPECT_FALSE(view->IsPlaybackRunning()) << "no start before the source address";
    // The controller's source address: the sender, directly (both halves the same).
    uint8_t address[32];
    STUN_MakeAddrImage(127u | 1u << 24, senderPort, address);
    STUN_MakeAddrImage(127u | 1u << 24, senderPort, address + 16);
    CKTMSG message(0, 20300, 0, 0);
    message.WriteI32(2);
    message.WriteBytesPadded(address, sizeof(address));
    message.Rewind();
    {
      CKTLock lock(wnd.GetTreeLock());
      view->OnStreamAddress(&message);
    }
    std::vector<Report> seen;
    EXPECT_TRUE(WaitReport({20217, 10, id, 1}, 10000, &seen)) << "active";
    ASSERT_TRUE(WaitFor([&] { return view->GetCounters().pictures.load() >= 10; }, 5000));
    const Report size = c.turned ? Report{20221, 10, id, 480, 640} : Report{20221, 10, id, 640, 480};
    EXPECT_TRUE(Has(seen, size) || WaitReport(size, 1000, &seen)) << "picture size";
    EXPECT_STREQ(view->GetFormatName(), "VP8");
    EXPECT_TRUE(DecodesMeetPictures(view)) << view->GetCounters().decodeCalls.load() << " calls for "
                                           << view->GetCounters().pictures.load() << " pictures";
    const std::vector<uint32_t> frame = Render();
    if (!c.turned) view->SetProperty(0x20000, 0, 0);
    // Unturned the bars stand across the row; turned a quarter (the 480 x 640 picture fitted
    // as 144 x 192 from x 56) they lie along a column, in either direction.
    auto matches = [&](auto position) {
      for (int bar = 0; bar < 7; ++bar) {
        int x = 0;
        int y = 0;
        position(bar, &x, &y);
        const uint32_t pixel = At(frame, x, y);
        for (int ch = 0; ch < 3; ++ch) {
          if (std::abs(static_cast<int>((pixel >> (8 * ch)) & 0xFF) - kBars[bar][ch]) > 16) {
            return false;
          }
        }
      }
      return true;
    };
    if (!c.turned) {
      EXPECT_TRUE(matches([](int bar, int* x, int* y) {
        *x = (2 * bar + 1) * 256 / 14;
        *y = 40;
      }));
    } else {
      const bool one = matches([](int bar, int* x, int* y) {
        *x = 56 + (479 - 100) * 144 / 480;
        *y = (2 * bar + 1) * 192 / 14;
      });
      const bool other = matches([](int bar, int* x, int* y) {
        *x = 56 + 100 * 144 / 480;
        *y = 191 - (2 * bar + 1) * 192 / 14;
      });
      EXPECT_TRUE(one || other) << "the bars along a column";
    }
    if (!c.turned) {
      // Against the source picture, at most 1 dB below ffmpeg's decode of the same frames,
      // both drawn through the view (stopped while it still holds its picture).
      ASSERT_TRUE(WaitFor([&] { return !view->IsPlaybackRunning(); }, 3000));
      const std::vector<uint32_t> ffmpeg = RenderFrame(view, &ffFrame);
      const std::vector<uint32_t> source = RenderFrame(view, &oracleFrame);
      const double ours = PSNR(frame, source, 256, 192);
      const double theirs = PSNR(ffmpeg, source, 256, 192);
      EXPECT_GE(ours, theirs - 1.0) << "ours " << ours << " dB, ffmpeg's " << theirs << " dB";
    } else {
      // The sender stops after its frames: 2 s of silence end the run.
      EXPECT_TRUE(sender.WaitForExit(10000));
      EXPECT_TRUE(WaitReport({20217, 10, id, 0}, 5000, &seen));
      EXPECT_EQ(view->GetStatisticsText(), "Stream Lost");
    }
    {
      CKTLock lock(wnd.GetTreeLock());
      page->RemoveAllChildren();
    }
    store.FlushDeferredDeletes();
  }
  DeleteShaderSet();
}

// STUN mode: the view's "STUN Thread" makes its UDP socket through the relay servers of the
// controller's table (20300 with id 0, sub-code 8) and announces the mapped address with
// 20300; the controller's answer (the sender's address, 20300 kind 2) starts the VP8 run
// over that socket. Without a table the five attempts fail and 20300 still goes out, with
// an empty address and no socket.
TEST_F(CameraTest, StunModeAnnouncesTheMappedSocketAndPlaysFromIt) {
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
  const std::string config = CameraConfig("rtsp://127.0.0.1:1/vp8", 3, 110);
  auto addCamera = [&](int id) {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":19,"rect0":[0,0,64,48],"rect1":[0,0,64,48],"style":)" +
            std::to_string(RTSPStyle::kStun) + R"(,"config":")" + config + R"("}]]}])");
    return dynamic_cast<CSurfRTSP*>(wnd.FindSurfById(id));
  };
  auto hex = [](int32_t v) { return kttest::ToHex(&v, sizeof(v)); };
  std::vector<Report> seen;
  CSurfRTSP* lonely = addCamera(130);
  ASSERT_NE(lonely, nullptr);
  EXPECT_TRUE(WaitReport({20300, 10, 130, 0, 0, 0}, 5000, &seen)) << "announced without a socket";
  EXPECT_EQ(lonely->GetSocket(), -1);
  EXPECT_FALSE(lonely->IsStunRunning());

  kttest::PythonPeer first("tools/peers/relay/relay.py", {"--host", "127.0.0.2", "--quiet"});
  kttest::PythonPeer second("tools/peers/relay/relay.py", {"--host", "127.0.0.3", "--quiet"});
  ASSERT_TRUE(first.Started() && second.Started());
  std::string table = kttest::RunPython(
      "tools/peers/relay/relay.py",
      {"--encode", R"({"table":[0,[["127.0.0.2",)" + first.FirstLine() + R"(],["127.0.0.3",)" +
                       second.FirstLine() + "]]]}"});
  while (!table.empty() && (table.back() == '\n' || table.back() == '\r')) table.pop_back();
  Deliver(R"([{"code":20300,"entries":[["hex",")" + hex(0) + hex(8) + table + R"("]]}])");
  ASSERT_EQ(STUN_GetServerTable().count, 2);
  CSurfRTSP* view = addCamera(131);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(WaitFor([&] { return view->GetSocket() != -1; }, 8000));
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(getsockname(view->GetSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  const int port = ntohs(bound.sin_port);
  // The relays saw the socket's own port (no NAT on loopback): mapped in both halves.
  EXPECT_TRUE(WaitReport({20300, 10, 131, 0, port, port}, 3000, &seen));
  Start(view);
  EXPECT_FALSE(view->IsPlaybackRunning()) << "no start before the source address";

  kttest::TempDir dir;
  const std::string ivf = dir.File("smpte75.ivf");
  ASSERT_TRUE(PanelVP8File(ivf, 30));
  kttest::PythonPeer sender("tools/peers/vp8_fragment_sender.py",
                            {"--answer", "--port", "0", "--fps", "30", ivf});
  ASSERT_TRUE(sender.Started());
  uint8_t address[32];
  STUN_MakeAddrImage(127u | 1u << 24, static_cast<uint16_t>(std::stoi(sender.FirstLine())), address);
  std::memcpy(address + 16, address, 16);
  Deliver(R"([{"code":20300,"entries":[["hex",")" + hex(131) + hex(2) +
          kttest::ToHex(address, sizeof(address)) + R"("]]}])");
  EXPECT_TRUE(view->IsPlaybackRunning());
  EXPECT_TRUE(WaitReport({20217, 10, 131, 1}, 10000, &seen)) << "active";
  EXPECT_TRUE(WaitFor([&] { return view->GetCounters().pictures.load() >= 5; }, 5000));
  sender.Stop();
  STUN_ClearServerTable();
  STUN_SetNetworkState(kNetInitialize);
}

// Mode 3: the view receives over a relayed TCP stream to a relay of the controller's table
// (tools/peers/route_peers/stream_peer.py replaying an rtph264pay capture as data packets)
// without speaking RTSP, and plays it: one decode per access unit, the capture's size
// (352 x 288: 320 x 240 is what a new view has reported already), its statistics line in
// the type 38 child it draws. A view with style bit 0x400000 decodes the key frame alone;
// one that borrows the first view's picture shows it without a stream of its own.
TEST_F(CameraTest, RelayedStreamToAListedRelayPlaysTheReplayedCapture) {
  kttest::TempDir dir;
  const std::string capture = dir.File("h264.rtp");
  ASSERT_TRUE(kttest::ProgramAvailable("gst-launch-1.0", "gstreamer1.0-tools"));
  const std::string encode =
      "gst-launch-1.0 -q videotestsrc pattern=smpte75 num-buffers=30 ! "
      "video/x-raw,width=352,height=288,framerate=30/1 ! x264enc tune=zerolatency ! "
      "rtph264pay config-interval=1 pt=96 ! rtpstreampay ! filesink location=" + capture;
  ASSERT_EQ(std::system(encode.c_str()), 0)
      << encode << " (x264enc: gstreamer1.0-plugins-ugly, rtpstreampay: gstreamer1.0-plugins-good)";
  kttest::OffscreenGL& gl = kttest::SharedGL();
  ASSERT_TRUE(gl.Ready());
  gl.Window().MakeCurrent();
  SetUIThread();
  CreateShaderSet();
  kttest::PythonPeer peer("tools/peers/route_peers/stream_peer.py",
                          {"--script", "rtp:" + capture + ":33,sleep:5000", "--connections", "2"});
  ASSERT_TRUE(peer.Started());
  // The stream's host is trusted as an entry of the relay table.
  std::string table = kttest::RunPython(
      "tools/peers/relay/relay.py",
      {"--encode", R"({"table":[0,[["127.0.0.1",)" + peer.FirstLine() + "]]]}"});
  while (!table.empty() && (table.back() == '\n' || table.back() == '\r')) table.pop_back();
  int32_t header[2] = {0, 8};
  Deliver(R"([{"code":20300,"entries":[["hex",")" + kttest::ToHex(header, sizeof(header)) + table +
          R"("]]}])");
  const std::string relayed = ConfigHex(R"({"fn":"relayed_stream","args":["127.0.0.1",)" +
                                        peer.FirstLine() + "]}");
  const std::string config =
      ConfigHex(R"({"fn":"camera","args":[0,3,{"url":"rtsp://127.0.0.1:1/x","codec":2,)"
                R"("payload_type":96}],"kwargs":{"relayed":")" + relayed + R"("}})");
  auto addView = [&](int id, uint32_t style, const std::string& rect, const std::string& cfg) {
    Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":)" + std::to_string(id) +
            R"(,"code":19,"rect0":)" + rect + R"(,"rect1":)" + rect + R"(,"style":)" +
            std::to_string(style) + R"(,"config":")" + cfg + R"("}]]}])");
    return dynamic_cast<CSurfRTSP*>(wnd.FindSurfById(id));
  };
  // The view and its statistics line in one message: a relayed view starts at once.
  const std::string line = ConfigHex(R"({"fn":"text","args":[38,"",16777215,12]})");
  Deliver(R"([{"code":20114,"entries":[["add_surface",10,{"id":140,"code":19,)"
          R"("rect0":[0,0,128,96],"rect1":[0,0,128,96],"config":")" + config + R"("}],)"
          R"(["add_surface",140,{"id":141,"code":38,"rect0":[0,0,128,16],"rect1":[0,0,128,16],)"
          R"("config":")" + line + R"("}]]}])");
  auto* view = dynamic_cast<CSurfRTSP*>(wnd.FindSurfById(140));
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view->GetFlags() & RTSPFlag::kConfigured, 0u);
  ASSERT_NE(view->GetStatisticsOverlay(), nullptr);
  // The start-up font server draws the line (no font file needed).
  struct Fonts {
    CWindowsFontServer server;
    CFontServer* saved = CurrentFontServer;
    Fonts() { CurrentFontServer = &server; }
    ~Fonts() { CurrentFontServer = saved; }
  } fonts;
  Start(view);
  std::vector<Report> seen;
  EXPECT_TRUE(WaitReport({20217, 10, 140, 1}, 10000, &seen)) << "active";
  EXPECT_TRUE(WaitFor([&] { return view->GetCounters().pictures.load() >= 25; }, 5000))
      << view->GetCounters().pictures.load();
  EXPECT_TRUE(Has(seen, {20221, 10, 140, 352, 288}) ||
              WaitReport({20221, 10, 140, 352, 288}, 1000, &seen));
  EXPECT_TRUE(DecodesMeetPictures(view)) << view->GetCounters().decodeCalls.load() << " calls for "
                                         << view->GetCounters().pictures.load() << " pictures";

  // Borrowing the first view's picture: a view without a stream shows it.
  CSurfRTSP* borrower = addView(142, 0, "[128,0,128,96]",
                                ConfigHex(R"({"fn":"camera","args":[140,0]})"));
  ASSERT_NE(borrower, nullptr);
  EXPECT_EQ(borrower->GetRenderObject(), nullptr);
  // The line's pixels: the same frame with the line emptied differs only inside its rect.
  // The playback thread leaves the statistics text for the next draw, and a text set in one
  // frame may show only in the next: frames are drawn until the line shows the statistics.
  std::vector<uint32_t> frame;
  std::string text;
  int inLine = 0;
  int outside = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    Render();
    frame = Render();
    CKTString shown = view->GetStatisticsOverlay()->GetText();
    text = shown.GetNarrow();
    view->GetStatisticsOverlay()->SetText(CKTString(""));
    const std::vector<uint32_t> bare = Render();
    view->GetStatisticsOverlay()->SetText(shown);
    inLine = outside = 0;
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 128; ++x) {
        bool differs = false;
        for (int ch = 0; ch < 3; ++ch) {
          differs = differs || std::abs(surfgltest::Channel(At(frame, x, y), ch) -
                                        surfgltest::Channel(At(bare, x, y), ch)) > 24;
        }
        (y < 16 ? inLine : outside) += differs ? 1 : 0;
      }
    }
  } while ((text.rfind("F:H.264 ", 0) != 0 || inLine < 100) &&
           std::chrono::steady_clock::now() < end);
  EXPECT_EQ(text.rfind("F:H.264 D:Software 352x288 FPS ", 0), 0u) << text;
  EXPECT_GE(inLine, 100) << "the statistics text's glyphs over the picture";
  EXPECT_EQ(outside, 0) << "pixels changed below the statistics line";
  int same = 0;
  int lit = 0;
  // Inside the fitted picture (117 of 128 columns) and below the statistics line.
  for (int y = 20; y < 96; y += 8) {
    for (int x = 16; x < 112; x += 8) {
      const uint32_t a = At(frame, x, y);
      const uint32_t b = At(frame, 128 + x, y);
      bool near = true;
      for (int ch = 0; ch < 3; ++ch) {
        near = near && std::abs(static_cast<int>((a >> (8 * ch)) & 0xFF) -
                                static_cast<int>((b >> (8 * ch)) & 0xFF)) <= 2;
      }
      same += near ? 1 : 0;
      lit += b != 0 ? 1 : 0;
    }
  }
  EXPECT_GT(lit, 100) << "the borrowed picture drawn (of 120 samples)";
  EXPECT_GE(same, 100) << "the same picture in both views (of 120, some on bar edges)";
  {
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
  store.FlushDeferredDeletes();

  // Key frames (with their parameter sets) alone: the capture's one IDR picture.
  CSurfRTSP* keys = addView(143, RTSPStyle::kKeyFramesOnly, "[0,0,256,192]", config);
  ASSERT_NE(keys, nullptr);
  Start(keys);
  EXPECT_TRUE(WaitFor([&] { return keys->GetCounters().pictures.load() >= 1; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the rest of the replay
  EXPECT_EQ(keys->GetCounters().pictures.load(), 1);
  EXPECT_EQ(keys->GetCounters().decodeCalls.load(), 1);
  {
    CKTLock lock(wnd.GetTreeLock());
    page->RemoveAllChildren();
  }
  store.FlushDeferredDeletes();
  DeleteShaderSet();
  peer.Stop();
  STUN_ClearServerTable();
}

}  // namespace

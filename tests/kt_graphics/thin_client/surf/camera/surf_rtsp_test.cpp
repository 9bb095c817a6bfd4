// The camera view against real peers: GStreamer's RTSP server on loopback
// (tools/peers/rtsp/gst_rtsp_server.py) sends smpte75 at 640 x 480 as H.264 with four
// slices a picture, H.265 with four slices and MJPEG; the view is built by the scripted
// controller's 20114 over the loopback session and what it reports (20217, 20221) is read
// at the far end by the controller's report decoder. Its picture, drawn on Mesa, shows the
// colour bars; each access unit is decoded in one call. A killed server gives "Stream
// Lost" and 20217 (0); one restarted on the same port at another size brings 20221 and
// 20217 (1). A configuration read while the server withholds its replies does not wait for
// them. Zoom mapping, commands 35 and 94 and the enabled property need no stream.
#include <GL/glew.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clip_stack.h"
#include "gl_test_env.h"
#include "ktmsg.h"
#include "net_socket.h"
#include "python_peer.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_factory.h"
#include "surf_rtsp.h"
#include "surface_message_fixture.h"
#include "test_support.h"
#include "ui_thread.h"
#include "variant_scope.h"

namespace {

using Report = std::vector<long long>;

std::string ConfigHex(const std::string& json) {
  bool ok = false;
  std::string out =
      kttest::RunPythonWithInput("tools/peers/controller/surface_config.py", {}, json, &ok);
  EXPECT_TRUE(ok) << json;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string CameraConfig(const std::string& url, int codec, int payloadType, int mode = 1,
                         const std::string& crop = "[0,0,0,0]") {
  return ConfigHex(R"({"fn":"camera","args":[0,)" + std::to_string(mode) + R"(,{"url":")" + url +
                   R"(","setup_url":")" + url + R"(/stream=0","codec":)" + std::to_string(codec) +
                   R"(,"payload_type":)" + std::to_string(payloadType) + R"(},)" + crop + "]}");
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

  // Every report the viewer sent since the last call, as the controller decodes them.
  std::vector<Report> Reports() {
    std::string bytes;
    unsigned char buffer[4096];
    bool ready = false;
    while (platform::PollSockets(&pair.peer, 1, false, 20, &ready) == 1 && ready) {
      const int64_t got = platform::ReceiveSome(pair.peer, buffer, sizeof(buffer));
      if (got <= 0) break;
      bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    if (bytes.empty()) return {};
    bool ok = false;
    const std::string out = kttest::RunPythonWithInput(
        "tools/peers/controller/surface_reports.py", {}, kttest::ToHex(bytes.data(), bytes.size()),
        &ok);
    EXPECT_TRUE(ok) << out;
    std::vector<Report> reports;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      Report report;
      long long value = 0;
      while (fields >> value) report.push_back(value);
      if (!report.empty()) reports.push_back(report);
    }
    return reports;
  }
  // Reports gathered until `want` is among them or the time runs out.
  bool WaitReport(const Report& want, int timeoutMs, std::vector<Report>* seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }

  // One frame of the tree on Mesa; the pixel at (x, y) of the window as 0x00BBGGRR.
  std::vector<uint32_t> Render() {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    Matrix4 projection;
    wnd.GetProjectionMatrix(projection, gl.Width(), gl.Height());
    CClipStack paint;
    paint.Init(CKTRect(0, 0, gl.Width(), gl.Height()));
    CRenderPass pass;
    pass.stencilOwner = &wnd;
    {
      CKTLock lock(wnd.GetTreeLock());
      wnd.Render(255, &paint, projection, &pass);
    }
    return gl.ReadPixels();
  }
  uint32_t At(const std::vector<uint32_t>& frame, int x, int y) {
    kttest::OffscreenGL& gl = kttest::SharedGL();
    return frame[static_cast<size_t>(gl.Height() - 1 - y) * gl.Width() + x];
  }

  CSurf* page = nullptr;
};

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
  } cases[] = {
      {"/h264s", 2, 96, "H.264"},
      {"/h265", 9, 96, "H.265"},
      {"/mjpeg", 1, 26, "MJPEG"},
  };
  int kBars[7][3];
  ASSERT_TRUE(BarColours(100, kBars));  // row 40 of the 192-row view
  int id = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CSurfRTSP* view = AddCamera(++id, CameraConfig(base + c.path, c.codec, c.payloadType));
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
  // With nothing on the port the runs fail and are retried, backing off.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const int retries = view->GetCounters().runs.load() - runsBefore;
  EXPECT_GE(retries, 2);
  EXPECT_LE(retries, 6) << "the pause doubles up to its limit";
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

}  // namespace

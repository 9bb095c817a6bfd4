// The scan upload and the GL test page. Upload: a 20 MB scan sent to the scripted
// controller over a logged-in session (header, file reads, 313 chunk requests each waiting
// for its reply) against bare CKTQuery round trips of the same chunk bodies from memory.
// GL test: a mode-1 frame (25 squares moved and drawn by the page's own render) against the
// same 25 squares as ordinary children drawn through the render walk.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clip_stack.h"
#include "gl_test_page.h"
#include "ktmsg.h"
#include "ktquery.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "lidar_page.h"
#include "mainwnd_core.h"
#include "offscreen_gl.h"
#include "python_peer.h"
#include "render_pass.h"
#include "shader_set.h"
#include "surf_rect.h"
#include "test_support.h"
#include "ui_thread.h"

namespace {

constexpr size_t kScanBytes = 20u * 1000 * 1000;
const char kPassword[] = "bench-pw";

// ---- Upload

struct Controller {
  // Prepares the script, the peer and the scan file. The script is a temporary stream, closed at
  // the end of its statement, so it is complete on disk before the peer starts. It answers 20264
  // with the next code, 20265, and an i32 of 1.
  Controller() {
    std::ofstream(dir.File("script.json"))
        << R"({"steps": [{"on_code": 20264, "times": 0,
                          "send": {"sink": "$sink", "code": "$code+1", "fields": [["i32", 1]]}}]})";
    peer = std::make_unique<kttest::PythonPeer>(
        "tools/peers/controller/scripted_controller.py",
        std::vector<std::string>{"--password", kPassword, "--script", dir.File("script.json")});
    // Stays 0 if the peer did not start or its first line has another form; the benchmarks take
    // port 0 as failure.
    unsigned value = 0;
    if (peer->Started()) std::sscanf(peer->FirstLine().c_str(), "LISTENING 127.0.0.1 %u", &value);
    port = static_cast<uint16_t>(value);
    std::string bytes(kScanBytes, '\0');
    // i * 31 alone would repeat every 256 bytes; the second term shifts the pattern by one every
    // 512, so byte 0 is 0 and byte 512 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 9));
    std::ofstream(dir.File("scan.usdz"), std::ios::binary) << bytes;
  }
  // Declared before peer and therefore destroyed after it, so the script's folder object outlives
  // the process that uses it.
  kttest::TempDir dir;
  std::unique_ptr<kttest::PythonPeer> peer;
  uint16_t port = 0;
};

// One controller and one 20 MB file serve both upload benchmarks, created by whichever runs first.
Controller& SharedController() {
  static Controller controller;
  return controller;
}

// The password is set before connecting because the login needs it. Any result other than
// connected counts as failure.
bool Connect(CKTServer* server, uint16_t port) {
  server->SetClientKind(0, CKTString(kPassword), 0);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  return server->ConnectDirect(address, nullptr, nullptr, 3000) == CKTServer::kResultConnected;
}

void BM_ScanUpload20MB(benchmark::State& state) {
  Controller& controller = SharedController();
  CKTServer server;
  // SendScanFile is given no server, so the session has to be installed as the global one first.
  SetGlobalServer(&server);
  if (controller.port == 0 || !Connect(&server, controller.port)) {
    state.SkipWithError("the scripted controller did not log in");
    // The server is a local, so the global pointer is cleared on this early return as well as at
    // the end.
    SetGlobalServer(nullptr);
    return;
  }
  const CKTString path(controller.dir.File("scan.usdz").c_str());
  for (auto _ : state) {
    const char* status = SendScanFile(path, CKTString("Bench"), nullptr);
    // Wrapped in a string so that the text is compared, not the pointers.
    if (std::string(status) != scanstatus::kDone) state.SkipWithError(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScanBytes);
  server.Close();
  SetGlobalServer(nullptr);
  SetAssertionSender(nullptr);
}
// A fixed count of three passes, 60 MB in all, rather than one chosen by running time.
BENCHMARK(BM_ScanUpload20MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Sends the same number of bytes in the same chunk size, but from one buffer in memory, so file
// reading and the scan header stay out of the figure.
void BM_BareQueryChunks20MB(benchmark::State& state) {
  Controller& controller = SharedController();
  CKTServer server;
  SetGlobalServer(&server);
  if (controller.port == 0 || !Connect(&server, controller.port)) {
    state.SkipWithError("the scripted controller did not log in");
    SetGlobalServer(nullptr);
    return;
  }
  std::vector<char> chunk(kScanChunkBytes);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
  for (auto _ : state) {
    CKTQuery query;
    CKTMSG* reply = nullptr;
    int64_t remaining = kScanBytes;
    while (remaining > 0) {
      const int n = static_cast<int>(std::min<int64_t>(remaining, kScanChunkBytes));
      // Reduced before it is written, so each request carries the bytes still to come after it and
      // the last one carries 0.
      remaining -= n;
      CKTMSG request(0, kScanUploadCode, 0, 0);
      request.WriteI32(1);
      request.WriteI32(n);
      request.WriteI32(static_cast<int32_t>(remaining));
      request.WriteBytesPadded(chunk.data(), n);
      // Waits for the reply before the next chunk is built, so one request at a time is under way.
      if (!query.Query(&reply, &request)) {
        state.SkipWithError("a chunk got no reply");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kScanBytes);
  server.Close();
  SetGlobalServer(nullptr);
  SetAssertionSender(nullptr);
}
BENCHMARK(BM_BareQueryChunks20MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- GL test frames

constexpr int kW = 640;
constexpr int kH = 360;

// The context is made once and shared by later scenes, while each scene has its own window. The
// shaders are created after the context because they need it.
struct Scene {
  Scene() {
    static kttest::OffscreenGL* context = [] {
      auto* made = new kttest::OffscreenGL(kW, kH);
      SetUIThread();
      CreateShaderSet();
      return made;
    }();
    (void)context;
    wnd = std::make_unique<CMainWndCore>(CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  }
  // Clip stack and render pass are fresh for each frame, so nothing carries over from the one
  // before.
  void Frame(CSurf* root) {
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    Matrix4 projection;
    wnd->GetProjectionMatrix(projection, kW, kH);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kW, kH));
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    root->Render(255, &clip, projection, &pass);
  }
  std::unique_ptr<CMainWndCore> wnd;
};

void BM_GLTestFrameMode1(benchmark::State& state) {
  Scene scene;
  // A fixed seed, repeated in BM_TwentyFiveRectsRenderWalk, so that both pages start from the same
  // random sequence.
  std::srand(1);
  auto* page = new CLauncherGLTest(nullptr, 1);
  scene.wnd->AddChild(page);
  page->SetRect(0, CKTRect(0, 0, kW, kH), 0);
  for (auto _ : state) scene.Frame(scene.wnd.get());
  glFinish();
  // Detached before it is deleted, so the window is not left with a pointer to it when the scene
  // ends.
  scene.wnd->RemoveChild(page);
  delete page;
}
BENCHMARK(BM_GLTestFrameMode1)->Unit(benchmark::kMicrosecond);

// Uses a test page purely as a source of sides, colours and alphas. It is never added to the
// window and is gone before timing starts.
void BM_TwentyFiveRectsRenderWalk(benchmark::State& state) {
  Scene scene;
  std::srand(1);
  // The same squares, colours and alphas, as children of a plain surface.
  auto* page = new CLauncherGLTest(nullptr, 1);
  auto* plain = new CSurf(scene.wnd.get(), -1, CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
  scene.wnd->AddChild(plain);
  for (int i = 0; i < page->GetRectCount(); ++i) {
    CGLTestRect* source = page->GetTestRect(i);
    // Places the squares by index, 20 right and 10 down each time: number 24 has its corner at
    // 480, 240, inside the 640 x 360 window.
    const CKTRect r(i * 20, i * 10, source->GetSide(), source->GetSide());
    auto* rect = new CSurfRect(plain, -1, r, r, source->GetColor(0), 1);
    // The qualified name runs CSurf's own SetAlpha, whatever a derived class may override.
    rect->CSurf::SetAlpha(source->GetAlpha(), 1);
    plain->AddChild(rect);
  }
  delete page;
  for (auto _ : state) scene.Frame(scene.wnd.get());
  // Called once after the loop, as in BM_GLTestFrameMode1, so neither benchmark waits for the
  // drawing to finish on each frame.
  glFinish();
}
BENCHMARK(BM_TwentyFiveRectsRenderWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

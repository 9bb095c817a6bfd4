// The plan editor at 1920 x 1080: a frame with a 4500 x 3000 reference picture, the grids,
// the gizmo, a placement marker and the readout against a frame of the same levels in a
// plain camera view (type 75); the picture command with a 9000 x 6000 JPEG: the longest
// gap between frames drawn meanwhile on the UI thread against the decode alone; the kind-2
// placement probe per pointer move over a 100,000-triangle type-18 floor against the views'
// PickEntity at the same points.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clip_stack.h"
#include "ktlock.h"
#include "ktmsg.h"
#include "matrix.h"
#include "plan_edit.h"
#include "offscreen_gl.h"
#include "plan_layout.h"
#include "plan_floor.h"
#include "plan_mesh.h"
#include "plan_polygon.h"
#include "program_variant.h"
#include "render_pass.h"
#include "rgb_buf.h"
#include "shader_set.h"
#include "surf_planview2.h"
#include "surf_planview_edit.h"
#include "turbojpeg_decoder.h"
#include "ui_thread.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPolygons = 200;

std::unique_ptr<CKTMSG> LevelConfig() {
  auto config = std::make_unique<CKTMSG>(0, 20117, 1 << 20, 0);
  const uint8_t count = 1;
  config->WriteBytes(&count, 1);
  CPlanLayout layout;
  for (int i = 0; i < kPolygons; ++i) {
    auto* polygon = static_cast<CPlanLayoutPolygon*>(layout.CreateEntity(kPlanKindPolygon));
    const float x = static_cast<float>(i % 20) * 0.5f - 5.0f, y = static_cast<float>(i / 20) * 0.5f - 2.5f;
    const float corners[4][2] = {{x, y + 0.4f}, {x + 0.4f, y + 0.4f}, {x + 0.4f, y}, {x, y}};
    for (const auto& c : corners) polygon->AddPoint(c[0], c[1], 0.0f);
    polygon->colour1 = 0xFF808080u;
  }
  layout.layoutId = 100;
  layout.WriteMessage(*config, 0, 1715);
  config->WriteI32(255);
  for (int i = 0; i < 8; ++i) config->WriteI32(0);
  for (int32_t v : {0, 0, 40000, 20000, 1000, 0, 0}) config->WriteI32(v);
  config->Rewind();
  return config;
}

std::vector<uint8_t> BigJPEG() {
  const std::string file = "/tmp/kt_bench_plan_editor_9000x6000.jpg";
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=9000x6000 -frames:v 1 -q:v 5 " + file;
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  return bytes;
}

std::unique_ptr<CKTMSG> PictureCommand(const std::vector<uint8_t>& jpeg) {
  auto msg = std::make_unique<CKTMSG>(0, 20185, 0, 0);
  msg->Reserve(static_cast<int>(jpeg.size()) + 64);
  msg->WriteI32(45);
  msg->WriteI32(static_cast<int32_t>(jpeg.size()));
  msg->WriteBytesPadded(jpeg.data(), static_cast<int>(jpeg.size()));
  for (float f : {0.0f, 0.0f, 0.0f, 20.0f, 12.0f}) msg->WriteFloat(f);
  msg->Rewind();
  return msg;
}

struct Scene {
  CSurf root{nullptr, 1, CKTRect(0, 0, kWidth, kHeight), CKTRect(0, 0, kWidth, kHeight), 0};
  CSurfPlanViewEdit* editor = nullptr;
  CSurfPlanView2* plain = nullptr;
  std::vector<uint8_t> jpeg;
};

Scene& TheScene() {
  static Scene* scene = [] {
    static kttest::OffscreenGL context(kWidth, kHeight);
    SetUIThread();
    context.Window().MakeCurrent();
    CreateShaderSet();
    SetProgramVariant(ProgramVariant::kConfigurator);
    RegisterBasicPlanEntityClasses();
    auto* made = new Scene();
    const CKTRect r(0, 0, kWidth, kHeight);
    made->editor = new CSurfPlanViewEdit(&made->root, 2, r, r);
    made->plain = new CSurfPlanView2(&made->root, 3, r, r);
    made->root.AddChild(made->editor);
    made->root.AddChild(made->plain);
    made->editor->ReadConfig(LevelConfig().get(), 0);
    made->plain->ReadConfig(LevelConfig().get(), 0);
    made->jpeg = BigJPEG();
    made->editor->OnCommand(PictureCommand(made->jpeg).get());
    // The picture decodes on a thread of its own; no UI loop runs here to swap it in.
    while (made->editor->IsDecodingPicture()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    made->editor->AdoptDecodedPicture();
    auto marker = std::make_unique<CKTMSG>(0, 20185, 0, 0);
    marker->WriteI32(44);
    marker->WriteI32(6);
    for (float f : {0.0f, 1.0f, 0.5f, 0.0f}) marker->WriteFloat(f);
    marker->Rewind();
    made->editor->OnCommand(marker.get());
    made->editor->OnTouchMove(0, kWidth / 2, kHeight / 2, 0);
    return made;
  }();
  return *scene;
}

void Frame(CSurfPlanView2* view);

// The scene with its first picture on the screen: the rows that measure a picture command
// then start from a picture shown, as the user's editor does, not from one whose upload
// (and the first frames' warm-up) is still to come.
Scene& TheShownScene() {
  static Scene& scene = [] () -> Scene& {
    Scene& made = TheScene();
    for (int i = 0; i < 1000; ++i) {
      Frame(made.editor);
      CRefImage* image = made.editor->GetRefImage();
      if (image == nullptr || !image->IsUploading()) break;
    }
    return made;
  }();
  return scene;
}

// The frame's GL calls; the rasteriser runs them at the glFinish that follows.
void DrawFrame(CSurfPlanView2* view) {
  Matrix4 identity;
  MatrixLoadIdentity(identity);
  CRenderPass pass;
  CClipStack clip;
  clip.Init(CKTRect(0, 0, kWidth, kHeight));
  view->Draw(255, &clip, identity, &pass);
}

void Frame(CSurfPlanView2* view) {
  DrawFrame(view);
  glFinish();
}

void BM_EditorFrameWithPicture(benchmark::State& state) {
  Scene& scene = TheScene();
  if (scene.editor->GetRefImage() == nullptr) state.SkipWithError("no picture (ffmpeg missing?)");
  // The first draws upload the picture, a band a frame, and build the buffers.
  do {
    Frame(scene.editor);
  } while (scene.editor->GetRefImage() != nullptr && scene.editor->GetRefImage()->IsUploading());
  for (auto _ : state) Frame(scene.editor);
}
BENCHMARK(BM_EditorFrameWithPicture)->Unit(benchmark::kMillisecond);

void BM_CameraViewFrameSameLevels(benchmark::State& state) {
  Scene& scene = TheScene();
  Frame(scene.plain);
  for (auto _ : state) Frame(scene.plain);
}
BENCHMARK(BM_CameraViewFrameSameLevels)->Unit(benchmark::kMillisecond);

// Frames drawn while the controller's thread runs the picture command, each side holding a
// tree lock as the configurator's dispatcher and UI loop do (the loop lets a waiting
// dispatcher in first and finishes each frame with the tree free), until the new picture is
// on the screen (swapped in and drawn once): the longest gap between two finished frames;
// the counter gap_ms against budget_ms (100 ms).
void BM_PictureCommandLongestFrameGap(benchmark::State& state) {
  Scene& scene = TheShownScene();
  double worst = 0.0;
  for (auto _ : state) {
    auto msg = PictureCommand(scene.jpeg);
    CRefImage* before = scene.editor->GetRefImage();
    std::atomic<bool> done{false};
    CKTCritical tree;
    std::thread controller([&] {
      CKTLock locked(&tree);
      scene.editor->OnCommand(msg.get());
      done = true;
    });
    auto last = std::chrono::steady_clock::now();
    const auto deadline = last + std::chrono::seconds(60);
    double longest = 0.0;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      bool swappedIn = false;
      tree.LetWaitersIn(20);
      {
        CKTLock locked(&tree);
        DrawFrame(scene.editor);
      }
      glFinish();
      {
        CKTLock locked(&tree);
        CRefImage* now = scene.editor->GetRefImage();
        swappedIn = done && now != nullptr && now != before && !now->IsUploading() && !scene.editor->IsDecodingPicture();
      }
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double>(now - last).count());
      last = now;
      shown = swappedIn;
    }
    controller.join();
    if (!shown) state.SkipWithError("the new picture was not shown within 60 s");
    worst = std::max(worst, longest);
    state.SetIterationTime(longest);
  }
  state.counters["gap_ms"] = worst * 1000.0;
  state.counters["budget_ms"] = 100.0;
}
BENCHMARK(BM_PictureCommandLongestFrameGap)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PictureDecodeAlone(benchmark::State& state) {
  Scene& scene = TheScene();
  CTurboJPEGDecoder decoder(0);
  for (auto _ : state) {
    std::unique_ptr<CRGBBuf> picture(decoder.DecodeToRGB(scene.jpeg.data(), scene.jpeg.size(), 0, 4000, 3000));
    benchmark::DoNotOptimize(picture.get());
  }
}
// No fixed iteration count: the goals table names it without one.
BENCHMARK(BM_PictureDecodeAlone)->Unit(benchmark::kMillisecond);

// The controller's updates while the 9000 x 6000 picture loads: a controller thread applies
// a change under the tree every 15 ms (a 20117 as the dispatcher handles it) and the UI
// thread runs the configurator's frame loop over the editor: frames one after another while
// the picture's bands go up (each frame asks for the next), else one a frame period (20 ms),
// each drawn under the tree and finished with the tree free, the loop letting the threads
// waiting for the tree in first (argument 1; 0: the loop without, for reference). Measured:
// the longest time between two applied changes, first over 1.5 s of the same window idle,
// then from the picture command until the picture is shown; counters gap_ms (loading) and
// budget_ms (idle + 100 ms).
struct UpdateWindow {
  CKTCritical tree;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> lastApplied{0};
  std::atomic<int64_t> longest{0};
};

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frames until `until` answers true (asked under the tree after each frame).
template <typename Until>
void FrameLoop(Scene& scene, UpdateWindow& window, bool handOver, Until until) {
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    if (handOver) window.tree.LetWaitersIn(20);
    bool uploading = false;
    {
      CKTLock locked(&window.tree);
      if (!scene.editor->IsDecodingPicture()) scene.editor->AdoptDecodedPicture();
      DrawFrame(scene.editor);
    }
    // The configurator finishes and swaps the frame with the tree free, then takes it back.
    glFinish();
    {
      CKTLock locked(&window.tree);
      CRefImage* image = scene.editor->GetRefImage();
      uploading = image != nullptr && image->IsUploading();
      if (until()) return;
    }
    if (!uploading) std::this_thread::sleep_until(start + std::chrono::milliseconds(20));
  }
}

void BM_ControllerUpdateGapWhilePictureLoads(benchmark::State& state) {
  Scene& scene = TheShownScene();
  const bool handOver = state.range(0) != 0;
  double idleWorst = 0.0, loadWorst = 0.0;
  for (auto _ : state) {
    UpdateWindow window;
    auto msg = PictureCommand(scene.jpeg);
    std::atomic<bool> sendPicture{false};
    std::atomic<bool> pictureSent{false};
    window.lastApplied = NowUs();
    std::thread controller([&] {
      auto next = std::chrono::steady_clock::now();
      while (!window.stop) {
        if (sendPicture && !pictureSent) {
          CKTLock locked(&window.tree);
          scene.editor->OnCommand(msg.get());
          pictureSent = true;
        }
        next += std::chrono::milliseconds(15);
        std::this_thread::sleep_until(next);
        CKTLock locked(&window.tree);
        scene.editor->Invalidate();
        const int64_t now = NowUs();
        window.longest = std::max<int64_t>(window.longest, now - window.lastApplied);
        window.lastApplied = now;
      }
    });
    const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    FrameLoop(scene, window, handOver, [&] { return std::chrono::steady_clock::now() >= idleEnd; });
    const double idle = static_cast<double>(window.longest.exchange(0)) / 1000.0;
    CRefImage* before = scene.editor->GetRefImage();
    sendPicture = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool shown = false;
    FrameLoop(scene, window, handOver, [&] {
      CRefImage* now = scene.editor->GetRefImage();
      shown = pictureSent && now != nullptr && now != before && !now->IsUploading() &&
              !scene.editor->IsDecodingPicture();
      return shown || std::chrono::steady_clock::now() > deadline;
    });
    const double loading = static_cast<double>(window.longest.load()) / 1000.0;
    window.stop = true;
    controller.join();
    if (!shown) state.SkipWithError("the new picture was not shown within 60 s");
    idleWorst = std::max(idleWorst, idle);
    loadWorst = std::max(loadWorst, loading);
    state.SetIterationTime(loading / 1000.0);
  }
  state.counters["gap_ms"] = loadWorst;
  state.counters["idle_gap_ms"] = idleWorst;
  state.counters["budget_ms"] = idleWorst + 100.0;
}
BENCHMARK(BM_ControllerUpdateGapWhilePictureLoads)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// An editor over the same levels plus a flat type-18 floor of 100,000 triangles about the
// origin, wound to face the editor's camera (the probe takes front faces only), probing kind 2.
struct ProbeScene {
  CSurf root{nullptr, 1, CKTRect(0, 0, kWidth, kHeight), CKTRect(0, 0, kWidth, kHeight), 0};
  CSurfPlanViewEdit* editor = nullptr;
  int x0 = 0, y0 = 0;
};

constexpr int kFloorTriangles = 100000;

ProbeScene& TheProbeScene() {
  static ProbeScene* scene = [] {
    TheScene();  // the context and the shaders
    auto* made = new ProbeScene();
    const CKTRect r(0, 0, kWidth, kHeight);
    made->editor = new CSurfPlanViewEdit(&made->root, 4, r, r);
    made->root.AddChild(made->editor);
    made->editor->ReadConfig(LevelConfig().get(), 0);
    Matrix4 m;
    made->editor->GetPlanTransform(0, m, nullptr, false);
    benchplan::FloorArrays arrays = benchplan::FacingFloor(kFloorTriangles, m);
    CPlanLayout* level = made->editor->GetLevel(0);
    auto* floor = static_cast<CPlanLayoutMesh*>(level->CreateEntity(kPlanKindMesh));
    floor->SetGeometry(arrays.indices, arrays.normals, arrays.positions);
    floor->objectType = 18;
    level->InvalidateDrawList();
    auto probe = std::make_unique<CKTMSG>(0, 20185, 0, 0);
    probe->WriteI32(44);
    probe->WriteI32(2);
    for (int i = 0; i < 4; ++i) probe->WriteFloat(0.0f);
    probe->Rewind();
    made->editor->OnCommand(probe.get());
    Frame(made->editor);  // the draw lists and the pick triangles
    const PlanProjected centre = ProjectPointToScreen(0, 0, 0, m, kWidth, kHeight);
    made->x0 = static_cast<int>(centre.x) - 50;
    made->y0 = static_cast<int>(centre.y);
    return made;
  }();
  return *scene;
}

void BM_EditorProbePerMove100k(benchmark::State& state) {
  ProbeScene& scene = TheProbeScene();
  int x = scene.x0;
  int found = 0;
  for (auto _ : state) {
    scene.editor->OnTouchMove(0, x, scene.y0, 0);
    found += scene.editor->GetCurrentPlacement().found;
    x = x == scene.x0 + 100 ? scene.x0 : x + 1;
  }
  if (found == 0) state.SkipWithError("the probe found no face");
}
BENCHMARK(BM_EditorProbePerMove100k)->Unit(benchmark::kMicrosecond);

void BM_PickEntitySamePoints100k(benchmark::State& state) {
  ProbeScene& scene = TheProbeScene();
  int x = scene.x0;
  int picked = 0;
  for (auto _ : state) {
    picked += scene.editor->PickEntity(0, x, scene.y0, 0) != nullptr ? 1 : 0;
    x = x == scene.x0 + 100 ? scene.x0 : x + 1;
  }
  if (picked == 0) state.SkipWithError("nothing picked");
}
BENCHMARK(BM_PickEntitySamePoints100k)->Unit(benchmark::kMicrosecond);

}  // namespace

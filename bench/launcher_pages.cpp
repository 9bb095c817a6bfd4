// The launcher's page host offscreen on Mesa at 640 x 360: frames of a 500 ms push (and the
// pop back) with ten pages stacked, against the same surfaces drawn with no layout pending
// in the same run; and the layout passes per frame of an unchanged launcher (expect 0).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "clip_stack.h"
#include "ktticks.h"
#include "launcher_button.h"
#include "launcher_check_box.h"
#include "launcher_text.h"
#include "mainwnd_core.h"
#include "mainwnd_step.h"
#include "offscreen_gl.h"
#include "render_pass.h"
#include "shader_set.h"
#include "tick_clock.h"
#include "ui_thread.h"
#include "user_launch_page.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 360;
constexpr int kFrameMs = 16;
// A 500 ms slide in 16 ms frames, and one more to land.
constexpr int kSlideFrames = 500 / kFrameMs + 2;

// Frames step a clock of their own, so a slide takes the same frames on any machine.
class FrameClock : public platform::TickSource {
 public:
  uint32_t TickCount() override { return static_cast<uint32_t>(ms_); }
  int64_t PerfCounter() override { return ms_ * 10000; }
  int64_t PerfFrequency() override { return 10000000; }
  void Sleep(uint32_t ms) override { ms_ += ms; }
  void Advance(int64_t ms) { ms_ += ms; }

 private:
  int64_t ms_ = 1000;
};

// A page of a menubar with a back button, a title, eight buttons and two check boxes.
class BenchPage : public CUserLaunchContent {
 public:
  explicit BenchPage(CUserLaunchPage* host)
      : CUserLaunchContent(host, CKTString("Page"),
                           CUserLaunchContent::kStdMenubar | CUserLaunchContent::kBackButton) {
    for (int i = 0; i < 8; ++i) m_buttons[i] = AddButton(CKTString("Button"), i % 8);
    m_boxes[0] = AddCheckBox(CKTString("One"), 1);
    m_boxes[1] = AddRadioBox(CKTString("Two"), 0);
  }
  void Layout(const CKTRect& rect, int layout) override {
    for (int i = 0; i < 8; ++i) {
      m_buttons[i]->Resize(CKTRect(20 + (i % 4) * 150, 80 + (i / 4) * 60, 140, 44), layout);
    }
    for (int i = 0; i < 2; ++i) m_boxes[i]->Resize(CKTRect(20, 220 + i * 50, 300, 40), layout);
  }

 private:
  CLauncherButton* m_buttons[8] = {};
  CLauncherCheckBox* m_boxes[2] = {};
};

CUserLaunchContent* MakeBenchPage(const LauncherPageRequest& request) {
  return new BenchPage(request.host);
}

struct Scene {
  Scene() {
    static kttest::OffscreenGL* context = [] {
      auto* made = new kttest::OffscreenGL(kW, kH);
      SetUIThread();
      CreateShaderSet();
      return made;
    }();
    gl = context;
    platform::SetTickSource(&clock);
    InitTimerFrequencyB();
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, &MakeBenchPage);
    wnd = std::make_unique<CMainWndCore>(CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 0);
    host = new CUserLaunchPage(wnd.get(), CKTRect(0, 0, kW, kH), CKTRect(0, 0, kW, kH), 1,
                               nullptr);
    wnd->AddChild(host);
    for (int i = 1; i < 9; ++i) host->PushPage(new BenchPage(host));
    Settle();
  }
  ~Scene() {
    wnd.reset();
    RegisterLauncherPageMaker(LauncherFirstPage::kStart, nullptr);
    platform::SetTickSource(nullptr);
    InitTimerFrequencyB();
  }
  void Frame() {
    clock.Advance(kFrameMs);
    RunAnimationPass(wnd.get());
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    Matrix4 projection;
    wnd->GetProjectionMatrix(projection, kW, kH);
    CClipStack clip;
    clip.Init(CKTRect(0, 0, kW, kH));
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    wnd->Render(255, &clip, projection, &pass);
  }
  void Settle() {
    for (int i = 0; i < 2 * kSlideFrames; ++i) Frame();
    glFinish();
  }
  kttest::OffscreenGL* gl = nullptr;
  FrameClock clock;
  std::unique_ptr<CMainWndCore> wnd;
  CUserLaunchPage* host = nullptr;
};

// A tenth page slides in over nine and back out: every frame of both slides.
void BM_PushAndPopFramesTenPages(benchmark::State& state) {
  Scene scene;
  int64_t frames = 0;
  for (auto _ : state) {
    scene.host->PushPage(new BenchPage(scene.host));
    for (int i = 0; i < kSlideFrames; ++i) scene.Frame();
    scene.host->PopPage();
    for (int i = 0; i < kSlideFrames; ++i) scene.Frame();
    glFinish();
    frames += 2 * kSlideFrames;
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames));
}
BENCHMARK(BM_PushAndPopFramesTenPages)->Unit(benchmark::kMillisecond);

// The same stack at rest, as many frames, with no layout pending.
void BM_RestingFramesTenPages(benchmark::State& state) {
  Scene scene;
  const uint64_t before = CLauncherSurf::GetTotalLayoutPasses();
  int64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2 * kSlideFrames; ++i) scene.Frame();
    glFinish();
    frames += 2 * kSlideFrames;
  }
  const uint64_t passes = CLauncherSurf::GetTotalLayoutPasses() - before;
  state.counters["layout_passes_per_frame"] =
      benchmark::Counter(frames > 0 ? static_cast<double>(passes) / frames : 0.0);
  // The unit the table divides the passes by, so that its ratio is the passes per frame.
  state.counters["one"] = benchmark::Counter(1.0);
}
BENCHMARK(BM_RestingFramesTenPages)->Unit(benchmark::kMillisecond);

}  // namespace

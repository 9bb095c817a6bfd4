// The configurator's start and its loop: time from exec to the first swapped frame against a
// bare SDL window's one clear and swap in this program (same libraries loaded); idle CPU of
// the running configurator over 10 s against a bare SDL window waiting 250 ms at a time; a
// forced rebuild of the GL context drawing the demo page against the page's first frame.
//
// The timed starts run this program again as a child (`--child MODE FD`), which writes the
// monotonic time of its first swap to FD. The configurator child is given a system id where
// nothing listens: its launcher page is what it draws first.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktlock.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "quillet_entry.h"
#include "shader_set.h"
#include "shell_services.h"
#include "startup_children.h"
#include "surf_rect.h"
#include "window_events.h"

namespace {

using namespace benchsupport;

void BM_FirstFrameQuillet(benchmark::State& state) { FirstFrame(state, "quillet"); }
void BM_FirstFrameBareSDL(benchmark::State& state) { FirstFrame(state, "bare"); }
BENCHMARK(BM_FirstFrameQuillet)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameBareSDL)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleCpuQuillet(benchmark::State& state) { IdleCpu(state, "quillet-idle"); }
void BM_IdleCpuBareSDL(benchmark::State& state) { IdleCpu(state, "bare-idle"); }
BENCHMARK(BM_IdleCpuQuillet)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpuBareSDL)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A page of rectangles drawn once (the first frame: shaders and buffers made), then again
// after a forced rebuild of the context (the frame's make-current fails).
struct PageWindow {
  std::unique_ptr<CGraphicStore> store;
  std::unique_ptr<CMainWnd> wnd;
  bool ok = false;
  PageWindow() {
    InitTimerFrequencyB();
    platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
    ShellServices services;
    services.installerIsUIThread = true;
    InstallShellServices(services);
    std::string error;
    if (!platform::InitVideo(&error)) return;
    store = std::make_unique<CGraphicStore>();
    const CKTRect rect(0, 0, 640, 400);
    wnd = std::make_unique<CMainWnd>(rect, rect, 0, 0);
    if (!wnd->RegisterWindowClass() || !wnd->InitOpenGL()) return;
    for (int i = 0; i < 40; ++i) {
      const CKTRect r((i % 8) * 80, (i / 8) * 80, 70, 70);
      wnd->AddChild(new CSurfRect(wnd.get(), 100 + i, r, r, 0xFF000000u | (i * 0x050A0F), 1));
    }
    ok = true;
  }
  ~PageWindow() {
    if (wnd) wnd->DestroyWindow();
    wnd.reset();
    store.reset();
    ClearShellServices();
  }
  double Frame(bool rebuild) {
    CKTLock treeLock(wnd->GetTreeLock());
    CRenderPass pass;
    pass.stencilOwner = wnd.get();
    if (rebuild) wnd->FailNextMakeCurrent();
    const auto t0 = std::chrono::steady_clock::now();
    wnd->RenderFrame(&pass);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

void ContextFrames(benchmark::State& state, bool rebuild) {
  PrepareEnvironment();
  for (auto _ : state) {
    // A fresh window each time: its first frame is the baseline's measure.
    PageWindow page;
    if (!page.ok) {
      state.SkipWithError("no window");
      return;
    }
    const double first = page.Frame(false);
    state.SetIterationTime(rebuild ? page.Frame(true) : first);
  }
}
void BM_ContextRebuildFrame(benchmark::State& state) { ContextFrames(state, true); }
void BM_FirstPageFrame(benchmark::State& state) { ContextFrames(state, false); }
BENCHMARK(BM_ContextRebuildFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- children

int RunQuilletChild(bool idle) {
  ConfiguratorRunHooks hooks;
  hooks.afterFirstSwap = [idle]() {
    ReportNow();
    if (!idle) platform::PostDestroyEvent();
  };
  SetConfiguratorRunHooks(hooks);
  std::string program = g_self;
  std::string target = "systemid=\"127.0.0.1:1\"";
  char* argv[] = {&program[0], &target[0], nullptr};
  return RunConfigurator(2, argv);
}

int RunChild(const std::string& mode) {
  if (mode == "quillet") return RunQuilletChild(false);
  if (mode == "quillet-idle") return RunQuilletChild(true);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::StartupBench bench;
  bench.dataHomePattern = "/tmp/kt_bench_quillet_XXXXXX";
  bench.runChild = RunChild;
  return benchsupport::StartupMain(argc, argv, bench);
}

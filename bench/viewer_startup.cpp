// The viewer's start and its loop: time from exec to the first swapped frame (with and
// without the shader programs) against a bare SDL window's one clear and swap, in this
// program (same libraries loaded) and as a program of its own linking only the window and
// GL layer (viewer_startup_bare_window: what the viewer's libraries cost shows); idle CPU of
// the running viewer over 10 s against a bare SDL window waiting for events; main-loop
// passes per second with one endless animation (one per 20 ms frame expected).
//
// The timed starts run this program again as a child (`--child MODE FD`), which writes the
// monotonic time of its first swap to FD.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "startup_children.h"
#include "surf_rect.h"
#include "viewer_entry.h"
#include "window_events.h"

namespace {

using namespace benchsupport;

void BM_FirstFrameViewer(benchmark::State& state) { FirstFrame(state, "viewer"); }
void BM_FirstFrameViewerNoShaders(benchmark::State& state) { FirstFrame(state, "viewer-noshaders"); }
void BM_FirstFrameBareSDL(benchmark::State& state) { FirstFrame(state, "bare"); }
void BM_FirstFrameBareProgram(benchmark::State& state) { FirstFrame(state, "bare-program"); }
BENCHMARK(BM_FirstFrameViewer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameViewerNoShaders)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameBareSDL)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameBareProgram)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_IdleCpuViewer(benchmark::State& state) { IdleCpu(state, "viewer-idle"); }
void BM_IdleCpuBareSDL(benchmark::State& state) { IdleCpu(state, "bare-idle"); }
BENCHMARK(BM_IdleCpuViewer)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpuBareSDL)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Main-loop passes per second with one endless animation, over 2 s.
void BM_LoopPassRateEndlessAnimation(benchmark::State& state) {
  PrepareEnvironment();
  InitTimerFrequencyB();
  platform::EnsureFolderTree(platform::AppDataFolder(), 0700);
  ShellServices services;
  services.installerIsUIThread = true;
  InstallShellServices(services);
  std::string error;
  if (!platform::InitVideo(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto* store = new CGraphicStore();
  for (auto _ : state) {
    const CKTRect rect(0, 0, 320, 240);
    CMainWnd wnd(rect, rect, 0, StartupFlags::kExplicitPosition);
    if (!wnd.RegisterWindowClass() || !wnd.InitOpenGL()) {
      state.SkipWithError("no window");
      break;
    }
    auto* spinner = new CSurfRect(&wnd, 9, CKTRect(10, 10, 50, 50), CKTRect(10, 10, 50, 50),
                                  0xFF00FF00, 1);
    wnd.AddChild(spinner);
    // A rotation that runs for an hour: an animation that never ends while measured.
    spinner->StartAnimation(20, 0, 3600000, 3600000, 0, 2, 0x2, 0, 0, nullptr);
    std::atomic<bool> stop{false};
    uint64_t startPasses = 0;
    std::chrono::steady_clock::time_point t0;
    std::thread timer([&]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      startPasses = wnd.GetLoopPassCount();
      t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const uint64_t passes = wnd.GetLoopPassCount() - startPasses;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      state.counters["passes_per_s"] = passes / wall;
      state.counters["expected_per_s"] = 50.0;
      state.counters["frames_per_s"] = wnd.GetFrameCount() / (wall + 0.3);
      platform::PostDestroyEvent();
      stop = true;
    });
    wnd.MainLoop();
    timer.join();
    state.SetIterationTime(2.0);
  }
  delete store;
  ClearShellServices();
}
BENCHMARK(BM_LoopPassRateEndlessAnimation)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// ---- children

int RunViewerChild(bool shaders, bool idle) {
  ViewerRunHooks hooks;
  hooks.skipShaderSet = !shaders;
  hooks.afterFirstSwap = [idle]() {
    ReportNow();
    if (!idle) platform::PostDestroyEvent();
  };
  SetViewerRunHooks(hooks);
  std::string program = g_self;
  char* argv[] = {&program[0], nullptr};
  return RunViewerMain(1, argv);
}

int RunChild(const std::string& mode) {
  if (mode == "viewer") return RunViewerChild(true, false);
  if (mode == "viewer-noshaders") return RunViewerChild(false, false);
  if (mode == "viewer-idle") return RunViewerChild(true, true);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::StartupBench bench;
  bench.dataHomePattern = "/tmp/kt_bench_viewer_XXXXXX";
  bench.runChild = RunChild;
  bench.programs["bare-program"] = "viewer_startup_bare_window";
  return benchsupport::StartupMain(argc, argv, bench);
}

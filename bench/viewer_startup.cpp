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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_data_folder.h"
#include "gl_window.h"
#include "graphstore.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "shell_services.h"
#include "surf_rect.h"
#include "viewer_entry.h"
#include "window_events.h"

extern char** environ;

namespace {

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::string g_self;
std::string g_dataHome;

void PrepareEnvironment() {
  if (g_dataHome.empty()) {
    char pattern[] = "/tmp/kt_bench_viewer_XXXXXX";
    g_dataHome = mkdtemp(pattern);
  }
  setenv("XDG_DATA_HOME", g_dataHome.c_str(), 1);
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

pid_t SpawnChild(const std::string& mode, int fd) {
  std::vector<std::string> args = {g_self, "--child", mode, std::to_string(fd)};
  if (mode == "bare-program") {
    args = {g_self.substr(0, g_self.rfind('/') + 1) + "viewer_startup_bare_window", std::to_string(fd)};
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Exec to first swap of one child, in seconds (negative on failure).
double TimeChildFirstFrame(const std::string& mode) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const int64_t start = MonotonicNs();
  const pid_t pid = SpawnChild(mode, pipeFds[1]);
  close(pipeFds[1]);
  int64_t swapped = 0;
  const bool got = pid > 0 && read(pipeFds[0], &swapped, sizeof(swapped)) == sizeof(swapped);
  close(pipeFds[0]);
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return got ? (swapped - start) / 1e9 : -1;
}

void FirstFrame(benchmark::State& state, const char* mode) {
  PrepareEnvironment();
  for (auto _ : state) {
    const double seconds = TimeChildFirstFrame(mode);
    if (seconds < 0) {
      state.SkipWithError("the child did not report its first frame");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_FirstFrameViewer(benchmark::State& state) { FirstFrame(state, "viewer"); }
void BM_FirstFrameViewerNoShaders(benchmark::State& state) { FirstFrame(state, "viewer-noshaders"); }
void BM_FirstFrameBareSDL(benchmark::State& state) { FirstFrame(state, "bare"); }
void BM_FirstFrameBareProgram(benchmark::State& state) { FirstFrame(state, "bare-program"); }
BENCHMARK(BM_FirstFrameViewer)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameViewerNoShaders)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameBareSDL)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameBareProgram)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// CPU seconds (user + system) of a process from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < text.size()) {
    const size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return -1;
  return (std::stod(fields[11]) + std::stod(fields[12])) / sysconf(_SC_CLK_TCK);
}

// Idle CPU over 10 s, in percent of one core.
void IdleCpu(benchmark::State& state, const char* mode) {
  PrepareEnvironment();
  for (auto _ : state) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const pid_t pid = SpawnChild(mode, pipeFds[1]);
    close(pipeFds[1]);
    int64_t swapped = 0;
    if (pid <= 0 || read(pipeFds[0], &swapped, sizeof(swapped)) != sizeof(swapped)) {
      state.SkipWithError("the child did not start");
      close(pipeFds[0]);
      return;
    }
    close(pipeFds[0]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = CpuSeconds(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double after = CpuSeconds(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = (after - before) / wall * 100.0;
  }
}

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

int g_reportFd = -1;

void ReportNow() {
  const int64_t now = MonotonicNs();
  if (g_reportFd >= 0) {
    ssize_t ignored = write(g_reportFd, &now, sizeof(now));
    (void)ignored;
    close(g_reportFd);
    g_reportFd = -1;
  }
}

int RunBareChild(bool idle) {
  std::string error;
  if (!platform::InitVideo(&error)) return 1;
  platform::GLWindowOptions options;
  options.width = 1024;
  options.height = 576;
  auto window = platform::GLWindow::Create(options);
  if (window == nullptr || !window->CreateContext()) return 1;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  window->SwapBuffers();
  ReportNow();
  if (idle) {
    // The plainest idle loop: wait for events a quarter second at a time.
    for (;;) {
      platform::WaitWindowEvent(250);
      platform::WindowEvent event;
      bool quit = false;
      while (platform::PollWindowEvent(&event)) {
        if (event.kind == platform::WindowEventKind::kQuit) quit = true;
      }
      if (quit) break;
    }
  }
  return 0;
}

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

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    g_reportFd = std::atoi(argv[3]);
    const std::string mode = argv[2];
    if (mode == "bare") return RunBareChild(false);
    if (mode == "bare-idle") return RunBareChild(true);
    if (mode == "viewer") return RunViewerChild(true, false);
    if (mode == "viewer-noshaders") return RunViewerChild(false, false);
    if (mode == "viewer-idle") return RunViewerChild(true, true);
    return 2;
  }
  char readlinkPath[4096];
  const ssize_t n = readlink("/proc/self/exe", readlinkPath, sizeof(readlinkPath) - 1);
  if (n > 0) {
    readlinkPath[n] = '\0';
    g_self = readlinkPath;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

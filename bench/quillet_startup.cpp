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
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "ktlock.h"
#include "ktticks.h"
#include "mainwnd.h"
#include "quillet_entry.h"
#include "shader_set.h"
#include "shell_services.h"
#include "surf_rect.h"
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
    char pattern[] = "/tmp/kt_bench_quillet_XXXXXX";
    g_dataHome = mkdtemp(pattern);
  }
  setenv("XDG_DATA_HOME", g_dataHome.c_str(), 1);
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

pid_t SpawnChild(const std::string& mode, int fd) {
  std::vector<std::string> args = {g_self, "--child", mode, std::to_string(fd)};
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

void BM_FirstFrameQuillet(benchmark::State& state) { FirstFrame(state, "quillet"); }
void BM_FirstFrameBareSDL(benchmark::State& state) { FirstFrame(state, "bare"); }
BENCHMARK(BM_FirstFrameQuillet)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameBareSDL)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    g_reportFd = std::atoi(argv[3]);
    const std::string mode = argv[2];
    if (mode == "bare") return RunBareChild(false);
    if (mode == "bare-idle") return RunBareChild(true);
    if (mode == "quillet") return RunQuilletChild(false);
    if (mode == "quillet-idle") return RunQuilletChild(true);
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

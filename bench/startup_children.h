#pragma once
// What the start benchmarks of the viewer and the configurator share: the timed starts run
// the benchmark program again as a child (`--child MODE FD`, or a program of its own beside
// it), which writes the monotonic time of its first swap to FD; the bare SDL window child
// is the baseline of both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_window.h"
#include "bench_clock.h"
#include "window_events.h"

extern char** environ;

namespace benchsupport {

struct StartupBench {
  // mkdtemp pattern of the children's XDG_DATA_HOME.
  const char* dataHomePattern = "/tmp/kt_bench_XXXXXX";
  // The program's own child modes (the bare ones are common); 2 for an unknown mode.
  int (*runChild)(const std::string& mode) = nullptr;
  // Modes started as a program of their own beside this one (`PROGRAM FD`).
  std::map<std::string, std::string> programs;
};

inline StartupBench g_startupBench;
inline std::string g_self;
inline std::string g_dataHome;

inline void PrepareEnvironment() {
  if (g_dataHome.empty()) {
    std::string pattern = g_startupBench.dataHomePattern;
    g_dataHome = mkdtemp(&pattern[0]);
  }
  setenv("XDG_DATA_HOME", g_dataHome.c_str(), 1);
  if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

inline pid_t SpawnChild(const std::string& mode, int fd) {
  std::vector<std::string> args = {g_self, "--child", mode, std::to_string(fd)};
  const auto program = g_startupBench.programs.find(mode);
  if (program != g_startupBench.programs.end()) {
    args = {g_self.substr(0, g_self.rfind('/') + 1) + program->second, std::to_string(fd)};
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
inline double TimeChildFirstFrame(const std::string& mode) {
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

inline void FirstFrame(benchmark::State& state, const char* mode) {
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

// CPU seconds (user + system) of a process from /proc.
inline double CpuSeconds(pid_t pid) {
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
inline void IdleCpu(benchmark::State& state, const char* mode) {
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

// ---- children

inline int g_reportFd = -1;

inline void ReportNow() {
  const int64_t now = MonotonicNs();
  if (g_reportFd >= 0) {
    ssize_t ignored = write(g_reportFd, &now, sizeof(now));
    (void)ignored;
    close(g_reportFd);
    g_reportFd = -1;
  }
}

inline int RunBareChild(bool idle) {
  auto window = OpenBareWindowFirstFrame();
  if (window == nullptr) return 1;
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

// The benchmark program's main: a child when started as one, else the benchmarks.
inline int StartupMain(int argc, char** argv, const StartupBench& bench) {
  g_startupBench = bench;
  g_self = argv[0];
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    g_reportFd = std::atoi(argv[3]);
    const std::string mode = argv[2];
    if (mode == "bare") return RunBareChild(false);
    if (mode == "bare-idle") return RunBareChild(true);
    return bench.runChild(mode);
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

}  // namespace benchsupport

#pragma once
// What the wire-latency benchmarks share: the built viewer on X11 against a controller peer
// on loopback whose record (one JSON line per message) is watched for the viewer's reports,
// processes started quietly, and the program run again under xvfb-run without a display.
// The including benchmark defines KT_VIEWER_BINARY, the built viewer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench_clock.h"

extern char** environ;

namespace benchsupport {

// Starts `args` with `env` added to this process's, stdout into `stdoutFd` (or /dev/null),
// stderr into /dev/null; -1 when it could not start.
inline pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   int stdoutFd) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) vars[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : vars) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void Reap(pid_t pid) {
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

// A shell command's output without its trailing newlines and spaces.
inline std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  return output;
}

// The controller's record, read from where the last look ended.
class RecordWatch {
 public:
  void SetPath(const std::string& path) { path_ = path; }
  void SkipToEnd() {
    struct stat st {};
    offset_ = stat(path_.c_str(), &st) == 0 ? st.st_size : 0;
  }
  // Waits (polling every 50 us) for `count` new lines holding `needle`; the time in
  // monotonic ns at which the last of them was seen, or -1 after `timeoutMs`.
  int64_t WaitFor(const std::string& needle, int count, int timeoutMs) {
    const int64_t end = MonotonicNs() + int64_t{timeoutMs} * 1000000;
    int seen = 0;
    while (MonotonicNs() < end) {
      struct stat st {};
      if (stat(path_.c_str(), &st) == 0 && st.st_size > offset_) {
        std::ifstream in(path_);
        in.seekg(offset_);
        std::string chunk((std::istreambuf_iterator<char>(in)), {});
        const size_t lastNewline = chunk.rfind('\n');
        if (lastNewline != std::string::npos) {
          chunk.resize(lastNewline + 1);
          offset_ += static_cast<off_t>(chunk.size());
          for (size_t at = chunk.find(needle); at != std::string::npos; at = chunk.find(needle, at + 1)) {
            ++seen;
          }
          if (seen >= count) {
            lastSeen_ = seen;
            return MonotonicNs();
          }
        }
      }
      SleepUs(50);
    }
    lastSeen_ = seen;
    return -1;
  }
  // How many lines holding the needle the last WaitFor saw (a follow-up may have come in
  // the same read).
  int LastSeen() const { return lastSeen_; }

 private:
  std::string path_;
  off_t offset_ = 0;
  int lastSeen_ = 0;
};

// A controller peer and the viewer against it on X11, with the viewer's window found; the
// benchmark's own scene adds its page's readiness.
struct ViewerScene {
  bool ready = false;
  std::string error;
  pid_t controller = -1;
  pid_t viewer = -1;
  unsigned port = 0;
  std::string window;
  std::string dataHome;
  RecordWatch record;

  // The viewer's data home (from mkdtemp `pattern`) holding the controller's record.
  bool Prepare(const char* pattern) {
    if (Capture("command -v xdotool").empty()) return Fail("needs xdotool: apt-get install xdotool");
    std::string name = pattern;
    dataHome = mkdtemp(&name[0]);
    record.SetPath(RecordPath());
    return true;
  }

  std::string RecordPath() const { return dataHome + "/record.jsonl"; }

  // Starts the controller (`args`), which prints "LISTENING 127.0.0.1 PORT" first.
  bool StartController(const std::vector<std::string>& args, const std::string& name) {
    int fds[2];
    if (pipe(fds) != 0) return Fail("pipe");
    controller = Spawn(args, {}, fds[1]);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[128] = {};
    if (controller <= 0 || out == nullptr || fgets(line, sizeof(line), out) == nullptr ||
        std::sscanf(line, "LISTENING 127.0.0.1 %u", &port) != 1) {
      if (out != nullptr) fclose(out);
      return Fail("the " + name + " did not start");
    }
    fclose(out);
    return true;
  }

  // Starts the viewer at `width` x `height` against the controller and finds its window.
  bool StartViewer(int width, int height) {
    viewer = Spawn({KT_VIEWER_BINARY, "/WNDDX:" + std::to_string(width), "/WNDDY:" + std::to_string(height),
                    "/LOOPBACK:" + std::to_string(port)},
                   {{"XDG_DATA_HOME", dataHome}, {"SDL_VIDEODRIVER", "x11"}}, -1);
    if (viewer <= 0) return Fail("the viewer did not start");
    for (int i = 0; i < 200 && window.empty(); ++i) {
      window = Capture("xdotool search --onlyvisible --pid " + std::to_string(viewer) +
                       " --name '^PANORIX$' 2>/dev/null | head -1");
      if (window.empty()) SleepUs(50000);
    }
    if (window.empty()) return Fail("no viewer window");
    return true;
  }

  bool Fail(const std::string& why) {
    error = why;
    return false;
  }

  ~ViewerScene() {
    for (pid_t pid : {viewer, controller}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        Reap(pid);
      }
    }
    // The data home (mkdtemp under /tmp) with the record goes with the scene.
    if (!dataHome.empty()) Capture("rm -rf '" + dataHome + "'");
  }
};

// The benchmark's scene, started on first use, or null with the benchmark skipped when it
// could not start.
template <class SceneT>
SceneT* ReadyScene(benchmark::State& state) {
  static SceneT scene;
  static bool started = scene.Start();
  (void)started;
  if (!scene.ready) {
    state.SkipWithError(scene.error.c_str());
    return nullptr;
  }
  return &scene;
}

// One timed input: from starting `command` to the first new record line holding `needle`,
// then its follow-up line (release, text event) awaited untimed. False, with the benchmark
// skipped with `lost`, when the first did not arrive.
inline bool TimeToWire(benchmark::State& state, RecordWatch& record, const std::vector<std::string>& command,
                       const std::string& needle, const char* lost) {
  const int64_t start = MonotonicNs();
  const pid_t pid = Spawn(command, {}, -1);
  const int64_t arrived = record.WaitFor(needle, 1, 3000);
  Reap(pid);
  if (arrived < 0) {
    state.SkipWithError(lost);
    return false;
  }
  state.SetIterationTime((arrived - start) / 1e9);
  if (record.LastSeen() < 2) record.WaitFor(needle, 1, 3000);
  return true;
}

// A TCP_NODELAY connection of this program's own to the controller, or -1.
inline int ConnectToController(unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The benchmark program's main: without a display it runs itself again under xvfb-run.
inline int XvfbBenchmarkMain(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("KT_BENCH_UNDER_XVFB") != nullptr) {
      std::fprintf(stderr, "xvfb-run gave no display\n");
      return 1;
    }
    if (Capture("command -v xvfb-run").empty()) {
      std::fprintf(stderr, "this benchmark needs `xvfb-run`: apt-get install xvfb xauth\n");
      return 1;
    }
    setenv("KT_BENCH_UNDER_XVFB", "1", 1);
    std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "/proc/self/exe"};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
      self[n] = '\0';
      args[4] = self;
    }
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> execArgs;
    for (std::string& a : args) execArgs.push_back(&a[0]);
    execArgs.push_back(nullptr);
    execvp("xvfb-run", execArgs.data());
    std::perror("xvfb-run");
    return 1;
  }
  // The viewer's frames on one rasteriser thread, as in the X11 tests.
  setenv("LP_NUM_THREADS", "1", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport

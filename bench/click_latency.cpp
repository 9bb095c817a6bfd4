// Click to wire under Xvfb: the time from starting `xdotool click` on the demo's first touch
// surface to the press report (20204) appearing in the demo controller's record, against the
// same 20204 packet sent by this program over its own loopback connection to the same
// controller (written to its record the same way), and against the xdotool process alone.
//
// Without a display the program runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ktmsg.h"

extern char** environ;

namespace {

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

void SleepUs(int us) {
  timespec pause{0, us * 1000L};
  nanosleep(&pause, nullptr);
}

pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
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

void Reap(pid_t pid) {
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

std::string Capture(const std::string& command) {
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
          if (seen >= count) return MonotonicNs();
        }
      }
      SleepUs(50);
    }
    return -1;
  }

 private:
  std::string path_;
  off_t offset_ = 0;
};

const char kPress[] = "\"code\": 20204";

// The demo controller, the viewer against it on X11 and the window found, once per run.
struct Scene {
  bool ready = false;
  std::string error;
  pid_t controller = -1;
  pid_t viewer = -1;
  unsigned port = 0;
  std::string window;
  std::string dataHome;
  RecordWatch record;

  bool Start() {
    if (Capture("command -v xdotool").empty()) return Fail("needs xdotool: apt-get install xdotool");
    char pattern[] = "/tmp/kt_bench_click_XXXXXX";
    dataHome = mkdtemp(pattern);
    const std::string recordPath = dataHome + "/record.jsonl";
    record.SetPath(recordPath);
    int fds[2];
    if (pipe(fds) != 0) return Fail("pipe");
    controller = Spawn({"/usr/bin/python3", std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/demo_controller.py",
                        "--port", "0", "--record", recordPath, "--loopback"},
                       {}, fds[1]);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[128] = {};
    if (controller <= 0 || out == nullptr || fgets(line, sizeof(line), out) == nullptr ||
        std::sscanf(line, "LISTENING 127.0.0.1 %u", &port) != 1) {
      if (out != nullptr) fclose(out);
      return Fail("the demo controller did not start");
    }
    fclose(out);
    viewer = Spawn({KT_VIEWER_BINARY, "/WNDDX:1024", "/WNDDY:576", "/LOOPBACK:" + std::to_string(port)},
                   {{"XDG_DATA_HOME", dataHome}, {"SDL_VIDEODRIVER", "x11"}}, -1);
    if (viewer <= 0) return Fail("the viewer did not start");
    for (int i = 0; i < 200 && window.empty(); ++i) {
      window = Capture("xdotool search --onlyvisible --pid " + std::to_string(viewer) +
                       " --name '^PANORIX$' 2>/dev/null | head -1");
      if (window.empty()) SleepUs(50000);
    }
    if (window.empty()) return Fail("no viewer window");
    // The page is up once a click on the first touch surface is reported.
    for (int i = 0; i < 40; ++i) {
      record.SkipToEnd();
      if (Click() && record.WaitFor(kPress, 2, 500) >= 0) {
        ready = true;
        return true;
      }
    }
    return Fail("no 20204 reached the controller");
  }

  // A press and release on the first touch surface (20, 466, 321 x 90 in the window).
  bool Click() {
    const pid_t pid = Spawn({"xdotool", "mousemove", "--window", window, "60", "480", "click", "1"}, {}, -1);
    Reap(pid);
    return pid > 0;
  }

  bool Fail(const std::string& why) {
    error = why;
    return false;
  }

  ~Scene() {
    for (pid_t pid : {viewer, controller}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        Reap(pid);
      }
    }
  }
};

Scene* GetScene() {
  static Scene scene;
  static bool started = scene.Start();
  (void)started;
  return &scene;
}

void BM_ClickToWireXdotool(benchmark::State& state) {
  Scene* scene = GetScene();
  if (!scene->ready) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  for (auto _ : state) {
    scene->record.SkipToEnd();
    const int64_t start = MonotonicNs();
    const pid_t pid = Spawn({"xdotool", "mousemove", "--window", scene->window, "60", "480", "click", "1"}, {}, -1);
    const int64_t arrived = scene->record.WaitFor(kPress, 1, 3000);
    Reap(pid);
    if (arrived < 0) {
      state.SkipWithError("the press did not reach the controller");
      return;
    }
    state.SetIterationTime((arrived - start) / 1e9);
    scene->record.WaitFor(kPress, 1, 3000);  // the release, untimed
  }
}

// A click whose press comes while the previous click's tint still fades (its release reached
// the controller `delayMs` before; the demo's tint changes over 150 ms), or after the page
// came to rest: input read during a frame must not wait for the animation's frames.
void ClickAfterAnother(benchmark::State& state, int delayMs) {
  Scene* scene = GetScene();
  if (!scene->ready) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  for (auto _ : state) {
    scene->record.SkipToEnd();
    if (!scene->Click() || scene->record.WaitFor(kPress, 2, 3000) < 0) {
      state.SkipWithError("the first click did not reach the controller");
      return;
    }
    SleepUs(delayMs * 1000);
    const int64_t start = MonotonicNs();
    const pid_t pid = Spawn({"xdotool", "mousemove", "--window", scene->window, "60", "480", "click", "1"}, {}, -1);
    const int64_t arrived = scene->record.WaitFor(kPress, 1, 3000);
    Reap(pid);
    if (arrived < 0) {
      state.SkipWithError("the press did not reach the controller");
      return;
    }
    state.SetIterationTime((arrived - start) / 1e9);
    scene->record.WaitFor(kPress, 1, 3000);  // the release, untimed
  }
}
void BM_ClickToWireDuringFade(benchmark::State& state) { ClickAfterAnother(state, 40); }
void BM_ClickToWireAfterRest(benchmark::State& state) { ClickAfterAnother(state, 400); }

// The xdotool process alone (a move to where the cursor already is): the part of the click
// path that is the tool's own start.
void BM_XdotoolProcessAlone(benchmark::State& state) {
  Scene* scene = GetScene();
  if (!scene->ready) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  for (auto _ : state) {
    const int64_t start = MonotonicNs();
    Reap(Spawn({"xdotool", "mousemove", "--window", scene->window, "60", "480"}, {}, -1));
    state.SetIterationTime((MonotonicNs() - start) / 1e9);
  }
}

std::vector<unsigned char> TouchPacket(int pressed) {
  CKTMSG message(0, 20204, 0, 0);
  for (int value : {100, 150, pressed, 40, 13, pressed}) message.WriteI32(value);
  const unsigned char* packet = message.GetPacket();
  return std::vector<unsigned char>(packet, packet + message.GetPacketSize());
}

void BM_LoopbackSendToWire(benchmark::State& state) {
  Scene* scene = GetScene();
  if (!scene->ready) {
    state.SkipWithError(scene->error.c_str());
    return;
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(scene->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    if (fd >= 0) close(fd);
    state.SkipWithError("no loopback connection to the controller");
    return;
  }
  const std::vector<unsigned char> press = TouchPacket(1);
  const std::vector<unsigned char> release = TouchPacket(0);
  for (auto _ : state) {
    scene->record.SkipToEnd();
    const int64_t start = MonotonicNs();
    const bool sent = send(fd, press.data(), press.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(press.size());
    const int64_t arrived = sent ? scene->record.WaitFor(kPress, 1, 3000) : -1;
    if (arrived < 0) {
      state.SkipWithError("the press did not reach the controller");
      break;
    }
    state.SetIterationTime((arrived - start) / 1e9);
    // The release, untimed, so that the demo's tint ends as after a click.
    send(fd, release.data(), release.size(), MSG_NOSIGNAL);
    scene->record.WaitFor(kPress, 1, 3000);
  }
  close(fd);
}

BENCHMARK(BM_ClickToWireXdotool)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickToWireDuringFade)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickToWireAfterRest)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XdotoolProcessAlone)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackSendToWire)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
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

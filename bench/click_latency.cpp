// Click to wire under Xvfb: the time from starting `xdotool click` on the demo's first touch
// surface to the press report (20204) appearing in the demo controller's record, against the
// same 20204 packet sent by this program over its own loopback connection to the same
// controller (written to its record the same way), and against the xdotool process alone.
//
// Without a display the program runs itself again under xvfb-run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "viewer_scene.h"

namespace {

using namespace benchsupport;

const char kPress[] = "\"code\": 20204";

// The demo controller, the viewer against it on X11 and the window found, once per run.
struct Scene : ViewerScene {
  bool Start() {
    if (!Prepare("/tmp/kt_bench_click_XXXXXX")) return false;
    const std::string peer = std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/demo_controller.py";
    if (!StartController({"/usr/bin/python3", peer, "--port", "0", "--record", RecordPath(), "--loopback"},
                         "demo controller") ||
        !StartViewer(1024, 576)) {
      return false;
    }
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
  std::vector<std::string> ClickCommand() const {
    return {"xdotool", "mousemove", "--window", window, "60", "480", "click", "1"};
  }
  bool Click() {
    const pid_t pid = Spawn(ClickCommand(), {}, -1);
    Reap(pid);
    return pid > 0;
  }
};

void BM_ClickToWireXdotool(benchmark::State& state) {
  Scene* scene = ReadyScene<Scene>(state);
  if (scene == nullptr) return;
  for (auto _ : state) {
    scene->record.SkipToEnd();
    if (!TimeToWire(state, scene->record, scene->ClickCommand(), kPress,
                    "the press did not reach the controller")) {
      return;
    }
  }
}

// A click whose press comes while the previous click's tint still fades (its release reached
// the controller `delayMs` before; the demo's tint changes over 150 ms), or after the page
// came to rest: input read during a frame must not wait for the animation's frames.
void ClickAfterAnother(benchmark::State& state, int delayMs) {
  Scene* scene = ReadyScene<Scene>(state);
  if (scene == nullptr) return;
  for (auto _ : state) {
    scene->record.SkipToEnd();
    if (!scene->Click() || scene->record.WaitFor(kPress, 2, 3000) < 0) {
      state.SkipWithError("the first click did not reach the controller");
      return;
    }
    SleepUs(delayMs * 1000);
    if (!TimeToWire(state, scene->record, scene->ClickCommand(), kPress,
                    "the press did not reach the controller")) {
      return;
    }
  }
}
void BM_ClickToWireDuringFade(benchmark::State& state) { ClickAfterAnother(state, 40); }
void BM_ClickToWireAfterRest(benchmark::State& state) { ClickAfterAnother(state, 400); }

// The xdotool process alone (a move to where the cursor already is): the part of the click
// path that is the tool's own start.
void BM_XdotoolProcessAlone(benchmark::State& state) {
  Scene* scene = ReadyScene<Scene>(state);
  if (scene == nullptr) return;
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
  Scene* scene = ReadyScene<Scene>(state);
  if (scene == nullptr) return;
  const int fd = ConnectToController(scene->port);
  if (fd < 0) {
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

int main(int argc, char** argv) { return benchsupport::XvfbBenchmarkMain(argc, argv); }

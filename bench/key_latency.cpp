// Key to wire under Xvfb: the time from starting `xdotool key a` with an edit field focused to
// the field's first event (20185, the key's sub-code 24) appearing in the scripted
// controller's record, against the same 20185 packet sent by this program over its own
// loopback connection to the same controller (written to its record the same way). The
// page is the edit-field page of the viewer's X11 tests (x11/edit_field_peer.py).
//
// Without a display the program runs itself again under xvfb-run. The controller pings the
// viewer every two seconds so that the link never falls silent during the run.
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

const char kEvent[] = "\"code\": 20185";

// The scripted controller with the edit-field page, the viewer on X11 and its field
// focused, once per run.
struct Scene : ViewerScene {
  bool Start() {
    if (!Prepare("/tmp/kt_bench_key_XXXXXX")) return false;
    const std::string scriptPath = dataHome + "/script.json";
    const std::string peer = std::string(KT_SOURCE_ROOT) + "/tests/panorix_ts_opengl/x11/edit_field_peer.py";
    {
      // The edit-field page, and a ping every two seconds answered by the viewer: a link
      // silent for ten seconds is dropped, and the run lasts longer than that.
      std::ofstream script(scriptPath);
      script << Capture("/usr/bin/python3 -c 'import json,subprocess,sys\n"
                        "s=json.loads(subprocess.check_output([sys.executable,sys.argv[1],\"script\"]))\n"
                        "ping={\"send\":{\"sink\":0,\"code\":5500,\"fields\":[[\"i32\",1]]}}\n"
                        "s[\"steps\"]+=[dict(ping,on_code=20000,after_ms=2000),"
                        "dict(ping,on_code=5510,times=0,after_ms=2000)]\n"
                        "print(json.dumps(s))' " + peer);
    }
    const std::string controllerPeer =
        std::string(KT_SOURCE_ROOT) + "/tools/peers/controller/scripted_controller.py";
    if (!StartController({"/usr/bin/python3", controllerPeer, "--port", "0", "--no-primer", "--script", scriptPath,
                          "--record", RecordPath()},
                         "scripted controller") ||
        !StartViewer(640, 480)) {
      return false;
    }
    Reap(Spawn({"xdotool", "windowfocus", "--sync", window}, {}, -1));
    // The page is up once a click on the first field is reported (its focus, 22).
    for (int i = 0; i < 40; ++i) {
      record.SkipToEnd();
      Reap(Spawn({"xdotool", "mousemove", "--window", window, "190", "60", "click", "1"}, {}, -1));
      if (record.WaitFor(kEvent, 1, 500) >= 0) {
        ready = true;
        return true;
      }
    }
    return Fail("no 20185 reached the controller");
  }
};

void BM_KeyToWireXdotool(benchmark::State& state) {
  Scene* scene = ReadyScene<Scene>(state);
  if (scene == nullptr) return;
  for (auto _ : state) {
    scene->record.SkipToEnd();
    if (!TimeToWire(state, scene->record, {"xdotool", "key", "a"}, kEvent,
                    "the key did not reach the controller")) {
      return;
    }
  }
}

std::vector<unsigned char> KeyPacket() {
  CKTMSG message(0, 20185, 0, 0);
  for (int value : {201, 24, static_cast<int>('A'), 0}) message.WriteI32(value);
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
  const std::vector<unsigned char> key = KeyPacket();
  for (auto _ : state) {
    scene->record.SkipToEnd();
    const int64_t start = MonotonicNs();
    const bool sent = send(fd, key.data(), key.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(key.size());
    const int64_t arrived = sent ? scene->record.WaitFor(kEvent, 1, 3000) : -1;
    if (arrived < 0) {
      state.SkipWithError("the event did not reach the controller");
      break;
    }
    state.SetIterationTime((arrived - start) / 1e9);
  }
  close(fd);
}

BENCHMARK(BM_KeyToWireXdotool)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopbackSendToWire)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::XvfbBenchmarkMain(argc, argv); }

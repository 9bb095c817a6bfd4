// The configurator's local services: a 100 MB file fetched by curl through the tunnel and
// the loopback relay against curl straight from the same server (MB/s), a 1 KB file the same
// two ways (the added latency per request); and one serial byte from the socat peer to the
// 20185/33 at the controller against a read loop that polls (50 ms sleeps).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_device_tree.h"
#include "ktmsg.h"
#include "lumoconnection.h"
#include "python_peer.h"
#include "serialport.h"
#include "session_test_util.h"
#include "test_support.h"
#include "tunnel_server.h"

namespace {

// Both halves time one operation per iteration on the steady clock and hand the span to the
// benchmark as manual time, so set-up and sleeps stay out of the figures. The HTTP rows share one
// Peers, built on the first call and kept until the process ends, and run a new curl process for
// each fetch. Each serial run builds its own SerialRig, puts either CSerialPort or PollingReader
// on the near pty, then writes a byte at the far end and waits for the packet at the session's
// peer.
constexpr uint32_t kLoopback = 0x0100007F;

struct Peers {
  Peers() {
    setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
    std::vector<char> block(1 << 20);
    // The cast keeps the low byte: i = 2 gives 262, stored as 6. As 131 is odd, 256 neighbouring
    // bytes are all different before the pattern repeats.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
    std::ofstream big(site.File("big.bin"), std::ios::binary);
    // 100 blocks of 1 MiB make 104,857,600 bytes, so the MB of the rate are MiB.
    for (int i = 0; i < 100; ++i) big.write(block.data(), static_cast<std::streamsize>(block.size()));
    // Writes out the buffered tail before the file server starts; the stream object itself lives
    // until the constructor ends.
    big.close();
    std::ofstream(site.File("small.bin"), std::ios::binary) << std::string(1024, 'x');
    relay = std::make_unique<kttest::PythonPeer>(
        "tools/peers/relay/relay.py",
        std::vector<std::string>{"--host", "127.0.0.2", "--quiet", "--v1-list", home.File("list.txt")});
    web = std::make_unique<kttest::PythonPeer>("tools/peers/file_server.py",
                                               std::vector<std::string>{site.Path()});
    // The last field is the first line the relay prints, so the relay must be running before the
    // list can be written, although it was given the list's path at its start.
    const std::string list = "relay,127.0.0.2," + relay->FirstLine() + "\n";
    std::ofstream(home.File("list.txt")) << list;
    std::ofstream(home.File("servers.conf")) << list;
    SetTunnelPoolPath(home.File("servers.conf"));
    CreateTunnelServer();
    webPort = std::stoi(web->FirstLine());
    CTunnel* tunnel = GetTunnelServer()->GetTunnel(CKTString("BENCH"), kLoopback, webPort);
    // A null tunnel leaves the address empty, which Fetch reports as an error instead of timing.
    tunnelUrl = tunnel != nullptr ? tunnel->GetLocalUrl() : std::string();
    directUrl = "http://127.0.0.1:" + std::to_string(webPort) + "/";
  }
  // The folders are declared before the peers and so destroyed after them: the peers' files
  // outlive the peer objects.
  kttest::TempDir home;
  kttest::TempDir site;
  std::unique_ptr<kttest::PythonPeer> relay;
  std::unique_ptr<kttest::PythonPeer> web;
  int webPort = 0;
  std::string tunnelUrl;
  std::string directUrl;
};

Peers& GetPeers() {
  static Peers peers;
  return peers;
}

// True only when curl could be started, exited by itself and returned 0. The wait for its end puts
// process start and exit into every timed fetch, direct or tunnelled alike.
bool Curl(const std::string& url) {
  const std::string target = url;
  std::vector<char*> argv = {const_cast<char*>("curl"), const_cast<char*>("-s"),
                             const_cast<char*>("-o"), const_cast<char*>("/dev/null"),
                             const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Fetch(benchmark::State& state, bool throughTunnel, const char* file, double megabytes) {
  Peers& peers = GetPeers();
  const std::string base = throughTunnel ? peers.tunnelUrl : peers.directUrl;
  if (base.empty()) {
    state.SkipWithError("no tunnel");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!Curl(base + file)) {
      state.SkipWithError("curl failed (package curl)");
      return;
    }
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += spent;
    state.SetIterationTime(spent);
  }
  // The rate is taken over the summed spans: 3 fetches of 100 in 1.5 s in total give 200. The 1 KB
  // rows pass 0 and get no counter.
  if (megabytes > 0) state.counters["MB_per_s"] = megabytes * state.iterations() / seconds;
}

void BM_Tunnel100MB(benchmark::State& state) { Fetch(state, true, "big.bin", 100); }
void BM_Direct100MB(benchmark::State& state) { Fetch(state, false, "big.bin", 100); }
void BM_TunnelRequest1KB(benchmark::State& state) { Fetch(state, true, "small.bin", 0); }
void BM_DirectRequest1KB(benchmark::State& state) { Fetch(state, false, "small.bin", 0); }
// The iteration count is fixed, so the benchmark does not choose its own number of 100 MB
// transfers.
BENCHMARK(BM_Tunnel100MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct100MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelRequest1KB)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectRequest1KB)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The serial side: the far pty of a socat pair written one byte at a time, timed until the
// 20185/33 carrying it is read at the controller's end of a loopback session.
struct SerialRig {
  SerialRig() : ptys(tree.Temp()) {
    tree.AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", devicetest::PtyPair::DevName(ptys.a),
                "ftdi_sio", "usb1/1-1", "Bench UART");
    // From here on, what the session sends comes out at pair.peer, where SerialLatency reads it.
    session.server.GetConnection()->AttachSocket(pair.client);
    far = open(ptys.b.c_str(), O_RDWR | O_NOCTTY);
  }
  ~SerialRig() {
    if (far >= 0) close(far);
  }
  // The constructor goes on after a failed step, so ask this before using the rig.
  bool Ok() const { return ptys.Ok() && pair.Ok() && far >= 0; }
  // ptys is built from tree.Temp(), so tree has to stay declared ahead of it.
  devicetest::FakeSysfs tree;
  devicetest::PtyPair ptys;
  sessiontest::LoopbackPair pair;
  sessiontest::GlobalSession session;
  int far = -1;
};

// The polling read loop the relay is measured against: look at the queue, sleep 50 ms
// when it is empty, send what came.
class PollingReader {
 public:
  explicit PollingReader(const std::string& path) {
    // Without O_NONBLOCK an empty queue would hold the thread inside read: there would be no
    // polling, and the destructor's join could wait for good.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    thread_ = std::thread([this] {
      unsigned char buffer[32000];
      while (running_) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        // An empty queue, an error and an end of file are treated alike: sleep and look again.
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        // Of the 16, the three 32-bit words take 12 and 4 remain for padding; one byte read gives
        // 17.
        CKTMSG message(0, 20185, static_cast<int>(n) + 16, 0);
        message.WriteI32(1);
        message.WriteI32(33);
        message.WriteI32(static_cast<int32_t>(n));
        message.WriteBytesPadded(buffer, static_cast<int>(n));
        GetGlobalServer()->Send(&message);
      }
    });
  }
  ~PollingReader() {
    // The flag must fall before the join, or the loop never ends. The descriptor is closed only
    // after the join, so the thread cannot read a closed one; the join may last out a 50 ms sleep.
    running_ = false;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

void SerialLatency(benchmark::State& state, bool ours) {
  // Declared before the port and the reader, so it is destroyed after them: the polling thread has
  // ended before the session it sends through goes away.
  SerialRig rig;
  if (!rig.Ok()) {
    state.SkipWithError("no pty pair (package socat)");
    return;
  }
  std::unique_ptr<CSerialPort> port;
  std::unique_ptr<PollingReader> polling;
  if (ours) {
    port = std::make_unique<CSerialPort>();
    if (port->Open(CKTString(rig.ptys.a.c_str()), 115200, 1) != 1) {
      state.SkipWithError("serial open failed");
      return;
    }
  } else {
    polling = std::make_unique<PollingReader>(rig.ptys.a);
  }
  for (auto _ : state) {
    // Spread the writes over the polling period, as real bytes come.
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
    const auto start = std::chrono::steady_clock::now();
    if (write(rig.far, "x", 1) != 1) {
      state.SkipWithError("pty write failed");
      return;
    }
    sessiontest::PeerPacket packet;
    // Each write is answered by one packet read before the next write, so a packet is not counted
    // for a later byte.
    if (!sessiontest::PeerReadPacket(rig.pair.peer, &packet, 2000)) {
      state.SkipWithError("no 20185/33");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_SerialByteToController(benchmark::State& state) { SerialLatency(state, true); }
void BM_SerialByteByPolling50ms(benchmark::State& state) { SerialLatency(state, false); }
BENCHMARK(BM_SerialByteToController)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialByteByPolling50ms)->Iterations(40)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

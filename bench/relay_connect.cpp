// Connect latency of each relay road on loopback (FIND answered 14, 13 and 3, and the
// version 2 grant) against the Python pairing relay, next to a bare direct connect with
// the primer as the baseline. Only the connect is timed; closing the stream is not. Peers on our side accept and drop streams or answer the
// hole punch from a thread of this program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dnsresolver.h"
#include "lumoconnection.h"
#include "net_socket.h"
#include "python_peer.h"
#include "serverpool.h"
#include "stun_packets.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

// Accepts TCP connections and closes them; or answers HELLO and link parameters on UDP.
class LocalPeer {
 public:
  // Port 0 lets the system choose a free port, which is read back into port_ for Port(). The
  // thread starts last, once the socket, the port and the flag it uses are set; a TCP client that
  // connects before Run gets to accept waits in the listen queue.
  explicit LocalPeer(bool udp) : udp_(udp) {
    socket_ = udp ? platform::CreateUdpSocket() : platform::CreateTcpSocket();
    platform::BindIPv4(socket_, kLoopback, 0);
    if (!udp) platform::ListenOn(socket_, 64);
    platform::GetLocalIPv4(socket_, nullptr, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  // The order matters: Run sees the flag after its current poll ends, the join waits for that, and
  // only then is the socket closed, so the thread never polls a closed descriptor.
  ~LocalPeer() {
    stop_ = true;
    thread_.join();
    platform::ShutdownAndClose(socket_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    uint8_t buffer[2048];
    while (!stop_) {
      bool ready = false;
      // The poll has a limit so that the loop comes back to check stop_ even when no peer calls.
      if (platform::PollSockets(&socket_, 1, false, 20, &ready) != 1 || !ready) continue;
      if (!udp_) {
        int accepted = platform::AcceptConnection(socket_);
        if (accepted >= 0) platform::ShutdownAndClose(accepted);
        continue;
      }
      uint32_t ip = 0;
      uint16_t port = 0;
      int64_t got = platform::ReceiveFromIPv4(socket_, buffer, sizeof buffer, &ip, &port);
      if (got < 1) continue;
      // Only the first byte of a datagram is looked at. 0 means no answer, so other packets are
      // dropped; the two known kinds get a one-byte reply sent to the address they came from.
      uint8_t answer = buffer[0] == kSTUN_Hello ? kSTUN_HelloAck : buffer[0] == kSTUN_LinkParams ? kSTUN_LinkParamsAck : 0;
      if (answer != 0) platform::SendToIPv4(socket_, &answer, 1, ip, port);
    }
  }

  bool udp_;
  int socket_ = -1;
  uint16_t port_ = 0;
  // Atomic because the destructor sets it on one thread while Run reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Starts a Python relay with the given options and builds the route bytes and server pool that
// lead to it. Measure then times connects over that road, so the benchmarks below differ only in
// relay options, route kind and local peer.
struct Road {
  Road(const std::vector<std::string>& args, int routeKind) {
    std::vector<std::string> all = {"--host", "127.0.0.31", "--quiet"};
    all.insert(all.end(), args.begin(), args.end());
    relay = std::make_unique<kttest::PythonPeer>("tools/peers/relay/pairing_relay.py", all);
    std::memset(&record, 0, sizeof(record));
    std::snprintf(record.host, sizeof(record.host), "127.0.0.31");
    std::snprintf(record.name, sizeof(record.name), "bench");
    // The relay's first output line is taken as its port. atoi gives 0 for text that is no number,
    // and Measure skips the benchmark then instead of connecting.
    record.port = std::atoi(relay->FirstLine().c_str());
    route.assign(kLumoRouteBytes, 0);
    route[0] = static_cast<unsigned char>(routeKind);
    route[4] = 4;  // asymmetric NAT: FIND with opcode 2
    // Written after the port is known, because the route carries its own copy of the record,
    // starting at byte 12.
    STUN_WriteServerRecordImage(record, route.data() + 12);
    pool = new CServerPool(record, 0);
  }
  // The destructor body runs before the members are destroyed, so the pool is released while the
  // relay object still exists.
  ~Road() { pool->Release(); }

  void Measure(benchmark::State& state) {
    if (record.port <= 0) {
      state.SkipWithError("relay did not start");
      return;
    }
    // One connection object is used for the whole run: each Start is followed by CloseConnection
    // before the next, and a failed Start ends the loop with its result code in the message.
    CLumoConnection connection(0, pool, pool);
    for (auto _ : state) {
      int result = connection.Start(nullptr, "BENCH", route.data());
      if (result != CLumoConnection::kConnected) {
        errorText = "connect failed with " + std::to_string(result);
        state.SkipWithError(errorText.c_str());
        break;
      }
      // Closing happens with the clock stopped, so only Start is measured.
      state.PauseTiming();
      connection.CloseConnection();
      state.ResumeTiming();
    }
  }

  std::unique_ptr<kttest::PythonPeer> relay;
  std::string errorText;
  STUNServerRecord record;
  std::vector<unsigned char> route;
  CServerPool* pool = nullptr;
};

void BM_DirectBaseline(benchmark::State& state) {
  LocalPeer controller(false);
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, controller.Port());
  // No server pools are passed, since this connect goes straight to the local peer's address.
  CLumoConnection connection(0, nullptr, nullptr);
  for (auto _ : state) {
    if (connection.ConnectDirect(address, 0) != CLumoConnection::kConnected) {
      state.SkipWithError("connect failed");
      break;
    }
    state.PauseTiming();
    connection.CloseConnection();
    state.ResumeTiming();
  }
}
// The function runs anew for each repetition, so each of the three gets its own peer, and in the
// relay benchmarks its own relay, for 300 connects.
BENCHMARK(BM_DirectBaseline)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(3);

void BM_FindDirect(benchmark::State& state) {
  LocalPeer controller(false);
  Road road({"--find2", "direct:127.0.0.1:" + std::to_string(controller.Port())}, 1);
  road.Measure(state);
}
BENCHMARK(BM_FindDirect)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(3);

void BM_FindTurn(benchmark::State& state) {
  // This option names no peer address, so no LocalPeer is needed.
  Road road({"--find2", "grant"}, 1);
  road.Measure(state);
}
BENCHMARK(BM_FindTurn)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(3);

void BM_FindHelloReliableUdp(benchmark::State& state) {
  // The UDP form of the peer, whose thread answers the HELLO and link parameter packets.
  LocalPeer controller(true);
  Road road({"--find2", "hello:127.0.0.1:" + std::to_string(controller.Port())}, 1);
  road.Measure(state);
}
BENCHMARK(BM_FindHelloReliableUdp)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(3);

void BM_TurnV2(benchmark::State& state) {
  // Route kind 2 goes with the relay's version 2 option; the FIND roads above use kind 1.
  Road road({"--v2", "grant"}, 2);
  road.Measure(state);
}
BENCHMARK(BM_TurnV2)->Unit(benchmark::kMicrosecond)->Iterations(300)->Repetitions(3);

}  // namespace

// Time for NAT discovery to settle against two local Python relays (127.0.0.2 and
// 127.0.0.3), next to the bare cost of one mapped-address exchange as the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "dnsresolver.h"
#include "net_socket.h"
#include "python_peer.h"
#include "serverpool.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "test_support.h"

namespace {

// Starts two relays once for the process and times work against them: a single request, discovery
// from a pool loaded beforehand, and discovery from an outdated list. Each relay's first output
// line gives its port, so the server lists can be written only once both are running, although the
// list's path was passed to them at start. A row reports an error when the answer is not the one
// expected.
struct Relays {
  Relays()
      : first("tools/peers/relay/relay.py", {"--host", "127.0.0.2", "--quiet", "--v1-list", dir.File("list.txt")}),
        second("tools/peers/relay/relay.py", {"--host", "127.0.0.3", "--quiet", "--v1-list", dir.File("list.txt")}) {
    lines = "r1,127.0.0.2," + first.FirstLine() + "\nr2,127.0.0.3," + second.FirstLine() + "\n";
    std::ofstream(dir.File("list.txt")) << lines;
    std::ofstream(dir.File("servers.txt")) << lines;
  }
  // Must stay the first member: the relays' arguments are built from it, and it is destroyed only
  // after both of them.
  kttest::TempDir dir;
  kttest::PythonPeer first;
  kttest::PythonPeer second;
  std::string lines;
};

Relays& SharedRelays() {
  static Relays relays;
  return relays;
}

void BM_MappedAddressExchange(benchmark::State& state) {
  Relays& relays = SharedRelays();
  STUNAddressRecord server;
  std::memset(&server, 0, sizeof(server));
  STUN_MakeAddrImage(0x0200007F, static_cast<uint16_t>(std::atoi(relays.first.FirstLine().c_str())), server.address);
  server.length = kSTUNAddrImageBytes;
  server.family = kSTUNFamilyIPv4;
  int socket = platform::CreateUdpSocket();
  uint8_t mapped[kSTUNAddrImageBytes];
  for (auto _ : state) {
    if (STUN_RequestMappedAddress(socket, server, mapped) != 0) state.SkipWithError("relay silent");
  }
  platform::ShutdownAndClose(socket);
}
BENCHMARK(BM_MappedAddressExchange)->Unit(benchmark::kMicrosecond);

void BM_DiscoverNetwork(benchmark::State& state) {
  Relays& relays = SharedRelays();
  // Loaded once before the loop, so reading the file is not part of the time.
  CServerPool pool(relays.dir.File("servers.txt").c_str(), 0, CServerPool::kKindV1);
  pool.Load();
  pool.UpdateChecksum();
  for (auto _ : state) {
    if (STUN_DiscoverNetwork(&pool, nullptr) != kNetAsymmetricNAT) state.SkipWithError("unexpected state");
  }
}
BENCHMARK(BM_DiscoverNetwork)->Unit(benchmark::kMicrosecond);

// A stale list: every round downloads the relay's list first, then discovers.
void BM_DiscoverNetworkWithListReload(benchmark::State& state) {
  Relays& relays = SharedRelays();
  std::string path = relays.dir.File("stale.txt");
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(path) << "stale," << relays.lines.substr(relays.lines.find(',') + 1);
    CServerPool pool(path.c_str(), 0, CServerPool::kKindV1);
    pool.Load();
    pool.UpdateChecksum();
    state.ResumeTiming();
    if (STUN_DiscoverNetwork(&pool, nullptr) != kNetAsymmetricNAT) state.SkipWithError("unexpected state");
  }
}
BENCHMARK(BM_DiscoverNetworkWithListReload)->Unit(benchmark::kMicrosecond);

}  // namespace

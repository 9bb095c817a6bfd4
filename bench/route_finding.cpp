// Route finding and relayed streams on loopback. Counters:
//  - local road: milliseconds from the search's start to the route, and that time as a
//    fraction of the 1500 ms probe interval;
//  - relayed stream: MB/s of 32 KB data messages read with ReceiveFrame beside a raw TCP
//    copy of the same bytes in the same run, and their ratio;
//  - resolver polling: CPU milliseconds per second of wall time while a search polls and
//    nothing answers.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ktsocket.h"
#include "net_socket.h"
#include "route_finder.h"
#include "turn_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x0100007F;
constexpr int kFrameBytes = 32 * 1024;
// One run moves 2000 x 32768 = 65,536,000 payload bytes.
constexpr int kFrames = 2000;

// Counts the calling thread alone, so the responder thread's work stays out of the polling figure.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// A controller answering every local probe with a 40-byte reply naming `name`.
class LanResponder {
 public:
  explicit LanResponder(const char* name) {
    socket_ = platform::CreateUdpSocket();
    platform::BindIPv4(socket_, kLoopback, 0);
    platform::GetLocalIPv4(socket_, nullptr, &port_);
    // At most 27 characters are copied into the zeroed 28-byte array, so the name always ends in a
    // zero. Run relies on this: 12 + 27 = 39 bytes still fit its 40-byte reply.
    std::strncpy(name_, name, sizeof name_ - 1);
    thread_ = std::thread([this] { Run(); });
  }
  ~LanResponder() {
    stop_ = true;
    thread_.join();
    platform::ShutdownAndClose(socket_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      // The wait has a limit so that stop_ is checked again when no probe comes; the destructor's
      // join depends on it.
      if (!WaitReadable(socket_, 50)) continue;
      unsigned char probe[16];
      KTSockAddr from;
      // Only datagrams of exactly 8 bytes are answered. The buffer is larger than that, so a
      // longer datagram is not cut down to 8 and mistaken for a probe.
      if (RecvFrom(socket_, probe, sizeof probe, &from) != 8) continue;
      // The remaining bytes start as zero, which also pads the name: "Bench Villa" takes bytes 12
      // to 22 and zeros follow up to byte 39.
      unsigned char reply[40] = {2};
      reply[8] = 0x96;
      reply[9] = 0x08;
      std::memcpy(reply + 12, name_, std::strlen(name_));
      SendTo(socket_, reply, sizeof reply, from);
    }
  }
  int socket_ = -1;
  uint16_t port_ = 0;
  char name_[28] = {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_LocalRouteTime(benchmark::State& state) {
  LanResponder responder("Bench Villa");
  // Points the local probes at the responder's port. It has to be set before the first search, and
  // it is set back to zeros after the loop because the target is shared beyond this function while
  // the responder is not.
  Route_SetLocalProbeTarget(kLoopback, responder.Port());
  double totalMs = 0;
  for (auto _ : state) {
    // A new resolver for each iteration, so no search starts with a route found by the same object
    // before. Its construction lies outside the measured interval.
    CSystemResolver resolver(nullptr, nullptr, nullptr);
    resolver.AddSystemName("Bench Villa");
    RouteRecord route;
    const auto start = Clock::now();
    if (!resolver.Resolve(&route, 5000)) state.SkipWithError("no route");
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  Route_SetLocalProbeTarget(0, 0);
  const double meanMs = totalMs / static_cast<double>(state.iterations());
  state.counters["route_ms"] = meanMs;
  // A mean of 30 ms would give 30 / 1500 = 0.02; a small value shows the route came well before a
  // second probe was due.
  state.counters["of_probe_interval"] = meanMs / CSTUNResolverLocal::kProbeIntervalMs;
}
BENCHMARK(BM_LocalRouteTime)->Iterations(20)->Unit(benchmark::kMillisecond);

// A relay end that takes the open message and then writes `frames` 32 KB data messages
// (or, raw, the same payload bytes without framing).
class FrameSource {
 public:
  FrameSource(bool framed) : framed_(framed) {
    listener_ = platform::CreateTcpSocket();
    platform::BindIPv4(listener_, kLoopback, 0);
    platform::ListenOn(listener_, 2);
    platform::GetLocalIPv4(listener_, nullptr, &port_);
    thread_ = std::thread([this] { Run(); });
  }
  // There is no stop flag: Run serves a single connection and returns, and the join waits for
  // that. A user of this class therefore has to connect to Port() once before the object goes
  // away.
  ~FrameSource() {
    thread_.join();
    platform::ShutdownAndClose(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Run() {
    const int peer = platform::AcceptConnection(listener_);
    if (peer < 0) return;
    std::vector<unsigned char> packet(12 + kFrameBytes, 0x42);
    // The length counts what follows byte 7: the last 4 header bytes and the payload, 4 + 32768 =
    // 32772 = 0x8004. It is stored low byte first as 04 80 00 00, and the whole packet is 32780
    // bytes.
    const int32_t body = 4 + kFrameBytes;
    const unsigned char header[12] = {0, 0, 0x9D, 0x4E, static_cast<unsigned char>(body), static_cast<unsigned char>(body >> 8),
                                      static_cast<unsigned char>(body >> 16), 0, 0, 0x80, 0, 0};
    std::memcpy(packet.data(), header, sizeof header);
    if (framed_) {
      unsigned char open[80];
      size_t got = 0;
      // TCP may deliver the 80-byte open message in pieces, so it is gathered until complete; a
      // close or an error ends the wait early.
      while (got < sizeof open) {
        const int64_t n = platform::ReceiveSome(peer, open + got, sizeof open - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
    }
    for (int i = 0; i < kFrames; ++i) {
      if (framed_) {
        platform::SendAll(peer, packet.data(), packet.size(), 5000);
      } else {
        // Skips the 12 header bytes, so the raw copy carries the same payload as the framed stream
        // and nothing more.
        platform::SendAll(peer, packet.data() + 12, kFrameBytes, 5000);
      }
    }
    // This close is what ends the read loop in RawCopyMBps, which has no count of its own.
    platform::ShutdownAndClose(peer);
  }
  bool framed_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

double RawCopyMBps() {
  FrameSource source(false);
  const int socket = platform::CreateTcpSocket();
  platform::StartConnectIPv4(socket, kLoopback, source.Port());
  std::vector<unsigned char> buffer(kFrameBytes);
  int64_t total = 0;
  // The clock starts after the connect call, while the relayed stream's time includes its Init.
  const auto start = Clock::now();
  for (;;) {
    const int64_t n = platform::ReceiveSome(socket, buffer.data(), buffer.size());
    if (n <= 0) break;
    total += n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  platform::ShutdownAndClose(socket);
  // Decimal megabytes: 65,536,000 bytes in 0.05 s give about 1311 MB/s.
  return total / 1e6 / seconds;
}

void BM_RelayedStreamThroughput(benchmark::State& state) {
  double streamMBps = 0;
  double rawMBps = 0;
  for (auto _ : state) {
    FrameSource source(true);
    uint8_t id[kTURNStreamIdBytes] = {'b'};
    CTURNStream* stream = new CTURNStream("127.0.0.1", source.Port(), id, 1, 0);
    std::vector<unsigned char> buffer(kFrameBytes);
    int64_t total = 0;
    const auto start = Clock::now();
    if (stream->Init()) {
      // Expects one message per call, as many as the source sends. A result of 0 or less ends the
      // loop, and the rate then covers only the bytes that arrived.
      for (int i = 0; i < kFrames; ++i) {
        const int n = stream->ReceiveFrame(buffer.data(), kFrameBytes, 2000);
        if (n <= 0) break;
        total += n;
      }
    }
    // Taken before Release, so giving up the stream is not part of the rate.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stream->Release();
    streamMBps += total / 1e6 / seconds;
    // The raw copy runs right after the stream in the same iteration, with a source of its own, so
    // both see similar machine conditions.
    rawMBps += RawCopyMBps();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["stream_MBps"] = streamMBps / runs;
  state.counters["raw_tcp_MBps"] = rawMBps / runs;
  // The sums can be divided directly because the run count cancels out: sums of 4000 and 5000 over
  // 5 runs mean 800 and 1000 MB/s, a ratio of 0.8.
  state.counters["stream_vs_raw"] = streamMBps / rawMBps;
}
BENCHMARK(BM_RelayedStreamThroughput)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ResolverPollingCpu(benchmark::State& state) {
  // This responder does reply to probes, but with a name other than the one searched for, so the
  // search is left without a match.
  LanResponder responder("Someone Else");
  Route_SetLocalProbeTarget(kLoopback, responder.Port());
  double cpuMs = 0;
  double wallMs = 0;
  for (auto _ : state) {
    CSystemResolver resolver(nullptr, nullptr, nullptr);
    resolver.AddSystemName("Nobody");
    RouteRecord route;
    const double cpuStart = ThreadCpuMs();
    const auto start = Clock::now();
    // The result is ignored because no route is expected; the search is meant to use its whole
    // time limit.
    resolver.Resolve(&route, 3000);
    wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cpuMs += ThreadCpuMs() - cpuStart;
  }
  Route_SetLocalProbeTarget(0, 0);
  // CPU time over wall time in seconds: 12 ms of CPU over two searches of 3000 ms gives 12 / 6 = 2
  // ms per second.
  state.counters["cpu_ms_per_s"] = cpuMs / (wallMs / 1000.0);
}
BENCHMARK(BM_ResolverPollingCpu)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace


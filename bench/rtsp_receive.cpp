// CRTSP::ReceivePacket on 1,200-byte RTP packets sent at full rate on loopback: RTP over
// UDP against a bare poll-and-recv loop on the same kind of socket, and RTP interleaved in
// the RTSP connection against bare exact reads (4-byte header, then the payload) of the
// same '$' frames. A sender thread in the process keeps the socket full; the figures are
// the receiving thread's. Counters: packets/s and the receiving thread's CPU microseconds
// per packet.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ktownedsocket.h"
#include "ktsocket.h"
#include "net_socket.h"
#include "rtsp_profile.h"
#include "rtsp_session.h"

namespace {

constexpr int kPacketBytes = 1200;
constexpr uint32_t kLoopback = 0x0100007F;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<uint8_t> RtpPacket() {
  std::vector<uint8_t> packet(kPacketBytes, 0x55);
  packet[0] = 0x80;
  packet[1] = 96;
  return packet;
}

// A TCP listener on loopback that the session's control connection (or the bare reader)
// connects to; the accepted end feeds frames.
struct Listener {
  Listener() {
    socket.Reset(platform::CreateTcpSocket());
    platform::BindIPv4(socket.Get(), kLoopback, 0);
    platform::ListenOn(socket.Get(), 4);
    platform::GetLocalIPv4(socket.Get(), nullptr, &port);
  }
  CKTOwnedSocket socket;
  uint16_t port = 0;
};

class UdpSender {
 public:
  explicit UdpSender(uint16_t port) : thread_([this, port] {
      CKTOwnedSocket socket(platform::CreateUdpSocket());
      std::vector<uint8_t> packet = RtpPacket();
      uint16_t sequence = 0;
      while (!stop_.load(std::memory_order_relaxed)) {
        packet[2] = static_cast<uint8_t>(sequence >> 8);
        packet[3] = static_cast<uint8_t>(sequence++);
        platform::SendToIPv4(socket.Get(), packet.data(), packet.size(), kLoopback, port);
      }
    }) {}
  ~UdpSender() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Writes '$' frames of channel 0 in batches until the connection closes.
class FrameSender {
 public:
  explicit FrameSender(int socket) : socket_(socket), thread_([this] {
      std::vector<uint8_t> packet = RtpPacket();
      std::vector<uint8_t> batch;
      for (int i = 0; i < 32; ++i) {
        batch.insert(batch.end(), {'$', 0, static_cast<uint8_t>(kPacketBytes >> 8), static_cast<uint8_t>(kPacketBytes & 0xFF)});
        batch.insert(batch.end(), packet.begin(), packet.end());
      }
      // Non-blocking with a bounded wait for room, so the sender ends once the reader stops.
      SetNonBlocking(socket_);
      while (!stop_.load(std::memory_order_relaxed)) {
        if (platform::SendAll(socket_, batch.data(), batch.size(), 1000) < 0) break;
      }
    }) {}
  ~FrameSender() {
    stop_ = true;
    thread_.join();
    CloseSocket(socket_);
  }

 private:
  int socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Report(benchmark::State& state, double cpuSeconds) {
  const double packets = static_cast<double>(state.iterations());
  state.counters["pps"] = benchmark::Counter(packets, benchmark::Counter::kIsRate);
  state.counters["cpu_us_per_packet"] = packets > 0 ? cpuSeconds * 1e6 / packets : 0;
}

std::unique_ptr<CRTSP> Session(const Listener& listener, int transport) {
  RTSPSessionRecord record;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(listener.port) + "/bench";
  record.baseUrl = CKTString(url.c_str());
  record.setupUrl = record.baseUrl;
  record.transport = transport;
  return std::make_unique<CRTSP>(record);
}

void BM_SessionUdp(benchmark::State& state) {
  Listener listener;
  RTSP_SetPortCounter(9000);  // well away from the tests' 4232
  std::unique_ptr<CRTSP> session = Session(listener, 0);
  CKTOwnedSocket control(platform::AcceptConnection(listener.socket.Get()));
  CRTSPProfile profile;
  if (!session->CreateRTPSockets(profile, 0)) {
    state.SkipWithError("cannot bind the RTP port");
    return;
  }
  UdpSender sender(session->GetClientPort(0));
  std::vector<uint8_t> buffer(256000);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    while (session->ReceivePacket(buffer.data(), static_cast<int>(buffer.size()), 1000) <= 0) {
    }
  }
  Report(state, ThreadCpuSeconds() - cpuStart);
}

void BM_BareUdpPollRecv(benchmark::State& state) {
  CKTOwnedSocket socket(CreateUDPSocket(13500, false, false));
  if (!socket.IsValid()) {
    state.SkipWithError("cannot bind the port");
    return;
  }
  SetRecvBufferSize(socket.Get(), CRTSP::kReceiveBufferBytes);
  UdpSender sender(13500);
  std::vector<uint8_t> buffer(256000);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    for (;;) {
      if (!WaitReadable(socket.Get(), 1000)) continue;
      if (ReceiveSome(socket.Get(), buffer.data(), buffer.size()) > 0) break;
    }
  }
  Report(state, ThreadCpuSeconds() - cpuStart);
}

void BM_SessionInterleaved(benchmark::State& state) {
  Listener listener;
  std::unique_ptr<CRTSP> session = Session(listener, 1);
  FrameSender sender(platform::AcceptConnection(listener.socket.Get()));
  std::vector<uint8_t> buffer(256000);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    while (session->ReceivePacket(buffer.data(), static_cast<int>(buffer.size()), 1000) <= 0) {
    }
  }
  Report(state, ThreadCpuSeconds() - cpuStart);
  session->Cancel();
}

bool ReadExact(int socket, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (!WaitReadable(socket, 1000)) return false;
    int64_t r = ReceiveSome(socket, out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void BM_BareExactFrameReads(benchmark::State& state) {
  Listener listener;
  CKTOwnedSocket client(CreateTCPSocket());
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, listener.port);
  if (!ConnectWithTimeout(client.Get(), &address, nullptr, 1000)) {
    state.SkipWithError("cannot connect");
    return;
  }
  FrameSender sender(platform::AcceptConnection(listener.socket.Get()));
  std::vector<uint8_t> buffer(65536);
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    uint8_t header[4];
    if (!ReadExact(client.Get(), header, 4)) break;
    const size_t length = static_cast<size_t>(header[2] << 8 | header[3]);
    if (!ReadExact(client.Get(), buffer.data(), length)) break;
  }
  Report(state, ThreadCpuSeconds() - cpuStart);
}

BENCHMARK(BM_SessionUdp)->UseRealTime();
BENCHMARK(BM_BareUdpPollRecv)->UseRealTime();
BENCHMARK(BM_SessionInterleaved)->UseRealTime();
BENCHMARK(BM_BareExactFrameReads)->UseRealTime();

}  // namespace

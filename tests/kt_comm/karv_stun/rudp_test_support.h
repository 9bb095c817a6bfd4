#pragma once
// Helpers for the reliable-UDP link tests: loopback sockets, a scripted raw peer and a
// capture of the log lines.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ktreport.h"
#include "ktsocket.h"
#include "net_socket.h"
#include "tick_clock.h"
#include "report_capture.h"

namespace rudptest {

inline KTSockAddr Loopback(int port) {
  KTSockAddr address;
  SetSockAddrIPv4(&address, 127, 0, 0, 1, port);
  return address;
}

// A UDP socket bound to 127.0.0.1 on a free port.
inline int BoundLoopbackSocket(int* port) {
  int socket = platform::CreateUdpSocket();
  if (socket < 0) return -1;
  if (!platform::BindIPv4(socket, Loopback(0).address, 0)) {
    CloseSocket(socket);
    return -1;
  }
  uint32_t address = 0;
  uint16_t boundPort = 0;
  platform::GetLocalIPv4(socket, &address, &boundPort);
  *port = boundPort;
  return socket;
}

// One end of a UDP conversation scripted by the test.
class RawPeer {
 public:
  RawPeer() { socket_ = BoundLoopbackSocket(&port_); }
  ~RawPeer() { CloseSocket(socket_); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int Port() const { return port_; }
  KTSockAddr Address() const { return Loopback(port_); }
  void SendTo(int port, const std::vector<uint8_t>& bytes) {
    ::SendTo(socket_, bytes.data(), static_cast<int>(bytes.size()), Loopback(port));
  }
  // The next datagram within `waitMs`, empty when none came.
  std::vector<uint8_t> Receive(int waitMs) {
    if (!WaitReadable(socket_, waitMs)) return {};
    std::vector<uint8_t> bytes(4096);
    KTSockAddr from;
    int received = RecvFrom(socket_, bytes.data(), static_cast<int>(bytes.size()), &from);
    bytes.resize(received > 0 ? static_cast<size_t>(received) : 0);
    return bytes;
  }

 private:
  int socket_ = -1;
  int port_ = 0;
};

inline std::vector<uint8_t> DataFrame(uint16_t sequence, const std::string& payload) {
  std::vector<uint8_t> bytes = {128, static_cast<uint8_t>(sequence & 0xFF), static_cast<uint8_t>(sequence >> 8)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Collects LogError/LogInfo lines while it lives.
class LogCapture : public kttest::ReportCapture {
 public:
  bool Contains(const std::string& text) const { return LogContains(text); }
};

// A tick count the test moves by hand; Sleep moves it too.
class ManualTicks : public platform::TickSource {
 public:
  std::atomic<uint32_t> now{50000};
  uint32_t TickCount() override { return now.load(); }
  int64_t PerfCounter() override { return int64_t{now.load()} * 10000; }
  int64_t PerfFrequency() override { return platform::kSystemPerfFrequency; }
  void Sleep(uint32_t milliseconds) override { now += milliseconds; }
};

}  // namespace rudptest

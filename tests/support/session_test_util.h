#pragma once
// Helpers of the session tests: a loopback TCP pair whose one end the session adopts,
// packets built byte by byte (independently of CKTMSG), receivers that record what
// they saw, and a hand-driven clock.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "ktserver.h"
#include "net_socket.h"
#include "socketsink.h"
#include "tick_clock.h"

namespace sessiontest {

// Connected loopback sockets: `client` is handed to the code under test, `peer` stays
// with the test.
struct LoopbackPair {
  LoopbackPair() {
    int listener = platform::CreateTcpSocket();
    uint32_t loopback = 0x0100007F;
    uint16_t port = 0;
    if (listener < 0 || !platform::BindIPv4(listener, loopback, 0) ||
        !platform::ListenOn(listener, 1) || !platform::GetLocalIPv4(listener, nullptr, &port)) {
      platform::ShutdownAndClose(listener);
      return;
    }
    client = platform::CreateTcpSocket();
    if (platform::StartConnectIPv4(client, loopback, port) == platform::ConnectStart::kFailed) {
      platform::ShutdownAndClose(client);
      client = -1;
    } else {
      peer = platform::AcceptConnection(listener);
    }
    platform::ShutdownAndClose(listener);
  }
  ~LoopbackPair() {
    if (peer >= 0) platform::ShutdownAndClose(peer);
  }
  bool Ok() const { return client >= 0 && peer >= 0; }
  bool PeerSend(const std::vector<unsigned char>& bytes) const {
    return platform::SendAll(peer, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  }
  int client = -1;
  int peer = -1;
};

inline void PutLE32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// u16 sink, u16 code, i32 body length, body.
inline std::vector<unsigned char> Packet(uint16_t sink, uint16_t code,
                                         const std::vector<unsigned char>& body = {}) {
  std::vector<unsigned char> out;
  out.push_back(static_cast<unsigned char>(sink));
  out.push_back(static_cast<unsigned char>(sink >> 8));
  out.push_back(static_cast<unsigned char>(code));
  out.push_back(static_cast<unsigned char>(code >> 8));
  PutLE32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline std::vector<unsigned char> HeaderOnly(uint16_t sink, uint16_t code, int32_t bodyLength) {
  std::vector<unsigned char> out = Packet(sink, code);
  out.resize(4);
  PutLE32(out, static_cast<uint32_t>(bodyLength));
  return out;
}

inline std::vector<unsigned char> Ints(std::initializer_list<int32_t> values) {
  std::vector<unsigned char> out;
  for (int32_t v : values) PutLE32(out, static_cast<uint32_t>(v));
  return out;
}

struct Seen {
  std::string who;
  uint16_t sink;
  uint16_t code;
  int32_t firstInt;
};

// Appends what it receives to a shared log.
class RecordingSink : public CSocketSink {
 public:
  RecordingSink(std::string name, uint16_t id, std::vector<Seen>* log)
      : CSocketSink(id), name_(std::move(name)), log_(log) {}
  void OnMessage(CKTMSG* message) override {
    int32_t first = -1;
    if (message->GetLength() >= 4) message->ReadI32(first);
    log_->push_back({name_, message->GetId(), message->GetCode(), first});
  }
  void OnLinkStateChanged(int up) override { linkStates.push_back(up); }
  std::vector<int> linkStates;

 private:
  std::string name_;
  std::vector<Seen>* log_;
};

// Time moves only when the test says so.
class ManualClock : public platform::TickSource {
 public:
  uint32_t TickCount() override { return now.load(); }
  int64_t PerfCounter() override { return static_cast<int64_t>(now.load()) * 10000; }
  int64_t PerfFrequency() override { return 10000000; }
  void Sleep(uint32_t milliseconds) override { now.fetch_add(milliseconds); }
  std::atomic<uint32_t> now{100000};
};

// Installs the clock for the scope.
struct ClockScope {
  explicit ClockScope(ManualClock* clock) { platform::SetTickSource(clock); }
  ~ClockScope() { platform::SetTickSource(nullptr); }
};

// The session as the program holds it: global, with the main window's receiver unset.
struct GlobalSession {
  GlobalSession() {
    SetMainWindowSink(nullptr);
    SetGlobalServer(&server);
  }
  ~GlobalSession() {
    SetMainWindowSink(nullptr);
    SetGlobalServer(nullptr);
  }
  CKTServer server;
};

}  // namespace sessiontest

namespace sessiontest {

// Reads exactly `n` bytes from the peer within the time; false on close or time-out.
inline bool PeerRead(int socket, void* out, size_t n, int timeoutMs = 3000) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t got = 0;
  while (got < n) {
    bool ready = false;
    if (platform::PollSockets(&socket, 1, false, timeoutMs, &ready) != 1) return false;
    int64_t r = platform::ReceiveSome(socket, bytes + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

struct PeerPacket {
  uint16_t sink = 0;
  uint16_t code = 0;
  std::vector<unsigned char> body;
};

inline bool PeerReadPacket(int socket, PeerPacket* packet, int timeoutMs = 3000) {
  unsigned char header[8];
  if (!PeerRead(socket, header, 8, timeoutMs)) return false;
  packet->sink = static_cast<uint16_t>(header[0] | header[1] << 8);
  packet->code = static_cast<uint16_t>(header[2] | header[3] << 8);
  uint32_t length = static_cast<uint32_t>(header[4] | header[5] << 8 | header[6] << 16) |
                    (static_cast<uint32_t>(header[7]) << 24);
  if (length > 3000000) return false;
  packet->body.resize(length);
  return length == 0 || PeerRead(socket, packet->body.data(), length, timeoutMs);
}

inline int32_t BodyInt(const PeerPacket& packet, size_t offset) {
  if (packet.body.size() < offset + 4) return -1;
  const unsigned char* p = packet.body.data() + offset;
  return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace sessiontest

#pragma once
// Peers of the relay connect roads: the pairing relay, a silent UDP port, a reliable-UDP
// echo peer, and the route records and pools that point a connection at them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumoconnection.h"
#include "net_socket.h"
#include "python_peer.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "stun_records.h"
#include "test_support.h"

namespace relayconn {

constexpr uint32_t kLoopback = 0x0100007F;

// tools/peers/relay/pairing_relay.py on 127.0.0.<octet>: FIND answers as scripted, TURN streams
// spliced to a controller port or echoed.
class PairingRelay {
 public:
  PairingRelay(int octet, std::vector<std::string> args) : octet_(octet) {
    args.insert(args.begin(), {"--host", "127.0.0." + std::to_string(octet)});
    peer_ = std::make_unique<kttest::PythonPeer>("tools/peers/relay/pairing_relay.py", args);
    port_ = peer_->Started() ? std::atoi(peer_->FirstLine().c_str()) : 0;
  }
  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  // A server record naming this relay through the test's loopback name service.
  STUNServerRecord Record() const {
    STUNServerRecord record;
    std::memset(&record, 0, sizeof(record));
    std::snprintf(record.host, sizeof(record.host), "%d.relay.test", octet_);
    std::snprintf(record.name, sizeof(record.name), "Relay%d", octet_);
    record.port = port_;
    return record;
  }
  // The lines the relay printed ("find 02 <id>", "turn <sid> ok").
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(peer_->Stop());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

 private:
  int octet_;
  int port_ = 0;
  std::unique_ptr<kttest::PythonPeer> peer_;
};

// A bound UDP port that never answers; counts what it was sent.
class SilentUdpPort {
 public:
  SilentUdpPort() {
    socket_ = platform::CreateUdpSocket();
    if (!platform::BindIPv4(socket_, kLoopback, 0) || !platform::GetLocalIPv4(socket_, nullptr, &port_)) port_ = 0;
  }
  ~SilentUdpPort() { platform::ShutdownAndClose(socket_); }
  uint16_t Port() const { return port_; }
  // Datagrams waiting now, each as its first byte.
  std::string Drain() {
    std::string firstBytes;
    unsigned char buffer[2048];
    bool ready = false;
    while (platform::PollSockets(&socket_, 1, false, 0, &ready) == 1 && ready) {
      uint32_t ip = 0;
      uint16_t port = 0;
      int64_t got = platform::ReceiveFromIPv4(socket_, buffer, sizeof buffer, &ip, &port);
      if (got <= 0) break;
      firstBytes.push_back(static_cast<char>(buffer[0]));
    }
    return firstBytes;
  }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

// A 384-byte route record image.
// The route record as the relay peer's independent encoder writes it (Start reads a writer
// other than our own); our own image must agree byte for byte.
inline std::vector<unsigned char> RouteImage(int kind, int networkState, const STUNServerRecord& server) {
  std::vector<unsigned char> image(kLumoRouteBytes, 0);
  auto put = [&](size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
  };
  put(0, kind);
  put(4, networkState);
  put(8, 0);
  STUN_WriteServerRecordImage(server, image.data() + 12);
  std::string json = "{\"route\":[" + std::to_string(kind) + "," + std::to_string(networkState) +
                     ",0,{\"name\":\"" + server.name + "\",\"host\":\"" + server.host +
                     "\",\"port\":" + std::to_string(server.port) + ",\"label\":\"" + server.label +
                     "\",\"latency\":" + std::to_string(server.latency) +
                     ",\"load\":" + std::to_string(server.load);
  if (server.resolved.length > 0) {
    const std::string text = STUN_FormatAddr(server.resolved.address);
    const size_t colon = text.find(':');
    json += ",\"resolved\":[\"" + text.substr(0, colon) + "\"," + text.substr(colon + 1) + "]";
  }
  json += "}]}";
  const std::vector<unsigned char> theirs =
      kttest::FromHex(kttest::RunPython("tools/peers/relay/relay.py", {"--encode", json}));
  if (theirs.size() == image.size() && std::memcmp(theirs.data(), image.data(), image.size()) == 0) {
    return theirs;
  }
  ADD_FAILURE() << "route images differ: " << json;
  return image;
}

// A version 1 pool holding one relay; released by the holder.
struct PoolRef {
  explicit PoolRef(CServerPool* created) : pool(created) {}
  ~PoolRef() {
    if (pool != nullptr) pool->Release();
  }
  PoolRef(const PoolRef&) = delete;
  PoolRef& operator=(const PoolRef&) = delete;
  CServerPool* pool;
};

inline bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

inline int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : lines) count += StartsWith(line, prefix);
  return count;
}

inline int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace relayconn

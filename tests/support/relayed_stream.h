#pragma once
// The controller's open (21222) and close (21223) of a relayed stream, as a main window's
// stream pool takes them, for tests that drive the stream peer
// (tools/peers/route_peers/stream_peer.py) through a program's window.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ktmsg.h"
#include "ktstring.h"
#include "python_peer.h"
#include "turn_stream.h"

namespace relaytest {

// The controller's address the pool checks the relay host against: the peers listen on
// loopback.
constexpr uint32_t kLoopbackController = 0x0100007F;  // 127.0.0.1, first octet lowest

// 21222 (role 0, the peer's port, the id, the loopback host) or 21223 (the id).
inline std::unique_ptr<CKTMSG> StreamMessage(uint16_t code, const char* id, int port = 0) {
  auto msg = std::make_unique<CKTMSG>(0, code, 0, 0);
  uint8_t bytes[kTURNStreamIdBytes] = {};
  std::strncpy(reinterpret_cast<char*>(bytes), id, kTURNStreamIdBytes - 1);
  if (code == 21222) {
    msg->WriteI32(0);
    msg->WriteI32(port);
  }
  msg->WriteBytes(bytes, kTURNStreamIdBytes);
  if (code == 21222) msg->WriteString(CKTString("127.0.0.1"));
  msg->Rewind();
  return msg;
}

// The stream peer playing `frames` (its script) on each of up to `connections` streams.
class StreamPeer {
 public:
  StreamPeer(const std::string& frames, int connections)
      : peer_("tools/peers/route_peers/stream_peer.py",
              {"--script", frames, "--connections", std::to_string(connections)}),
        port_(peer_.Started() ? std::atoi(peer_.FirstLine().c_str()) : 0) {}
  // 0 when the peer did not start.
  int Port() const { return port_; }
  // Ends the peer; what it logged.
  std::string Log() { return peer_.Stop(); }

 private:
  kttest::PythonPeer peer_;
  int port_;
};

}  // namespace relaytest

#pragma once
// The controller's open (21222) and close (21223) of a relayed stream, as a main window's
// stream pool takes them, for tests that drive the stream peer
// (tools/peers/route_peers/stream_peer.py) through a program's window and read what the
// window answers its controller meanwhile.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ktmsg.h"
#include "ktstring.h"
#include "python_peer.h"
#include "session_test_util.h"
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

// What a window answered its controller while a relayed stream was open.
struct StreamAnswers {
  std::vector<sessiontest::PeerPacket> packets;

  bool Has(int code) const {
    for (const sessiontest::PeerPacket& packet : packets) {
      if (packet.code == code) return true;
    }
    return false;
  }
  // The ids the content updates (20203) name.
  std::vector<int32_t> Updated() const {
    std::vector<int32_t> ids;
    for (const sessiontest::PeerPacket& packet : packets) {
      if (packet.code != 20203 || packet.body.size() < 4) continue;
      int32_t id = 0;
      std::memcpy(&id, packet.body.data(), 4);
      ids.push_back(id);
    }
    return ids;
  }
};

// The stream peer playing `frames` on each stream a window's pool opens, as the controller
// opens them (21222) and closes them (21223).
class RelayedStreams {
 public:
  RelayedStreams(CTURNStreamPool* pool, const std::string& frames, int connections = 2)
      : pool_(pool), peer_(frames, connections) {}

  bool Ready() const { return pool_ != nullptr && peer_.Port() > 0; }
  // Opens the stream `id`, collects what the window sends the controller's end `controller`
  // (at most 200 packets) until `quietMs` pass without one, and closes the stream.
  StreamAnswers Play(const char* id, int controller, int quietMs) {
    pool_->HandleMessage(StreamMessage(21222, id, peer_.Port()).get(), kLoopbackController);
    StreamAnswers answers;
    sessiontest::PeerPacket packet;
    while (answers.packets.size() < 200 && sessiontest::PeerReadPacket(controller, &packet, quietMs)) {
      answers.packets.push_back(packet);
    }
    pool_->HandleMessage(StreamMessage(21223, id).get(), kLoopbackController);
    return answers;
  }
  // Ends every stream; what the peer logged.
  std::string Finish() {
    pool_->StopAll();
    return peer_.Log();
  }

 private:
  CTURNStreamPool* pool_;
  StreamPeer peer_;
};

}  // namespace relaytest

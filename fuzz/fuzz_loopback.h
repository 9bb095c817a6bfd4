#pragma once
// A connected TCP pair on 127.0.0.1 for harnesses whose parser reads from a socket.
#include <cstdint>

#include "net_socket.h"

namespace fuzzsupport {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 as the address image holds it

// A listener on 127.0.0.1 with a port of its own.
inline int Listen(uint16_t* port) {
  const int listener = platform::CreateTcpSocket();
  if (listener < 0 || !platform::BindIPv4(listener, kLoopback, 0) || !platform::ListenOn(listener, 4) ||
      !platform::GetLocalIPv4(listener, nullptr, port)) {
    platform::ShutdownAndClose(listener);
    return -1;
  }
  return listener;
}

struct LoopbackPair {
  LoopbackPair() {
    uint16_t port = 0;
    const int listener = Listen(&port);
    if (listener < 0) return;
    client = platform::CreateTcpSocket();
    if (platform::StartConnectIPv4(client, kLoopback, port) == platform::ConnectStart::kFailed) {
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
  int client = -1;
  int peer = -1;
};

}  // namespace fuzzsupport

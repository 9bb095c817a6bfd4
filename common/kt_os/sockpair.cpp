#include "sockpair.h"

#include <cstdint>

#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "net_socket.h"

namespace {

constexpr uint32_t kLoopback = 127 | 1u << 24;  // 127.0.0.1, first octet lowest
constexpr int kBrokenPairSleepMs = 100;
constexpr int kDrainChunk = 256;

}  // namespace

CSockPair::CSockPair() {
  int listener = platform::CreateTcpSocket();
  if (listener < 0) return;
  uint16_t port = 0;
  if (!platform::BindIPv4(listener, kLoopback, 0)) {
    ReportAssertion(__FILE__, __LINE__, 1);
  } else if (!platform::GetLocalIPv4(listener, nullptr, &port)) {
    ReportAssertion(__FILE__, __LINE__, 1);
  } else if (platform::ListenOn(listener, 1)) {
    m_readSocket = platform::CreateTcpSocket();
    if (m_readSocket >= 0 && platform::StartConnectIPv4(m_readSocket, kLoopback, port) == platform::ConnectStart::kConnected) {
      m_writeSocket = platform::AcceptConnection(listener);
    }
    if (m_writeSocket < 0) {
      m_writeSocket = -1;
      if (m_readSocket >= 0) CloseSocket(m_readSocket);
      m_readSocket = -1;
    }
  }
  CloseSocket(listener);
  if (m_writeSocket >= 0) {
    // A signaller must never block on a full pipe: pending bytes already wake the waiter.
    SetNonBlocking(m_writeSocket);
    // Without this a second signal would wait for the first one's acknowledgement.
    SetNoDelay(m_writeSocket, true);
  }
}

CSockPair::~CSockPair() {
  if (m_readSocket >= 0) CloseSocket(m_readSocket);
  if (m_writeSocket >= 0) CloseSocket(m_writeSocket);
}

bool CSockPair::Signal() {
  if (m_writeSocket < 0) return false;
  const unsigned char wake = 0;
  platform::SendAll(m_writeSocket, &wake, 1, 0);
  return true;
}

bool CSockPair::WaitSignal(int milliseconds) {
  if (m_readSocket < 0) {
    Sleep(kBrokenPairSleepMs);
    return false;
  }
  if (!WaitReadable(m_readSocket, milliseconds)) return false;
  unsigned char wake = 0;
  platform::ReceiveSome(m_readSocket, &wake, 1);
  return true;
}

bool CSockPair::Drain() {
  if (m_readSocket < 0 || !WaitReadable(m_readSocket, 0)) return false;
  unsigned char pending[kDrainChunk];
  platform::ReceiveSome(m_readSocket, pending, sizeof pending);
  return true;
}

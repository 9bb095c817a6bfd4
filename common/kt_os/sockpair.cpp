#include "sockpair.h"

#include <cstdint>

#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "net_socket.h"

namespace {

constexpr int kBrokenPairSleepMs = 100;
constexpr int kDrainChunk = 256;

}  // namespace

CSockPair::CSockPair() {
  // A connected pair without a listener: no other local process can connect in between
  // and take over the wake channel.
  if (!platform::CreateLocalStreamPair(&m_readSocket, &m_writeSocket)) {
    ReportAssertion(__FILE__, __LINE__, 1);
    return;
  }
  // A signaller must never block on a full pipe: pending bytes already wake the waiter.
  SetNonBlocking(m_writeSocket);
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

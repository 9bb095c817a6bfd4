// Receiving: reading the stream into the receive buffer, cutting packets, holding back
// messages for other receivers, the link supervision of Pump.
#include <cstring>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktticks.h"
#include "lumoconnection.h"
#include "net_socket.h"

namespace {

constexpr int kHeaderSize = CKTMSG::kHeaderSize;
// A wait on a full buffer cannot take bytes in; it rests instead of spinning.
constexpr int kFullBufferRestMs = 10;

int32_t ReadBodyLength(const unsigned char* header) {
  uint32_t value = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                   (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
  return static_cast<int32_t>(value);
}

uint16_t ReadSinkId(const unsigned char* header) {
  return static_cast<uint16_t>(header[0] | (header[1] << 8));
}

}  // namespace

void CKTServer::EmptyReceiveBuffer() {
  CKTLock lock(&m_sessionLock);
  m_receivedCount = m_pinnedCount;
}

bool CKTServer::ReadIntoBuffer(bool* gotBytes) {
  *gotBytes = false;
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection) return false;
  int freeSpace = kReceiveBufferSize - m_receivedCount;
  int received = 0;
  if (freeSpace > 0) {
    received = connection->Receive(m_receiveBuffer.get() + m_receivedCount, freeSpace);
  } else {
    platform::SleepMs(kFullBufferRestMs);
  }
  if (received <= 0 && !connection->IsConnected()) return false;
  if (received > 0) {
    m_receivedCount += received;
    *gotBytes = true;
  }
  m_lastBytesTick.store(GetTickCount());
  return true;
}

CKTServer::CutResult CKTServer::PeekPacket(int* packetLength) {
  const int64_t available = static_cast<int64_t>(m_receivedCount) - m_pinnedCount;
  if (available < kHeaderSize) return CutResult::kNone;
  const int32_t bodyLength = ReadBodyLength(m_receiveBuffer.get() + m_pinnedCount);
  const int64_t length = static_cast<int64_t>(bodyLength) + kHeaderSize;
  if (bodyLength < 0 || length > kReceiveBufferSize) {
    LogError("ERROR: received packet announces body length %d", bodyLength);
    return CutResult::kBadLength;
  }
  if (available < length) return CutResult::kNone;
  *packetLength = static_cast<int>(length);
  return CutResult::kPacket;
}

void CKTServer::RemoveBytes(int offset, int length) {
  const int behind = m_receivedCount - offset - length;
  if (behind < 0) {
    // Bytes under a packet vanished while it was dispatched: our own bookkeeping broke.
    ReportAssertion("ktserver", __LINE__, 1);
    m_receivedCount = m_pinnedCount;
    return;
  }
  unsigned char* buffer = m_receiveBuffer.get();
  if (behind > 0) std::memmove(buffer + offset, buffer + offset + length, static_cast<size_t>(behind));
  m_receivedCount -= length;
}

CKTMSG* CKTServer::TakePacketCopy(int packetLength) {
  CKTMSG wrapper(m_receiveBuffer.get() + m_pinnedCount);
  CKTMSG* copy = new CKTMSG(wrapper);
  RemoveBytes(m_pinnedCount, packetLength);
  return copy;
}

void CKTServer::HoldBack(CKTMSG* copy, bool reportWhenFull) {
  if (m_heldBackCount >= kMaxHeldBack) {
    if (reportWhenFull) ReportAssertion("ktserver", __LINE__, 1);
    LogError("ERROR: held-back list full, message %u for sink %u dropped", copy->GetCode(),
             copy->GetId());
    delete copy;
    return;
  }
  m_heldBack[m_heldBackCount++] = copy;
}

void CKTServer::DispatchHeldBack() {
  // Handlers may hold back new messages while these run: take the list first.
  CKTMSG* dispatching[kMaxHeldBack];
  int count = m_heldBackCount;
  std::memcpy(dispatching, m_heldBack, sizeof(CKTMSG*) * static_cast<size_t>(count));
  m_heldBackCount = 0;
  for (int i = 0; i < count; ++i) {
    DispatchMessage(dispatching[i]);
    delete dispatching[i];
  }
}

void CKTServer::CloseForBadLength(const char* where) {
  LogError("ERROR: %s closes the link on a bad packet length", where);
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (connection) connection->CloseConnection();
}

int CKTServer::Pump(int waitMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) {
    {
      CKTLock lock(&m_sessionLock);
      if (m_linkFlags.fetch_and(~1u) & 1u) NotifyLinkState(0);
    }
    if (m_clientKind == 5 || m_clientKind == 6 || m_clientKind == 7 || m_clientKind == 10) {
      Reconnect();
    }
    return kPumpLinkDown;
  }
  {
    CKTLock lock(&m_sessionLock);
    if ((m_linkFlags.fetch_or(1u) & 1u) == 0) NotifyLinkState(1);
    SendQueued();
    DispatchHeldBack();
  }
  // The wait runs outside the session lock so queries on other threads can pump meanwhile.
  bool readable = connection->WaitReadable(waitMs);
  CKTLock lock(&m_sessionLock);
  int result = kPumpIdle;
  if (readable) {
    // Another thread may have taken the bytes while this one waited unlocked.
    if (connection->WaitReadable(0)) {
      bool gotBytes = false;
      if (!ReadIntoBuffer(&gotBytes)) return kPumpLinkDown;
      result = kPumpActive;
    }
  } else {
    uint32_t now = GetTickCount();
    if (ElapsedMsBetween(m_lastPacketTick.load(), now) > kSilenceAfterPacketMs &&
        ElapsedMsBetween(m_lastBytesTick.load(), now) > kSilenceAfterBytesMs) {
      LogInfo("Controller link silent, closing connection");
      connection->CloseConnection();
      ClearQueues();
      return kPumpLinkDown;
    }
  }
  // Dispatched packets stay pinned until the burst is cut, then leave the buffer in one
  // move: removing each small packet on its own would move the rest of the burst each time.
  const int offset = m_pinnedCount;
  int consumed = 0;
  bool badLength = false;
  for (;;) {
    int packetLength = 0;
    CutResult cut = PeekPacket(&packetLength);
    if (cut == CutResult::kBadLength) {
      badLength = true;
      break;
    }
    if (cut == CutResult::kNone) break;
    m_lastPacketTick.store(GetTickCount());
    CKTMSG message(m_receiveBuffer.get() + offset + consumed);
    m_pinnedCount = offset + consumed + packetLength;
    DispatchMessage(&message);
    consumed += packetLength;
    m_pinnedCount = offset + consumed;
    result = kPumpActive;
  }
  m_pinnedCount = offset;
  if (consumed > 0) RemoveBytes(offset, consumed);
  if (badLength) {
    CloseForBadLength("Pump");
    return kPumpLinkDown;
  }
  return result;
}

int CKTServer::PumpForSink(uint16_t sinkId, int waitMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) return 0;
  bool packetWaiting = false;
  {
    CKTLock lock(&m_sessionLock);
    for (int i = 0; i < m_heldBackCount; ++i) {
      if (m_heldBack[i]->GetId() != sinkId) continue;
      CKTMSG* message = m_heldBack[i];
      std::memmove(m_heldBack + i, m_heldBack + i + 1,
                   sizeof(CKTMSG*) * static_cast<size_t>(m_heldBackCount - i - 1));
      m_heldBack[--m_heldBackCount] = nullptr;
      DispatchMessage(message);
      delete message;
      return 1;
    }
    int ignored = 0;
    packetWaiting = PeekPacket(&ignored) == CutResult::kPacket;
  }
  bool readable = !packetWaiting && connection->WaitReadable(waitMs);
  CKTLock lock(&m_sessionLock);
  if (readable && connection->WaitReadable(0)) {
    bool gotBytes = false;
    if (!ReadIntoBuffer(&gotBytes)) return 0;
  }
  for (;;) {
    int packetLength = 0;
    CutResult cut = PeekPacket(&packetLength);
    if (cut == CutResult::kBadLength) {
      CloseForBadLength("PumpForSink");
      return 0;
    }
    if (cut == CutResult::kNone) return 0;
    m_lastPacketTick.store(GetTickCount());
    const int offset = m_pinnedCount;
    if (ReadSinkId(m_receiveBuffer.get() + offset) == sinkId) {
      CKTMSG message(m_receiveBuffer.get() + offset);
      m_pinnedCount = offset + packetLength;
      DispatchMessage(&message);
      m_pinnedCount = offset;
      RemoveBytes(offset, packetLength);
      return 1;
    }
    HoldBack(TakePacketCopy(packetLength), true);
  }
}

CKTMSG* CKTServer::WaitForMessage(uint16_t sinkId, uint32_t timeoutMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) return nullptr;
  {
    CKTLock lock(&m_sessionLock);
    for (int i = 0; i < m_heldBackCount; ++i) {
      if (m_heldBack[i]->GetId() != sinkId) continue;
      CKTMSG* message = m_heldBack[i];
      std::memmove(m_heldBack + i, m_heldBack + i + 1,
                   sizeof(CKTMSG*) * static_cast<size_t>(m_heldBackCount - i - 1));
      m_heldBack[--m_heldBackCount] = nullptr;
      return message;
    }
  }
  const uint32_t start = GetTickCount();
  for (;;) {
    {
      CKTLock lock(&m_sessionLock);
      for (;;) {
        int packetLength = 0;
        CutResult cut = PeekPacket(&packetLength);
        if (cut == CutResult::kBadLength) {
          CloseForBadLength("WaitForMessage");
          return nullptr;
        }
        if (cut == CutResult::kNone) break;
        m_lastPacketTick.store(GetTickCount());
        const bool mine = ReadSinkId(m_receiveBuffer.get() + m_pinnedCount) == sinkId;
        CKTMSG* copy = TakePacketCopy(packetLength);
        if (mine) return copy;
        HoldBack(copy, false);
      }
    }
    const uint32_t elapsed = ElapsedMs(start);
    if (elapsed >= timeoutMs) return nullptr;
    if (!connection->WaitReadable(static_cast<int>(timeoutMs - elapsed))) return nullptr;
    CKTLock lock(&m_sessionLock);
    if (connection->WaitReadable(0)) {
      bool gotBytes = false;
      if (!ReadIntoBuffer(&gotBytes)) return nullptr;
    }
  }
}

CKTMSG* CKTServer::ReceiveMessage(int waitMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) return nullptr;
  bool packetWaiting = false;
  {
    CKTLock lock(&m_sessionLock);
    int ignored = 0;
    packetWaiting = PeekPacket(&ignored) == CutResult::kPacket;
  }
  bool readable = !packetWaiting && connection->WaitReadable(waitMs);
  CKTLock lock(&m_sessionLock);
  if (readable && connection->WaitReadable(0)) {
    bool gotBytes = false;
    if (!ReadIntoBuffer(&gotBytes)) return nullptr;
  }
  int packetLength = 0;
  CutResult cut = PeekPacket(&packetLength);
  if (cut == CutResult::kBadLength) {
    CloseForBadLength("ReceiveMessage");
    return nullptr;
  }
  if (cut == CutResult::kNone) return nullptr;
  return TakePacketCopy(packetLength);
}

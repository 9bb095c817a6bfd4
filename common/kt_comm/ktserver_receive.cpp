// Receiving: reading the stream into the receive buffer, cutting packets, handing them to
// their receivers, holding back messages for other receivers, the link supervision of Pump.
#include <cstring>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "lumoconnection.h"
#include "session_codes.h"

namespace {

constexpr int kHeaderSize = CKTMSG::kHeaderSize;
// A wait on a full buffer cannot take bytes in; it rests instead of spinning.
constexpr int kFullBufferRestMs = 10;
// How far ahead of the packet being cut the receive buffer is fetched into the cache.
constexpr int kPrefetchAhead = CKTServer::kReceiveBufferSlack;
// Every packet the cut loop accepts fits a message, so it wraps them without a second check.
static_assert(CKTServer::kReceiveBufferSize - kHeaderSize <= CKTMSG::kMaxBodyLength,
              "the receive buffer holds longer bodies than a message accepts");

int32_t ReadBodyLength(const unsigned char* header) {
  uint32_t value = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                   (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
  return static_cast<int32_t>(value);
}

uint16_t ReadSinkId(const unsigned char* header) {
  return static_cast<uint16_t>(header[0] | (header[1] << 8));
}

}  // namespace

// Dispatching lives beside the cut loop, which inlines it: a small message should cost
// little more than its receiver's call. A burst mostly addresses one receiver, so the
// loop remembers the last one it found (SinkLookup) instead of searching the list for
// every packet.
inline CSocketSink* CKTServer::FindSink(uint16_t sinkId) {
  CSocketSink* mainWindow = GetMainWindowSink();
  for (int i = 0; i < m_sinkCount; ++i) {
    if (m_sinks[i]->GetSinkId() == sinkId && m_sinks[i] != mainWindow) return m_sinks[i];
  }
  return nullptr;
}

void CKTServer::EndBurst(SinkLookup* lookup) {
  if (lookup->burst == nullptr) return;
  CSocketSink* burst = lookup->burst;
  lookup->burst = nullptr;
  burst->OnBurstEnd();
}

inline void CKTServer::DispatchToSinks(CKTMSG* message, SinkLookup* lookup) {
  if (message->GetCode() == kCodeControllerVersion) {
    EndBurst(lookup);
    if (ReadControllerVersion(message) && m_versionHook != nullptr) {
      m_versionHook(m_versionHookContext, m_controllerVersion.load());
    }
    m_versionAnswers.fetch_add(1);
    return;
  }
  if (message->GetId() == kBroadcastSinkId) {
    EndBurst(lookup);
    Broadcast(message);
    return;
  }
  CSocketSink* mainWindow = GetMainWindowSink();
  if (mainWindow != nullptr) {
    if (lookup->burst != mainWindow) {
      EndBurst(lookup);
      mainWindow->OnBurstBegin();
      lookup->burst = mainWindow;
    }
    message->Rewind();
    mainWindow->OnMessage(message);
  }
  const uint16_t sinkId = message->GetId();
  if (sinkId == 0) return;
  // The count is read before the look-up: a change from here on shows at the next message.
  const uint32_t changes = GetSinkChangeCount();
  if (sinkId != lookup->sinkId || changes != lookup->changes) {
    lookup->addressed = FindSink(sinkId);
    lookup->sinkId = sinkId;
    lookup->changes = changes;
  }
  if (lookup->addressed != nullptr) {
    // Another receiver runs with nothing the main window kept for its burst.
    EndBurst(lookup);
    message->Rewind();
    lookup->addressed->OnMessage(message);
  }
}

void CKTServer::DispatchLocked(CKTMSG* message) {
  SinkLookup lookup;
  if (message != nullptr) DispatchToSinks(message, &lookup);
  EndBurst(&lookup);
}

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
    received = connection->ReceiveAvailable(m_receiveBuffer.get() + m_receivedCount, freeSpace);
    // Nothing waiting: another thread took the bytes while this one waited unlocked.
    if (received == 0 && connection->IsConnected()) return true;
  } else {
    SleepUnclocked(kFullBufferRestMs);
  }
  if (received <= 0 && !connection->IsConnected()) return false;
  if (received > 0) {
    m_receivedCount += received;
    *gotBytes = true;
  }
  m_lastBytesTick.store(GetTickCount());
  return true;
}

// Inline: the cut loop asks once per packet.
inline CKTServer::CutResult CKTServer::PeekPacket(const unsigned char* buffer, int at,
                                                   int32_t* packetBodyLength) {
  const int64_t available = static_cast<int64_t>(m_receivedCount) - at;
  if (available < kHeaderSize) return CutResult::kNone;
  const unsigned char* bytes = buffer + at;
  const int32_t bodyLength = ReadBodyLength(bytes);
  const int64_t length = static_cast<int64_t>(bodyLength) + kHeaderSize;
  if (bodyLength < 0 || length > kReceiveBufferSize) {
    LogError("ERROR: received packet announces body length %d", bodyLength);
    return CutResult::kBadLength;
  }
  if (available < length) return CutResult::kNone;
  *packetBodyLength = bodyLength;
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
    DispatchLocked(dispatching[i]);
    delete dispatching[i];
  }
}

void CKTServer::CloseForBadLength(const char* where) {
  LogError("ERROR: %s closes the link on a bad packet length", where);
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (connection) connection->CloseConnection();
}

CKTMSG* CKTServer::TakeHeldBackFor(uint16_t sinkId) {
  for (int i = 0; i < m_heldBackCount; ++i) {
    if (m_heldBack[i]->GetId() != sinkId) continue;
    CKTMSG* message = m_heldBack[i];
    std::memmove(m_heldBack + i, m_heldBack + i + 1,
                 sizeof(CKTMSG*) * static_cast<size_t>(m_heldBackCount - i - 1));
    m_heldBack[--m_heldBackCount] = nullptr;
    return message;
  }
  return nullptr;
}

bool CKTServer::LinkWentSilent(CLumoConnection* connection) {
  if (m_spokenStream.load() != connection->GetStreamSerial()) return false;
  uint32_t now = GetTickCount();
  if (ElapsedMsBetween(m_lastPacketTick.load(), now) <= kSilenceAfterPacketMs ||
      ElapsedMsBetween(m_lastBytesTick.load(), now) <= kSilenceAfterBytesMs) {
    return false;
  }
  LogInfo("Controller link silent, closing connection");
  connection->CloseConnection();
  ClearQueues();
  return true;
}

// The steps every reader of the stream shares. `use` is asked, under the session lock, what
// becomes of each whole packet (by its receiver id); it is a template so the per-packet
// choice costs no indirect call.
template <typename ChooseUse>
CKTServer::Round CKTServer::ReceiveRound(const std::shared_ptr<CLumoConnection>& connection,
                                         const RoundPlan& plan, ChooseUse use) {
  Round round;
  bool packetWaiting = false;
  const bool peekFirst = plan.waitMs >= 0 && !plan.waitWithPacketReady;
  if (plan.heldBackSink >= 0 || peekFirst) {
    CKTLock lock(&m_sessionLock);
    // A message held back for this reader earlier is served before the stream.
    if (plan.heldBackSink >= 0) {
      if (CKTMSG* message = TakeHeldBackFor(static_cast<uint16_t>(plan.heldBackSink))) {
        if (plan.takeHeldBack) {
          round.taken = message;
        } else {
          DispatchLocked(message);
          delete message;
          round.dispatched = true;
        }
        return round;
      }
    }
    int32_t ignored = 0;
    if (peekFirst) {
      packetWaiting =
          PeekPacket(m_receiveBuffer.get(), m_pinnedCount, &ignored) == CutResult::kPacket;
    }
  }
  // The wait runs outside the session lock so queries on other threads can pump meanwhile.
  const bool waited = plan.waitMs >= 0 && !packetWaiting;
  const bool readable = waited && connection->WaitReadable(plan.waitMs);
  CKTLock lock(&m_sessionLock);
  if (readable) {
    // The read does not wait: another thread may have taken the bytes while this one
    // waited unlocked, and asking first would cost a second call per round.
    bool gotBytes = false;
    if (!ReadIntoBuffer(&gotBytes)) {
      round.end = RoundEnd::kLinkDown;
      return round;
    }
    round.read = gotBytes || m_receivedCount >= kReceiveBufferSize;
  } else if (waited) {
    if (plan.superviseSilence && LinkWentSilent(connection.get())) {
      round.end = RoundEnd::kLinkDown;
      return round;
    }
    if (plan.stopWhenQuiet) {
      round.end = RoundEnd::kQuiet;
      return round;
    }
  }
  const int offset = m_pinnedCount;
  const CutResult cut = CutBurst(use, &round);
  if (cut == CutResult::kBadLength) round.end = RoundEnd::kBadLength;
  const int consumed = m_pinnedCount - offset;
  m_pinnedCount = offset;
  if (consumed > 0) RemoveBytes(offset, consumed);
  if (round.end == RoundEnd::kBadLength) CloseForBadLength(plan.caller);
  return round;
}

// Dispatched packets stay pinned until the burst is cut, then leave the buffer in one move
// (the caller's): removing each small packet on its own would move the rest of the burst
// each time. One burst is one moment: the tick is read once for it, not once per packet,
// and its packets are dispatched under the session lock the round already holds. The loop
// is a function of its own so that its few values stay in registers across the receivers'
// calls; it leaves m_pinnedCount behind the last packet it used.
template <typename ChooseUse>
__attribute__((noinline)) CKTServer::CutResult CKTServer::CutBurst(ChooseUse use, Round* round) {
  unsigned char* const base = m_receiveBuffer.get();  // allocated once, with the session
  const int start = m_pinnedCount;
  int at = start;  // the packet behind the pinned bytes, kept in a register
  // One message is aimed at each dispatched packet in turn, and the receiver found for an
  // id serves the next packets for that id.
  CKTMSG message(false);
  SinkLookup lookup;
  int32_t bodyLength = 0;
  CutResult cut = PeekPacket(base, at, &bodyLength);
  if (cut == CutResult::kPacket) m_lastPacketTick.store(GetTickCount());
  while (cut == CutResult::kPacket) {
    const int packetLength = bodyLength + kHeaderSize;
    const PacketUse chosen = use(ReadSinkId(base + at));
    if (chosen.action == PacketAction::kDispatch) {
      // Pinned while its receivers run; the pin stands when they return (a nested round
      // restores it), so the next packet starts right behind it.
      message.AimAtReceived(base + at, bodyLength);
      at += packetLength;
      m_pinnedCount = at;
      DispatchToSinks(&message, &lookup);
    } else if (chosen.action == PacketAction::kTake) {
      EndBurst(&lookup);
      round->taken = TakePacketCopy(packetLength);
    } else {
      HoldBack(TakePacketCopy(packetLength), chosen.action == PacketAction::kHoldBackReported);
    }
    if (chosen.stop) break;
    // Each header's place depends on the one before, and a burst lies mostly beyond the
    // first-level cache: fetch ahead so that the next headers are at hand.
    __builtin_prefetch(base + at + kPrefetchAhead);
    cut = PeekPacket(base, at, &bodyLength);
  }
  EndBurst(&lookup);
  m_pinnedCount = at;
  // Only dispatched packets advance `at`: taken and held-back ones leave the buffer.
  round->dispatched = at != start;
  return cut;
}

int CKTServer::Pump(int waitMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) {
    {
      CKTLock lock(&m_sessionLock);
      if (m_linkFlags.fetch_and(~1u) & 1u) NotifyLinkState(0);
    }
    if (IsReconnectingClientKind(m_clientKind)) Reconnect();
    return kPumpLinkDown;
  }
  {
    CKTLock lock(&m_sessionLock);
    if ((m_linkFlags.fetch_or(1u) & 1u) == 0) NotifyLinkState(1);
    SendQueued();
    DispatchHeldBack();
  }
  RoundPlan plan;
  plan.waitMs = waitMs;
  plan.waitWithPacketReady = true;
  plan.superviseSilence = true;
  plan.caller = "Pump";
  const Round round =
      ReceiveRound(connection, plan, [](uint16_t) { return PacketUse{PacketAction::kDispatch, false}; });
  if (round.end != RoundEnd::kCut) return kPumpLinkDown;
  return round.read || round.dispatched ? kPumpActive : kPumpIdle;
}

int CKTServer::PumpForSink(uint16_t sinkId, int waitMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) return 0;
  RoundPlan plan;
  plan.waitMs = waitMs;
  plan.heldBackSink = sinkId;
  plan.caller = "PumpForSink";
  const Round round = ReceiveRound(connection, plan, [sinkId](uint16_t packetSink) {
    return packetSink == sinkId ? PacketUse{PacketAction::kDispatch, true}
                                : PacketUse{PacketAction::kHoldBackReported, false};
  });
  return round.end == RoundEnd::kCut && round.dispatched ? 1 : 0;
}

CKTMSG* CKTServer::WaitForMessage(uint16_t sinkId, uint32_t timeoutMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) return nullptr;
  auto mineOrHoldBack = [sinkId](uint16_t packetSink) {
    return packetSink == sinkId ? PacketUse{PacketAction::kTake, true}
                                : PacketUse{PacketAction::kHoldBack, false};
  };
  const uint32_t start = GetTickCount();
  RoundPlan plan;
  plan.stopWhenQuiet = true;
  plan.caller = "WaitForMessage";
  plan.waitMs = RoundPlan::kCutOnly;  // first what is already held back or buffered
  plan.heldBackSink = sinkId;
  plan.takeHeldBack = true;
  for (;;) {
    const Round round = ReceiveRound(connection, plan, mineOrHoldBack);
    if (round.taken != nullptr) return round.taken;
    if (round.end != RoundEnd::kCut) return nullptr;
    plan.heldBackSink = RoundPlan::kNoHeldBack;
    const uint32_t elapsed = ElapsedMs(start);
    if (elapsed >= timeoutMs) return nullptr;
    plan.waitMs = static_cast<int>(timeoutMs - elapsed);
  }
}

CKTMSG* CKTServer::ReceiveMessage(int waitMs) {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection || !connection->IsConnected()) return nullptr;
  RoundPlan plan;
  plan.waitMs = waitMs;
  plan.caller = "ReceiveMessage";
  const Round round =
      ReceiveRound(connection, plan, [](uint16_t) { return PacketUse{PacketAction::kTake, true}; });
  return round.end == RoundEnd::kCut ? round.taken : nullptr;
}

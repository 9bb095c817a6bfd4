/*
 * Runs one end of a reliable link over UDP. SendUDP puts bytes through the sending ring to the
 * socket; the receive thread sorts datagrams by opcode, feeding data to the receiving ring, which
 * Read empties, and acknowledgements to the sending ring. The rings call back through the
 * CRingLink methods to send datagrams and queue acknowledgements. Two flag bits, each paired with
 * an event, hold back the sender or the receive thread when a ring fills. m_ringLock guards the
 * rings, the acknowledgement queue and the closing of the socket; where m_sendLock is needed too,
 * it is taken first.
 */
#include "rudp_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"

namespace {

constexpr int kExpeditedForwarding = 0xB8;
constexpr int kParamsPacketBytes = 1 + kRUDPParamsBytes;
constexpr int kSyncAttempts = 5;
constexpr int kSyncReplyWaitMs = 500;
constexpr int kReceiveFullFrames = 4;
constexpr int kReceiveReopenFrames = 16;
constexpr uint32_t kDrainMs = 500;
constexpr uint32_t kDrainStepMs = 250;
constexpr int kSendRoomWaitMs = 100;

RUDPParams LinkParams(int32_t ringSize) {
  RUDPParams params;
  params.ringSize = ringSize;
  return params;
}

const char* AddressText(const KTSockAddr& address, char (&text)[32]) {
  int a, b, c, d, port;
  SplitSockAddr(address, &a, &b, &c, &d, &port);
  std::snprintf(text, sizeof text, "%d.%d.%d.%d:%d", a, b, c, d, port);
  return text;
}

}  // namespace

// The rings are built from m_params, which is declared before them and so initialised first. Both
// room events start set because empty rings hold nobody back. The thread starts last, since it
// uses the other members at once.
CRUDPClient::CRUDPClient(int socket, const KTSockAddr& peer, bool startThread)
    : m_params(LinkParams(384)),
      m_sendRing(new CRingBuffer(m_params, GetTickCount())),
      m_receiveRing(new CRingBuffer(m_params, GetTickCount())),
      m_peer(peer) {
  m_socket = socket;
  m_ackPacket[0] = kRUDPOpAcks;
  m_roomEvent.Set();
  m_receiveRoomEvent.Set();
  if (socket >= 0 && !SetTypeOfService(socket, kExpeditedForwarding)) {
    LogError("Error setting type of service (0x%02X)", kExpeditedForwarding);
  }
  if (startThread) StartReceiveThread(512000);
}

CRUDPClient::CRUDPClient()
    : m_params(LinkParams(256)),
      m_sendRing(new CRingBuffer(m_params, GetTickCount())),
      m_receiveRing(new CRingBuffer(m_params, GetTickCount())),
      m_disconnectState(kNotStarted) {
  m_ackPacket[0] = kRUDPOpAcks;
  m_roomEvent.Set();
  m_receiveRoomEvent.Set();
}

// Disconnect wakes waiters and lets the receive thread leave its loop; Close then joins it, so the
// rings are freed without that thread inside them. Taking the send lock also waits for a SendUDP
// call still on its way out.
CRUDPClient::~CRUDPClient() {
  LogInfo("RUDPClient Destructor");
  Disconnect(kClosed);
  {
    CKTLock ringLock(&m_ringLock);
    m_receiveRing->DumpRX();
  }
  Close(true);
  StopReceiveThread();
  CKTLock sendLock(&m_sendLock);
  CKTLock ringLock(&m_ringLock);
  m_sendRing.reset();
  m_receiveRing.reset();
}

const char* CRUDPClient::DisconnectReasonName(int reason) {
  switch (reason) {
    case 1: return "Can't resolve server address";
    case 2: return "No Response from server";
    case 3: return "No Response from Controller";
    case 4: return "Could not locate Controller";
    case 5: return "Internal network error";
    case 6: return "Can't connect to Controller";
    default: return "OK";
  }
}

void CRUDPClient::StartThread() {
  if (m_threadRunning.load()) return;
  StartReceiveThread(256000);
}

// The running flag goes up before the start because the thread clears it when it ends: set
// afterwards, it could overwrite the clearing by a thread that ended at once, and Close would wait
// to drain for nothing.
void CRUDPClient::StartReceiveThread(uint32_t stackBytes) {
  m_threadRunning = true;
  m_thread.Start(&CRUDPClient::ThreadEntry, this, stackBytes, "RXThread");
  if (m_thread.GetThreadId() == 0) {
    LogError("ERROR: Could not start the RUDP receive thread");
    m_threadRunning = false;
  }
}

// Sends the record up to five times and waits 500 ms for a reply each time, so a silent peer costs
// about 2.5 seconds. Other packets from the peer that arrive meanwhile are read and dropped.
int CRUDPClient::SyncParams(const RUDPParams& params) {
  const char* why = nullptr;
  if (!RUDPParamsUsable(params, &why)) {
    LogError("ERROR: RUDP parameters refused (%s)", why);
    return 0;
  }
  LogInfo("Setting Params on peer...");
  uint8_t packet[kParamsPacketBytes];
  packet[0] = kRUDPOpParams;
  RUDPParamsWrite(params, packet + 1);

  // Runs before the receive thread starts, so the replies are read here directly.
  bool acknowledged = false;
  const int socket = m_socket.load();
  for (int attempt = 0; attempt < kSyncAttempts && !acknowledged && socket >= 0; ++attempt) {
    if (SendTo(socket, packet, kParamsPacketBytes, m_peer) != kParamsPacketBytes) {
      LogError("ERROR: Could not send params to peer");
      continue;
    }
    // The leading :: picks the socket function over the member of the same name. A datagram that
    // is not the answer starts a new 500 ms wait within the same attempt.
    while (!acknowledged && ::WaitReadable(socket, kSyncReplyWaitMs)) {
      KTSockAddr from;
      const int received = RecvFrom(socket, m_receiveBuffer, kRUDPReceiveBufferBytes, &from);
      if (received <= 0) break;
      if (from.address != m_peer.address || from.port != m_peer.port) continue;
      acknowledged = m_receiveBuffer[0] == kRUDPOpParamsAck;
    }
  }
  {
    CKTLock sendLock(&m_sendLock);
    ReplaceRings(params);
  }
  if (!acknowledged) {
    LogError("ERROR: Peer failed to acknowledge params");
    return 0;
  }
  LogInfo("Params sync success");
  return 1;
}

// Swaps in empty rings and resets what described the old ones under one hold of the ring lock;
// unread and unacknowledged bytes are dropped. An empty sending ring is within the resume limits,
// so the last call releases a waiting sender.
void CRUDPClient::ReplaceRings(const RUDPParams& params) {
  CKTLock ringLock(&m_ringLock);
  m_params = params;
  m_sendRing.reset(new CRingBuffer(params, GetTickCount()));
  m_receiveRing.reset(new CRingBuffer(params, GetTickCount()));
  // Queued acknowledgements name frames of the old receiving ring; sent now they would
  // acknowledge new frames that never arrived.
  m_queuedAcks = 0;
  m_flags &= ~kFlagReceiveFull;
  m_receiveRoomEvent.Set();
  m_dataEvent.Reset();
  ReopenWindowIfRoom();
}

uint32_t CRUDPClient::ThreadEntry(void* self) { return static_cast<CRUDPClient*>(self)->ThreadProc(); }

// Each pass waits up to 25 ms for a datagram, handles one, then looks for frames to resend, so
// retries go on both under traffic and in silence.
uint32_t CRUDPClient::ThreadProc() {
  LogInfo("RUDPClient Thread Started");
  while (m_disconnectState.load() == kOpen) {
    const int socket = m_socket.load();
    if (socket < 0) {
      LogInfo("Socket has been closed");
      break;
    }
    if (::WaitReadable(socket, static_cast<int>(kPollMs))) {
      if (!ReceiveOne()) continue;
      // The acknowledgements go out once the socket is drained, not on the next 25 ms
      // poll: a sender whose window is full would wait that long for them.
      if (!::WaitReadable(socket, 0)) {
        CKTLock ringLock(&m_ringLock);
        if (m_queuedAcks > 0 && !FlushAcks()) {
          Disconnect(kReceiveFailure);
          break;
        }
      }
    } else {
      CKTLock ringLock(&m_ringLock);
      if (m_queuedAcks > 0 && !FlushAcks()) {
        Disconnect(kReceiveFailure);
        break;
      }
      if (m_flags.load() & kFlagWindowFull) ReopenWindowIfRoom();
    }
    if (m_disconnectState.load() != kOpen) break;
    CKTLock ringLock(&m_ringLock);
    if (!m_sendRing->TransmitRetries(this, GetTickCount())) {
      LogError("Failed in TransmitRetries");
      Disconnect(kSendFailure);
    }
  }
  LogInfo("RUDPClient Thread ShutDown");
  m_threadRunning = false;
  return 0;
}

bool CRUDPClient::ReceiveOne() {
  // One byte more than the buffer, so an oversized datagram shows instead of being cut.
  uint8_t datagram[kRUDPReceiveBufferBytes + 1];
  KTSockAddr from;
  const int received = RecvFrom(m_socket.load(), datagram, sizeof datagram, &from);
  if (received < 0) {
    // Readiness can be reported without a datagram to read, and a signal can interrupt the call;
    // neither means the link has failed.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    LogError("Failed in ProcessRX");
    Disconnect(kReceiveFailure);
    return false;
  }
  char text[32];
  if (from.address != m_peer.address || from.port != m_peer.port) {
    LogThrottled(&m_strangerLog, "WARN: RUDP datagram from %s dropped: not the peer", AddressText(from, text));
    return true;
  }
  if (received == 0 || received > kRUDPReceiveBufferBytes) {
    LogThrottled(&m_lengthLog, "WARN: RUDP datagram of %d bytes dropped", received);
    return true;
  }
  std::memcpy(m_receiveBuffer, datagram, static_cast<size_t>(received));
  HandleDatagram(m_receiveBuffer, received);
  return true;
}

void CRUDPClient::HandleDatagram(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0 || length > kRUDPReceiveBufferBytes) {
    LogError("WARN: RUDP datagram of %d bytes dropped", length);
    return;
  }
  switch (data[0]) {
    case kRUDPOpHello: {
      const uint8_t answer = kRUDPOpHelloAck;
      SendDatagram(&answer, 1);
      break;
    }
    case kRUDPOpBye:
      LogInfo("Received remote BYE");
      // The socket stays with us until Close: another thread may be sending on it.
      Disconnect(kClosed);
      break;
    case kRUDPOpParams:
      HandleParams(data, length);
      break;
    case kRUDPOpData:
    case kRUDPOpDataAck:
      HandleData(data, length);
      break;
    case kRUDPOpAcks:
      HandleAcks(data, length);
      break;
    default:
      LogInfo("RUDP opcode %d ignored", data[0]);
      break;
  }
}

// The rings are swapped before the answer leaves, so data the peer sends on seeing it meets rings
// of the new size. A refused record gets no answer and leaves the current rings in place; a
// repeated packet builds fresh rings again.
void CRUDPClient::HandleParams(const uint8_t* data, int length) {
  if (length < kParamsPacketBytes) {
    LogError("ERROR: RUDP params packet of %d bytes refused", length);
    return;
  }
  const RUDPParams params = RUDPParamsRead(data + 1);
  const char* why = nullptr;
  if (!RUDPParamsUsable(params, &why)) {
    LogError("ERROR: RUDP params from peer refused (%s)", why);
    return;
  }
  // Every ring access holds the ring lock, so the swap needs no send lock; taking it
  // here would stall this thread behind a sender waiting for room only we can give.
  ReplaceRings(params);
  const uint8_t answer = kRUDPOpParamsAck;
  SendDatagram(&answer, 1);
}

// When the receiving ring is nearly full, this holds the frame and the whole receive thread with
// it. The frame goes unacknowledged and nothing more is read from the socket, so the peer's window
// fills and its sender stops.
void CRUDPClient::HandleData(const uint8_t* data, int length) {
  const bool withAck = data[0] == kRUDPOpDataAck;
  const int minimum = withAck ? 5 : 3;
  if (length < minimum) {
    LogError("ERROR: RUDP data packet of %d bytes too short", length);
    return;
  }
  // Counts sequence and payload: 100 payload bytes with an acknowledgement arrive as 105, giving
  // 105 - 1 - 2 = 102.
  const int frameBytes = length - 1 - (withAck ? 2 : 0);
  {
    // Judged before the wait, so a malformed frame neither stalls the thread nor gets its
    // acknowledgement processed.
    CKTLock ringLock(&m_ringLock);
    if (m_receiveRing->ClassifyRX(data + 1, frameBytes) == CRingBuffer::RxVerdict::kMalformed) {
      LogError("ERROR: RUDP data frame of %d bytes refused (payload size %d)", frameBytes - 2,
               m_params.payloadSize);
      return;
    }
  }
  if (m_disconnectState.load() == kOpen && (m_flags.load() & kFlagReceiveFull)) {
    LogError("***********************************************");
    LogError("WARN: Receive Buffer nearly full App needs to read");
    LogError("***********************************************");
    // The ring lock is let go before each wait, because Read needs it to make room. Setting the
    // data event again wakes a reader asleep in WaitReadable.
    while ((m_flags.load() & kFlagReceiveFull) && m_disconnectState.load() == kOpen) {
      {
        CKTLock ringLock(&m_ringLock);
        if (m_receiveRing->FrameReady()) {
          LogError("WARN: Waiting for app to read some data FrameReady()...");
          m_dataEvent.Set();
        } else {
          LogError("WARN: Waiting for app to read some data FrameNotReady()...");
        }
      }
      m_receiveRoomEvent.Wait(kReceiveRoomStepMs);
    }
    if (m_disconnectState.load() != kOpen) return;
  }
  CKTLock ringLock(&m_ringLock);
  if (withAck) {
    const uint16_t ack = static_cast<uint16_t>(data[length - 2] | (data[length - 1] << 8));
    m_sendRing->ProcessACK(&ack, 1, this, GetTickCount());
    ReopenWindowIfRoom();
  }
  // The rings may have been replaced while we waited: judge the frame again.
  if (m_receiveRing->StoreRX(data + 1, frameBytes, this)) m_dataEvent.Set();
  if (m_receiveRing->FreeFrames() < kReceiveFullFrames && !(m_flags.load() & kFlagReceiveFull)) {
    LogError("WARN: Receive Buffer Full");
    m_flags |= kFlagReceiveFull;
    m_receiveRoomEvent.Reset();
  }
}

// A stray last byte is ignored: 6 bytes hold (6 - 1) / 2 = 2 sequences. The largest datagram, 2048
// bytes, gives 1023, which fits the array. m_ackSeen picks the message SendUDP logs when its
// watchdog runs out.
void CRUDPClient::HandleAcks(const uint8_t* data, int length) {
  m_ackSeen = true;
  const int count = (length - 1) / 2;
  uint16_t sequences[kRUDPReceiveBufferBytes / 2];
  for (int i = 0; i < count; ++i) {
    sequences[i] = static_cast<uint16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  }
  CKTLock ringLock(&m_ringLock);
  m_sendRing->ProcessACK(sequences, count, this, GetTickCount());
  ReopenWindowIfRoom();
}

// Closing and reopening use different limits, so the sender does not stop and start with each
// frame: by default the window closes above a span of 24 and reopens at a span of 4 or less.
void CRUDPClient::ReopenWindowIfRoom() {
  if ((m_flags.load() & kFlagWindowFull) && !m_sendRing->IsTXFull()) {
    m_flags &= ~kFlagWindowFull;
    m_roomEvent.Set();
  }
}

bool CRUDPClient::WaitForRoom(uint32_t start) {
  // Sliced waits on the room event, measured by the tick count, so the watchdog also
  // runs on an injected clock.
  while (m_flags.load() & kFlagWindowFull) {
    // A lost link also ends the wait with true; SendUDP tests the state at the top of its loop and
    // fails there.
    if (m_disconnectState.load() != kOpen) return true;
    if (ElapsedMs(start) >= kRoomWatchdogMs) return false;
    m_roomEvent.Wait(kPollMs);
  }
  return true;
}

// The send lock is held for the whole call, waits included, so the bytes of two callers cannot
// mix. Each pass hands the ring what its window takes and moves on by that amount.
int CRUDPClient::SendUDP(const void* data, int length, int copies) {
  CKTLock sendLock(&m_sendLock);
  if (length < 0 || (length > 0 && data == nullptr)) {
    LogError("ERROR: SendUDP of %d bytes refused", length);
    return 0;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int remaining = length;
  while (remaining > 0) {
    if (m_disconnectState.load() != kOpen) {
      LogError("Error Client State Not OK");
      Disconnect(kSendFailure);
      return 0;
    }
    m_ackSeen = false;
    if (m_flags.load() & kFlagWindowFull) {
      // The watchdog's clock starts before the line is logged: whoever sees the line knows
      // the wait is already being timed.
      const uint32_t waitStart = GetTickCount();
      LogInfo("Enter SendUDP() with no room, starting to wait");
      if (!WaitForRoom(waitStart)) {
        if (m_ackSeen.load()) {
          LogError("Waiting for TX buffer to clear...");
          LogError("ERROR: Watchdog timeout waiting for window to clear");
        } else {
          LogError("ERROR: No RX waiting for room to clear");
        }
        Disconnect(kSendFailure);
        return 0;
      }
      continue;
    }
    int taken;
    {
      // Sending, testing and raising the flag share one hold of the lock: an acknowledgement
      // handled between them could empty the window before the flag went up. A take of 0 is no
      // failure, as the flag then makes the next pass wait.
      CKTLock ringLock(&m_ringLock);
      taken = m_sendRing->Transmit(bytes, remaining, this, copies, GetTickCount());
      if (taken >= 0 && m_sendRing->IsAboveHighWater()) {
        LogInfo("TX Hight Water Mark");
        m_flags |= kFlagWindowFull;
        m_roomEvent.Reset();
      }
    }
    if (taken < 0) {
      LogError("RUDPClient TX FAIL");
      Disconnect(kSendFailure);
      return 0;
    }
    bytes += taken;
    remaining -= taken;
  }
  if (m_disconnectState.load() != kOpen) {
    LogError("Error Client State Not OK");
    Disconnect(kSendFailure);
    return 0;
  }
  return 1;
}

// A link that is down reads as 0 even when frames remain. The data event is cleared under the same
// lock that covers storing, so a frame arriving meanwhile cannot lose its signal.
int CRUDPClient::Read(void* buffer, int size) {
  if (m_disconnectState.load() != kOpen) return 0;
  CKTLock ringLock(&m_ringLock);
  const int copied = m_receiveRing->Read(static_cast<uint8_t*>(buffer), size);
  if (!m_receiveRing->FrameReady()) m_dataEvent.Reset();
  // A ring of fewer than 20 frames never has 16 free ones: reopen it at ring size - 4.
  const int reopenAbove = std::min(kReceiveReopenFrames, m_params.ringSize - kReceiveFullFrames);
  if (m_receiveRing->FreeFrames() > reopenAbove && (m_flags.load() & kFlagReceiveFull)) {
    m_flags &= ~kFlagReceiveFull;
    m_receiveRoomEvent.Set();
  }
  return copied;
}

bool CRUDPClient::WaitReadable(uint32_t milliseconds) {
  if (m_disconnectState.load() != kOpen || m_socket.load() < 0) return true;
  {
    CKTLock ringLock(&m_ringLock);
    if (m_receiveRing->FrameReady()) return true;
  }
  const bool signalled = m_dataEvent.Wait(milliseconds);
  return signalled && m_disconnectState.load() == kOpen;
}

bool CRUDPClient::IsOpen() const { return m_socket.load() >= 0 && m_disconnectState.load() == kOpen; }

// Uses the resume limits, so it can say no while SendUDP would still take bytes at once.
bool CRUDPClient::CanSend() {
  if (!IsOpen()) return false;
  CKTLock ringLock(&m_ringLock);
  return !m_sendRing->IsTXFull();
}

// Must not run on the receive thread or under the ring lock, since it waits for that thread to end
// and the thread needs the lock. The state changes before the events are set, so whoever wakes
// sees a closed link.
void CRUDPClient::Close(bool drain) {
  LogInfo("RUDPClient Close");
  if (m_socket.load() >= 0) {
    const uint8_t bye = kRUDPOpBye;
    SendDatagram(&bye, 1);
    if (drain) {
      {
        CKTLock ringLock(&m_ringLock);
        FlushAcks();
      }
      const uint32_t start = GetTickCount();
      while (ElapsedMs(start) < kDrainMs && m_threadRunning.load() && UnackedBytes() > 0) {
        LogInfo("Close: Waiting for TX line to drain");
        Sleep(kDrainStepMs);
      }
    }
  }
  m_disconnectState = kClosed;
  m_dataEvent.Set();
  m_receiveRoomEvent.Set();
  m_roomEvent.Set();
  StopReceiveThread();
  // Closed only once the receive thread is gone, so no thread polls a reused descriptor.
  CloseSocketOnce();
}

// Only sets the state and wakes waiters, leaving socket and thread to Close, so the receive thread
// may call it, and so may code that holds the ring lock. The latest call decides the state.
void CRUDPClient::Disconnect(int state) {
  LogInfo("Discconect With State: %d", state);
  m_disconnectState = state;
  m_dataEvent.Set();
  // Also wake the receive thread holding a frame and a sender waiting for room.
  m_receiveRoomEvent.Set();
  m_roomEvent.Set();
}

void CRUDPClient::StopReceiveThread() {
  if (!m_thread.IsStarted()) return;
  // The thread only polls in 25 ms steps and holds frames in woken waits, so it ends; it
  // must have before the socket and rings go away. Its end is waited for, not polled: the
  // events were set by Close and would answer every wait at once.
  m_thread.StopAndJoin();
}

// The exchange lets just one caller get the descriptor; a second close could hit a number the
// system has given out again. The ring lock waits out a datagram being sent.
void CRUDPClient::CloseSocketOnce() {
  CKTLock ringLock(&m_ringLock);
  const int socket = m_socket.exchange(kInvalidSocket);
  if (socket >= 0) CloseSocket(socket);
}

// Hands the oldest queued acknowledgement to Transmit, to ride on a data frame. With three queued,
// the other two, 4 bytes, move from offset 3 to offset 1.
uint16_t CRUDPClient::PopAck() {
  CKTLock ringLock(&m_ringLock);
  if (m_queuedAcks == 0) return kRUDPNoAck;
  const uint16_t oldest = static_cast<uint16_t>(m_ackPacket[1] | (m_ackPacket[2] << 8));
  std::memmove(m_ackPacket + 1, m_ackPacket + 3, static_cast<size_t>(2 * (m_queuedAcks - 1)));
  --m_queuedAcks;
  return oldest;
}

// The eighth entry fills bytes 15 and 16 of the 17-byte packet. Flushing at eight keeps the next
// write inside it, as FlushAcks empties the queue even when sending fails.
void CRUDPClient::QueueAck(uint16_t sequence) {
  CKTLock ringLock(&m_ringLock);
  if (m_queuedAcks == 0) m_firstAckTick = GetTickCount();
  m_ackPacket[1 + 2 * m_queuedAcks] = static_cast<uint8_t>(sequence & 0xFF);
  m_ackPacket[2 + 2 * m_queuedAcks] = static_cast<uint8_t>(sequence >> 8);
  ++m_queuedAcks;
  if (m_queuedAcks >= kMaxQueuedAcks && !FlushAcks() && m_disconnectState.load() == kOpen) {
    Disconnect(kReceiveFailure);
  }
}

bool CRUDPClient::FlushAcks() {
  CKTLock ringLock(&m_ringLock);
  if (m_queuedAcks == 0) return true;
  const int length = 1 + 2 * m_queuedAcks;
  m_queuedAcks = 0;
  if (SendDatagram(m_ackPacket, length) != length) {
    LogError("ERROR: Could not send acknowledgements");
    return false;
  }
  return true;
}

// Transmit and ProcessACK call this while SendUDP or the handlers already hold the ring lock, so
// the lock must let its owner enter again.
void CRUDPClient::Lock() { m_ringLock.Enter(); }

void CRUDPClient::Unlock() { m_ringLock.Leave(); }

int CRUDPClient::SendDatagram(const uint8_t* data, int length) {
  // Under the ring lock so Close cannot take the socket away mid-send.
  CKTLock ringLock(&m_ringLock);
  const int socket = m_socket.load();
  if (socket < 0) return -1;
  int sent = SendTo(socket, data, length, m_peer);
  // One wait of up to 100 ms and one more try; the ring lock stays held, so the receive path can
  // stand still for that time.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // A non-blocking socket whose send buffer is full: give the system a moment.
    if (::WaitWritable(socket, kSendRoomWaitMs)) sent = SendTo(socket, data, length, m_peer);
  }
  return sent;
}

RUDPParams CRUDPClient::GetParams() {
  CKTLock ringLock(&m_ringLock);
  return m_params;
}

int CRUDPClient::UnackedBytes() {
  CKTLock ringLock(&m_ringLock);
  return m_sendRing ? m_sendRing->UnackedBytes() : 0;
}

int CRUDPClient::ReceiveFreeFrames() {
  CKTLock ringLock(&m_ringLock);
  return m_receiveRing->FreeFrames();
}

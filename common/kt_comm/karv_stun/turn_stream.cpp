// A relayed stream: connect and open, the receive thread, sending, and the synchronous
// reads of media code.

#include "turn_stream.h"

#include <cstring>
#include <memory>

#include "dnsresolver.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktstring.h"
#include "ktticks.h"
#include "sockpair.h"
#include "stun_transport.h"

namespace {

// Each packet starts with two zero bytes, a 16-bit code and a 32-bit body length, both
// little-endian. The length leaves out these 8 bytes.
constexpr int kHeaderBytes = 8;
constexpr uint32_t kConnectMs = 2500;
constexpr int64_t kSendTimeoutMs = 5000;
constexpr uint32_t kReadyWaitTotalMs = 10000;
constexpr int kReadyWaitStepMs = 1000;
constexpr int kReadyBufferBytes = 2048;
constexpr int kRunWaitMs = 1000;
constexpr int kMaxRuns = 5;
constexpr uint32_t kRetryPauseMs = 250;
constexpr int kSendStallMs = 5000;
// The open body is the role and a zero word, 4 bytes each, followed by the stream id.
constexpr int kOpenBodyBytes = 8 + kTURNStreamIdBytes;

int32_t LoadLE32(const unsigned char* bytes) {
  // The top byte is shifted as unsigned, since 0x80 or more shifted by 24 does not fit an int. FF
  // FF FF FF gives -1, which is why readers of a length test for negative values.
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}
uint16_t LoadLE16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
void StoreLE32(unsigned char* out, int32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
}
void StoreHeader(unsigned char* out, uint16_t code, int32_t bodyLength) {
  out[0] = 0;
  out[1] = 0;
  out[2] = static_cast<unsigned char>(code);
  out[3] = static_cast<unsigned char>(code >> 8);
  StoreLE32(out + 4, bodyLength);
}

// The stream trace: kept for the texts' sake, with no output.
void Log(const CTURNStream*, const char*, ...) {}

}  // namespace

// ---- construction and references -------------------------------------------------------

CTURNStream::CTURNStream(const char* host, int port, const uint8_t id[kTURNStreamIdBytes], int role, uint32_t flags)
    : m_port(port), m_role(role), m_stop(new CSockPair()), m_flags(flags) {
  if (host != nullptr) std::strncpy(m_host, host, sizeof m_host - 1);
  if (id != nullptr) std::memcpy(m_id, id, kTURNStreamIdBytes);
}

CTURNStream::CTURNStream() : m_stop(new CSockPair()) {}

CTURNStream::~CTURNStream() {
  {
    // Taking the lock waits for a delivery under way on another thread, and no later one finds a
    // receiver.
    std::lock_guard<std::recursive_mutex> guard(m_receiverLock);
    m_receiver = nullptr;
  }
  m_stop->Signal();
  // The thread holds its own reference, so the last release happens after it stopped
  // touching the stream (or on the thread itself, as its final act).
  Close();
  delete[] m_direct;
  delete[] m_queued;
  delete[] m_staging;
  delete[] m_sendBuffer;
  delete m_stop;
}

void CTURNStream::AddRef() { m_refCount.fetch_add(1); }

void CTURNStream::Release() {
  // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and deletes the
  // stream.
  if (m_refCount.fetch_sub(1) == 1) delete this;
}

// For a receiver that is going away. Its pointer is cleared only if it is still the current one,
// so a receiver set since by StartThread keeps its frames.
void CTURNStream::ReleaseFrom(CTURNStreamReceiver* caller) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_receiverLock);
    if (m_receiver == caller) m_receiver = nullptr;
  }
  Release();
}

// ---- message fields --------------------------------------------------------------------

bool CTURNStream::ReadFromMessage(CKTMSG* message) {
  int32_t role = 0;
  int32_t port = 0;
  uint8_t id[kTURNStreamIdBytes];
  CKTString host(1);
  // Everything is read into locals and checked first, so a refused message leaves the stream's
  // fields as they were. The role is read only to get past it.
  if (!message->ReadI32(role) || !message->ReadI32(port) || !message->ReadBytesPadded(id, kTURNStreamIdBytes) ||
      !message->ReadString(host, nullptr)) {
    LogError("ERROR: relayed-stream open message %u is short", message->GetCode());
    return false;
  }
  host.ConvertTochar();
  if (port < 0 || port > 65535) {
    LogError("ERROR: relayed-stream open message names port %d", port);
    return false;
  }
  std::memset(m_host, 0, sizeof m_host);
  std::strncpy(m_host, host.GetNarrow(), 255);
  m_port = port == 0 ? kDefaultPort : port;
  std::memcpy(m_id, id, kTURNStreamIdBytes);
  // The viewer always answers: the opener is the peer at the other end.
  m_role = 1;
  return true;
}

bool CTURNStream::WriteToMessage(CKTMSG* message) const {
  // The field order has to stay the one ReadFromMessage reads: role, port, id, host.
  return message->WriteI32(m_role) && message->WriteI32(m_port) && message->WriteBytes(m_id, kTURNStreamIdBytes) &&
         message->WriteString(CKTString(m_host));
}

bool CTURNStream::WriteId(CKTMSG* message) const { return message->WriteBytes(m_id, kTURNStreamIdBytes); }

bool CTURNStream::HasId(const uint8_t id[kTURNStreamIdBytes]) const {
  return std::memcmp(m_id, id, kTURNStreamIdBytes) == 0;
}

bool CTURNStream::Matches(const CTURNStream& other) const {
  return HasId(other.m_id) && std::strcmp(m_host, other.m_host) == 0;
}

// ---- connection ------------------------------------------------------------------------

bool CTURNStream::Init() {
  // An open stream counts as success, so RunRX can call this at the start of each run whether or
  // not the caller has connected already.
  if (m_socket.load() >= 0) return true;
  m_state = kStateConnecting;
  STUNServerRecord record{};
  // The record keeps the first 127 characters, as the relay's host field always did.
  const size_t hostLength = strnlen(m_host, 127);
  std::memcpy(record.host, m_host, hostLength);
  record.host[hostLength] = '\0';
  record.port = m_port;
  // The cache of resolved hosts is tried first; a name is resolved only on a miss and then added
  // for later streams.
  if (!TURN_LookupHost(&record)) {
    if (STUN_ResolveServer(&record, false) != 1) {
      Log(this, "Could not resolve: %s", m_host);
      LogError("ERROR: relay host %s does not resolve", m_host);
      m_state = kStateClosed;
      return false;
    }
    TURN_CacheHost(record);
  }
  // The socket stays with this local owner until Release. While m_socket is still -1, sends from
  // other threads are queued and cannot reach the relay ahead of the open packet.
  CKTOwnedSocket owned(STUN_ConnectWithTimeout(record, kConnectMs));
  const int socket = owned.Get();
  if (socket < 0) {
    Log(this, "TCP Connect Failure: %s:%d", m_host, m_port);
    m_state = kStateClosed;
    return false;
  }
  // Header in bytes 0 to 7, role at 8, a zero word at 12, the id from 16 on.
  unsigned char open[kHeaderBytes + kOpenBodyBytes];
  StoreHeader(open, kOpen, kOpenBodyBytes);
  StoreLE32(open + 8, m_role);
  StoreLE32(open + 12, 0);
  std::memcpy(open + 16, m_id, kTURNStreamIdBytes);
  if (::SendAll(socket, open, sizeof open) != static_cast<int64_t>(sizeof open)) {
    Log(this, "Init: Failed to send: %s:%d", m_host, m_port);
    m_state = kStateClosed;
    return false;
  }
  {
    // Output queued before this open belongs to no stream the far end knows: it goes, so
    // that the ready message follows the open directly.
    std::lock_guard<std::mutex> guard(m_sendLock);
    m_queuedCount = 0;
    m_keepAliveSum = 0;
  }
  if (m_role != 0) {
    // The socket is published before the ready message goes out, because SendRaw would only queue
    // the message while m_socket is negative.
    m_socket = owned.Release();
    unsigned char ready[kHeaderBytes];
    StoreHeader(ready, kReady, 0);
    SendRaw(ready, sizeof ready);
    Log(this, "Role1 Init: Success to %s : %s", m_host, "");
    m_state = kStateOpen;
    return true;
  }
  // A send time-out only: a far end with nothing to say must not close the stream.
  SetSendTimeoutMs(socket, kSendTimeoutMs);
  // With this flag the socket is published only after the wait, so IsUsable stays false until
  // then.
  if ((m_flags & kFlagWaitReady) != 0 && !WaitForReady(socket)) {
    m_state = kStateClosed;
    return false;
  }
  m_socket = owned.Release();
  Log(this, "Role0 Init: Success to %s : %s", m_host, "");
  m_state = kStateOpen;
  return true;
}

bool CTURNStream::WaitForReady(int socket) {
  unsigned char buffer[kReadyBufferBytes];
  int count = 0;
  const uint32_t start = GetTickCount();
  while (ElapsedMs(start) < kReadyWaitTotalMs) {
    // Waiting in steps of a second lets the loop test the total time, while a stop signal ends the
    // wait at once.
    const int ready = WaitReadable2(socket, m_stop->GetReadSocket(), kReadyWaitStepMs);
    if (ready == m_stop->GetReadSocket()) return false;
    if (ready != socket) continue;
    const int64_t got = ReceiveSome(socket, buffer + count, sizeof buffer - static_cast<size_t>(count));
    if (got <= 0) return false;
    count += static_cast<int>(got);
    bool sawReady = false;
    while (count >= kHeaderBytes) {
      const int32_t body = LoadLE32(buffer + 4);
      // A body of at most 2,040 bytes means any accepted packet fits the 2,048-byte buffer. What
      // is left after this loop is an incomplete packet, so the next receive has room for at least
      // one byte.
      if (body < 0 || body > kReadyBufferBytes - kHeaderBytes) {
        LogError("ERROR: relayed stream sent a packet of body length %d before ready", body);
        return false;
      }
      if (count < kHeaderBytes + body) break;
      // Packets with other codes that come in during the wait are dropped.
      if (LoadLE16(buffer + 2) == kReady) sawReady = true;
      std::memmove(buffer, buffer + kHeaderBytes + body, static_cast<size_t>(count - kHeaderBytes - body));
      count -= kHeaderBytes + body;
    }
    if (sawReady) break;
  }
  return true;
}

void CTURNStream::StartThread(CTURNStreamReceiver* receiver, uintptr_t userWord) {
  // Removes a stop signal left from an earlier run, which would end the new one at its first wait.
  // The receiver is set before the thread starts, because RunRX gives up for good when it finds
  // none.
  m_stop->Drain();
  {
    std::lock_guard<std::recursive_mutex> guard(m_receiverLock);
    m_receiver = receiver;
    m_userWord = userWord;
  }
  // The exchange lets only one caller start the thread. While it runs, another call just replaces
  // the receiver and its word.
  if (m_threadRunning.exchange(true)) return;
  // The thread's own reference keeps the stream alive until it is done with it.
  AddRef();
  m_thread.Start(&CTURNStream::ThreadProc, this, 0, "TURN Stream");
}

// Only wakes the waits that watch m_stop; the woken side closes the stream itself.
void CTURNStream::SignalStop() { m_stop->Signal(); }

// The caller holds m_sendLock. The exchange hands the socket number to one caller only, so a
// second call finds -1 and closes nothing.
void CTURNStream::CloseLocked() {
  const int socket = m_socket.exchange(-1);
  if (socket >= 0) CloseSocket(socket);
  m_state = kStateClosed;
}

// Waits for a send in progress. Code that already holds m_sendLock must use CloseLocked, as this
// mutex is not recursive.
void CTURNStream::Close() {
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseLocked();
}

// The thread counts too: between two runs the socket is -1 although the stream may still connect
// again.
bool CTURNStream::IsActive() { return m_socket.load() >= 0 || m_threadRunning.load(); }
bool CTURNStream::IsThreadStopped() { return !m_threadRunning.load(); }
// Without the flag a stream is usable before it is open, because SendRaw queues its output until
// then.
bool CTURNStream::IsUsable() const { return (m_flags & kFlagWaitReady) == 0 || m_socket.load() >= 0; }

bool CTURNStream::IsReady() {
  const int socket = m_socket.load();
  if (socket < 0) {
    Log(this, "Invalid socket, not ready");
    return false;
  }
  return IsWritableNow(socket);
}

bool CTURNStream::WaitWritable(int timeoutMs) {
  const int socket = m_socket.load();
  return socket >= 0 && ::WaitWritable(socket, timeoutMs);
}

// ---- sending ---------------------------------------------------------------------------

bool CTURNStream::FlushQueuedLocked() {
  if (m_queued == nullptr) return true;
  // The caller holds m_sendLock and has an open socket. The buffer is freed on failure as well, so
  // queued bytes are sent at most once.
  const int count = m_queuedCount;
  bool ok = true;
  if (count > 0 && ::SendAll(m_socket.load(), m_queued, static_cast<size_t>(count)) != count) {
    Log(this, "Failed to flush init output buffer");
    CloseLocked();
    ok = false;
  }
  delete[] m_queued;
  m_queued = nullptr;
  m_queuedCount = 0;
  return ok;
}

// The caller holds m_sendLock. Without a socket the bytes are queued, and a block that does not
// fit is dropped whole, so the queue never holds part of one. True therefore means sent, queued or
// dropped; false means the stream was closed by a failed send.
bool CTURNStream::SendLocked(const void* bytes, int count) {
  const int socket = m_socket.load();
  if (socket < 0) {
    if (m_queued == nullptr) m_queued = new unsigned char[kQueuedOutputBytes];
    if (static_cast<int64_t>(m_queuedCount) + count <= kQueuedOutputBytes) {
      std::memcpy(m_queued + m_queuedCount, bytes, static_cast<size_t>(count));
      m_queuedCount += count;
    } else {
      LogInfo("WARN: relayed stream not open, %d bytes dropped", count);
    }
    return true;
  }
  // Queued output goes first, which keeps the bytes in the order they were handed in.
  if (!FlushQueuedLocked()) return false;
  // After a short send the far end may hold part of a packet and would read the next header from
  // the wrong place, so the stream cannot go on.
  if (::SendAll(socket, bytes, static_cast<size_t>(count)) != count) {
    CloseLocked();
    return false;
  }
  return true;
}

bool CTURNStream::SendRaw(const void* bytes, int count) {
  if (count < 0) return false;
  std::lock_guard<std::mutex> guard(m_sendLock);
  return SendLocked(bytes, count);
}

// Unlike SendRaw this does not queue, and it leaves the socket open when the send fails.
bool CTURNStream::SendAll(const void* bytes, int count) {
  std::lock_guard<std::mutex> guard(m_sendLock);
  const int socket = m_socket.load();
  if (socket < 0 || count < 0) return false;
  return ::SendAll(socket, bytes, static_cast<size_t>(count), kSendStallMs) == count;
}

bool CTURNStream::SendKeepAlive(int32_t value) {
  unsigned char packet[kHeaderBytes + 4];
  StoreHeader(packet, kKeepAlive, 4);
  StoreLE32(packet + 8, value);
  std::lock_guard<std::mutex> guard(m_sendLock);
  // Counts values as they are handed in, queued ones included; Init sets the sum back to 0
  // together with the queue.
  m_keepAliveSum += value;
  return SendLocked(packet, sizeof packet);
}

bool CTURNStream::SendData(const void* bytes, int count) {
  // The 8 bytes leave room for the count word and up to 3 bytes of padding, so the body length
  // computed below stays under the limit and cannot overflow.
  if (count < 0 || count > CKTMSG::kMaxBodyLength - 8) {
    LogError("ERROR: relayed data of %d bytes refused", count);
    return false;
  }
  std::lock_guard<std::mutex> guard(m_sendLock);
  // Data is not queued for a stream that is not open; the caller learns of it by the false.
  if (m_socket.load() < 0) return false;
  // Rounds up to a multiple of 4. For 5 bytes, padded is 8, the body 12 and the packet 20 bytes;
  // the count word still says 5, so the reader can leave out the padding.
  const int padded = (count + 3) & ~3;
  const int bodyLength = padded + 4;
  bool ok;
  // Both branches produce the same layout. Small sends reuse one buffer, which m_sendLock guards,
  // and larger ones build a message of their own.
  if (count > kMaxBufferedSend) {
    CKTMSG message(0, kData, bodyLength, 0);
    ok = message.WriteI32(count) && message.WriteBytesPadded(bytes, count) &&
         SendLocked(message.GetPacket(), message.GetPacketSize());
  } else {
    if (m_sendBuffer == nullptr) m_sendBuffer = new unsigned char[kSendBufferBytes];
    StoreHeader(m_sendBuffer, kData, bodyLength);
    StoreLE32(m_sendBuffer + 8, count);
    std::memcpy(m_sendBuffer + 12, bytes, static_cast<size_t>(count));
    std::memset(m_sendBuffer + 12 + count, 0, static_cast<size_t>(padded - count));
    ok = SendLocked(m_sendBuffer, kHeaderBytes + bodyLength);
  }
  if (!ok) CloseLocked();
  return ok;
}

// ---- the receive thread ----------------------------------------------------------------

uint32_t CTURNStream::ThreadProc(void* self) {
  CTURNStream* stream = static_cast<CTURNStream*>(self);
  for (int run = 0; run < kMaxRuns; ++run) {
    const int result = stream->RunRX();
    // 2 means finished for good. After 0 (Init failed) or 1 (the socket was closed) the thread
    // pauses 250 ms and connects again, up to five runs in all.
    if (result == 2) break;
    if (stream->m_stop->WaitSignal(kRetryPauseMs)) break;
  }
  // Cleared before Release, which may delete the stream; no member may be touched after it.
  stream->m_threadRunning = false;
  stream->Release();
  return 0;
}

void CTURNStream::Deliver(unsigned char* packet) {
  // Held during OnFrame, so ReleaseFrom on another thread returns only when the receiver is no
  // longer in use. The mutex is recursive, so OnFrame may itself call ReleaseFrom.
  std::lock_guard<std::recursive_mutex> guard(m_receiverLock);
  if (m_receiver == nullptr) return;
  CKTMSG message(packet);
  m_receiver->OnFrame(&message);
}

int CTURNStream::RunRX() {
  if (!Init()) {
    Log(this, "Init() failed, bail!");
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(m_sendLock);
    // Sends what was queued while connecting now, rather than with the next send.
    FlushQueuedLocked();
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_receiverLock);
    if (m_receiver == nullptr) {
      Log(this, "No Receiver, bail!");
      return 2;
    }
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReceiveBufferBytes]);
  Log(this, "RunRX() begin run loop");
  int count = 0;
  int delivered = 0;
  for (;;) {
    // Read anew each round, since another thread may have closed the stream; that is seen within a
    // second at the latest.
    const int socket = m_socket.load();
    if (socket < 0) {
      Log(this, "RunRX() exit run loop");
      return 1;
    }
    const int ready = WaitReadable2(socket, m_stop->GetReadSocket(), kRunWaitMs);
    if (ready == m_stop->GetReadSocket()) {
      Log(this, "Got Exit trigger, closing");
      Close();
      return 2;
    }
    if (ready != socket) continue;
    // The room is at least one byte here: what remains in the buffer is an incomplete packet, and
    // the length check below admits only packets that fit.
    const int64_t got = ReceiveSome(socket, buffer.get() + count, static_cast<size_t>(kReceiveBufferBytes - count));
    if (got <= 0) {
      Log(this, "Bad RX, closing");
      Close();
      // Once a packet was delivered, the end of the stream is final. Before that, the next round
      // finds the socket closed and returns 1, which makes ThreadProc connect again.
      if (delivered > 0) return 2;
      continue;
    }
    count += static_cast<int>(got);
    int offset = 0;
    // One receive can hold several packets and part of another: of 30 bytes with two 12-byte
    // keep-alives, offset reaches 24 and the last 6 bytes move to the front for the next receive.
    while (count - offset >= kHeaderBytes) {
      unsigned char* packet = buffer.get() + offset;
      const int32_t body = LoadLE32(packet + 4);
      // A length we can never hold would stall the stream with its slot taken: close it.
      if (body < 0 || static_cast<int64_t>(body) + kHeaderBytes > kReceiveBufferBytes) {
        LogError("ERROR: relayed stream packet with body length %d, closing", body);
        Close();
        return 2;
      }
      if (count - offset < kHeaderBytes + body) break;
      // Answered here with the same four bytes and not passed on. It does not count as delivered
      // either, so a stream that saw only these may still be retried.
      if (LoadLE16(packet + 2) == kKeepAlive) {
        if (body >= 4) {
          unsigned char answer[kHeaderBytes + 4];
          StoreHeader(answer, kKeepAlive, 4);
          std::memcpy(answer + 8, packet + 8, 4);
          SendRaw(answer, sizeof answer);
        }
      } else {
        Deliver(packet);
        ++delivered;
      }
      offset += kHeaderBytes + body;
    }
    if (offset > 0) {
      std::memmove(buffer.get(), buffer.get() + offset, static_cast<size_t>(count - offset));
      count -= offset;
    }
  }
}

// ---- synchronous reads -----------------------------------------------------------------

void CTURNStream::DropDirect(int count) {
  // The caller makes sure that count is not above m_directCount, or the size of the move would be
  // negative.
  std::memmove(m_direct, m_direct + count, static_cast<size_t>(m_directCount - count));
  m_directCount -= count;
  // The front packet went (ReceiveFrame and ReadData share the buffer): none of the new
  // front packet is staged yet.
  m_frontStaged = 0;
}

// Does at most one receive, so true means some bytes came, perhaps fewer than wanted; want must
// fit the free room behind m_directCount. A time-out leaves the stream open and sets timedOut,
// while a stop signal or a failed receive closes it. A negative timeout goes straight to the
// receive.
bool CTURNStream::FillDirect(int want, int timeoutMs, bool* timedOut) {
  *timedOut = false;
  const int socket = m_socket.load();
  if (socket < 0) return false;
  if (timeoutMs >= 0) {
    const int ready = WaitReadable2(socket, m_stop->GetReadSocket(), timeoutMs);
    if (ready == m_stop->GetReadSocket()) {
      Close();
      return false;
    }
    if (ready != socket) {
      *timedOut = true;
      return false;
    }
  }
  const int64_t got = ReceiveSome(socket, m_direct + m_directCount, static_cast<size_t>(want));
  if (got <= 0) {
    Close();
    return false;
  }
  m_directCount += static_cast<int>(got);
  m_receivedTotal += got;
  return true;
}

// Gives the payload of the next data message and skips packets with other codes. 0 means no
// payload: closed, timed out or still out of step.
int CTURNStream::ReceiveFrame(void* buffer, int size, int timeoutMs) {
  if (m_socket.load() < 0) {
    // Keeps a caller that polls in a loop from spinning while there is no stream.
    Sleep(100);
    return 0;
  }
  if (m_direct == nullptr) m_direct = new unsigned char[kDirectReadBytes];
  for (;;) {
    if (m_directCount >= kHeaderBytes) {
      // Added in 64 bits, because a length near the 32-bit maximum plus 8 would overflow and pass
      // as negative.
      int64_t packetLength = static_cast<int64_t>(LoadLE32(m_direct + 4)) + kHeaderBytes;
      if (packetLength < kHeaderBytes || packetLength > kDirectReadBytes) {
        LogInfo("WARN: relayed stream out of step, resynchronising");
        // Slide to the next header that is a data message with a length we can hold.
        for (;;) {
          DropDirect(1);
          if (m_directCount < kHeaderBytes) {
            if (m_directCount == 0) return 0;
            break;
          }
          packetLength = static_cast<int64_t>(LoadLE32(m_direct + 4)) + kHeaderBytes;
          if (LoadLE16(m_direct + 2) == kData && packetLength >= kHeaderBytes + 4 && packetLength <= kDirectReadBytes) break;
        }
        // Up to 7 bytes stay buffered, as they may be the start of a header that the next receive
        // completes.
        if (m_directCount < kHeaderBytes) continue;
      }
      if (m_directCount >= packetLength) {
        const int length = static_cast<int>(packetLength);
        int payload = 0;
        if (LoadLE16(m_direct + 2) == kData && length >= kHeaderBytes + 4) {
          const int32_t announced = LoadLE32(m_direct + 8);
          // The body also holds the count word and padding: in a 20-byte packet, at most 8 bytes
          // can be announced.
          if (announced < 0 || announced > length - kHeaderBytes - 4) {
            LogError("ERROR: relayed data message announces %d bytes in a body of %d", announced, length - kHeaderBytes);
          } else if (announced > size) {
            LogError("ERROR: relayed data message of %d bytes exceeds the reader's %d, dropped", announced, size);
          } else {
            std::memcpy(buffer, m_direct + 12, static_cast<size_t>(announced));
            payload = announced;
          }
        }
        DropDirect(length);
        if (payload > 0) return payload;
        // An empty or refused message is passed over, since returning 0 would look like a
        // time-out.
        continue;
      }
    }
    bool timedOut = false;
    if (!FillDirect(kDirectReadBytes - m_directCount, timeoutMs, &timedOut)) return 0;
  }
}

// Gives the payloads as one run of bytes, without message borders. Whole packets go from m_direct
// to m_staging, and each call takes up to count bytes from there.
int CTURNStream::ReadData(void* buffer, int count) {
  if (m_socket.load() < 0) {
    Sleep(100);
    return 0;
  }
  if (m_direct == nullptr) m_direct = new unsigned char[kDirectReadBytes];
  if (m_staging == nullptr) m_staging = new unsigned char[kStagingBytes];
  // Nothing is received while staged bytes remain, so the call does not block with data at hand.
  // Otherwise just the missing part is asked for: 8 bytes for a header, then, on the next call, 12
  // more for a body of 12. The first of these calls returns 0 with the stream still open.
  if (m_stagingCount == 0) {
    // A complete packet already buffered needs no receive (which would block).
    int want = 0;
    if (m_directCount < kHeaderBytes) {
      want = kHeaderBytes - m_directCount;
    } else {
      const int64_t packetLength = static_cast<int64_t>(LoadLE32(m_direct + 4)) + kHeaderBytes;
      if (packetLength < kHeaderBytes || packetLength > kDirectReadBytes) {
        LogError("ERROR: relayed stream packet of %lld bytes, closing", static_cast<long long>(packetLength));
        Close();
        return 0;
      }
      if (m_directCount < packetLength) want = static_cast<int>(packetLength) - m_directCount;
    }
    bool timedOut = false;
    if (want > 0 && !FillDirect(want, -1, &timedOut)) return 0;
  }
  while (m_directCount >= kHeaderBytes) {
    const int64_t packetLength = static_cast<int64_t>(LoadLE32(m_direct + 4)) + kHeaderBytes;
    if (packetLength < kHeaderBytes || packetLength > kDirectReadBytes) {
      LogError("ERROR: relayed stream packet of %lld bytes, closing", static_cast<long long>(packetLength));
      Close();
      return 0;
    }
    if (m_directCount < packetLength) break;
    const int length = static_cast<int>(packetLength);
    if (LoadLE16(m_direct + 2) == kData && length >= kHeaderBytes + 4) {
      const int32_t announced = LoadLE32(m_direct + 8);
      if (announced < 0 || announced > length - kHeaderBytes - 4) {
        LogError("ERROR: relayed data message announces %d bytes in a body of %d", announced, length - kHeaderBytes);
      } else {
        // Payloads larger than the staging buffer are handed on in pieces.
        if (m_frontStaged > announced) m_frontStaged = 0;
        const int room = kStagingBytes - m_stagingCount;
        const int piece = announced - m_frontStaged < room ? announced - m_frontStaged : room;
        if (piece > 0) {
          std::memcpy(m_staging + m_stagingCount, m_direct + 12 + m_frontStaged, static_cast<size_t>(piece));
          m_stagingCount += piece;
          m_frontStaged += piece;
        }
        // The staging buffer is full, so the packet stays at the front and m_frontStaged marks
        // where to go on. A payload 100 bytes larger than the buffer gives its last 100 in a later
        // call.
        if (m_frontStaged < announced) break;
      }
    }
    m_frontStaged = 0;
    DropDirect(length);
  }
  const int copied = m_stagingCount < count ? m_stagingCount : count;
  if (copied <= 0) return 0;
  std::memcpy(buffer, m_staging, static_cast<size_t>(copied));
  // The bytes that did not fit the caller's buffer move to the front and are handed out first next
  // time.
  std::memmove(m_staging, m_staging + copied, static_cast<size_t>(m_stagingCount - copied));
  m_stagingCount -= copied;
  return copied;
}

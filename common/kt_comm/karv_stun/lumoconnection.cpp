/*
 * Carries one connection's bytes over either a TCP socket or an RUDP link, and hides from callers
 * which of the two is in use. Receive, Send, WaitReadable and IsWritable try the link first and
 * fall back to the socket. The link is borrowed through AcquireRUDP and ReleaseRUDP, whose count
 * makes DropRUDP wait before deleting it. The socket number is atomic, so reads go without a lock,
 * while sending, replacing and closing it happen under m_sendLock.
 */
#include "lumoconnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktstring.h"
#include "rudp_client.h"
#include "serverpool.h"

// Each pool passed in gains a reference here that the destructor gives back; either may be null.
CLumoConnection::CLumoConnection(int productId, CServerPool* pool1, CServerPool* pool2)
    : m_productId(productId), m_pool1(pool1), m_pool2(pool2) {
  if (m_pool1 != nullptr) m_pool1->AddRef();
  if (m_pool2 != nullptr) m_pool2->AddRef();
}

CLumoConnection::CLumoConnection(int productId, const char* listFilePath)
    : m_productId(productId),
      m_pool1(new CServerPool(listFilePath, productId, CServerPool::kKindV1)),
      m_pool2(nullptr) {
  // A list that cannot be loaded and one that loads empty both fall back to the defaults, and the
  // checksum is then updated for whichever list is in place.
  if (!m_pool1->Load() || m_pool1->GetCount() < 1) m_pool1->SetDefaults(CServerPool::kKindV1);
  m_pool1->UpdateChecksum();
}

CLumoConnection::~CLumoConnection() {
  DropRUDP();
  {
    std::lock_guard<std::mutex> guard(m_sendLock);
    CloseSocketLocked();
  }
  if (m_pool1 != nullptr) m_pool1->Release();
  if (m_pool2 != nullptr) m_pool2->Release();
}

// No reference is added for the caller, so a pool used beyond this connection's life needs its own
// AddRef.
CServerPool* CLumoConnection::GetServerPool(int kind) const {
  if (kind == CServerPool::kKindV1) return m_pool1;
  if (kind == CServerPool::kKindV2) return m_pool2;
  return nullptr;
}

// Every non-null result must be paired with one ReleaseRUDP; a missing release leaves DropRUDP
// waiting forever.
CRUDPClient* CLumoConnection::AcquireRUDP() {
  CKTLock lock(&m_rudpLock);
  if (m_rudp == nullptr) return nullptr;
  ++m_rudpUses;
  return m_rudp;
}

void CLumoConnection::ReleaseRUDP() {
  CKTLock lock(&m_rudpLock);
  if (m_rudpUses > 0) --m_rudpUses;
}

bool CLumoConnection::HasRUDP() {
  CKTLock lock(&m_rudpLock);
  return m_rudp != nullptr;
}

// m_rudp is cleared first, so new callers get null and the use count can only fall. A thread that
// has acquired the link must release it before coming here, or it would wait for itself.
void CLumoConnection::DropRUDP() {
  CRUDPClient* link = nullptr;
  m_rudpLock.Enter();
  link = m_rudp;
  m_rudp = nullptr;
  // A reader blocked in the link's wait still holds it: let it come out first.
  while (m_rudpUses > 0) {
    // ReleaseRUDP needs this lock to lower the count, so it is let go during the sleep.
    m_rudpLock.Leave();
    SleepUnclocked(1);
    m_rudpLock.Enter();
  }
  m_rudpLock.Leave();
  if (link == nullptr) return;
  link->Close(false);
  delete link;
}

void CLumoConnection::OnProgressText(const CKTString&, int) {}

// The counter is shared by all connections, so a new stream on any of them gets a new number. Zero
// is skipped: after 0xFFFFFFFF the sum wraps to 0 and the second step gives 1.
void CLumoConnection::NewStreamSerial() {
  static std::atomic<uint32_t> lastSerial{0};
  uint32_t serial = lastSerial.fetch_add(1) + 1;
  if (serial == 0) serial = lastSerial.fetch_add(1) + 1;
  m_streamSerial.store(serial);
}

// Callers hold m_sendLock, which keeps the socket from being closed in the middle of a send. The
// exchange empties m_socket before the close, so the same number is not closed twice.
void CLumoConnection::CloseSocketLocked() {
  int socket = m_socket.exchange(kInvalidSocket);
  if (socket != kInvalidSocket) CloseSocket(socket);
}

int CLumoConnection::ConnectDirect(const KTSockAddr& address, uint32_t timeoutMs) {
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  if (socket < 0) {
    LogError("ERROR: Direct connect could not open a socket");
    return kDirectConnectFailed;
  }
  // A timeout of 0 selects the plain connect, where a connect cut short by a signal is waited for
  // up to 30 seconds.
  if (timeoutMs != 0) {
    if (!ConnectWithTimeout(socket, &address, nullptr, timeoutMs)) {
      int pending = TakeSocketError(socket);
      if (pending != 0) LogError("Error Direct connect failed (SO_ERROR=%d)", pending);
      return kDirectConnectFailed;
    }
  } else {
    bool connected = false;
    switch (StartConnectIPv4(socket, address.address,
                                       static_cast<uint16_t>(GetSockAddrPort(address)))) {
      case ConnectStart::kConnected:
        connected = true;
        break;
      case ConnectStart::kInProgress:
        // A blocking socket reports this only when a signal cut the connect short.
        connected = WaitConnected(socket, 30000, false) == kConnectDone;
        break;
      case ConnectStart::kFailed:
        break;
    }
    if (!connected) {
      int a, b, c, d, port;
      SplitSockAddr(address, &a, &b, &c, &d, &port);
      LogError("Error Can't do connect (%d.%d.%d.%d:%d)", a, b, c, d, port);
      return kDirectConnectFailed;
    }
  }
  // The primer goes out before the socket is stored in m_socket, so no other thread's Send can get
  // ahead of it on the stream.
  if (SendAll(socket, kPrimer, kPrimerLength, kSendStallMs) != kPrimerLength) {
    LogError("Error Can't send primer string");
    return kPrimerSendFailed;
  }
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
  // Release hands the socket over from the local owner; from here CloseSocketLocked is what closes
  // it.
  m_socket.store(owned.Release());
  NewStreamSerial();
  return kConnected;
}

// The connection takes over the socket. Passing kInvalidSocket still drops the link and closes the
// old socket, so it works as a detach with its own return code.
int CLumoConnection::AttachSocket(int socket) {
  DropRUDP();
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
  if (socket == kInvalidSocket) return kAttachedSocketInvalid;
  m_socket.store(socket);
  NewStreamSerial();
  return kConnected;
}

int CLumoConnection::Receive(void* buffer, int size) { return ReceiveOnce(buffer, size, true); }

int CLumoConnection::ReceiveOnce(void* buffer, int size, bool mayWait) {
  if (CRUDPClient* link = AcquireRUDP()) {
    int read = 0;
    // A caller that may not wait gets a zero-time poll first, so Read is entered only when the
    // link reports something to read.
    if (buffer != nullptr && size > 0 && (mayWait || link->WaitReadable(0))) {
      read = link->Read(buffer, size);
    }
    ReleaseRUDP();
    return read;
  }
  // The read runs without m_sendLock, so a receiver blocked here does not hold up senders.
  int socket = m_socket.load();
  if (socket == kInvalidSocket || buffer == nullptr || size <= 0) return 0;
  int64_t received = mayWait ? ReceiveSome(socket, buffer, static_cast<size_t>(size))
                             : ::ReceiveAvailable(socket, buffer, static_cast<size_t>(size));
  if (received > 0) return static_cast<int>(received);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    // A non-blocking stream with nothing to read yet is alive: nothing to report.
    return 0;
  }
  if (received == 0) {
    LogInfo("Graceful TCP shutdown, closing connection");
  } else {
    LogError("Socket Error, closing connection");
  }
  std::lock_guard<std::mutex> guard(m_sendLock);
  // Another thread may already have closed (and the number been reused); close only ours.
  if (m_socket.load() == socket) CloseSocketLocked();
  // An orderly shutdown returns 0, just like having no data yet, and an error is negative.
  // IsConnected tells the two zeros apart, since the socket has been closed here.
  return static_cast<int>(received);
}

// On the socket path the result is 1 or 0, not a byte count, and copies has no effect; on the link
// path the link's own result is passed on.
int CLumoConnection::Send(const void* data, int length, int copies) {
  if (data == nullptr || length < 0) return 0;
  if (CRUDPClient* link = AcquireRUDP()) {
    int sent = link->SendUDP(data, length, copies);
    ReleaseRUDP();
    return sent;
  }
  // The lock is held for the whole send so that data from two threads does not mix in the stream.
  std::lock_guard<std::mutex> guard(m_sendLock);
  int socket = m_socket.load();
  if (socket == kInvalidSocket) return 0;
  int64_t sent = SendAll(socket, data, static_cast<size_t>(length), kSendStallMs);
  if (sent == length) return 1;
  // errno is saved at once because the printing below may change it.
  int error = errno;
  std::printf("Error sending data result =%lld GLE=%d %s, bytes to send %d\n",
              static_cast<long long>(sent), error, std::strerror(error), length);
  std::fflush(stdout);
  // After a partial send, say 40 of 100 bytes, the peer would take the next message for the rest
  // of this one, so the stream is closed.
  CloseSocketLocked();
  return 0;
}

bool CLumoConnection::WaitReadable(int milliseconds) {
  if (CRUDPClient* link = AcquireRUDP()) {
    // A negative time is made 0 before the cast, since -1 would turn into about 49 days.
    bool readable = link->WaitReadable(milliseconds < 0 ? 0u : static_cast<uint32_t>(milliseconds));
    ReleaseRUDP();
    return readable;
  }
  int socket = m_socket.load();
  // With no socket the answer is true, so a caller goes on to Receive, which returns 0 at once,
  // instead of sitting out its wait.
  if (socket == kInvalidSocket) return true;
  return ::WaitReadable(socket, milliseconds);
}

bool CLumoConnection::IsConnected() const {
  if (m_socket.load() != kInvalidSocket) return true;
  // Borrowing the link changes the use count and takes its lock, hence the cast in a const method.
  CLumoConnection* self = const_cast<CLumoConnection*>(this);
  if (CRUDPClient* link = self->AcquireRUDP()) {
    bool open = link->IsOpen();
    self->ReleaseRUDP();
    return open;
  }
  return false;
}

bool CLumoConnection::IsWritable() {
  if (CRUDPClient* link = AcquireRUDP()) {
    bool room = link->CanSend();
    ReleaseRUDP();
    return room;
  }
  int socket = m_socket.load();
  return socket != kInvalidSocket && IsWritableNow(socket);
}

void CLumoConnection::CloseConnection() {
  LogInfo("CloseConnection() called");
  DropRUDP();
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
}

#include "lumoconnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ktreport.h"
#include "ktstring.h"
#include "net_socket.h"

CLumoConnection::CLumoConnection(int productId, CServerPool* pool1, CServerPool* pool2)
    : m_productId(productId), m_pool1(pool1), m_pool2(pool2) {}

CLumoConnection::~CLumoConnection() {
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
}

void CLumoConnection::OnProgressText(const CKTString&, int) {}

void CLumoConnection::CloseSocketLocked() {
  int socket = m_socket.exchange(kInvalidSocket);
  if (socket != kInvalidSocket) CloseSocket(socket);
}

int CLumoConnection::ConnectDirect(const KTSockAddr& address, uint32_t timeoutMs) {
  int socket = platform::CreateTcpSocket();
  if (socket < 0) {
    LogError("ERROR: Direct connect could not open a socket");
    return kDirectConnectFailed;
  }
  if (timeoutMs != 0) {
    if (!ConnectWithTimeout(socket, &address, nullptr, timeoutMs)) {
      int pending = platform::TakeSocketError(socket);
      if (pending != 0) LogError("Error Direct connect failed (SO_ERROR=%d)", pending);
      CloseSocket(socket);
      return kDirectConnectFailed;
    }
  } else {
    bool connected = false;
    switch (platform::StartConnectIPv4(socket, address.address,
                                       static_cast<uint16_t>(GetSockAddrPort(address)))) {
      case platform::ConnectStart::kConnected:
        connected = true;
        break;
      case platform::ConnectStart::kInProgress:
        // A blocking socket reports this only when a signal cut the connect short.
        connected = WaitConnected(socket, 30000, false) == kConnectDone;
        break;
      case platform::ConnectStart::kFailed:
        break;
    }
    if (!connected) {
      int a, b, c, d, port;
      SplitSockAddr(address, &a, &b, &c, &d, &port);
      LogError("Error Can't do connect (%d.%d.%d.%d:%d)", a, b, c, d, port);
      CloseSocket(socket);
      return kDirectConnectFailed;
    }
  }
  if (platform::SendAll(socket, kPrimer, kPrimerLength, kSendStallMs) != kPrimerLength) {
    LogError("Error Can't send primer string");
    CloseSocket(socket);
    return kPrimerSendFailed;
  }
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
  m_socket.store(socket);
  return kConnected;
}

int CLumoConnection::AttachSocket(int socket) {
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
  if (socket == kInvalidSocket) return kAttachedSocketInvalid;
  m_socket.store(socket);
  return kConnected;
}

int CLumoConnection::Receive(void* buffer, int size) {
  int socket = m_socket.load();
  if (socket == kInvalidSocket || buffer == nullptr || size <= 0) return 0;
  int64_t received = platform::ReceiveSome(socket, buffer, static_cast<size_t>(size));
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
  return static_cast<int>(received);
}

int CLumoConnection::Send(const void* data, int length, int) {
  if (data == nullptr || length < 0) return 0;
  std::lock_guard<std::mutex> guard(m_sendLock);
  int socket = m_socket.load();
  if (socket == kInvalidSocket) return 0;
  int64_t sent = platform::SendAll(socket, data, static_cast<size_t>(length), kSendStallMs);
  if (sent == length) return 1;
  int error = errno;
  std::printf("Error sending data result =%lld GLE=%d %s, bytes to send %d\n",
              static_cast<long long>(sent), error, std::strerror(error), length);
  std::fflush(stdout);
  CloseSocketLocked();
  return 0;
}

bool CLumoConnection::WaitReadable(int milliseconds) {
  int socket = m_socket.load();
  if (socket == kInvalidSocket) return true;
  return ::WaitReadable(socket, milliseconds);
}

bool CLumoConnection::IsConnected() const { return m_socket.load() != kInvalidSocket; }

bool CLumoConnection::IsWritable() {
  int socket = m_socket.load();
  return socket != kInvalidSocket && IsWritableNow(socket);
}

void CLumoConnection::CloseConnection() {
  LogInfo("CloseConnection() called");
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
}

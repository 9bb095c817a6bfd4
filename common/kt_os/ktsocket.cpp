/*
 * Wraps the platform socket layer in the plain calls the rest of the program uses, and builds
 * timed waits, a cancellable connect and UDP set-up on top of them. The waits all come down to one
 * platform poll and answer with a socket or a flag. Address records hold the port in network order
 * while the platform calls take host order, so the port is converted on each crossing. The
 * functions keep no state between calls; the caller owns the handles.
 */
#include "ktsocket.h"

#include <initializer_list>
#include <vector>

#include "ktticks.h"
#include "net_socket.h"
#include "socket_tos.h"

namespace {

constexpr int kConnectPollStepMs = 50;
// Also the size of the flag array in SelectReadable, so the list polled there must never grow past
// it.
constexpr int kMaxSelectSockets = 64;

// Swaps the two bytes: 0x1F90 becomes 0x901F. The cast drops the bits that the shift pushes above
// 16.
uint16_t SwapPort(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }

// Looks at the first byte of a 16-bit 1 to learn the host's byte order, and swaps only on a
// little-endian host. Only the low 16 bits of the port survive, so callers check the range
// themselves.
uint16_t ToNetworkPort(int port) {
  uint16_t hostPort = static_cast<uint16_t>(port);
  const uint16_t probe = 1;
  bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  return littleEndian ? SwapPort(hostPort) : hostPort;
}

}  // namespace

int CreateTCPSocket() { return platform::CreateTcpSocket(); }

ConnectStart StartConnectIPv4(int socket, uint32_t address, uint16_t port) {
  switch (platform::StartConnectIPv4(socket, address, port)) {
    case platform::ConnectStart::kConnected:
      return ConnectStart::kConnected;
    case platform::ConnectStart::kInProgress:
      return ConnectStart::kInProgress;
    // Anything but the two known answers counts as a failure.
    default:
      return ConnectStart::kFailed;
  }
}

int TakeSocketError(int socket) { return platform::TakeSocketError(socket); }

int64_t SendAll(int socket, const void* data, size_t length, int waitMs) {
  return platform::SendAll(socket, data, length, waitMs);
}

int64_t ReceiveSome(int socket, void* buffer, size_t length) {
  return platform::ReceiveSome(socket, buffer, length);
}

int64_t ReceiveAvailable(int socket, void* buffer, size_t length) {
  return platform::ReceiveAvailable(socket, buffer, length);
}

int64_t ReceiveFromIPv4(int socket, void* buffer, size_t length, uint32_t* address, uint16_t* port) {
  return platform::ReceiveFromIPv4(socket, buffer, length, address, port);
}

int64_t SendToIPv4(int socket, const void* data, size_t length, uint32_t address, uint16_t port) {
  return platform::SendToIPv4(socket, data, length, address, port);
}

int PollSockets(const int* sockets, int count, bool forWriting, int timeoutMs, bool* ready) {
  return platform::PollSockets(sockets, count, forWriting, timeoutMs, ready);
}

void SleepUnclocked(int milliseconds) { platform::SleepMs(milliseconds); }

bool SetTypeOfService(int socket, int tos) { return platform::SetTypeOfService(socket, tos); }

bool SetReuseAddr(int socket) {
  platform::SetSocketOption(socket, platform::SocketOption::kReuseAddress, 1);
  return true;
}

bool SetKeepAlive(int socket) {
  platform::SetSocketOption(socket, platform::SocketOption::kKeepAlive, 1);
  return true;
}

bool SetNoDelay(int socket, bool on) {
  return platform::SetSocketOption(socket, platform::SocketOption::kNoDelay, on ? 1 : 0);
}

bool SetSendTimeoutMs(int socket, int64_t milliseconds) {
  return platform::SetSendTimeoutMs(socket, milliseconds);
}

bool SetRecvTimeout(int socket, int seconds) {
  // Widened before multiplying, since an int product would overflow above 2,147,483 seconds.
  return platform::SetReceiveTimeoutMs(socket, static_cast<int64_t>(seconds) * 1000);
}

bool SetRecvBufferSize(int socket, int bytes) { return platform::SetReceiveBufferBytes(socket, bytes); }

bool SetNonBlocking(int socket) { return platform::SetNonBlockingMode(socket, true); }
bool SetBlocking(int socket) { return platform::SetNonBlockingMode(socket, false); }

int CloseSocket(int socket) {
  // Makes closing an empty handle harmless, which CKTOwnedSocket relies on when it is destroyed
  // after Release.
  if (socket == kInvalidSocket) return -1;
  return platform::ShutdownAndClose(socket);
}

bool WaitReadable(int socket, int milliseconds) {
  if (socket == kInvalidSocket) return false;
  bool ready = false;
  return platform::PollSockets(&socket, 1, false, milliseconds, &ready) > 0 && ready;
}

bool WaitReadable10ms(int socket) { return WaitReadable(socket, 10); }

bool WaitWritable(int socket, int milliseconds) {
  if (socket == kInvalidSocket) return false;
  bool ready = false;
  return platform::PollSockets(&socket, 1, true, milliseconds, &ready) > 0 && ready;
}

bool IsWritableNow(int socket) { return socket != kInvalidSocket && WaitWritable(socket, 0); }

// With two valid sockets one poll covers both, and the first argument wins when both are ready.
// With one valid socket it becomes a plain WaitReadable; with none it returns at once without
// waiting.
int WaitReadable2(int a, int b, int milliseconds) {
  if (a != kInvalidSocket && b != kInvalidSocket) {
    int sockets[2] = {a, b};
    bool ready[2] = {false, false};
    if (platform::PollSockets(sockets, 2, false, milliseconds, ready) <= 0) return kInvalidSocket;
    return ready[0] ? a : (ready[1] ? b : kInvalidSocket);
  }
  int only = a != kInvalidSocket ? a : b;
  if (only == kInvalidSocket) return kInvalidSocket;
  return WaitReadable(only, milliseconds) ? only : kInvalidSocket;
}

int WaitReadable3(int a, int b, int c, int milliseconds) {
  // The valid sockets are packed to the front in argument order, so -1, 7, 9 becomes
  // WaitReadable2(7, 9) and the priority stays the same.
  if (a == kInvalidSocket || b == kInvalidSocket || c == kInvalidSocket) {
    int valid[3];
    int count = 0;
    for (int s : {a, b, c}) {
      if (s != kInvalidSocket) valid[count++] = s;
    }
    return WaitReadable2(count > 0 ? valid[0] : kInvalidSocket, count > 1 ? valid[1] : kInvalidSocket,
                         milliseconds);
  }
  int sockets[3] = {a, b, c};
  bool ready[3] = {false, false, false};
  if (platform::PollSockets(sockets, 3, false, milliseconds, ready) <= 0) return kInvalidSocket;
  for (int i = 0; i < 3; ++i) {
    if (ready[i]) return sockets[i];
  }
  return kInvalidSocket;
}

int SelectReadable(const int* sockets, int count, int milliseconds) {
  if (sockets == nullptr || count <= 0) return kInvalidSocket;
  // poll, not select: descriptors above FD_SETSIZE would overrun an fd_set.
  std::vector<int> distinct;
  // Invalid and repeated entries do not use up the limit: 5, -1, 5, 8 polls just 5 and 8. Sockets
  // after the 64th distinct one are not watched in this call.
  for (int i = 0; i < count && static_cast<int>(distinct.size()) < kMaxSelectSockets; ++i) {
    if (sockets[i] == kInvalidSocket) continue;
    bool seen = false;
    for (int s : distinct) seen = seen || s == sockets[i];
    if (!seen) distinct.push_back(sockets[i]);
  }
  if (distinct.empty()) return kInvalidSocket;
  bool readyFlags[kMaxSelectSockets] = {};
  if (platform::PollSockets(distinct.data(), static_cast<int>(distinct.size()), false, milliseconds,
                            readyFlags) <= 0) {
    return kInvalidSocket;
  }
  // Walks the caller's list rather than stopping at whichever socket the poll found first, so
  // earlier entries have priority. An invalid entry matches nothing, because none was put in the
  // polled list.
  for (int i = 0; i < count; ++i) {
    for (size_t j = 0; j < distinct.size(); ++j) {
      if (readyFlags[j] && distinct[j] == sockets[i]) return sockets[i];
    }
  }
  return kInvalidSocket;
}

int WaitConnected(int socket, int milliseconds, bool restoreBlocking) {
  // A refused connect also ends the wait; only a socket without an error is connected.
  if (!WaitWritable(socket, milliseconds) || platform::TakeSocketError(socket) != 0) return kConnectNotReady;
  // Reached only on success; after a time-out or error the socket keeps its mode, so the caller
  // can wait again.
  if (restoreBlocking) SetBlocking(socket);
  return kConnectDone;
}

// Starts the connect, then alternates short waits with checks for an error, the time-out and the
// cancel flag. No failing path here closes the socket; that stays with the caller.
bool ConnectWithTimeout(int socket, const KTSockAddr* address, const std::atomic<int>* cancel,
                        uint32_t timeoutMs) {
  if (address == nullptr || socket == kInvalidSocket) return false;
  SetNonBlocking(socket);
  // An unconnected socket polls writable on Linux, so a connect refused at once must end here.
  if (platform::StartConnectIPv4(socket, address->address, static_cast<uint16_t>(GetSockAddrPort(*address))) ==
      platform::ConnectStart::kFailed) {
    return false;
  }
  uint32_t start = GetTickCount();
  for (;;) {
    // Writable alone does not prove a connection, so the pending error decides the result.
    if (WaitWritable(socket, kConnectPollStepMs)) return platform::TakeSocketError(socket) == 0;
    // A refused or unreachable peer shows as a pending error: no use waiting for it.
    if (platform::TakeSocketError(socket) != 0) return false;
    // Checked after a wait, so even a time-out of 0 allows one step. With 120 ms and full 50 ms
    // steps, the call gives up at about 150 ms.
    if (ElapsedMs(start) > timeoutMs) return false;
    // The flag is read once per step, so a cancel takes effect after at most about 50 ms.
    if (cancel != nullptr && cancel->load() != 0) return false;
  }
}

// Each failure after creation closes the socket before returning, so the caller never has to clean
// up after -1.
int CreateUDPSocket(int port, bool broadcast, bool reuse) {
  int socket = platform::CreateUdpSocket();
  if (socket < 0) return kInvalidSocket;
  if (broadcast && !platform::SetSocketOption(socket, platform::SocketOption::kBroadcast, 1)) {
    CloseSocket(socket);
    return kInvalidSocket;
  }
  // An unbound socket leaves here, still blocking and without the reuse option.
  if (port <= 0) return socket;
  if (!SetNonBlocking(socket)) {
    CloseSocket(socket);
    return kInvalidSocket;
  }
  // Address reuse has to be set before the bind, which is when the system checks it.
  if (reuse) SetReuseAddr(socket);
  // The range is tested before the cast: 65536 would otherwise turn into 0, which asks the system
  // to pick a port.
  if (port > 65535 || !platform::BindIPv4(socket, 0, static_cast<uint16_t>(port))) {
    CloseSocket(socket);
    return kInvalidSocket;
  }
  return socket;
}

int RecvFrom(int socket, void* buffer, int size, KTSockAddr* from) {
  if (socket == kInvalidSocket || buffer == nullptr || size < 0) return -1;
  uint32_t address = 0;
  uint16_t port = 0;
  int64_t received = platform::ReceiveFromIPv4(socket, buffer, static_cast<size_t>(size), &address, &port);
  // The sender is filled in only on success, and an empty datagram (0 bytes) is a success. After
  // an error the caller's record keeps its old content.
  if (received >= 0 && from != nullptr) {
    from->family = kAddressFamilyIPv4;
    from->address = address;
    from->port = ToNetworkPort(port);
  }
  return static_cast<int>(received);
}

// A datagram of another length gives false but has already been taken from the queue, and the
// sender may have been filled in.
bool RecvFromExact(int socket, void* buffer, int size, KTSockAddr* from) {
  return RecvFrom(socket, buffer, size, from) == size;
}

int SendTo(int socket, const void* data, int size, const KTSockAddr& to) {
  if (socket == kInvalidSocket || data == nullptr || size < 0) return -1;
  return static_cast<int>(platform::SendToIPv4(socket, data, static_cast<size_t>(size), to.address,
                                               static_cast<uint16_t>(GetSockAddrPort(to))));
}

void SetSockAddrIPv4(KTSockAddr* address, int a, int b, int c, int d, int port) {
  if (address == nullptr) return;
  *address = KTSockAddr();
  address->family = kAddressFamilyIPv4;
  address->address = (static_cast<uint32_t>(a) & 0xFF) | (static_cast<uint32_t>(b) & 0xFF) << 8 |
                     (static_cast<uint32_t>(c) & 0xFF) << 16 | (static_cast<uint32_t>(d) & 0xFF) << 24;
  address->port = ToNetworkPort(port);
}

// The reverse of SetSockAddrIPv4, with the port in host order; a null output is skipped.
void SplitSockAddr(const KTSockAddr& address, int* a, int* b, int* c, int* d, int* port) {
  if (a) *a = static_cast<int>(address.address & 0xFF);
  if (b) *b = static_cast<int>(address.address >> 8 & 0xFF);
  if (c) *c = static_cast<int>(address.address >> 16 & 0xFF);
  if (d) *d = static_cast<int>(address.address >> 24 & 0xFF);
  if (port) *port = GetSockAddrPort(address);
}

uint32_t GetSockAddrIPv4(const KTSockAddr& address) { return address.address; }

// Replaces just the address; family and port stay, so a fresh record still needs both.
void SetSockAddrU32(KTSockAddr* address, uint32_t value) {
  if (address) address->address = value;
}

void SetSockAddrBytes(KTSockAddr* address, const unsigned char octets[4]) {
  if (address == nullptr || octets == nullptr) return;
  address->address = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
                     static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
}

void GetSockAddrBytes(const KTSockAddr& address, unsigned char* a, unsigned char* b, unsigned char* c,
                      unsigned char* d) {
  // The narrowing cast keeps the low byte: 0x0201A8C0 shifted by 8 ends in 0xA8, giving 168.
  if (a) *a = static_cast<unsigned char>(address.address);
  if (b) *b = static_cast<unsigned char>(address.address >> 8);
  if (c) *c = static_cast<unsigned char>(address.address >> 16);
  if (d) *d = static_cast<unsigned char>(address.address >> 24);
}

void SetSockAddrFromBytes(const unsigned char octets[4], KTSockAddr* address) { SetSockAddrBytes(address, octets); }

// Undoes ToNetworkPort, as swapping twice restores the value: a stored 0x901F reads as 0x1F90,
// port 8080, on a little-endian host.
int GetSockAddrPort(const KTSockAddr& address) {
  const uint16_t probe = 1;
  bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  return littleEndian ? SwapPort(address.port) : address.port;
}

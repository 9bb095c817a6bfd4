#pragma once
// Thin IPv4 socket layer over POSIX sockets. Sockets are plain descriptors (-1 for none);
// addresses are 32-bit values with the first octet in the lowest byte, ports in host order.
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr int kNoSocket = -1;

enum class SocketOption { kReuseAddress, kKeepAlive, kBroadcast, kNoDelay };

int CreateTcpSocket();
int CreateUdpSocket();
// A connected pair of local stream sockets that no other process can reach (no address,
// no listener); false, both -1, on failure.
bool CreateLocalStreamPair(int* first, int* second);

bool SetSocketOption(int socket, SocketOption option, int value);
bool SetReceiveTimeoutMs(int socket, int64_t milliseconds);
// A blocking send that cannot go on for this long fails (0: no limit).
bool SetSendTimeoutMs(int socket, int64_t milliseconds);
// The kernel's receive buffer (SO_RCVBUF) in bytes.
bool SetReceiveBufferBytes(int socket, int bytes);
bool SetNonBlockingMode(int socket, bool nonBlocking);

// Shuts the receive direction down, then closes; 0 on success, -1 otherwise.
int ShutdownAndClose(int socket);

// One poll over `count` sockets (-1 entries are ignored). For reading, input, hang-up and
// error all count as ready; for writing only a writable socket without a pending error does.
// Answers the number of ready sockets, 0 on time-out, -1 on failure; `ready` gets one flag
// per entry.
int PollSockets(const int* sockets, int count, bool forWriting, int timeoutMs, bool* ready);

// One poll over entries that each ask for reading, writing or both (POLLRDNORM/POLLRDBAND
// and POLLWRNORM). Readable: input, hang-up or error; writable: room to write, also when an
// error comes with it. Answers the number of ready entries, 0 on time-out or failure (the
// flags then stay false); an interrupted wait is not repeated.
struct PollEntry {
  int socket = kNoSocket;
  bool read = false;
  bool write = false;
  bool readable = false;
  bool writable = false;
};
int PollEntries(PollEntry* entries, int count, int timeoutMs);

// The pending error of the socket (SO_ERROR), which also clears it; an errno value when
// it cannot be read.
int TakeSocketError(int socket);

enum class ConnectStart { kConnected, kInProgress, kFailed };
// Starts a connect; a non-blocking socket usually answers kInProgress.
ConnectStart StartConnectIPv4(int socket, uint32_t address, uint16_t port);

bool BindIPv4(int socket, uint32_t address, uint16_t port);
bool ListenOn(int socket, int backlog);
int AcceptConnection(int socket);
bool GetLocalIPv4(int socket, uint32_t* address, uint16_t* port);

// Sends every byte (partial writes are completed; a would-block waits for room up to
// `waitMs` each time); never raises SIGPIPE. Answers the bytes sent, or -1.
int64_t SendAll(int socket, const void* data, size_t length, int waitMs = 1000);
// One receive; answers its result (-1 on error, 0 for an orderly close).
int64_t ReceiveSome(int socket, void* buffer, size_t length);
// One receive that never waits, even on a blocking socket: -1 with errno EAGAIN when
// nothing is waiting.
int64_t ReceiveAvailable(int socket, void* buffer, size_t length);
int64_t ReceiveFromIPv4(int socket, void* buffer, size_t length, uint32_t* address, uint16_t* port);
int64_t SendToIPv4(int socket, const void* data, size_t length, uint32_t address, uint16_t port);

// One datagram of a batch receive: where it goes and, once received, its length (cut to
// `capacity` as one receive cuts it) and its sender.
struct ReceivedDatagram {
  void* buffer = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  uint32_t address = 0;
  uint16_t port = 0;
};
// The datagrams already waiting, up to `count`, in one call (recvmmsg) without waiting:
// how many were received, 0 when none waits, -1 on error.
int ReceiveAvailableIPv4(int socket, ReceivedDatagram* datagrams, int count);

void SleepMs(int milliseconds);

// Joins an IPv4 multicast group on the interface of `interfaceAddress` (0: the kernel's
// choice); addresses have their first octet lowest.
bool JoinMulticastIPv4(int socket, uint32_t group, uint32_t interfaceAddress);

}  // namespace platform

/*
 * Wraps the system's socket calls for IPv4, with addresses held as numbers whose lowest byte is
 * the first octet; MakeAddress and SplitAddress convert them at the edge. The caller owns the
 * descriptors it gets here and closes them. The send and receive loops repeat a call that a signal
 * interrupted. A connect may stay in progress: the caller can then wait for writability with
 * PollSockets and take the outcome from TakeSocketError.
 */
#include "net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace {

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof result);
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  // Our value keeps the first octet in the lowest byte, which is the wire order.
  unsigned char octets[4] = {static_cast<unsigned char>(address), static_cast<unsigned char>(address >> 8),
                             static_cast<unsigned char>(address >> 16), static_cast<unsigned char>(address >> 24)};
  std::memcpy(&result.sin_addr.s_addr, octets, 4);
  return result;
}

// Either output may be null; GetLocalIPv4 and ReceiveFromIPv4 pass theirs straight through, so the
// same holds there.
void SplitAddress(const sockaddr_in& from, uint32_t* address, uint16_t* port) {
  unsigned char octets[4];
  std::memcpy(octets, &from.sin_addr.s_addr, 4);
  if (address) {
    *address = static_cast<uint32_t>(octets[0]) | static_cast<uint32_t>(octets[1]) << 8 |
               static_cast<uint32_t>(octets[2]) << 16 | static_cast<uint32_t>(octets[3]) << 24;
  }
  if (port) *port = ntohs(from.sin_port);
}

}  // namespace

// Close-on-exec is set as the socket is made, so a program started from another thread can't
// inherit it in between.
int CreateTcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP); }
int CreateUdpSocket() { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); }

bool CreateLocalStreamPair(int* first, int* second) {
  int pair[2] = {kNoSocket, kNoSocket};
  const bool made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
  *first = made ? pair[0] : kNoSocket;
  *second = made ? pair[1] : kNoSocket;
  return made;
}

bool SetSocketOption(int socket, SocketOption option, int value) {
  int level = SOL_SOCKET;
  int name = SO_REUSEADDR;
  switch (option) {
    case SocketOption::kReuseAddress: name = SO_REUSEADDR; break;
    case SocketOption::kKeepAlive: name = SO_KEEPALIVE; break;
    case SocketOption::kBroadcast: name = SO_BROADCAST; break;
    case SocketOption::kNoDelay: level = IPPROTO_TCP; name = TCP_NODELAY; break;
  }
  return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

bool SetReceiveTimeoutMs(int socket, int64_t milliseconds) {
  // The system takes a zero limit as none, so 0 and negative values both let a receive wait
  // without end. 1500 ms becomes 1 s and 500000 microseconds.
  if (milliseconds < 0) milliseconds = 0;
  timeval limit;
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
  limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool SetReceiveBufferBytes(int socket, int bytes) {
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool SetSendTimeoutMs(int socket, int64_t milliseconds) {
  // Zero or less removes the limit here too. When a set limit runs out, send fails with EAGAIN,
  // which SendAll answers with a further wait in PollSockets.
  if (milliseconds < 0) milliseconds = 0;
  timeval limit;
  limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
  limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool SetNonBlockingMode(int socket, bool nonBlocking) {
  // The present flags are read first so that O_NONBLOCK alone changes.
  int flags = ::fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(socket, F_SETFL, flags) == 0;
}

// Shuts down the receiving side alone, so bytes already queued for sending can still go out. The
// result of shutdown is ignored, since it fails on a socket that isn't connected.
int ShutdownAndClose(int socket) {
  if (socket < 0) return -1;
  ::shutdown(socket, SHUT_RD);
  return ::close(socket) == 0 ? 0 : -1;
}

// Returns how many sockets are ready, 0 on a timeout and a negative number on failure; a negative
// timeout waits without end. `ready` is cleared before the poll, so it holds false throughout when
// the poll times out or fails.
int PollSockets(const int* sockets, int count, bool forWriting, int timeoutMs, bool* ready) {
  if (count <= 0 || sockets == nullptr || ready == nullptr) return -1;
  std::vector<pollfd> entries(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    entries[i].fd = sockets[i];  // poll skips negative descriptors
    entries[i].events = forWriting ? POLLOUT : POLLIN;
    entries[i].revents = 0;
    ready[i] = false;
  }
  int result;
  do {
    result = ::poll(entries.data(), entries.size(), timeoutMs < 0 ? -1 : timeoutMs);
  } while (result < 0 && errno == EINTR);
  if (result <= 0) return result;
  // Counted anew because poll also counts entries rejected below: a single refused connect makes
  // poll return 1 and this method 0.
  int readyCount = 0;
  for (int i = 0; i < count; ++i) {
    short events = entries[i].revents;
    bool isReady;
    if (forWriting) {
      // A refused connect polls as writable together with an error: that is not writable.
      isReady = (events & POLLOUT) != 0 && (events & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    } else {
      isReady = (events & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    ready[i] = isReady;
    if (isReady) ++readyCount;
  }
  return readyCount;
}

// Unlike PollSockets, this takes reading and writing per entry and answers 0 for a timeout, a
// failure and an interrupting signal alike.
int PollEntries(PollEntry* entries, int count, int timeoutMs) {
  if (count <= 0 || entries == nullptr) return 0;
  std::vector<pollfd> fds(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    short events = 0;
    if (entries[i].read) events = static_cast<short>(events | POLLRDNORM | POLLRDBAND);
    if (entries[i].write) events = static_cast<short>(events | POLLWRNORM);
    fds[static_cast<size_t>(i)] = pollfd{entries[i].socket, events, 0};
  }
  const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
  for (int i = 0; i < count; ++i) {
    const short returned = ready > 0 ? fds[static_cast<size_t>(i)].revents : 0;
    // poll reports errors and hang-ups even when they weren't asked for. They count as readable so
    // that a receive can pick them up, which means an entry waiting just to write can turn
    // readable.
    entries[i].readable = (returned & (POLLRDNORM | POLLRDBAND | POLLERR | POLLHUP)) != 0;
    entries[i].writable = (returned & POLLWRNORM) != 0;
  }
  return ready > 0 ? ready : 0;
}

// Reading SO_ERROR also clears it, so the outcome of a connect can be taken once. 0 means no
// error; a failed query returns its own errno.
int TakeSocketError(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno != 0 ? errno : EINVAL;
  return error;
}

ConnectStart StartConnectIPv4(int socket, uint32_t address, uint16_t port) {
  sockaddr_in target = MakeAddress(address, port);
  // An interrupted connect goes on in the background; it must not be started again.
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    return ConnectStart::kConnected;
  }
  // EALREADY says that an earlier connect on this socket is still running, and EISCONN that it has
  // finished, so neither is a failure.
  if (errno == EINPROGRESS || errno == EINTR || errno == EALREADY) return ConnectStart::kInProgress;
  if (errno == EISCONN) return ConnectStart::kConnected;
  return ConnectStart::kFailed;
}

bool BindIPv4(int socket, uint32_t address, uint16_t port) {
  sockaddr_in local = MakeAddress(address, port);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool ListenOn(int socket, int backlog) { return ::listen(socket, backlog) == 0; }

int AcceptConnection(int socket) {
  int accepted;
  do {
    // On Linux the new socket doesn't inherit the listener's non-blocking mode; it starts out
    // blocking.
    accepted = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  return accepted;
}

bool GetLocalIPv4(int socket, uint32_t* address, uint16_t* port) {
  sockaddr_in local;
  socklen_t length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
  if (local.sin_family != AF_INET) return false;
  SplitAddress(local, address, port);
  return true;
}

// Returns the full length or -1, even if part has already gone out, so after a failure the
// position in the stream is unknown. `waitMs` limits each wait for room, not the whole transfer.
int64_t SendAll(int socket, const void* data, size_t length, int waitMs) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE; without it SIGPIPE would
    // by default end the process.
    ssize_t n = ::send(socket, bytes + sent, length - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool writable = false;
      if (PollSockets(&socket, 1, true, waitMs, &writable) == 1) continue;
    }
    return -1;
  }
  return static_cast<int64_t>(sent);
}

// On a stream, 0 means that the peer has finished sending.
int64_t ReceiveSome(int socket, void* buffer, size_t length) {
  ssize_t n;
  do {
    n = ::recv(socket, buffer, length, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t ReceiveAvailable(int socket, void* buffer, size_t length) {
  ssize_t n;
  do {
    // MSG_DONTWAIT holds for this call alone, so the socket may stay in blocking mode; with
    // nothing waiting the result is -1 and errno is EAGAIN.
    n = ::recv(socket, buffer, length, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t ReceiveFromIPv4(int socket, void* buffer, size_t length, uint32_t* address, uint16_t* port) {
  sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  socklen_t fromLength = sizeof from;
  ssize_t n;
  do {
    n = ::recvfrom(socket, buffer, length, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) SplitAddress(from, address, port);
  return n;
}

int ReceiveAvailableIPv4(int socket, ReceivedDatagram* datagrams, int count) {
  constexpr int kMost = 64;
  if (count <= 0) return 0;
  // The arrays below have a fixed size, so a request for 100 takes at most 64; the rest stay
  // queued for the next call.
  count = count < kMost ? count : kMost;
  sockaddr_in from[kMost];
  iovec parts[kMost];
  mmsghdr messages[kMost];
  std::memset(messages, 0, sizeof(mmsghdr) * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    parts[i].iov_base = datagrams[i].buffer;
    parts[i].iov_len = datagrams[i].capacity;
    messages[i].msg_hdr.msg_name = &from[i];
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int n;
  do {
    n = ::recvmmsg(socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  // An empty queue is a normal answer and gives 0. Records past the returned count keep their old
  // length and address.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    datagrams[i].length = messages[i].msg_len;
    SplitAddress(from[i], &datagrams[i].address, &datagrams[i].port);
  }
  return n;
}

int64_t SendToIPv4(int socket, const void* data, size_t length, uint32_t address, uint16_t port) {
  sockaddr_in target = MakeAddress(address, port);
  ssize_t n;
  do {
    n = ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (n < 0 && errno == EINTR);
  return n;
}

void SleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool JoinMulticastIPv4(int socket, uint32_t group, uint32_t interfaceAddress) {
  ip_mreq request{};
  // On a little-endian machine the value already lies in memory in wire order, so it is copied as
  // it is. An interface address of 0 leaves the choice of interface to the system.
  std::memcpy(&request.imr_multiaddr.s_addr, &group, 4);
  std::memcpy(&request.imr_interface.s_addr, &interfaceAddress, 4);
  return ::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

}  // namespace platform

#pragma once
// Socket helpers every network part uses: options, timed waits, a connect with a
// time-out and cancel flag, UDP sockets and IPv4 socket addresses.
// Sockets are plain handles as signed 32-bit values, -1 for none. IPv4 addresses are
// 32-bit values with the first octet in the lowest byte.
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kInvalidSocket = -1;
constexpr uint16_t kAddressFamilyIPv4 = 2;

// An IPv4 socket address laid out as the wire-facing record: port in network order.
struct KTSockAddr {
  uint16_t family = 0;
  uint16_t port = 0;     // network byte order
  uint32_t address = 0;  // first octet in the lowest byte
};

// Plain stream and datagram calls. The link library reaches the socket layer only through
// this module. Addresses are 32-bit with the first octet lowest, ports in host order.
int CreateTCPSocket();
enum class ConnectStart { kConnected, kInProgress, kFailed };
// Starts a connect; a non-blocking socket usually answers kInProgress.
ConnectStart StartConnectIPv4(int socket, uint32_t address, uint16_t port);
// The pending error (SO_ERROR), which it also clears.
int TakeSocketError(int socket);
// Sends every byte (a would-block waits for room up to `waitMs` each time); the bytes
// sent, or -1.
int64_t SendAll(int socket, const void* data, size_t length, int waitMs = 1000);
// One receive: its result (-1 on error, 0 for an orderly close).
int64_t ReceiveSome(int socket, void* buffer, size_t length);
// The same without ever waiting: -1 with errno EAGAIN when nothing is waiting.
int64_t ReceiveAvailable(int socket, void* buffer, size_t length);
int64_t ReceiveFromIPv4(int socket, void* buffer, size_t length, uint32_t* address, uint16_t* port);
int64_t SendToIPv4(int socket, const void* data, size_t length, uint32_t address, uint16_t port);
// One poll over `count` sockets in one direction; see WaitReadable and WaitWritable for
// what counts as ready. The number ready, 0 on time-out, -1 on failure.
int PollSockets(const int* sockets, int count, bool forWriting, int timeoutMs, bool* ready);
// Marks the socket's packets with the IP type-of-service byte; false when refused.
bool SetTypeOfService(int socket, int tos);
// Sleeps on the wall clock, whatever tick source is installed: for rests between socket
// attempts that must really let time pass.
void SleepUnclocked(int milliseconds);

bool SetReuseAddr(int socket);  // always true
bool SetKeepAlive(int socket);  // always true
bool SetNoDelay(int socket, bool on);
bool SetRecvTimeout(int socket, int seconds);
bool SetSendTimeoutMs(int socket, int64_t milliseconds);
bool SetRecvBufferSize(int socket, int bytes);
bool SetNonBlocking(int socket);
bool SetBlocking(int socket);
// -1 for no socket; otherwise the receive direction is shut down and the socket closed,
// answering 0 on success.
int CloseSocket(int socket);

// Input, hang-up and error all count as readable, so the next receive reports a close.
bool WaitReadable(int socket, int milliseconds);
bool WaitReadable10ms(int socket);
// Only a writable socket without a pending error counts.
bool WaitWritable(int socket, int milliseconds);
bool IsWritableNow(int socket);
// The first socket, in argument order, that became readable; -1 on time-out.
int WaitReadable2(int a, int b, int milliseconds);
int WaitReadable3(int a, int b, int c, int milliseconds);
// Up to 64 distinct valid sockets of the list; the first readable one in list order, or
// -1 when none is valid, on time-out or on error.
int SelectReadable(const int* sockets, int count, int milliseconds);

enum { kConnectDone = 1, kConnectNotReady = 2 };
// kConnectDone when the socket became writable with no pending error (and, when asked,
// was switched back to blocking); kConnectNotReady otherwise.
int WaitConnected(int socket, int milliseconds, bool restoreBlocking);
// Connects without blocking: polls in 50 ms steps until connected (true), refused, past the
// time-out or cancelled (false). The socket is left non-blocking.
bool ConnectWithTimeout(int socket, const KTSockAddr* address, const std::atomic<int>* cancel,
                        uint32_t timeoutMs);

// port <= 0: a blocking, unbound socket; otherwise non-blocking and bound to the port on
// all local addresses. -1 on any failure.
int CreateUDPSocket(int port, bool broadcast, bool reuse);
int RecvFrom(int socket, void* buffer, int size, KTSockAddr* from);
bool RecvFromExact(int socket, void* buffer, int size, KTSockAddr* from);
int SendTo(int socket, const void* data, int size, const KTSockAddr& to);

void SetSockAddrIPv4(KTSockAddr* address, int a, int b, int c, int d, int port);
void SplitSockAddr(const KTSockAddr& address, int* a, int* b, int* c, int* d, int* port);
uint32_t GetSockAddrIPv4(const KTSockAddr& address);
void SetSockAddrU32(KTSockAddr* address, uint32_t value);
void SetSockAddrBytes(KTSockAddr* address, const unsigned char octets[4]);
void GetSockAddrBytes(const KTSockAddr& address, unsigned char* a, unsigned char* b, unsigned char* c,
                      unsigned char* d);
void SetSockAddrFromBytes(const unsigned char octets[4], KTSockAddr* address);
int GetSockAddrPort(const KTSockAddr& address);  // host order

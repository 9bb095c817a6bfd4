/*
 * Carries relay packets over sockets, either as UDP datagrams (mode 0) or as '$' frames on a TCP
 * stream (mode 1). STUN_ImageTarget turns an address image into IP and port before a datagram is
 * sent, and STUN_ReceiveFrom matches senders on the same two values. STUN_Transact joins both into
 * one request and reply. For server traffic the mode given to STUN_OpenServerSocket has to be
 * passed again to the send and receive calls, because it alone decides whether the bytes are
 * framed.
 */
#include "stun_transport.h"

#include <chrono>
#include <cstring>

#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "serverpool.h"
#include "stun_bytes.h"
#include "stun_packets.h"

namespace {

constexpr int kFirstReplyWaitMs = 2000;
constexpr int kFurtherReplyWaitMs = 250;
constexpr int kConnectStepMs = 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Callers pass what is left of a deadline, which is negative once it has passed; it becomes 0
// here, so the poll is never handed a negative wait.
bool WaitReadableMs(int socket, int milliseconds) {
  bool ready = false;
  return PollSockets(&socket, 1, false, milliseconds < 0 ? 0 : milliseconds, &ready) > 0 && ready;
}

}  // namespace

// The outputs are written only on success, so a caller must test the result before using them. The
// length is tested first because the family is read from the image itself.
bool STUN_ImageTarget(const uint8_t* address, int addressLength, uint32_t* ip, uint16_t* port) {
  if (addressLength < kSTUNAddrImageBytes || STUN_LoadU16(address) != kSTUNFamilyIPv4) {
    LogError("ERROR: Relay address is not an IPv4 address");
    return false;
  }
  *ip = STUN_ImageAddress(address);
  *port = STUN_ImagePort(address);
  return true;
}

const uint8_t* STUN_SendTarget(const uint8_t ownPath[kSTUNPathRecordBytes],
                               const uint8_t peerPath[kSTUNPathRecordBytes]) {
  if (STUN_IsAddrSet(peerPath)) return peerPath;
  if (STUN_IsAddrSet(ownPath)) return ownPath;
  // With no relay on either side the two halves of peerPath are equal, so its first half already
  // is the peer's address.
  return peerPath;
}

int STUN_SendPacket(int socket, const uint8_t* payload, int length, uint8_t* scratch,
                    const uint8_t ownPath[kSTUNPathRecordBytes], const uint8_t peerPath[kSTUNPathRecordBytes]) {
  if (length < 1) {
    char text[64];
    std::snprintf(text, sizeof(text), "ERROR bad send size in STUN_SendPacket (%d)", length);
    STUN_LogBanner(text);
    return 0;
  }
  const uint8_t* target = STUN_SendTarget(ownPath, peerPath);
  const uint8_t* datagram = payload;
  int datagramLength = length;
  // If either side uses a relay, the payload is wrapped with the peer's mapped half as
  // destination, so scratch must hold length + 17 bytes: 100 payload bytes go out as 117. A direct
  // send leaves scratch untouched.
  if (STUN_IsAddrSet(ownPath) || STUN_IsAddrSet(peerPath)) {
    datagramLength = STUN_BuildRelayWrap(peerPath + kSTUNAddrImageBytes, payload, length, scratch);
    datagram = scratch;
  }
  uint32_t ip;
  uint16_t port;
  if (!STUN_ImageTarget(target, kSTUNAddrImageBytes, &ip, &port)) return 0;
  return SendToIPv4(socket, datagram, static_cast<size_t>(datagramLength), ip, port) == datagramLength;
}

int STUN_ReceiveFrom(int socket, const uint8_t* address, uint8_t* buffer, int size, int milliseconds) {
  uint32_t wantIp;
  uint16_t wantPort;
  if (!STUN_ImageTarget(address, kSTUNAddrImageBytes, &wantIp, &wantPort)) return -1;
  // One deadline covers the whole call, so dropped datagrams use up the wait instead of starting
  // it again.
  int64_t deadline = NowMs() + milliseconds;
  for (;;) {
    if (!WaitReadableMs(socket, static_cast<int>(deadline - NowMs()))) return 0;
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    int64_t got = ReceiveFromIPv4(socket, buffer, static_cast<size_t>(size), &fromIp, &fromPort);
    if (got < 0) return -1;
    if (fromIp == wantIp && fromPort == wantPort) return static_cast<int>(got);
    LogInfo("WARN: Dropped a datagram from an address that was not asked");
  }
}

int STUN_Transact(int socket, const uint8_t* address, int addressLength, uint8_t expectedOpcode,
                  const uint8_t* request, int length, uint8_t* reply, int size) {
  uint32_t ip;
  uint16_t port;
  if (!STUN_ImageTarget(address, addressLength, &ip, &port)) return 0;
  // The request goes out once and is not repeated; a lost datagram shows up as 0 after the first
  // wait.
  if (SendToIPv4(socket, request, static_cast<size_t>(length), ip, port) != length) {
    LogError("Error Sending packet to server");
    return 0;
  }
  int wait = kFirstReplyWaitMs;
  for (;;) {
    int got = STUN_ReceiveFrom(socket, address, reply, size, wait);
    if (got < 0) {
      LogError("Bad read from server");
      return 0;
    }
    if (got == 0) return 0;
    // At least one byte has arrived here, so reply[0] belongs to this datagram. A reply with
    // another opcode is overwritten by the next one, which gets 250 ms instead of 2000.
    if (reply[0] == expectedOpcode) return got;
    wait = kFurtherReplyWaitMs;
  }
}

int STUN_ConnectTCP(const STUNServerRecord& record) {
  uint32_t ip;
  uint16_t port;
  if (record.resolved.length == 0 || !STUN_ImageTarget(record.resolved.address, record.resolved.length, &ip, &port)) {
    return kInvalidSocket;
  }
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  if (socket < 0) return kInvalidSocket;
  // A record with port 5000 is connected at 5002. Only a connect that has completed on return
  // counts; a pending one is given up.
  if (StartConnectIPv4(socket, ip, static_cast<uint16_t>(port + 2)) != ConnectStart::kConnected) {
    LogError("ERROR: Cannot connect to relay %s", STUN_FormatAddr(record.resolved.address));
    return kInvalidSocket;
  }
  return owned.Release();
}

// Uses the record's port as it stands, without the + 2 of STUN_ConnectTCP. On success the caller
// receives the socket and has to close it.
int STUN_ConnectWithTimeout(const STUNServerRecord& record, uint32_t milliseconds) {
  uint32_t ip;
  uint16_t port;
  if (record.resolved.length == 0 || !STUN_ImageTarget(record.resolved.address, record.resolved.length, &ip, &port)) {
    return kInvalidSocket;
  }
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  if (socket < 0) {
    LogError("ERROR Cannot create socket!");
    return kInvalidSocket;
  }
  SetNonBlocking(socket);
  if (StartConnectIPv4(socket, ip, port) == ConnectStart::kFailed) return kInvalidSocket;
  int64_t left = milliseconds;
  // Waiting in steps of at most 1000 ms lets a socket error end the wait early. The time really
  // spent is subtracted, not the step: 2500 ms runs as about 1000, 1000 and 500. A budget of 0
  // skips the loop and yields no socket.
  while (left > 0) {
    int step = left > kConnectStepMs ? kConnectStepMs : static_cast<int>(left);
    int64_t started = NowMs();
    if (WaitConnected(socket, step, true) == kConnectDone) return owned.Release();
    if (TakeSocketError(socket) != 0) break;
    left -= NowMs() - started;
  }
  return kInvalidSocket;
}

int STUN_OpenServerSocket(CServerPool* pool, int index, int mode) {
  // A UDP socket needs neither pool nor index, since STUN_SendToServer looks the address up for
  // each datagram.
  if (mode == 0) return CreateUDPSocket(0, false, false);
  if (mode != 1) return kInvalidSocket;
  STUNServerRecord* record = pool ? pool->GetEntry(index) : nullptr;
  return record ? STUN_ConnectTCP(*record) : kInvalidSocket;
}

int STUN_SendFrameTCP(int socket, const uint8_t* payload, int length) {
  uint8_t frame[kSTUNMaxFramePayload + kSTUNFrameHeaderBytes];
  int frameLength = STUN_BuildFrame(payload, length, frame, sizeof(frame));
  if (frameLength == 0) {
    LogError("ERROR: Frame payload of %d bytes refused", length);
    return 0;
  }
  // Answers 1 only when the whole frame went out; the largest is 508 + 4 = 512 bytes.
  return SendAll(socket, frame, static_cast<size_t>(frameLength)) == frameLength;
}

int STUN_SendToServer(CServerPool* pool, int index, int mode, int socket, const uint8_t* data, int length) {
  if (mode == 1) return STUN_SendFrameTCP(socket, data, length);
  STUNServerRecord* record = pool ? pool->GetEntry(index) : nullptr;
  uint32_t ip;
  uint16_t port;
  if (record == nullptr || !STUN_ImageTarget(record->resolved.address, record->resolved.length, &ip, &port)) return 0;
  return SendToIPv4(socket, data, static_cast<size_t>(length), ip, port) == length;
}

int STUN_ReceiveFrame(int mode, int socket, uint8_t* buffer, int size, int milliseconds) {
  if (mode == 0) {
    if (!WaitReadableMs(socket, milliseconds)) return 0;
    int64_t got = ReceiveSome(socket, buffer, static_cast<size_t>(size));
    return got < 0 ? 0 : static_cast<int>(got);
  }
  if (size < kSTUNFrameHeaderBytes) return 0;
  int64_t deadline = NowMs() + milliseconds;
  int have = 0;
  int want = kSTUNFrameHeaderBytes;
  // At first only the 4 header bytes are requested, so a read can't take bytes of the following
  // frame. Once they are in, want grows by the payload length: a 10-byte payload makes it 14, and
  // the answer is 10.
  while (have < want) {
    if (!WaitReadableMs(socket, static_cast<int>(deadline - NowMs()))) return have;
    int64_t got = ReceiveSome(socket, buffer + have, static_cast<size_t>(want - have));
    if (got <= 0) return have;
    have += static_cast<int>(got);
    if (have == kSTUNFrameHeaderBytes && want == kSTUNFrameHeaderBytes) {
      int payload = STUN_ReadFrameHeader(buffer);
      if (payload < 0) {
        LogError("ERROR: Relay stream is not framed");
        return have;
      }
      if (payload + kSTUNFrameHeaderBytes > size) {
        LogError("ERROR: Relay frame of %d bytes exceeds the buffer", payload);
        return 0;
      }
      want += payload;
    }
  }
  // The header is dropped by sliding the payload down within the same buffer; the ranges overlap
  // for payloads over 4 bytes, hence memmove.
  std::memmove(buffer, buffer + kSTUNFrameHeaderBytes, static_cast<size_t>(want - kSTUNFrameHeaderBytes));
  return want - kSTUNFrameHeaderBytes;
}

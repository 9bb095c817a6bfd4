// The relay roads of CLumoConnection: the version 1 FIND exchange and what its answer
// leads to (direct TCP, a relayed TURN stream, a hole punch into reliable UDP), and the
// version 2 TURN request.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dnsresolver.h"
#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktstring.h"
#include "lumoconnection.h"
#include "rudp_client.h"
#include "serverpool.h"
#include "stun_bytes.h"
#include "stun_nat.h"
#include "stun_packets.h"
#include "stun_transport.h"

namespace {

// Turns a system id and an optional route record into one live stream. Start clears the old links,
// then takes either the version 2 TURN request or the FIND exchange, where the first byte of the
// relay's answer picks a direct connect, a relayed stream or a hole punch. A failed punch may run
// the FIND exchange once more, this time asking for a relayed stream. Sockets stay in a local
// owner until a step succeeds; only then are they handed to m_socket or to the link in m_rudp, and
// the stream serial changes last.
constexpr int kFindReplyBytes = 2048;
constexpr int kV2ReplyBytes = 1024;
constexpr int kSessionIdBytes = 4;

void Report(CConnectionListener* listener, int replaceLast, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Text beyond 255 characters is cut by vsnprintf. The line goes to the log even when there is no
// listener.
void Report(CConnectionListener* listener, int replaceLast, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LogInfo("%s", text);
  if (listener != nullptr) listener->OnProgressText(CKTString(text), replaceLast);
}

KTSockAddr ImageToSockAddr(const uint8_t image[kSTUNAddrImageBytes]) {
  KTSockAddr address;
  address.family = kAddressFamilyIPv4;
  address.address = STUN_ImageAddress(image);
  // Byte 2 goes into the low half, so on a little-endian host the value lies in memory in the
  // image's own order. Port 1444 is 05 A4 in the image and becomes 0xA405 here; swapping it to
  // host order first would make the connect go to another port.
  address.port = image[2] | (image[3] << 8);  // the image holds it in network order already
  return address;
}

// An address a relay names for us to reach: IPv4, not the any-address, not port 0.
bool IsUsablePeerImage(const uint8_t image[kSTUNAddrImageBytes]) {
  return STUN_LoadU16(image) == kSTUNFamilyIPv4 && STUN_ImageAddress(image) != 0 && STUN_ImagePort(image) != 0;
}

// Kept apart from -1 because ConnectUDPHello reports an error but passes over plain silence.
// ConnectViaRelay treats both as the end of an attempt.
constexpr int kNoDatagram = -2;

// Waits for one datagram and reads it with its sender: its length (0 for an empty one),
// kNoDatagram on time-out, -1 on a receive error.
int ReceiveDatagram(int socket, uint8_t* buffer, int size, int waitMs, uint32_t* fromIp, uint16_t* fromPort) {
  bool ready = false;
  if (PollSockets(&socket, 1, false, waitMs, &ready) <= 0 || !ready) return kNoDatagram;
  int64_t got = ReceiveFromIPv4(socket, buffer, static_cast<size_t>(size), fromIp, fromPort);
  return got < 0 ? -1 : static_cast<int>(got);
}

}  // namespace

// No length is passed, so the caller must supply all 384 bytes. The 12 bytes of route fields come
// first and the server record follows: its last field starts at 12 + 368 = 380 and ends exactly at
// 384.
bool Lumo_ReadRoute(const unsigned char* image, LumoRoute* route) {
  if (image == nullptr || route == nullptr) return false;
  route->kind = static_cast<int32_t>(STUN_LoadU32(image));
  route->networkState = static_cast<int32_t>(STUN_LoadU32(image + 4));
  route->result = static_cast<int32_t>(STUN_LoadU32(image + 8));
  const uint8_t* record = image + 12;
  STUNServerRecord& server = route->server;
  std::memset(&server, 0, sizeof(server));
  // Read to the fields' full widths; the zeroed record ends each text.
  std::memcpy(server.host, record, kSTUNHostBytes);
  server.port = static_cast<int32_t>(STUN_LoadU32(record + 128));
  std::memcpy(server.name, record + 132, kSTUNNameBytes);
  STUN_ReadAddressRecord(record + 196, &server.resolved);
  // The length comes from the image, and later code copies or reads that many address bytes. A
  // value outside the array becomes 0, which the connect steps treat as no address.
  if (server.resolved.length < 0 || server.resolved.length > static_cast<int32_t>(sizeof(server.resolved.address))) {
    server.resolved.length = 0;
  }
  std::memcpy(server.label, record + 332, kSTUNLabelBytes);
  server.latency = static_cast<int32_t>(STUN_LoadU32(record + 364));
  server.load = static_cast<int32_t>(STUN_LoadU32(record + 368));
  return true;
}

// Only the FIND road ends in the product id check and the ERR text; the version 2 road returns its
// own codes directly.
int CLumoConnection::Start(CConnectionListener* listener, const char* systemId, const unsigned char* route) {
  const char* id = systemId != nullptr ? systemId : "";
  {
    // The lock must be gone before any connect step runs: ConnectTURN takes m_sendLock again to
    // install its socket, and a std::mutex locked twice by one thread deadlocks.
    std::lock_guard<std::mutex> guard(m_sendLock);
    CloseSocketLocked();
  }
  // This waits until the link's users have released it, so a thread that still holds a link from
  // AcquireRUDP must not call Start.
  DropRUDP();
  Report(listener, 0, "Starting Connection to '%s'", id);

  LumoRoute found;
  bool haveRoute = Lumo_ReadRoute(route, &found);
  if (haveRoute && found.kind == kRouteKindV2) return ConnectTURNv2(id, route, listener);

  int state = kNetInitialize;
  // Only these two states are taken over from a route. Any other value, or no route, leads to a
  // fresh discovery below.
  if (haveRoute && (found.networkState == kNetAsymmetricNAT || found.networkState == kNetSymmetricNAT)) {
    state = found.networkState;
  }
  Report(listener, 0, "Discovering Network...");
  if (state == kNetInitialize) {
    // Without a version 1 pool the state stays kNetInitialize, and ConnectViaRelay then ends with
    // kNoRelayServer.
    if (m_pool1 != nullptr) state = STUN_DiscoverNetwork(m_pool1, listener);
    Report(listener, 0, "Client Network State = %d", state);
  }
  STUN_SetNetworkState(state);
  Report(listener, 0, "%s", STUN_NetworkStateName(state));

  int result = ConnectViaRelay(state, id, listener);
  if (result == kConnected) return result;
  if (m_productId != 0) return kProductRelayFailed;
  // The code is padded to five digits: kRelaySilent, 1026, is shown as ERR-01026.
  Report(listener, 0, "ERR-%05d", result);
  return result;
}

// Sends FIND up to five times and acts on the first answer it understands. With 1000 ms per
// attempt, a silent relay costs about five seconds before kRelaySilent is returned.
int CLumoConnection::ConnectViaRelay(int networkState, const char* systemId, CConnectionListener* listener) {
  const char* id = systemId != nullptr ? systemId : "";
  STUNServerRecord* server = nullptr;
  if (m_pool1 != nullptr) {
    m_pool1->ClearResolved();
    server = m_pool1->PickServerForSystem(id);
  }
  uint32_t serverIp = 0;
  uint16_t serverPort = 0;
  if (server == nullptr ||
      !STUN_ImageTarget(server->resolved.address, server->resolved.length, &serverIp, &serverPort)) {
    Report(listener, 0, "Error: Cannot find STUN server for system");
    return kNoRelayServer;
  }
  CKTOwnedSocket owned(CreateUDPSocket(0, false, false));
  const int socket = owned.Get();
  if (socket < 0) {
    Report(listener, 0, "Internal Network Error");
    return kNoUdpSocket;
  }
  uint8_t find[kSTUNFindBytes];
  // Only the asymmetric state asks for a plain FIND. Every other state, an undiscovered one
  // included, asks for the relayed form.
  const uint8_t opcode = networkState == kNetAsymmetricNAT ? kSTUN_Find : kSTUN_FindRelayed;
  STUN_BuildFind(opcode, id, find);
  Report(listener, 0, "Using STUN Server: %s", server->name);

  uint8_t reply[kFindReplyBytes];
  for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
    int64_t sent = SendToIPv4(socket, find, sizeof(find), serverIp, serverPort);
    // A failed or short send ends the whole exchange at once; the remaining attempts are for lost
    // answers, not for local send errors.
    if (sent != static_cast<int64_t>(sizeof(find))) {
      Report(listener, 0, "ERROR: Trying to send %d bytes to server (result %d)", kSTUNFindBytes,
             static_cast<int>(sent));
      return kDatagramSendFailed;
    }
    int waitMs = static_cast<int>(kFindFirstWaitMs);
    for (;;) {
      uint32_t fromIp = 0;
      uint16_t fromPort = 0;
      int got = ReceiveDatagram(socket, reply, sizeof(reply), waitMs, &fromIp, &fromPort);
      if (got < 0) break;
      // Only the first wait of an attempt is long. After one datagram the loop just drains what is
      // already queued, and once the queue is empty the next FIND goes out without further delay.
      waitMs = 0;
      // An empty datagram has no opcode, and reply[0] would still hold whatever was there before.
      if (got == 0) continue;
      // Only the server we asked may steer the connect; anyone else could send us anywhere.
      if (fromIp != serverIp || fromPort != serverPort) {
        LogError("WARN: Dropped a FIND answer from an address that was not asked");
        continue;
      }
      uint8_t peer[kSTUNAddrImageBytes];
      switch (reply[0]) {
        case kSTUN_Direct: {
          owned.Close();
          if (!STUN_ReadPeerAddress(reply, got, kSTUN_Direct, peer) || !IsUsablePeerImage(peer)) {
            LogError("ERROR: Relay named no usable controller address for a direct connect");
            return kDirectConnectFailed;
          }
          // The connect blocks, since the timeout is 0. ConnectDirect expects an idle connection,
          // which Start ensured by closing the old socket and link.
          return ConnectDirect(ImageToSockAddr(peer), 0);
        }
        case kSTUN_TurnGrant: {
          owned.Close();
          uint32_t sessionId = 0;
          uint16_t port = 0;
          if (!STUN_ReadTurnGrant(reply, got, &sessionId, &port)) {
            LogError("ERROR: TURN grant of %d bytes is too short", got);
            return kTurnBadAddress;
          }
          Report(listener, 0, "TURN: (sid:%d)", static_cast<int>(sessionId));
          // The stream goes to the server that was asked, but on the port from the grant. The
          // session id is passed as the four raw reply bytes, so no byte order conversion can
          // alter it; the parsed number serves only the progress text.
          return ConnectTURN(server->resolved.address, server->resolved.length, server->resolved.family, port,
                             reply + 1, listener);
        }
        case kSTUN_FindAck: {
          Report(listener, 0, "Found Target System");
          int result = kHelloTimeout;
          if (STUN_ReadPeerAddress(reply, got, kSTUN_FindAck, peer) && IsUsablePeerImage(peer)) {
            // The punch has to use the very socket that sent the FIND. The NAT mapping belongs to
            // its local port, and packets from a new socket would leave through a different
            // mapping than the one the relay saw.
            result = ConnectUDPHello(ImageToSockAddr(peer), owned.Release(), listener);
          } else {
            LogError("ERROR: Relay named no usable controller address for the hole punch");
            owned.Close();
          }
          if (result == kConnected) return result;
          Report(listener, 0, "FAILED: Trying TURN");
          // The second call passes the symmetric state, so it sends the relayed form of FIND and
          // cannot reach this retry again: the recursion is one level deep. The UDP socket has
          // been handed on or closed by now, and the new call opens its own.
          if (networkState == kNetAsymmetricNAT) return ConnectViaRelay(kNetSymmetricNAT, id, listener);
          return result;
        }
        case kSTUN_FindNack:
          owned.Close();
          SleepUnclocked(static_cast<int>(kNotRegisteredPauseMs));
          Report(listener, 0, "Controller is not active with STUN server");
          return kNotRegistered;
        default:
          // This leaves only the switch. An unknown opcode is ignored and the drain loop goes on,
          // so a good answer queued behind it is still found.
          break;
      }
    }
  }
  Report(listener, 0, "No response from STUN server");
  return kRelaySilent;
}

// Sends a one-byte HELLO up to ten times and waits for the acknowledgement, about 2.5 seconds in
// all if nothing arrives. Unlike in the FIND loop, each unrelated datagram starts a new full 250
// ms wait.
int CLumoConnection::ConnectUDPHello(const KTSockAddr& peer, int udpSocket, CConnectionListener* listener) {
  const uint32_t peerIp = peer.address;
  const uint16_t peerPort = static_cast<uint16_t>(GetSockAddrPort(peer));
  const uint8_t hello = kSTUN_Hello;
  char dots[kMaxProgressDots + 1];
  int dotCount = 0;
  bool firstReport = true;
  uint8_t datagram[kRUDPReceiveBufferBytes];
  CKTOwnedSocket owned(udpSocket);  // handed on to the link once the controller answers
  for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
    if (SendToIPv4(udpSocket, &hello, 1, peerIp, peerPort) != 1) {
      LogError("Error Sending packet to target");
      return kDatagramSendFailed;
    }
    for (;;) {
      // The count stops at 32, which leaves the last of the 33 array elements for the terminating
      // zero.
      if (dotCount < kMaxProgressDots) ++dotCount;
      std::memset(dots, '.', static_cast<size_t>(dotCount));
      dots[dotCount] = '\0';
      // The first line is added as new and later ones replace it, so the listener shows one line
      // with a growing row of dots.
      Report(listener, firstReport ? 0 : 1, "Creating Connection%s", dots);
      firstReport = false;
      uint32_t fromIp = 0;
      uint16_t fromPort = 0;
      int got = ReceiveDatagram(udpSocket, datagram, sizeof(datagram), static_cast<int>(kHelloWaitMs), &fromIp,
                                &fromPort);
      if (got == kNoDatagram) break;
      // An empty datagram or a receive error ends this attempt early, and the next HELLO follows
      // without waiting out the 250 ms.
      if (got <= 0) {
        Report(listener, 0, "Waiting for Response...");
        break;
      }
      // The HELLO ACK comes from the controller through its NAT, so its sender is not
      // checked; the link then talks to the address the relay named.
      if (datagram[0] != kSTUN_HelloAck) continue;

      // From here the link owns the socket, and the local owner no longer closes it on return.
      CRUDPClient* link = new CRUDPClient(owned.Release(), peer, false);
      RUDPParams params = link->GetParams();
      params.payloadSize = 1390;
      params.stopSpan = 128;
      params.resumeSpan = 127;
      params.ringSize = 512;
      // A missing acknowledgement is only logged; the link is still started and installed.
      if (!link->SyncParams(params)) LogInfo("WARN: Controller did not acknowledge the link parameters");
      link->StartThread();
      // The old link must go before m_rudp is overwritten, or it would be lost without being
      // closed. This stays outside the lock below because it waits for users to release the link,
      // and the use count they lower is guarded by that same lock.
      DropRUDP();
      {
        CKTLock lock(&m_rudpLock);
        m_rudp = link;
      }
      // The serial changes after the link is in place, so a reader that notices the new serial
      // already finds the new link.
      NewStreamSerial();
      Report(listener, 0, "UDP Connect OK");
      return kConnected;
    }
  }
  Report(listener, 0, "STUN connection timeout, no response from controller");
  return kHelloTimeout;
}

// The existing stream is left alone until the new one is connected and has sent its session id, so
// no failure return here changes m_socket.
int CLumoConnection::ConnectTURN(const uint8_t* address, int addressLength, int family, uint16_t port,
                                 const uint8_t sessionId[4], CConnectionListener* listener) {
  if (address == nullptr || addressLength <= 0 || addressLength > kMaxTurnAddressBytes) return kTurnBadAddress;
  uint8_t target[kMaxTurnAddressBytes];
  // The port is patched into a copy because the address may lie inside a pool's server record, as
  // it does when ConnectViaRelay calls, and that record must keep its own port.
  std::memcpy(target, address, static_cast<size_t>(addressLength));
  if (family == kSTUNFamilyIPv4 || family == kSTUNFamilyIPv6) {
    if (addressLength < 4) return kTurnBadAddress;
    // The image holds the port high byte first: 1444 is 0x05A4 and is written as 5 and 164. The
    // length check above makes sure bytes 2 and 3 belong to the address.
    target[2] = static_cast<uint8_t>(port >> 8);
    target[3] = static_cast<uint8_t>(port);
  }
  if (port == 0) {
    LogError("ERROR: TURN grant names port 0");
    return kTurnBadAddress;
  }
  uint32_t ip = 0;
  uint16_t hostPort = 0;
  // The platform layer speaks IPv4 only; an IPv6 relay cannot be reached from here.
  if (family != kSTUNFamilyIPv4 || !STUN_ImageTarget(target, addressLength, &ip, &hostPort)) {
    Report(listener, 0, "Cannot connect to STUN server for TURN session");
    return kTurnConnectTimeout;
  }
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  bool connected = false;
  if (socket >= 0) {
    // In non-blocking mode the connect returns at once, and WaitConnected can limit the wait to
    // 3000 ms. A refused connect, a time-out and a failed socket creation all end in the same
    // result code.
    SetNonBlocking(socket);
    if (StartConnectIPv4(socket, ip, hostPort) != ConnectStart::kFailed) {
      connected = WaitConnected(socket, static_cast<int>(kTurnConnectMs), true) == kConnectDone;
    }
  }
  if (!connected) {
    Report(listener, 0, "Cannot connect to STUN server for TURN session");
    return kTurnConnectTimeout;
  }
  // The session id must be the first bytes on the stream. It is sent before the socket is stored
  // in m_socket, so no other sender can get in ahead of it.
  if (SendAll(socket, sessionId, kSessionIdBytes) != kSessionIdBytes) {
    Report(listener, 0, "Cannot send init packet to STUN server for TURN session");
    return kTurnSendIdFailed;
  }
  std::lock_guard<std::mutex> guard(m_sendLock);
  CloseSocketLocked();
  m_socket.store(owned.Release());
  NewStreamSerial();
  return kConnected;
}

int CLumoConnection::ConnectTURNv2(const char* systemId, const unsigned char* route, CConnectionListener* listener) {
  LumoRoute found;
  if (!Lumo_ReadRoute(route, &found)) return kV2NoRoute;
  // The pool is only tested for presence here; the server to ask comes from the route.
  if (m_pool2 == nullptr) return kV2NoPool;
  STUNServerRecord server = found.server;
  // The address carried in the route is discarded, and the host name is resolved again before
  // connecting.
  std::memset(&server.resolved, 0, sizeof(server.resolved));
  if (!STUN_ResolveServer(&server, true)) {
    LogError("ERROR: Cannot resolve relay %s", server.host);
    return kV2Unresolved;
  }
  CKTOwnedSocket owned(STUN_ConnectTCP(server));
  const int query = owned.Get();
  if (query < 0) return kV2NoTcp;

  // At most 63 characters, so that the 64 bytes after the opcode always end in a zero.
  char shortId[kSTUNSystemIdChars] = {};
  if (systemId != nullptr) std::strncpy(shortId, systemId, sizeof(shortId) - 1);
  uint8_t request[kSTUNFindBytes];
  STUN_BuildFind(kSTUN_FindRelayed, shortId, request);
  if (!STUN_SendFrameTCP(query, request, sizeof(request))) return kV2SendFailed;
  uint8_t reply[kV2ReplyBytes];
  int got = STUN_ReceiveFrame(1, query, reply, sizeof(reply), static_cast<int>(kV2AnswerMs));
  // The query connection is finished once the reply is in the buffer. The stream itself is a
  // second TCP connection, made to the granted port.
  owned.Close();
  if (got <= 0) return kV2NoAnswer;
  uint32_t sessionId = 0;
  uint16_t port = 0;
  if (!STUN_ReadTurnGrant(reply, got, &sessionId, &port)) {
    LogError("ERROR: Version 2 relay answered %d bytes starting %d, not a grant", got, reply[0]);
    return kV2NotGranted;
  }
  Report(listener, 0, "TURN: (sid:%d)", static_cast<int>(sessionId));
  int result = ConnectTURN(server.resolved.address, server.resolved.length, server.resolved.family, port,
                           reply + 1, listener);
  // ConnectTURN's failures are renamed so the caller can tell which road failed: 1013, 1014 and
  // 1015 become 1016, 1017 and 1018. Success passes through unchanged.
  switch (result) {
    case kTurnBadAddress:
      return kV2TurnBadAddress;
    case kTurnConnectTimeout:
      return kV2TurnConnectTimeout;
    case kTurnSendIdFailed:
      return kV2TurnSendIdFailed;
    default:
      return result;
  }
}

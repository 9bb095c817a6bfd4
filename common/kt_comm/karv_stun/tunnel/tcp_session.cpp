/*
 * Tunnels one local TCP connection through a relay. OpenRelayedSession asks the relay for a
 * session over UDP, connects by TCP to the port it was granted and sends the session id; only then
 * is a CTCPSession created. The session copies bytes between its two sockets, one read per call,
 * and closes both as soon as either side ends or a send falls short. Both directions share one
 * buffer, so their forward calls must not overlap.
 */
#include "tcp_session.h"

#include "debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ktsocket.h"
#include "ktticks.h"
#include "net_socket.h"

namespace {

constexpr int kTries = 5;
constexpr int kReplyBytes = 4096;
// Atomic, so that it can be changed while another thread opens a session; it is read again for
// each try, and a change takes effect at the next one.
std::atomic<int> g_replyWaitMs{2000};

// The resolved socket-address image of an IPv4 record: family 2 (LE), port (BE), address.
bool RelayAddressOf(const STUNServerRecord& relay, uint32_t* address, uint16_t* port) {
  const uint8_t* image = relay.resolved.address;
  // Only bytes 0 to 7 are used, hence a minimum of 8. Bytes 02 00 13 88 give port 0x1388 = 5000.
  if (relay.resolved.length < 8 || image[0] != 2 || image[1] != 0) return false;
  *port = static_cast<uint16_t>(image[2] << 8 | image[3]);
  *address = static_cast<uint32_t>(image[4]) | static_cast<uint32_t>(image[5]) << 8 |
             static_cast<uint32_t>(image[6]) << 16 | static_cast<uint32_t>(image[7]) << 24;
  return *port != 0;
}

}  // namespace

void SetTunnelReplyWaitMs(int milliseconds) { g_replyWaitMs.store(milliseconds); }
int GetTunnelReplyWaitMs() { return g_replyWaitMs.load(); }

CTCPSession::CTCPSession(int localSocket, int relaySocket, const uint8_t sessionId[4])
    : m_localSocket(localSocket), m_relaySocket(relaySocket), m_buffer(new uint8_t[kBufferBytes]) {
  std::memcpy(m_sessionId, sessionId, 4);
}

CTCPSession::~CTCPSession() { Close(); }

// The first byte received is the lowest, so 01 02 00 00 gives 1 + 2 * 256 = 513.
int32_t CTCPSession::GetSessionId() const {
  return static_cast<int32_t>(static_cast<uint32_t>(m_sessionId[0]) |
                              static_cast<uint32_t>(m_sessionId[1]) << 8 |
                              static_cast<uint32_t>(m_sessionId[2]) << 16 |
                              static_cast<uint32_t>(m_sessionId[3]) << 24);
}

// May be called repeatedly: -1 marks a socket as gone, so the destructor can't close a descriptor
// number that the system has since given to something else.
void CTCPSession::Close() {
  if (m_localSocket >= 0) platform::ShutdownAndClose(m_localSocket);
  if (m_relaySocket >= 0) platform::ShutdownAndClose(m_relaySocket);
  m_localSocket = -1;
  m_relaySocket = -1;
  m_closed = 1;
}

void CTCPSession::ForwardFromLocal() { Forward(m_localSocket, m_relaySocket, "Local side shutdown\r\n"); }

void CTCPSession::ForwardFromRelay() { Forward(m_relaySocket, m_localSocket, "Remote side shutdown\r\n"); }

// End of stream and a read error are treated alike: the session ends in both directions, with no
// half-open state. After that both sockets are -1, so a late call for the other direction returns
// at the first test.
void CTCPSession::Forward(int from, int to, const char* endText) {
  if (from < 0 || to < 0) return;
  const int64_t got = platform::ReceiveSome(from, m_buffer.get(), kBufferBytes);
  if (got <= 0) {
    platform::PrintToProcessOutput(endText);
    Close();
    return;
  }
  // A browser that stops reading must not hold the tunnel thread for ever.
  if (platform::SendAll(to, m_buffer.get(), static_cast<size_t>(got), 30000) != got) Close();
}

void BuildTunnelRequest(const char* systemId, uint32_t targetAddress, uint16_t targetPort,
                        uint8_t request[kTunnelRequestBytes]) {
  std::memset(request, 0, kTunnelRequestBytes);
  request[0] = kTunnelRequestCode;
  // At most 63 characters are taken, so byte 64 keeps the zero from the memset and the id always
  // ends in a terminator.
  const size_t idLength = systemId == nullptr ? 0 : strnlen(systemId, 63);
  std::memcpy(request + 1, systemId, idLength);
  // From byte 65 the target has the layout that RelayAddressOf reads: family, port high byte
  // first, address from its lowest byte. Port 80 becomes 0, 80, and 0x0100000A becomes 10, 0, 0,
  // 1.
  request[65] = 2;
  request[66] = 0;
  request[67] = static_cast<uint8_t>(targetPort >> 8);
  request[68] = static_cast<uint8_t>(targetPort);
  for (int i = 0; i < 4; ++i) request[69 + i] = static_cast<uint8_t>(targetAddress >> (8 * i));
}

// On success the new session takes over localSocket, and the caller owns the session. When null is
// returned localSocket has not been touched and stays with the caller.
CTCPSession* OpenRelayedSession(int localSocket, uint32_t targetAddress, uint16_t targetPort,
                                const char* systemId, const STUNServerRecord& relay) {
  uint32_t relayAddress = 0;
  uint16_t relayPort = 0;
  if (!RelayAddressOf(relay, &relayAddress, &relayPort)) {
    platform::PrintToProcessOutput("Error: no repsonse from STUN server\r\n");
    return nullptr;
  }
  uint8_t request[kTunnelRequestBytes];
  BuildTunnelRequest(systemId, targetAddress, targetPort, request);
  const int udp = platform::CreateUdpSocket();
  if (udp < 0) return nullptr;
  uint8_t reply[kReplyBytes];
  bool created = false;
  // Every wait counts, whatever ends it: a relay (or anyone) sending junk cannot hold the
  // tunnel thread beyond five tries.
  for (int attempt = 0; attempt < kTries && !created; ++attempt) {
    // The request is sent anew on each try, and a failed send simply costs that try. With the
    // default wait a silent relay takes 5 * 2000 ms = 10 seconds.
    platform::SendToIPv4(udp, request, sizeof request, relayAddress, relayPort);
    if (!WaitReadable(udp, g_replyWaitMs.load())) continue;
    std::memset(reply, 0, sizeof reply);
    uint32_t fromAddress = 0;
    uint16_t fromPort = 0;
    const int64_t got = platform::ReceiveFromIPv4(udp, reply, sizeof reply, &fromAddress, &fromPort);
    if (got <= 0 || fromAddress != relayAddress || fromPort != relayPort) continue;
    // An explicit refusal from the relay ends the attempt at once; silence, junk and datagrams
    // from other senders only use up a try.
    if (reply[0] == kTunnelControllerInactive) {
      platform::PrintToProcessOutput("Error: Controller not active on STUN server\r\n");
      platform::ShutdownAndClose(udp);
      return nullptr;
    }
    if (reply[0] == kTunnelResourcesLow) {
      platform::PrintToProcessOutput("Error: STUN server resources low\r\n");
      platform::ShutdownAndClose(udp);
      return nullptr;
    }
    // A created session needs its id and port: a shorter datagram counts as junk.
    if (reply[0] == kTunnelSessionCreated && got >= 7) created = true;
  }
  platform::ShutdownAndClose(udp);
  if (!created) {
    platform::PrintToProcessOutput("Error: no repsonse from STUN server\r\n");
    return nullptr;
  }
  uint8_t sessionId[4];
  std::memcpy(sessionId, reply + 1, 4);
  // Here the port comes low byte first, unlike in address images: 88 13 is 5000. The minimum of 7
  // bytes checked above covers the opcode, id and port.
  const uint16_t sessionPort = static_cast<uint16_t>(reply[5] | reply[6] << 8);
  const int32_t shownId = static_cast<int32_t>(
      static_cast<uint32_t>(sessionId[0]) | static_cast<uint32_t>(sessionId[1]) << 8 |
      static_cast<uint32_t>(sessionId[2]) << 16 | static_cast<uint32_t>(sessionId[3]) << 24);
  char createdText[64];
  std::snprintf(createdText, sizeof(createdText), "Creating Session Id:%d on port %d\r\n", shownId, sessionPort);
  platform::PrintToProcessOutput(createdText);
  const int tcp = platform::CreateTcpSocket();
  bool connected = false;
  if (tcp >= 0 && sessionPort != 0) {
    // The grant carries only a port, so the connect goes to the address the request was sent to. A
    // connect still pending gets up to 5 seconds.
    const platform::ConnectStart start = platform::StartConnectIPv4(tcp, relayAddress, sessionPort);
    if (start == platform::ConnectStart::kConnected) {
      connected = true;
    } else if (start != platform::ConnectStart::kFailed) {
      connected = WaitConnected(tcp, 5000, true) == 1;
    }
  }
  if (!connected) {
    platform::PrintToProcessOutput("Cannot connect to STUN server for TURN session\r\n");
    if (tcp >= 0) platform::ShutdownAndClose(tcp);
    return nullptr;
  }
  // The id goes out as the same four bytes that were received, and has to precede any forwarded
  // data on this connection.
  if (platform::SendAll(tcp, sessionId, 4, 5000) != 4) {
    platform::PrintToProcessOutput("Error Sending init packet to STUN server\r\n");
    platform::ShutdownAndClose(tcp);
    return nullptr;
  }
  platform::PrintToProcessOutput("STUN socket created OK\r\n");
  return new CTCPSession(localSocket, tcp, sessionId);
}

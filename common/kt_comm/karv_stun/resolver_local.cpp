// The local road of route finding: a broadcast probe to port 1444 and the controllers'
// 40- or 180-byte replies naming themselves.

#include <cstring>

#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "route_finder.h"
#include "stun_packets.h"

namespace {

// Finds controllers on the local network by probing and matching the names in their replies
// against the owner's list. The constructor and Reset send a probe at once; after that Poll
// repeats it, withdraws routes that have gone quiet and registers the socket, and ProcessRX reads
// one reply per call. The index of a name in the owner's list is also its index in m_seen and
// m_lastReplyTick, so each loop over names stops at kMaxResolverNames.
constexpr uint16_t kLocalProbePort = 1444;
constexpr int kShortReplyBytes = 40;
constexpr int kLongReplyBytes = 180;
constexpr int kNameOffset = 12;

}  // namespace

CSTUNResolverLocal::CSTUNResolverLocal(CSystemResolver* owner)
    : CResolverAPI(owner), m_probeTick(GetTickCount()) {
  SendProbe();
}

CSTUNResolverLocal::~CSTUNResolverLocal() { ::CloseSocket(m_socket); }

void CSTUNResolverLocal::SendProbe() {
  // The socket is made on demand, so a failed creation is tried again with the next probe.
  if (m_socket < 0) {
    m_socket = CreateUDPSocket(0, true, false);
    if (m_socket < 0) {
      LogError("ERROR: no socket for the local route probe");
      return;
    }
  }
  uint32_t address = 0;
  uint16_t port = 0;
  Route_GetLocalProbeTarget(kLocalProbePort, &address, &port);
  KTSockAddr target;
  // The lowest byte is the first octet: 0x04030201 gives 1, 2, 3, 4.
  SetSockAddrIPv4(&target, address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24, port);
  const uint8_t probe[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  if (SendTo(m_socket, probe, sizeof probe, target) != static_cast<int>(sizeof probe)) {
    LogInfo("WARN: local route probe not sent");
  }
}

void CSTUNResolverLocal::Poll(CPollSet* set) {
  for (int i = 0; i < m_owner->GetNameCount() && i < kMaxResolverNames; ++i) {
    if (m_seen[i] && ElapsedMs(m_lastReplyTick[i]) > kWithdrawAfterMs) {
      // Clearing the flag makes the withdrawal a single report; the next matching reply sets it
      // again.
      m_seen[i] = false;
      m_owner->ReportRoute(0, i, 0, kRouteNoRoute, nullptr);
    }
  }
  if (ElapsedMs(m_probeTick) > kProbeIntervalMs) {
    SendProbe();
    m_probeTick = GetTickCount();
  }
  set->AddRead(m_socket);
}

// Returns 1 only when the owner took the route; a dropped or unmatched reply gives 0.
int CSTUNResolverLocal::ProcessRX(CPollSet* set) {
  if (m_socket < 0 || !set->IsReadable(m_socket)) return 0;
  uint8_t reply[4096];
  KTSockAddr from;
  const int length = RecvFrom(m_socket, reply, sizeof reply, &from);
  if (length < 0) return 0;
  // The reply decides where we log in: only a controller on our own network may answer.
  // Checked first, and logged at most once a second: anyone can send to this socket.
  if (!Route_IsOnLink(from.address)) {
    LogThrottled(&m_offLinkLog, "ERROR: local route reply from an address off this network ignored");
    return 0;
  }
  if (length != kShortReplyBytes && length != kLongReplyBytes) {
    LogThrottled(&m_lengthLog, "WARN: local route reply of %d bytes ignored", length);
    return 0;
  }
  char name[kResolverNameBytes] = {};
  // The name fills the rest of the datagram: 40 - 12 = 28 bytes or 180 - 12 = 168. This bounds
  // strnlen, since the name may arrive without a terminating zero.
  const int nameField = (length == kShortReplyBytes ? kShortReplyBytes : kLongReplyBytes) - kNameOffset;
  const int nameLength = static_cast<int>(strnlen(reinterpret_cast<const char*>(reply + kNameOffset), nameField));
  if (CleanSystemName(name, reinterpret_cast<const char*>(reply + kNameOffset), nameLength) < 0) {
    LogInfo("WARN: local route reply names a system longer than 63 characters");
    return 0;
  }
  // Low byte first: 164 and 5 give 164 + 5 * 256 = 1444.
  const uint16_t port = static_cast<uint16_t>(reply[8] | reply[9] << 8);
  for (int i = 0; i < m_owner->GetNameCount() && i < kMaxResolverNames; ++i) {
    if (std::strcmp(name, m_owner->GetName(i)) != 0) continue;
    STUNServerRecord record{};
    // The route combines the sender's IP address with the port named in the reply, not the port it
    // was sent from.
    STUN_MakeAddrImage(from.address, port, record.resolved.address);
    record.resolved.length = kSTUNAddrImageBytes;
    record.resolved.family = kSTUNFamilyIPv4;
    const int taken = m_owner->ReportRoute(0, i, 2, 2, &record);
    m_seen[i] = true;
    m_lastReplyTick[i] = GetTickCount();
    if (taken == 1) return 1;
  }
  return 0;
}

void CSTUNResolverLocal::Reset() {
  ::CloseSocket(m_socket);
  // SendProbe opens a new socket only when this is negative.
  m_socket = -1;
  SendProbe();
  for (int i = 0; i < kMaxResolverNames; ++i) m_seen[i] = false;
}

// The version 1 relay road of route finding: list upkeep, the client's network state from
// the mapped addresses two servers report, then one "is it registered" lookup per id.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "dnsresolver.h"
#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "route_finder.h"
#include "serverpool.h"
#include "stun_packets.h"
#include "session_codes.h"

namespace {

// Runs as a state machine: Poll starts requests and watches the time limits, ProcessRX acts on the
// answers. The path goes from the list version, through the entries one by one if the checksum
// differs, to a mapped-address request to the pool's servers, and then to one lookup per name. A
// failed step before the lookups falls back to idle, from where Poll starts again after a second.
// The steps before the lookups share m_socket, one at a time, while each lookup has its own
// socket.
constexpr uint32_t kIdleRetryMs = 1000;
constexpr uint32_t kReplyTimeoutMs = 2500;
constexpr uint32_t kLookupRepeatMs = 3000;
constexpr uint32_t kInternetCheckMs = 500;
constexpr int kLookupReplyBytes = 2048;

std::mutex g_checkHostLock;
std::string g_checkHost = "www.google.com";

// A UDP destination from a resolved IPv4 image; false for anything else.
bool ImageToSockAddr(const STUNAddressRecord& resolved, KTSockAddr* out) {
  if (resolved.length < kSTUNAddrImageBytes || resolved.family != kSTUNFamilyIPv4) return false;
  const uint32_t address = STUN_ImageAddress(resolved.address);
  SetSockAddrIPv4(out, address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24,
                  STUN_ImagePort(resolved.address));
  return true;
}

void SenderImage(const KTSockAddr& from, uint8_t image[kSTUNAddrImageBytes]) {
  STUN_MakeAddrImage(from.address, static_cast<uint16_t>(GetSockAddrPort(from)), image);
}

}  // namespace

// A null or empty host turns the check off: CheckInternet then answers false without a lookup.
void Route_SetInternetCheckHost(const char* host) {
  std::lock_guard<std::mutex> guard(g_checkHostLock);
  g_checkHost = host != nullptr ? host : "";
}

CSTUNResolverV1::CSTUNResolverV1(CSystemResolver* owner, CServerPool* pool) : CSTUNResolver(owner, pool, 1) {
  // A socket of -1 marks a free slot, which is what ProcessLookups tests for.
  for (LookupSlot& slot : m_lookups) slot = LookupSlot{-1, 0, {}};
}

CSTUNResolverV1::~CSTUNResolverV1() { CloseLookups(); }

bool CSTUNResolverV1::CheckInternet() {
  std::string host;
  {
    std::lock_guard<std::mutex> guard(g_checkHostLock);
    // The name is copied so that the lock is not held during the lookup, which has a 500 ms limit.
    host = g_checkHost;
  }
  STUNAddressRecord first{};
  return !host.empty() && CDNSResolver::ResolveGlobal(host.c_str(), 80, kInternetCheckMs, &first);
}

// Returns 1 only when the whole datagram was handed over. A missing socket or a server without a
// resolved IPv4 address gives 0, the same as a failed send.
int CSTUNResolverV1::SendTo(const uint8_t* data, int length, const STUNServerRecord& server) {
  KTSockAddr target;
  if (m_socket < 0 || !ImageToSockAddr(server.resolved, &target)) return 0;
  return ::SendTo(m_socket, data, length, target) == length ? 1 : 0;
}

void CSTUNResolverV1::CloseLookups() {
  for (LookupSlot& slot : m_lookups) {
    ::CloseSocket(slot.socket);
    slot.socket = -1;
  }
}

void CSTUNResolverV1::Reset() {
  CloseLookups();
  m_networkState = 0;
  m_announced = 0;
  m_received = 0;
  // Answers from before the reset must not be compared with new ones.
  std::memset(m_telemetry, 0, sizeof m_telemetry);
}

void CSTUNResolverV1::Poll(CPollSet* set) {
  if (m_pool == nullptr) return;
  switch (m_state) {
    case kResolverIdle:
      if (StateAge() > kIdleRetryMs) {
        m_state = kResolverStart;
        m_stateTick = GetTickCount();
      }
      break;
    case kResolverStart:
      PollStart();
      break;
    case kResolverListAsked:
    case kResolverEntryAsked:
    case kResolverTelemetry:
      if (m_socket < 0) {
        KT_ASSERT(m_socket >= 0);
        SetState(kResolverIdle, "Invalid State");
        break;
      }
      // During telemetry this also catches the case where only one server answered, since
      // OnTelemetry needs two before it moves on.
      if (StateAge() > kReplyTimeoutMs) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "Timeout in State:(%d)", m_state);
        SetState(kResolverIdle, buffer);
        break;
      }
      set->AddRead(m_socket);
      break;
    case kResolverQuerying:
      if (StateAge() > kLookupRepeatMs) {
        // Sending again closes the sockets of unanswered lookups, so an answer to the earlier
        // round that is still on its way is lost.
        SendLookups();
        // If no lookup could be sent, the state is now kResolverNoRoute and there are no lookup
        // sockets to watch.
        if (m_state != kResolverQuerying) break;
      }
      for (const LookupSlot& slot : m_lookups) set->AddRead(slot.socket);
      break;
    case kResolverNoRoute:
      // Lookups repeat from here as well, so a system that registers later is found without
      // redoing the list or the telemetry.
      if (StateAge() > kLookupRepeatMs) SendLookups();
      break;
    default:
      break;
  }
}

void CSTUNResolverV1::PollStart() {
  // A list already marked as loaded needs no version check, and the network state is measured
  // right away.
  if (m_pool->IsLoaded()) {
    SendTelemetry();
    return;
  }
  CloseSocket();
  // The first entry is the one server asked for the list version and the entries.
  STUNServerRecord* first = m_pool->GetEntry(0);
  if (m_pool->GetCount() < 1 || first == nullptr) {
    // The defaults are not used in this pass. The state goes to idle, and the next start, over a
    // second later, works with them.
    m_pool->SetDefaults(CServerPool::kKindV1);
    SetState(kResolverIdle, "No Servers Avail");
    return;
  }
  if (STUN_ResolveServer(first) != 1) {
    // A damaged list must not keep us from the default server when the network works.
    if (CheckInternet()) m_pool->SetDefaults(CServerPool::kKindV1);
    SetState(kResolverIdle, "DNS Failure");
    return;
  }
  m_socket = CreateUDPSocket(0, false, false);
  uint8_t request[kSTUNListVersionRequestBytes];
  const int length = STUN_BuildListVersionRequest(0, request);
  if (m_socket < 0 || SendTo(request, length, *first) != 1) {
    SetState(kResolverIdle, "TX Failure 1");
    return;
  }
  // Remembers the address and port that were asked. ProcessRX compares each sender with this until
  // the list is complete.
  std::memcpy(m_queried, first->resolved.address, kSTUNAddrImageBytes);
  SetState(kResolverListAsked, nullptr);
}

// Compares against resolved addresses only, so an entry whose name has not been resolved cannot
// match.
bool CSTUNResolverV1::IsPoolServer(const uint8_t* from) const {
  CServerPool* pool = m_pool;
  for (int i = 0; i < pool->GetCount(); ++i) {
    const STUNServerRecord* record = pool->GetEntry(i);
    if (record != nullptr && record->resolved.length >= kSTUNAddrImageBytes &&
        STUN_ImagesEqual(record->resolved.address, from)) {
      return true;
    }
  }
  return false;
}

int CSTUNResolverV1::ProcessRX(CPollSet* set) {
  if (m_pool == nullptr) return 0;
  if (m_socket >= 0 && set->IsReadable(m_socket)) {
    uint8_t reply[4096];
    KTSockAddr from;
    const int length = RecvFrom(m_socket, reply, sizeof reply, &from);
    // The range test relies on the three waiting states having consecutive values, with
    // kResolverListAsked first and kResolverTelemetry last. In another state the datagram is read
    // and ignored.
    if (m_state >= kResolverListAsked && m_state <= kResolverTelemetry) {
      if (length <= 0) {
        SetState(kResolverIdle, "Bad Receive");
        return 0;
      }
      uint8_t sender[kSTUNAddrImageBytes];
      SenderImage(from, sender);
      // Only the server we asked may steer the list or our network state.
      const bool expected = m_state == kResolverTelemetry ? IsPoolServer(sender) : STUN_ImagesEqual(sender, m_queried);
      if (!expected) {
        LogThrottled(&m_strangerLog, "ERROR: relay reply from %s, which was not asked, dropped", STUN_FormatAddr(sender));
        // The state is left as it is, so the real answer can still arrive before the time limit.
        return 0;
      }
      if (m_state == kResolverListAsked) {
        OnVersionReply(reply, length);
      } else if (m_state == kResolverEntryAsked) {
        OnEntryReply(reply, length);
      } else {
        OnTelemetry(reply, length, sender);
      }
    }
  }
  // This is a separate test because OnVersionReply, OnEntryReply and OnTelemetry above may have
  // changed the state during this same call.
  if (m_state == kResolverQuerying) return ProcessLookups(set);
  return 0;
}

void CSTUNResolverV1::OnVersionReply(const uint8_t* data, int length) {
  uint32_t checksum = 0;
  uint32_t count = 0;
  if (!STUN_ReadListVersionReply(data, length, &checksum, &count)) {
    LogError("ERROR: relay list version reply of %d bytes unreadable", length);
    SetState(kResolverIdle, "Bad Receive");
    return;
  }
  // An equal checksum means the list we hold is current, so the entry download is skipped.
  if (checksum == m_pool->GetChecksum()) {
    CloseSocket();
    SendTelemetry();
    return;
  }
  if (count > static_cast<uint32_t>(kSTUNMaxListEntries)) {
    LogInfo("WARN: relay announces %u list entries, taking %d", count, kSTUNMaxListEntries);
    // The count comes from the network and decides how many entries are requested and stored, so
    // it is limited to what the list can hold.
    count = kSTUNMaxListEntries;
  }
  m_announced = count;
  m_received = 0;
  uint8_t request[kSTUNListEntryRequestBytes];
  const int requestLength = STUN_BuildListEntryRequest(0, 0, request);
  // The target is rebuilt from m_queried rather than read from the pool, so entry requests go to
  // the same address that replies are checked against.
  STUNServerRecord queried{};
  std::memcpy(queried.resolved.address, m_queried, kSTUNAddrImageBytes);
  queried.resolved.length = kSTUNAddrImageBytes;
  queried.resolved.family = kSTUNFamilyIPv4;
  if (count == 0 || SendTo(request, requestLength, queried) != 1) {
    SetState(kResolverIdle, "Request STUN Pool Data");
    return;
  }
  SetState(kResolverEntryAsked, nullptr);
}

// Stores one entry and asks for the next. m_received is both the number stored and the index to
// ask for: with three announced, entries 0, 1 and 2 are requested, and the list is complete when
// it reaches 3.
void CSTUNResolverV1::OnEntryReply(const uint8_t* data, int length) {
  if (data[0] != kSTUN_ListReply) {
    SetState(kResolverIdle, "Timeout waiting for Pool Data");
    return;
  }
  STUNServerRecord record{};
  if (!STUN_ReadListEntryReply(data, length, &record)) {
    LogError("ERROR: relay list entry %u unreadable", m_received);
    SetState(kResolverIdle, "Timeout waiting for Pool Data");
    return;
  }
  // Keeps the write below inside m_incoming.
  if (m_received >= static_cast<uint32_t>(kSTUNMaxListEntries)) {
    SetState(kResolverIdle, "Bad Pool Data");
    return;
  }
  // Kept aside until the list is whole: a bad or missing entry leaves the old list.
  m_incoming[m_received] = record;
  ++m_received;
  if (m_received >= m_announced) {
    if (!m_pool->ReplaceList(m_incoming, static_cast<int>(m_received))) {
      SetState(kResolverIdle, "Bad Pool Data");
      return;
    }
    m_pool->SetLoaded(true);
    // The checksum has to follow the replacement, so that the next version reply is compared with
    // the new list rather than the old one.
    m_pool->UpdateChecksum();
    m_pool->Save();
    SendTelemetry();
    return;
  }
  uint8_t request[kSTUNListEntryRequestBytes];
  const int requestLength = STUN_BuildListEntryRequest(static_cast<int>(m_received), 0, request);
  STUNServerRecord queried{};
  std::memcpy(queried.resolved.address, m_queried, kSTUNAddrImageBytes);
  queried.resolved.length = kSTUNAddrImageBytes;
  queried.resolved.family = kSTUNFamilyIPv4;
  if (SendTo(request, requestLength, queried) != 1) {
    SetState(kResolverIdle, "Request STUN Pool Data");
    return;
  }
  SetState(kResolverEntryAsked, nullptr);
}

// Asks the pool's servers which address they see us under. Sending to all of them from one socket
// is essential: the mapped ports can only be compared if the local port was the same.
void CSTUNResolverV1::SendTelemetry() {
  std::memset(m_telemetry, 0, sizeof m_telemetry);
  CloseSocket();
  // One server gives nothing to compare with, so at least two are needed; otherwise the default
  // list is put in and the state returns to idle.
  if (m_pool->GetCount() <= 1) {
    m_networkState = 0;
    m_pool->SetDefaults(CServerPool::kKindV1);
    SetState(kResolverIdle, "Bad Server Count Telemetry");
    return;
  }
  m_socket = CreateUDPSocket(0, false, false);
  if (m_socket < 0) {
    SetState(kResolverIdle, "TX Failure 1");
    return;
  }
  uint8_t request[kSTUNMappedRequestBytes];
  const int length = STUN_BuildMappedRequest(0, request);
  for (int i = 0; i < m_pool->GetCount(); ++i) {
    STUNServerRecord* record = m_pool->GetEntry(i);
    // A server that does not resolve is skipped, and send results are not checked. If too few
    // answers come back, the time limit in Poll ends the round.
    if (record == nullptr || STUN_ResolveServer(record) != 1) continue;
    LogInfo("Sending Telemetry Request %s\n", record->host);
    SendTo(request, length, *record);
  }
  SetState(kResolverTelemetry, nullptr);
}

void CSTUNResolverV1::OnTelemetry(const uint8_t* data, int length, const uint8_t* from) {
  if (data[0] != kSTUN_MappedReply) {
    SetState(kResolverIdle, "Bad RX waiting for telemetry");
    return;
  }
  uint8_t mapped[kSTUNAddrImageBytes];
  uint32_t checksum = 0;
  // An unreadable answer is dropped and the wait goes on, while a wrong opcode above ends the
  // round.
  if (!STUN_ReadMappedReply(data, length, mapped, &checksum)) {
    LogError("ERROR: telemetry answer of %d bytes dropped", length);
    return;
  }
  int filled = 0;
  while (filled < kMaxTelemetry && m_telemetry[filled].used) ++filled;
  if (filled >= kMaxTelemetry) return;
  Telemetry& slot = m_telemetry[filled];
  std::memcpy(slot.address, from, kSTUNAddrImageBytes);
  slot.length = kSTUNAddrImageBytes;
  slot.family = kSTUNFamilyIPv4;
  std::memcpy(slot.mapped, mapped, kSTUNAddrImageBytes);
  slot.used = true;
  ++filled;
  if (filled < 2) return;
  // The state is 4 when the servers saw the same mapped port and 5 when they differ: 40000 and
  // 40000 give 4, 40000 and 40001 give 5. Only ports are compared. The first two answers decide,
  // because SendLookups then leaves the telemetry state.
  m_networkState = 4;
  for (int i = 1; i < filled; ++i) {
    if (STUN_ImagePort(m_telemetry[i].mapped) != STUN_ImagePort(m_telemetry[0].mapped)) m_networkState = 5;
  }
  SendLookups();
}

// Each name gets its own socket, and the slot that owns the socket tells ProcessLookups which name
// an answer belongs to. A name without a usable server or socket is skipped, and its slot stays
// free.
void CSTUNResolverV1::SendLookups() {
  CloseSocket();
  CloseLookups();
  int sent = 0;
  for (int i = 0; i < m_owner->GetNameCount() && i < kMaxResolverNames; ++i) {
    STUNServerRecord* server = m_pool->PickServerForSystem(m_owner->GetName(i));
    KTSockAddr target;
    if (server == nullptr || !ImageToSockAddr(server->resolved, &target)) continue;
    const int socket = CreateUDPSocket(0, false, false);
    if (socket < 0) continue;
    uint8_t request[kSTUNFindBytes];
    const int length = STUN_BuildFind(kSTUN_IsRegistered, m_owner->GetName(i), request);
    ::SendTo(socket, request, length, target);
    m_lookups[i].socket = socket;
    m_lookups[i].nameIndex = i;
    // Kept so that an answer can be checked against the server this particular lookup went to.
    std::memcpy(m_lookups[i].server, server->resolved.address, kSTUNAddrImageBytes);
    ++sent;
  }
  SetState(sent > 0 ? kResolverQuerying : kResolverNoRoute, nullptr);
}

int CSTUNResolverV1::ProcessLookups(CPollSet* set) {
  for (LookupSlot& slot : m_lookups) {
    if (slot.socket < 0 || !set->IsReadable(slot.socket)) continue;
    uint8_t reply[kLookupReplyBytes];
    KTSockAddr from;
    const int length = RecvFrom(slot.socket, reply, sizeof reply, &from);
    uint8_t sender[kSTUNAddrImageBytes];
    SenderImage(from, sender);
    // A failed or empty receive skips the sender check and uses up the slot like an unreadable
    // answer. A stranger's datagram leaves the socket open for the real one.
    if (length > 0 && !STUN_ImagesEqual(sender, slot.server)) {
      LogThrottled(&m_strangerLog, "ERROR: lookup answer from %s, which was not asked, dropped", STUN_FormatAddr(sender));
      continue;
    }
    ::CloseSocket(slot.socket);
    slot.socket = -1;
    int taken = 0;
    if (length >= 1 && reply[0] == kSTUN_NotRegistered) {
      taken = m_owner->ReportRoute(1, slot.nameIndex, m_networkState, kRouteNoRoute, nullptr);
    } else if (length >= 21 && reply[0] == kSTUN_Registered) {
      // Low byte first: 5, 0, 0, 0 gives 5. The last byte is widened to unsigned before the shift,
      // because a value of 128 or more shifted by 24 does not fit a signed int.
      int32_t state = static_cast<int32_t>(reply[17] | reply[18] << 8 | reply[19] << 16 |
                                           static_cast<uint32_t>(reply[20]) << 24);
      // A 4 in the answer is kept only if our own state is 4 too. With our state at 5, an answer
      // of 4 is reported as 5.
      if (m_networkState != 4 && state == 4) state = 5;
      STUNServerRecord* server = m_pool->PickServerForSystem(m_owner->GetName(slot.nameIndex));
      taken = m_owner->ReportRoute(1, slot.nameIndex, m_networkState, state, server);
    } else {
      LogInfo("WARN: lookup answer of %d bytes not understood", length);
    }
    // Slots not yet visited keep their sockets and can be read in a later call.
    if (taken == 1) return 1;
  }
  for (const LookupSlot& slot : m_lookups) {
    if (slot.socket >= 0) return 0;
  }
  // Reached once each lookup has been answered or used up, even if routes were reported. Poll
  // repeats the lookups from this state after three seconds.
  SetState(kResolverNoRoute, nullptr);
  return 0;
}

// The version 2 relay road of route finding: the list over one TCP frame exchange, then
// one '4' question per listed server asking which of our ids are active there.

#include <cstring>

#include "dnsresolver.h"
#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "route_finder.h"
#include "serverpool.h"
#include "stun_bytes.h"
#include "stun_packets.h"
#include "stun_transport.h"
#include "session_codes.h"

namespace {

// Pause in the idle state before the list exchange or the questions are tried again, so a failing
// relay is not hammered on each poll pass.
constexpr uint32_t kIdleRetryMs = 1000;
constexpr uint32_t kConnectTimeoutMs = 2000;
constexpr uint32_t kReplyTimeoutMs = 2500;
// Serves two waits: how long the whole round of questions may take, and how long the no-route
// state rests before asking again.
constexpr uint32_t kQueryTimeoutMs = 3000;
constexpr int kFramePieceWaitMs = 500;
constexpr int kV2PortOffset = 2;

// A non-blocking TCP connect to the record's resolved address at port + 2; -1 on failure.
int StartConnect(const STUNServerRecord& record) {
  // The record must already have been through STUN_ResolveServer, since the address is read from
  // its resolved image and not looked up here.
  if (record.resolved.length < kSTUNAddrImageBytes || record.resolved.family != kSTUNFamilyIPv4) return -1;
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  if (socket < 0) return -1;
  // Must come before the connect, so that the call returns at once and the shared poll loop can
  // wait for completion as writability.
  SetNonBlocking(socket);
  const uint16_t port = static_cast<uint16_t>(record.port + kV2PortOffset);
  // Only an outright failure is refused; a connect still in progress counts as started and is
  // followed up by the poll set.
  if (StartConnectIPv4(socket, STUN_ImageAddress(record.resolved.address), port) ==
      ConnectStart::kFailed) {
    return -1;
  }
  // Ownership passes to the caller here: the list connection keeps the socket in m_socket, a
  // question keeps it in its CV2Query.
  return owned.Release();
}

}  // namespace

// ---- one server's question -----------------------------------------------------------

CV2Query::CV2Query(int socket, int serverIndex)
    : m_socket(socket), m_serverIndex(serverIndex), m_buffer(new uint8_t[kBufferBytes]) {}

CV2Query::~CV2Query() {
  Close();
  delete[] m_buffer;
}

// Runs both after an answer or failure and again from the destructor; the -1 keeps the second run
// from closing a descriptor number that has since been reused.
void CV2Query::Close() {
  CloseSocket(m_socket);
  m_socket = -1;
}

int CV2Query::IsActive(int index) const {
  return index >= 0 && index < kMaxResolverNames ? m_active[index] : 0;
}

// An index out of range gives 0, which is also the initial value, so the number means something
// only when IsActive is set for the same index.
int32_t CV2Query::GetControllerIndex(int index) const {
  return index >= 0 && index < kMaxResolverNames ? m_index[index] : 0;
}

// Gathers one frame across as many calls as TCP needs. With a 40-byte payload, a first read of the
// header plus 10 bytes returns 2 and leaves the socket open; a later read of the other 30
// completes it. Both final outcomes close the socket.
int CV2Query::Read() {
  const int64_t got = ReceiveSome(m_socket, m_buffer + m_received,
                                            static_cast<size_t>(kBufferBytes - m_received));
  // Zero means the relay closed the connection before a full frame arrived, so it is treated like
  // a receive error.
  if (got <= 0) {
    Close();
    m_state = kFailed;
    return 0;
  }
  m_received += static_cast<int>(got);
  if (m_received < kSTUNFrameHeaderBytes) return 2;
  const int payload = STUN_ReadFrameHeader(m_buffer);
  if (payload < 0) {
    LogError("ERROR: relay answer is not framed");
    Close();
    m_state = kFailed;
    return 0;
  }
  // The payload length is known but its tail is not here yet; m_received keeps the position where
  // the next read continues.
  if (m_received < kSTUNFrameHeaderBytes + payload) return 2;
  uint8_t flags[kSTUNMaxActiveNames] = {};
  int32_t indexes[kSTUNMaxActiveNames] = {};
  int count = 0;
  const uint8_t* body = m_buffer + kSTUNFrameHeaderBytes;
  // The length test comes first, so that an empty payload never has its type byte examined.
  if (payload < 1 || body[0] != kSTUN2_ActiveReply || !STUN_ReadActiveReply(body, payload, flags, indexes, &count)) {
    LogError("ERROR: relay answer of %d bytes is no active-name reply", payload);
    Close();
    m_state = kFailed;
    return 0;
  }
  // Bounded by our own table as well as by the reply's count, so surplus entries are ignored and
  // names the reply leaves out stay inactive.
  for (int i = 0; i < count && i < kMaxResolverNames; ++i) {
    m_active[i] = flags[i] != 0 ? 1 : 0;
    m_index[i] = indexes[i];
    if (m_active[i] != 0) LogInfo("Server Idx %d ctlr %d active\n", m_serverIndex, indexes[i]);
  }
  Close();
  m_state = kAnswered;
  return 1;
}

// ---- the resolver ----------------------------------------------------------------------

CSTUNResolverV2::CSTUNResolverV2(CSystemResolver* owner, CServerPool* pool) : CSTUNResolver(owner, pool, 2) {}

CSTUNResolverV2::~CSTUNResolverV2() { DeleteQueries(); }

// Deleting a query also closes its socket, so this is how unfinished questions are abandoned.
void CSTUNResolverV2::DeleteQueries() {
  for (int i = 0; i < m_queryCount; ++i) delete m_queries[i];
  m_queryCount = 0;
}

void CSTUNResolverV2::Reset() { DeleteQueries(); }

// Advances the timeouts and registers the sockets whose events ProcessRX then handles. Every state
// entered through SetState restarts the clock that StateAge reads, so each limit below counts from
// entry into that state.
void CSTUNResolverV2::Poll(CPollSet* set) {
  if (m_pool == nullptr) return;
  switch (m_state) {
    case kResolverIdle:
      if (StateAge() > kIdleRetryMs) {
        // Set directly instead of through SetState, so the handler gets no status report for this
        // step.
        m_state = kResolverStart;
        m_stateTick = GetTickCount();
      }
      break;
    case kResolverStart:
      PollStart();
      // PollStart may have opened the list connection just now; adding it here lets the same pass
      // wait on it. Question sockets are added on the next pass.
      if (m_state == kResolverConnecting) set->AddWrite(m_socket);
      break;
    case kResolverConnecting:
      if (StateAge() > kConnectTimeoutMs) {
        SetState(kResolverIdle, nullptr);
        break;
      }
      set->AddWrite(m_socket);
      break;
    case kResolverListAsked:
      if (m_socket < 0) {
        KT_ASSERT(m_socket >= 0);
        SetState(kResolverIdle, nullptr);
        break;
      }
      if (StateAge() > kReplyTimeoutMs) {
        SetState(kResolverIdle, nullptr);
        break;
      }
      set->AddRead(m_socket);
      break;
    case kResolverQuerying:
      if (StateAge() > kQueryTimeoutMs) {
        // SetState closes only the list socket, so the question sockets have to be dropped
        // separately.
        DeleteQueries();
        SetState(kResolverIdle, nullptr);
        break;
      }
      for (int i = 0; i < m_queryCount; ++i) {
        // Connecting sockets wait for writability and asked ones for data; answered and failed
        // queries are no longer watched.
        if (m_queries[i]->m_state == CV2Query::kConnecting) set->AddWrite(m_queries[i]->GetSocket());
        if (m_queries[i]->m_state == CV2Query::kAsked) set->AddRead(m_queries[i]->GetSocket());
      }
      break;
    case kResolverNoRoute:
      // The age test comes first, so StartQueries, which opens new connections, does not run until
      // the pause is over.
      if (StateAge() > kQueryTimeoutMs && !StartQueries()) SetState(kResolverIdle, nullptr);
      break;
    default:
      break;
  }
}

// A loaded pool skips the list exchange and goes straight to the questions. Otherwise the first
// pool entry is asked for the list.
void CSTUNResolverV2::PollStart() {
  if (m_pool->IsLoaded()) {
    if (!StartQueries()) SetState(kResolverIdle, nullptr);
    return;
  }
  CloseSocket();
  STUNServerRecord* first = m_pool->GetEntry(0);
  if (m_pool->GetCount() < 1 || first == nullptr) {
    // An empty pool is filled with defaults, but they are used only on the next start, after the
    // idle pause.
    m_pool->SetDefaults(CServerPool::kKindV2);
    SetState(kResolverIdle, nullptr);
    return;
  }
  if (STUN_ResolveServer(first) != 1) {
    SetState(kResolverIdle, nullptr);
    return;
  }
  m_socket = StartConnect(*first);
  if (m_socket < 0) {
    SetState(kResolverIdle, nullptr);
    return;
  }
  SetState(kResolverConnecting, nullptr);
}

// Opens one connection per pool entry, at most 16. On false the state is left as it was, and the
// callers move to idle themselves.
bool CSTUNResolverV2::StartQueries() {
  DeleteQueries();
  if (m_pool->GetCount() < 1) return false;
  for (int i = 0; i < m_pool->GetCount() && i < kMaxQueries; ++i) {
    STUNServerRecord* record = m_pool->GetEntry(i);
    if (record == nullptr || STUN_ResolveServer(record) != 1) return false;
    const int socket = StartConnect(*record);
    if (socket < 0) return false;
    // The query stores the pool index, and ProcessQueries later fetches the server by it, so the
    // pool's order must not change while questions are open.
    m_queries[m_queryCount++] = new CV2Query(socket, i);
  }
  SetState(kResolverQuerying, nullptr);
  return true;
}

void CSTUNResolverV2::OnListReply() {
  uint8_t frame[4096];
  // A complete frame comes back as its payload; a broken one still starts with '$'.
  const int payload = STUN_ReceiveFrame(1, m_socket, frame, sizeof frame, kFramePieceWaitMs);
  if (payload < 1 || frame[0] != kSTUN2_ListReply) {
    LogError("ERROR: relay list reply unreadable (%d bytes)", payload);
    SetState(kResolverIdle, nullptr);
    return;
  }
  const uint8_t* body = frame;
  // The checksum fills bytes 1 to 4 after the type byte, so at least 5 bytes are needed to load
  // it.
  uint32_t checksum = payload >= 5 ? STUN_LoadU32(body + 1) : 0;
  // A matching checksum means the pool already holds this list, so the entries are neither parsed
  // nor saved again.
  if (payload >= 9 && checksum == m_pool->GetChecksum()) {
    m_pool->SetLoaded(true);
  } else {
    STUNServerRecord records[kSTUNMaxListEntries] = {};
    bool complete = false;
    const int count = STUN_ReadListReplyV2(body, payload, &checksum, records, &complete);
    // A list cut short is dropped whole, leaving the pool's present entries in place.
    if (!complete) {
      LogError("ERROR: relay list reply ends inside an entry");
      SetState(kResolverIdle, nullptr);
      return;
    }
    if (!m_pool->ReplaceList(records, count)) {
      SetState(kResolverIdle, nullptr);
      return;
    }
    m_pool->SetLoaded(true);
    m_pool->Save();
  }
  CloseSocket();
  if (!StartQueries()) SetState(kResolverIdle, nullptr);
}

int CSTUNResolverV2::ProcessRX(CPollSet* set) {
  if (m_pool == nullptr) return 0;
  if (m_state == kResolverConnecting && m_socket >= 0 && set->IsWritable(m_socket)) {
    // The connect is over, so the socket goes back to blocking for the send here and the framed
    // receive in OnListReply.
    SetBlocking(m_socket);
    uint8_t request[6];
    uint8_t frame[16];
    const int length = STUN_BuildListRequestV2(0, request);
    const int frameLength = STUN_BuildFrame(request, length, frame, sizeof frame);
    if (!IsWritableNow(m_socket) || SendAll(m_socket, frame, static_cast<size_t>(frameLength)) != frameLength) {
      SetState(kResolverIdle, nullptr);
      return 0;
    }
    SetState(kResolverListAsked, nullptr);
    return 0;
  }
  if (m_state == kResolverListAsked && m_socket >= 0 && set->IsReadable(m_socket)) {
    OnListReply();
    return 0;
  }
  if (m_state == kResolverQuerying) return ProcessQueries(set);
  return 0;
}

// Sends or reads whatever is ready, reports active names at once, and gives a no-route verdict
// only when no question is still open.
int CSTUNResolverV2::ProcessQueries(CPollSet* set) {
  bool answeredThisPass = false;
  for (int q = 0; q < m_queryCount; ++q) {
    CV2Query* query = m_queries[q];
    if (query->m_state == CV2Query::kConnecting && set->IsWritable(query->GetSocket())) {
      SetBlocking(query->GetSocket());
      const char* names[kMaxResolverNames];
      // AddSystemName caps the names at kMaxResolverNames, so the array cannot overflow. Their
      // order matters: flag i of the reply is read as the answer for name i.
      for (int i = 0; i < m_owner->GetNameCount(); ++i) names[i] = m_owner->GetName(i);
      uint8_t question[kSTUNMaxFramePayload];
      uint8_t frame[kSTUNMaxFramePayload + kSTUNFrameHeaderBytes];
      const int length = STUN_BuildActiveQuery(names, m_owner->GetNameCount(), question, sizeof question);
      const int frameLength = length > 0 ? STUN_BuildFrame(question, length, frame, sizeof frame) : 0;
      if (frameLength <= 0 || !IsWritableNow(query->GetSocket()) ||
          SendAll(query->GetSocket(), frame, static_cast<size_t>(frameLength)) != frameLength) {
        LogError("ERROR: active-name question to relay %d not sent", query->GetServerIndex());
        query->m_state = CV2Query::kFailed;
        continue;
      }
      query->m_state = CV2Query::kAsked;
    } else if (query->m_state == CV2Query::kAsked && set->IsReadable(query->GetSocket())) {
      // Both a partial frame and a failure end this query's turn; the other relays are still
      // served in this pass.
      if (query->Read() != 1) continue;
      answeredThisPass = true;
      STUNServerRecord* server = m_pool->GetEntry(query->GetServerIndex());
      for (int i = 0; i < m_owner->GetNameCount(); ++i) {
        // A return of 1 means the route was taken, which ends the search through ProcessRX and
        // ProcessAll. On 0 the remaining names and relays are still tried.
        if (query->IsActive(i) &&
            m_owner->ReportRoute(2, i, 9, query->GetControllerIndex(i), server) == 1) {
          return 1;
        }
      }
    }
  }
  if (!answeredThisPass) return 0;
  for (int q = 0; q < m_queryCount; ++q) {
    const int state = m_queries[q]->m_state;
    // One relay still connecting or owing a reply holds back the verdict, while failed ones count
    // as finished.
    if (state == CV2Query::kConnecting || state == CV2Query::kAsked) return 0;
  }
  for (int i = 0; i < m_owner->GetNameCount(); ++i) {
    bool found = false;
    for (int q = 0; q < m_queryCount; ++q) found = found || m_queries[q]->IsActive(i) != 0;
    // Reported per name, and only if no relay listed it. With three names and two relays, where
    // only name 1 is active on one of them, names 0 and 2 are reported.
    if (!found && m_owner->ReportRoute(2, i, 9, kRouteNoRoute, nullptr) == 1) return 1;
  }
  DeleteQueries();
  SetState(kResolverNoRoute, nullptr);
  return 0;
}

/*
 * Keeps one controller session together: the registered receivers, the outgoing path with its
 * small queue, the state queries and the teardown. An outgoing message passes through Send to the
 * current connection, while an incoming one reaches receivers through Broadcast or
 * DispatchMessage. The receiver list and the message queues are shared under the re-entrant
 * session lock, so a receiver may call back into the session on the same thread. The connection
 * pointer is swapped atomically instead, which lets Send and IsConnected work without that lock.
 * The side channel is a separate socket that takes its destination from the route information and
 * the last address.
 */
#include "ktserver.h"

#include <algorithm>
#include <cstring>

#include "ktmsg.h"
#include "ktreport.h"
#include "ktownedsocket.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "lumoconnection.h"
#include "serverpool.h"
#include "syslocator.h"
#include "msgcipher.h"
#include "program_variant.h"
#include "session_codes.h"

namespace {

std::atomic<CKTServer*> g_server{nullptr};
// Nesting depth of broadcasts across the process: a broadcast inside a broadcast is a
// broken invariant of ours.
std::atomic<int> g_broadcastDepth{0};

constexpr uint32_t kSideChannelConnectMs = 1000;
constexpr int kSideChannelRouteMode = 3;
constexpr int kSideChannelPortOffset = 16;

bool SendAssertionReport(const CKTString& reportText) {
  CKTServer* server = GetGlobalServer();
  // Send raises an assertion of its own when the session holds no connection, so that case is
  // sorted out before a report is built.
  if (server == nullptr || !server->IsConnected()) return false;
  CKTMSG report(0, kCodeAssertionReport, 0, 0);
  CKTString wide(reportText);
  wide.MakeWide();
  if (!report.WriteString(wide)) return false;
  return server->Send(&report);
}

}  // namespace

void SetGlobalServer(CKTServer* server) { g_server.store(server); }

CKTServer* GetGlobalServer() { return g_server.load(); }

CKTServer::CKTServer() : CSocketSink(static_cast<uint16_t>(0)) {
  // Every buffer the stored password lets go is wiped, and so are its copies'.
  m_password.MarkSecret();
  m_sendLoginUser = GetProgramVariant() == ProgramVariant::kConfigurator;
  uint32_t now = GetTickCount();
  // Starting the ticks at the current time rather than 0 keeps a new session from looking as if it
  // had long been silent.
  m_lastPacketTick.store(now);
  m_lastBytesTick.store(now);
  m_lastSentTick.store(now);
  // Each pool is created holding the session's reference; an empty list file gives the
  // built-in list, and the checksum is computed on load.
  m_pool1 = CServerPool::CreateSessionPool(CServerPool::kKindV1);
  m_pool2 = CServerPool::CreateSessionPool(CServerPool::kKindV2);
  m_pool1->Dump();
  m_pool2->Dump();
  m_connection = std::make_shared<CLumoConnection>(0, m_pool1, m_pool2);
  m_receiveBuffer.reset(new unsigned char[kReceiveBufferSize + kReceiveBufferSlack]);
  AddSink(this);
  SetAssertionSender(&SendAssertionReport);
}

CKTServer::~CKTServer() {
  // The global pointer goes first, so that later callers of GetGlobalServer no longer find this
  // object; the comparison leaves it alone when another session has been made global. The pool
  // references are released last, after the session has let go of the connection built on them.
  if (GetGlobalServer() == this) SetGlobalServer(nullptr);
  {
    CKTLock lock(&m_sessionLock);
    std::atomic_store(&m_connection, std::shared_ptr<CLumoConnection>());
    RemoveSink(this);
    ClearQueues();
  }
  delete m_locator;
  // A connection still held by a pump step keeps its own pool references.
  if (m_pool1 != nullptr) m_pool1->Release();
  if (m_pool2 != nullptr) m_pool2->Release();
}

std::shared_ptr<CLumoConnection> CKTServer::LoadConnection() const {
  return std::atomic_load(&m_connection);
}

// The shared reference taken here ends on return, so the raw pointer is good only while the
// session still holds that connection. Code that can run beside ReplaceConnection should hold the
// result of LoadConnection instead.
CLumoConnection* CKTServer::GetConnection() const { return LoadConnection().get(); }

// The pointer must come from new and have no other owner, because the shared pointer made here
// deletes it. The previous connection goes away when its last holder drops it, which may be later
// than this call.
void CKTServer::ReplaceConnection(CLumoConnection* connection) {
  CKTLock lock(&m_sessionLock);
  std::atomic_store(&m_connection, std::shared_ptr<CLumoConnection>(connection));
}

// ---- receivers -------------------------------------------------------------------

uint16_t CKTServer::AllocSinkId() {
  CKTLock lock(&m_sessionLock);
  // The cursor also moves past each id handed out, so two calls in a row differ even if the first
  // id is not registered yet. The mask keeps ids within 15 bits: 0x7FFE advances to 0x7FFF, which
  // clashes as the broadcast id, and that advances to 0.
  auto advance = [](uint16_t id) { return static_cast<uint16_t>((id + 1) & 0x7FFF); };
  // Bounded: at most 64 ids are registered, plus the two reserved ones.
  for (int guard = 0; guard < kMaxSinks + 4; ++guard) {
    bool clash = m_nextSinkId == kBroadcastSinkId || m_nextSinkId == kFontDownloadSinkId;
    for (int i = 0; !clash && i < m_sinkCount; ++i) {
      clash = m_sinks[i]->GetSinkId() == m_nextSinkId;
    }
    if (!clash) break;
    m_nextSinkId = advance(m_nextSinkId);
  }
  uint16_t id = m_nextSinkId;
  m_nextSinkId = advance(m_nextSinkId);
  return id;
}

// Duplicates are recognised by pointer, not by id. Null and duplicate receivers are refused
// quietly, while a full list also raises an assertion. The change note makes receiver lookups
// remembered from before the call stale.
bool CKTServer::AddSink(CSocketSink* sink) {
  if (sink == nullptr) return false;
  CKTLock lock(&m_sessionLock);
  for (int i = 0; i < m_sinkCount; ++i) {
    if (m_sinks[i] == sink) return false;
  }
  if (m_sinkCount >= kMaxSinks) {
    ReportAssertion("ktserver", __LINE__, 1);
    return false;
  }
  m_sinks[m_sinkCount++] = sink;
  NoteSinkChange();
  return true;
}

void CKTServer::RemoveSink(CSocketSink* sink) {
  CKTLock lock(&m_sessionLock);
  // Closes the gap in place, so the remaining receivers keep their order of notification; the
  // freed tail is set to null.
  int kept = 0;
  for (int i = 0; i < m_sinkCount; ++i) {
    if (m_sinks[i] != sink) m_sinks[kept++] = m_sinks[i];
  }
  for (int i = kept; i < m_sinkCount; ++i) m_sinks[i] = nullptr;
  m_sinkCount = kept;
  NoteSinkChange();
}

bool CKTServer::IsSinkRegistered(const CSocketSink* sink) {
  CKTLock lock(&m_sessionLock);
  for (int i = 0; i < m_sinkCount; ++i) {
    if (m_sinks[i] == sink) return true;
  }
  return false;
}

int CKTServer::GetSinkCount() {
  CKTLock lock(&m_sessionLock);
  return m_sinkCount;
}

void CKTServer::NotifyLinkState(int up) {
  CKTLock lock(&m_sessionLock);
  // Receivers may unregister (or register others) from inside the call: walk a snapshot
  // and skip any that left meanwhile.
  CSocketSink* snapshot[kMaxSinks];
  int count = m_sinkCount;
  std::copy(m_sinks, m_sinks + count, snapshot);
  for (int i = 0; i < count; ++i) {
    // The check compares pointers without touching the object, so a receiver that was unregistered
    // and deleted by an earlier call is skipped unharmed. One registered during the walk is not in
    // the snapshot and misses this notification.
    if (IsSinkRegistered(snapshot[i])) snapshot[i]->OnLinkStateChanged(up);
  }
}

void CKTServer::Broadcast(CKTMSG* message) {
  if (message == nullptr) return;
  CKTLock lock(&m_sessionLock);
  if (g_broadcastDepth.fetch_add(1) != 0) ReportAssertion("ktserver", __LINE__, 1);
  CSocketSink* snapshot[kMaxSinks];
  int count = m_sinkCount;
  std::copy(m_sinks, m_sinks + count, snapshot);
  for (int i = 0; i < count; ++i) {
    if (!IsSinkRegistered(snapshot[i])) continue;
    // Each receiver reads from the start of the body, however far the one before it has read.
    message->Rewind();
    snapshot[i]->OnMessage(message);
  }
  g_broadcastDepth.fetch_sub(1);
}

bool CKTServer::ReadControllerVersion(CKTMSG* message) {
  message->Rewind();
  CKTString versionText;
  if (!message->ReadString(versionText)) {
    LogError("ERROR: controller version message without its text");
    return false;
  }
  // Only the text is required: numbers missing from a short body read as 0.
  message->ReadI32();  // not used
  const int32_t a = message->ReadI32();
  const int32_t b = message->ReadI32();
  const int32_t c = message->ReadI32();
  message->ReadI32();  // d: not part of the version word
  // Major number in the top byte, minor in the next, the third number in the low half: 3, 12 and 7
  // give 0x030C0007. CompareControllerVersion relies on this layout.
  m_controllerVersion.store((static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
                            static_cast<uint32_t>(c));
  return true;
}

void CKTServer::DispatchMessage(CKTMSG* message) {
  CKTLock lock(&m_sessionLock);
  DispatchLocked(message);
}

// ---- sending ---------------------------------------------------------------------

bool CKTServer::Send(CKTMSG* message) {
  // The local shared reference keeps the connection alive for the whole call, even if another
  // thread replaces it meanwhile.
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (!connection) {
    ReportAssertion("ktserver", __LINE__, 1);
    return false;
  }
  // The connection, not the link-up flag: the login's own messages go out before the
  // first pump has seen the link.
  if (message == nullptr || !connection->IsConnected()) return false;
  if (!connection->Send(message->GetPacket(), message->GetPacketSize())) return false;
  const uint32_t now = GetTickCount();
  m_lastSentTick.store(now);
  // A controller answers a client that spoke: the time before the first message on a new
  // stream (a slow start, a busy machine) is no silence of the controller's.
  const uint32_t stream = connection->GetStreamSerial();
  // Runs once per stream, on its first successful send, and restarts both silence clocks from that
  // moment.
  if (m_spokenStream.load() != stream) {
    m_lastPacketTick.store(now);
    m_lastBytesTick.store(now);
    m_spokenStream.store(stream);
  }
  return true;
}

bool CKTServer::QueueMessage(CKTMSG* message, bool replace) {
  if (message == nullptr) return false;
  CKTLock lock(&m_sessionLock);
  // Replacing drops every queued message with the same code before the room check, so it can
  // succeed on a full queue. The new one goes to the end: codes 11, 20, 11 replaced by another 11
  // leave 20, 11. The queue stores a copy, and the caller keeps its own message.
  if (replace) {
    int kept = 0;
    for (int i = 0; i < m_queuedCount; ++i) {
      if (m_queued[i]->GetCode() == message->GetCode()) {
        delete m_queued[i];
      } else {
        m_queued[kept++] = m_queued[i];
      }
    }
    for (int i = kept; i < m_queuedCount; ++i) m_queued[i] = nullptr;
    m_queuedCount = kept;
  }
  if (m_queuedCount >= kMaxQueued) return false;
  m_queued[m_queuedCount++] = new CKTMSG(*message);
  return true;
}

void CKTServer::SendQueued() {
  CKTMSG* sending[kMaxQueued];
  int count = m_queuedCount;
  std::copy(m_queued, m_queued + count, sending);
  // The queue is emptied before the first send, so anything queued from then on waits for the next
  // call. Each message gets one attempt and is deleted whether or not Send succeeded.
  std::fill(m_queued, m_queued + kMaxQueued, nullptr);
  m_queuedCount = 0;
  for (int i = 0; i < count; ++i) {
    Send(sending[i]);
    delete sending[i];
  }
}

// ---- state -----------------------------------------------------------------------

bool CKTServer::IsConnected() const {
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  return connection && connection->IsConnected();
}

// Closes the stream but keeps the connection object, which a later connect operation can use
// again. Held-back and queued messages belong to the old stream and are dropped with it.
void CKTServer::Close() {
  CKTLock lock(&m_sessionLock);
  std::shared_ptr<CLumoConnection> connection = LoadConnection();
  if (connection) connection->CloseConnection();
  ClearQueues();
  EmptyReceiveBuffer();
}

void CKTServer::ClearQueues() {
  CKTLock lock(&m_sessionLock);
  for (int i = 0; i < m_heldBackCount; ++i) {
    delete m_heldBack[i];
    m_heldBack[i] = nullptr;
  }
  m_heldBackCount = 0;
  for (int i = 0; i < m_queuedCount; ++i) {
    delete m_queued[i];
    m_queued[i] = nullptr;
  }
  m_queuedCount = 0;
}

int CKTServer::GetHeldBackCount() {
  CKTLock lock(&m_sessionLock);
  return m_heldBackCount;
}

int CKTServer::GetQueuedCount() {
  CKTLock lock(&m_sessionLock);
  return m_queuedCount;
}

int CKTServer::GetBufferedBytes() {
  CKTLock lock(&m_sessionLock);
  return m_receivedCount;
}

// The result is borrowed: no reference is added, so it must not be released by the caller.
CServerPool* CKTServer::GetServerPool(int kind) const {
  if (kind == 1) return m_pool1;
  if (kind == 2) return m_pool2;
  return nullptr;
}

int CKTServer::CompareControllerVersion(int major, int minor) const {
  // The asked version has a zero low half, so the third number takes part in the result. A
  // controller at 0x02050007 compared with 2 and 5 (0x02050000) gives 1; 0 needs a third number of
  // 0.
  uint32_t asked = (static_cast<uint32_t>(major) << 24) | (static_cast<uint32_t>(minor) << 16);
  uint32_t controller = m_controllerVersion.load();
  if (controller > asked) return 1;
  if (controller < asked) return -1;
  return 0;
}

bool CKTServer::WriteSecureString(const CKTString& text, CKTMSG* message) {
  // The cipher is created by Login from the controller's challenge, so this answers false until a
  // login has got that far.
  if (message == nullptr || !m_cipher) return false;
  return m_cipher->WriteEncrypted(*message, text);
}

bool CKTServer::HasSideChannel() const {
  int32_t routeMode = 0;
  std::memcpy(&routeMode, m_routeInfo, sizeof routeMode);
  // The port is stored low byte first: 0x96, 0x08 gives 0x0896, which is 2198.
  uint16_t port = static_cast<uint16_t>(m_routeInfo[kSideChannelPortOffset] |
                                        (m_routeInfo[kSideChannelPortOffset + 1] << 8));
  return routeMode == kSideChannelRouteMode && port != 0;
}

// Takes the host from the last direct connect and the port from the route information. It does not
// test the route mode itself; HasSideChannel answers that beforehand.
int CKTServer::OpenSideChannel(const CKTString& text, int code) {
  uint16_t port = static_cast<uint16_t>(m_routeInfo[kSideChannelPortOffset] |
                                        (m_routeInfo[kSideChannelPortOffset + 1] << 8));
  KTSockAddr address = m_lastAddress;
  address.family = kAddressFamilyIPv4;
  SetSockAddrU32(&address, GetSockAddrIPv4(m_lastAddress));
  int a, b, c, d, ignoredPort;
  SplitSockAddr(address, &a, &b, &c, &d, &ignoredPort);
  SetSockAddrIPv4(&address, a, b, c, d, port);

  // The wrapper closes the socket on each failure return below; only the final Release hands it to
  // the caller, by then back in blocking mode.
  CKTOwnedSocket owned(CreateTCPSocket());
  const int socket = owned.Get();
  if (socket < 0) return kInvalidSocket;
  if (!ConnectWithTimeout(socket, &address, nullptr, kSideChannelConnectMs) || !SetBlocking(socket)) {
    LogError("ERROR: side channel connect failed");
    return kInvalidSocket;
  }
  CKTString narrow(text);
  narrow.ConvertTochar();
  const int length = narrow.GetLength();
  std::unique_ptr<unsigned char[]> request(new unsigned char[8 + static_cast<size_t>(length)]);
  // The length counts its own 8-byte header: text "abc" with code 5 goes out as 11, then 5, both
  // as four bytes low byte first, then the three characters without a terminator.
  const int32_t total = 8 + length;
  for (int i = 0; i < 4; ++i) {
    request[i] = static_cast<unsigned char>(static_cast<uint32_t>(total) >> (8 * i));
    request[4 + i] = static_cast<unsigned char>(static_cast<uint32_t>(code) >> (8 * i));
  }
  for (int i = 0; i < length; ++i) request[8 + i] = static_cast<unsigned char>(narrow.GetAt(i));
  if (SendAll(socket, request.get(), static_cast<size_t>(total)) != total) {
    LogError("ERROR: side channel request could not be sent");
    return kInvalidSocket;
  }
  return owned.Release();
}


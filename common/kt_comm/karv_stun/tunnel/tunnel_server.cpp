/*
 * Listens on loopback ports and carries each connection accepted there through a relay to a target
 * address and port. GetTunnel finds or makes a tunnel in a table of slots; Start binds the port on
 * the caller's thread, so the URL is known on return, and the tunnel's own thread then picks the
 * relay and polls the listener and its sessions. The running bit in m_flags tells that thread to
 * end: it is read once a round and cleared by the destructor, RequestStop or the idle timeout.
 * CreateTunnelServer has to run first, since GetTunnelServer gives null until then.
 */
#include "tunnel_server.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "app_data_folder.h"
#include "debug_output.h"
#include "dnsresolver.h"
#include "file_io.h"
#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "net_socket.h"
#include "serverpool.h"
#include "socket_owner.h"
#include "tcp_session.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first octet lowest
// Bit 0 of m_flags. RequestStop in the header clears the same bit as ~1u, so the two must change
// together.
constexpr uint32_t kRunning = 0x1;
// Bounds one poll, so a cleared running bit or a passed idle limit is noticed within about a
// second without traffic.
constexpr int kWaitMs = 1000;
constexpr int kBacklog = 10;

// Guards the pointer, not the object: callers of GetTunnelServer use the server after the lock is
// released.
std::mutex g_serverLock;
CTunnelServer* g_server = nullptr;
std::mutex g_poolPathLock;
std::string g_poolPath;

// The progress texts go to the log and to the output the program was started with.
void Print(const char* text) { platform::PrintToProcessOutput(text); }

__attribute__((format(printf, 1, 2))) void PrintTunnelProgress(const char* format, ...) {
  char text[256];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof(text), format, values);
  va_end(values);
  Print(text);
}

// The list may steer connections: it stays the user's own.
void KeepPoolFilePrivate(const std::string& path) {
  const platform::FileHandle file = platform::OpenFile(path, platform::FileAccess::kOpenOrCreate,
                                                       platform::kPrivateFilePermissions);
  if (file == platform::kInvalidFileHandle) return;
  // Set again on the open handle, to cover a file that already existed with wider permissions.
  platform::SetFilePermissions(file, platform::kPrivateFilePermissions);
  platform::CloseFile(file);
}

using SessionList = std::vector<std::unique_ptr<CTCPSession>>;

}  // namespace

void SetTunnelPoolPath(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_poolPathLock);
  g_poolPath = path;
}

// A path set by SetTunnelPoolPath wins; setting an empty one brings the default back.
std::string GetTunnelPoolPath() {
  std::lock_guard<std::mutex> hold(g_poolPathLock);
  if (!g_poolPath.empty()) return g_poolPath;
  const std::string folder = platform::AppDataFolder();
  platform::EnsureOwnFolder(folder);
  return folder + "/servers.conf";
}

void CreateTunnelServer() {
  std::lock_guard<std::mutex> hold(g_serverLock);
  if (g_server != nullptr) {
    ReportAssertion("tunnel_server", 45, 1);
    return;
  }
  g_server = new CTunnelServer();
}

CTunnelServer* GetTunnelServer() {
  std::lock_guard<std::mutex> hold(g_serverLock);
  return g_server;
}

// The pointer is taken out under the lock but deleted after it, because the destructor waits for
// threads. Other callers get null meanwhile instead of blocking.
void DestroyTunnelServer() {
  CTunnelServer* server = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_serverLock);
    server = g_server;
    g_server = nullptr;
  }
  delete server;
}

CTunnelServer::~CTunnelServer() {
  std::lock_guard<std::mutex> hold(m_lock);
  // All threads are told first, so they wind down together rather than one after another.
  for (auto& slot : m_slots) {
    if (slot != nullptr) slot->RequestStop();
  }
  for (auto& slot : m_slots) slot.reset();
}

// The result stays owned by its slot and is valid until a later call finds its thread ended or the
// server is deleted. The port is narrowed before the search, so 65616 is both compared and stored
// as 80.
CTunnel* CTunnelServer::GetTunnel(const CKTString& systemId, uint32_t targetAddress, int targetPort) {
  const uint16_t port = static_cast<uint16_t>(targetPort);
  std::lock_guard<std::mutex> hold(m_lock);
  for (auto& slot : m_slots) {
    if (slot == nullptr) continue;
    // Tunnels that ended by themselves, idle or without a relay, hold their slot until this pass
    // frees it.
    if (!slot->IsRunning()) {
      slot.reset();
      continue;
    }
    if (slot->GetTargetAddress() == targetAddress && slot->GetTargetPort() == port) return slot.get();
  }
  // A free slot is taken only after the whole table was searched: with slot 0 free and the match
  // in slot 3, a single pass would open a second tunnel to the same target.
  for (auto& slot : m_slots) {
    if (slot != nullptr) continue;
    slot = std::make_unique<CTunnel>(systemId, targetAddress, port);
    slot->Start();
    if (slot->GetLocalPort() == 0) {
      slot.reset();
      return nullptr;
    }
    return slot.get();
  }
  return nullptr;
}

CTunnel::CTunnel(const CKTString& systemId, uint32_t targetAddress, uint16_t targetPort)
    : m_targetAddress(targetAddress), m_targetPort(targetPort) {
  // EncodeUTF8 converts in place and the parameter is const, hence the copy.
  CKTString narrow(systemId);
  narrow.EncodeUTF8();
  m_systemId = narrow.GetNarrow();
}

CTunnel::~CTunnel() {
  m_flags.fetch_and(~kRunning);
  if (m_thread.IsStarted() && !m_thread.Wait(5000)) {
    // The thread owns the listener and its sessions; it ends within a second of the bit.
    m_thread.StopAndJoin();
  }
  // The thread sets m_listener to -1 when it closes the listener, so the same socket number is not
  // closed twice.
  if (m_listener >= 0) platform::ShutdownAndClose(m_listener);
}

std::string CTunnel::GetLocalUrl() const {
  return "http://127.0.0.1:" + std::to_string(m_localPort) + "/";
}

bool CTunnel::IsRunning() { return m_thread.IsRunning(); }

void CTunnel::Start() {
  // Port 0: the system picks a free port, so tunnels never share one; loopback only, so
  // the controller's endpoint is not offered to the network.
  const int listener = platform::CreateTcpSocket();
  uint16_t port = 0;
  if (listener < 0 || !platform::BindIPv4(listener, kLoopback, 0) ||
      !platform::GetLocalIPv4(listener, nullptr, &port)) {
    Print("Error: Cannot bind local socket\r\n");
    if (listener >= 0) platform::ShutdownAndClose(listener);
    return;
  }
  // From here on the system queues connections, so a browser sent to the URL at once waits in the
  // backlog while the thread still looks for a relay.
  if (!platform::ListenOn(listener, kBacklog)) {
    Print("Error: Cannot listen on local socket\r\n");
    platform::ShutdownAndClose(listener);
    return;
  }
  // Listener, port and running bit are set before the thread starts: it polls m_listener and would
  // leave its loop at once without the bit.
  m_listener = listener;
  m_localPort = port;
  m_flags.fetch_or(kRunning);
  m_thread.Start(&CTunnel::ThreadEntry, this, 0, "Tunnel");
}

void CTunnel::EndWithoutRelay() {
  // Nothing can be carried: the browser's connections are refused rather than left waiting.
  m_flags.fetch_and(~kRunning);
  platform::ShutdownAndClose(m_listener);
  m_listener = -1;
}

uint32_t CTunnel::ThreadEntry(void* parameter) {
  return static_cast<CTunnel*>(parameter)->TunnelThreadLoop();
}

uint32_t CTunnel::TunnelThreadLoop() {
  const std::string poolPath = GetTunnelPoolPath();
  CServerPool* pool = new CServerPool(poolPath.c_str(), 0, CServerPool::kKindV1);
  pool->Load();
  pool->UpdateChecksum();
  if (pool->GetCount() == 0) {
    pool->Release();
    EndWithoutRelay();
    return 0;
  }
  // The first entry is asked for a fresh list. If it does not resolve, the relay is picked from
  // the list loaded from the file.
  STUNServerRecord* first = pool->GetEntry(0);
  if (STUN_ResolveServer(first, false) != 0) {
    const int udp = platform::CreateUdpSocket();
    if (udp >= 0) {
      pool->DownloadV1(udp, first->resolved.address, first->resolved.length, 0, nullptr);
      platform::ShutdownAndClose(udp);
    }
    KeepPoolFilePrivate(poolPath);
  }
  STUNServerRecord* relay = pool->PickServerForSystem(m_systemId.c_str());
  if (relay == nullptr) {
    Print("Error: could not resolve STUN server for system\r\n");
    pool->Release();
    EndWithoutRelay();
    return 0;
  }
  STUN_ResolveServer(relay, false);
  const STUNServerRecord relayRecord = *relay;

  SessionList sessions;
  uint32_t idleStart = GetTickCount();
  std::vector<platform::PollEntry> entries;
  while ((m_flags.load() & kRunning) != 0) {
    // Closed sessions are removed here, not while forwarding, because that loop iterates over the
    // same vector. The index stays put after an erase, as the next session has moved into its
    // place.
    for (size_t i = 0; i < sessions.size();) {
      if (!sessions[i]->IsClosed()) {
        ++i;
        continue;
      }
      PrintTunnelProgress("Session %d Closed\r\n", sessions[i]->GetSessionId());
      sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(i));
      if (sessions.empty()) idleStart = GetTickCount();
    }
    // One poll over all of them: 32 sessions and the listener need 65 entries.
    entries.assign(1, platform::PollEntry());
    // Entry 0 is the listener's, and the accept step below relies on that index.
    entries[0].socket = m_listener;
    entries[0].read = true;
    for (const auto& session : sessions) {
      for (int socket : {session->GetLocalSocket(), session->GetRelaySocket()}) {
        if (socket < 0) continue;
        platform::PollEntry entry;
        entry.socket = socket;
        entry.read = true;
        entries.push_back(entry);
      }
    }
    const int ready = platform::PollEntries(entries.data(), static_cast<int>(entries.size()), kWaitMs);
    if (ready > 0) {
      // Looked up by socket number, because closed sides get no entry and positions therefore do
      // not map to sessions.
      auto isReady = [&entries](int socket) {
        for (const platform::PollEntry& entry : entries) {
          if (entry.socket == socket) return entry.readable;
        }
        return false;
      };
      for (const auto& session : sessions) {
        if (session->GetLocalSocket() >= 0 && isReady(session->GetLocalSocket())) {
          session->ForwardFromLocal();
        }
        // The relay socket is asked for anew, since ForwardFromLocal may just have closed the
        // session.
        if (session->GetRelaySocket() >= 0 && isReady(session->GetRelaySocket())) {
          session->ForwardFromRelay();
        }
      }
      if (entries[0].readable) {
        const int accepted = platform::AcceptConnection(m_listener);
        if (accepted >= 0) {
          PrintTunnelProgress("Inbound Connection from %s\r\n", platform::PeerAddressText(accepted).c_str());
          // A loopback port can be reached by other users' programs on the same PC, so the peer is
          // checked before the relay is asked for anything.
          if (!platform::IsLoopbackPeerOfOwnUser(accepted)) {
            LogError("WARN: tunnel connection from another user's program refused");
            platform::ShutdownAndClose(accepted);
          } else if (static_cast<int>(sessions.size()) >= kMaxSessions) {
            Print("Error: Too many sessions!\r\n");
            platform::ShutdownAndClose(accepted);
          } else if (CTCPSession* session = OpenRelayedSession(
                         accepted, m_targetAddress, m_targetPort, m_systemId.c_str(), relayRecord)) {
            // The session now owns the accepted socket; the other branches close it themselves.
            sessions.emplace_back(session);
          } else {
            platform::ShutdownAndClose(accepted);
          }
        }
      }
    }
    // idleStart is set when the loop begins and when the last session goes, so only time without
    // sessions counts: emptied at tick 1,000,000, the tunnel ends in the first round after
    // 1,300,000.
    if (sessions.empty() && ElapsedMs(idleStart) > kIdleTimeoutMs) {
      Print("Idle Timeout closing tunnel\n");
      m_flags.fetch_and(~kRunning);
    }
  }
  sessions.clear();
  platform::ShutdownAndClose(m_listener);
  m_listener = -1;
  pool->Release();
  return 0;
}

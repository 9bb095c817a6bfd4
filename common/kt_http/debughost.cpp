/*
 * Runs one background thread that answers UDP pings within rate limits and accepts TCP
 * connections. Start launches the thread; Run opens both sockets, publishes their bound ports
 * through atomics, then polls them together with a wake socket until a stop is asked for. Stop
 * sets a flag and signals that wake socket so a waiting poll returns early. The limits and the
 * counters behind them are guarded by one mutex, since SetRateLimits may be called from a thread
 * other than the one that answers pings.
 */
#include "debughost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipv4text.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktstring_units.h"
#include "ktticks.h"
#include "net_socket.h"

namespace {

// Works on the unsigned value, so negative numbers shift without sign bits. 1001 (0x3E9) is
// written as E9 03 00 00 on any host byte order.
void PutLE32(unsigned char* out, int32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
}

// The top byte is widened to unsigned first, because a byte of 128 or more shifted by 24 does not
// fit in an int.
int32_t GetLE32(const unsigned char* in) {
  return static_cast<int32_t>(in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace

CClientDebugClient::~CClientDebugClient() {
  if (m_socket != kInvalidSocket) CloseSocket(m_socket);
}

CClientDebugHost::CClientDebugHost(int pingPort, int listenPort) : m_pingPort(pingPort), m_listenPort(listenPort) {}

CClientDebugHost::~CClientDebugHost() { Stop(); }

void CClientDebugHost::Start() {
  if (m_thread.IsRunning()) return;
  // Cleared before the thread starts; a flag left from an earlier Stop would end the new loop at
  // once.
  m_stop.store(false);
  m_thread.Start(ThreadEntry, this, 0, "DebugHost");
}

// Answers true at once when no thread runs, else whatever the wait reports. The flags are set
// before the signal, so a poll that wakes finds them set; without the signal the loop could sleep
// for up to kPollMs.
bool CClientDebugHost::Stop(uint32_t timeoutMs) {
  if (!m_thread.IsRunning()) return true;
  m_stop.store(true);
  m_thread.RequestStop();
  m_wake.Signal();
  return m_thread.Wait(timeoutMs);
}

uint32_t CClientDebugHost::ThreadEntry(void* self) {
  static_cast<CClientDebugHost*>(self)->Run();
  return 0;
}

void CClientDebugHost::SetRateLimits(int perSender, int inAll) {
  std::lock_guard<std::mutex> hold(m_settingsLock);
  m_perSender = perSender;
  m_inAll = inAll;
}

int CClientDebugHost::OpenUDPSocket() {
  CKTString any = FormatIPv4(0);
  any.ConvertTochar();
  std::printf("Starting UDP RX on -> %s:%d\n", any.GetNarrow(), m_pingPort);
  int socket = platform::CreateUdpSocket();
  if (socket < 0) {
    std::printf("Error Initializing Ping Host, can't create socket()\n");
    std::fflush(stdout);
    return kInvalidSocket;
  }
  // Has to come before the bind, which is where address reuse is decided.
  SetReuseAddr(socket);
  if (!platform::BindIPv4(socket, 0, static_cast<uint16_t>(m_pingPort))) {
    std::printf("Error Initializing Ping Host, cannot bind\n");
    std::fflush(stdout);
    CloseSocket(socket);
    return kInvalidSocket;
  }
  std::printf("Ping Host Init OK\n");
  std::fflush(stdout);
  uint16_t port = 0;
  // The port is read back because m_pingPort may be 0, in which case only the system knows the
  // number.
  platform::GetLocalIPv4(socket, nullptr, &port);
  m_boundPingPort.store(port);
  return socket;
}

int CClientDebugHost::OpenTCPListener() {
  int socket = platform::CreateTcpSocket();
  if (socket < 0) return kInvalidSocket;
  SetReuseAddr(socket);
  if (!platform::BindIPv4(socket, 0, static_cast<uint16_t>(m_listenPort)) ||
      !platform::ListenOn(socket, kListenBacklog)) {
    CloseSocket(socket);
    return kInvalidSocket;
  }
  uint16_t port = 0;
  platform::GetLocalIPv4(socket, nullptr, &port);
  m_boundListenPort.store(port);
  return socket;
}

CClientDebugClient* CClientDebugHost::AcceptClient(int listener) {
  int client = platform::AcceptConnection(listener);
  if (client >= 0) {
    m_accepted.fetch_add(1);
    CloseSocket(client);
  }
  return nullptr;
}

// Counts replies in one-second windows, one for all senders and one for each address. With the
// defaults, the fifth ping from one address within its window is refused, and eight senders with
// four replies each use up the total of 32. Refused pings are not counted.
bool CClientDebugHost::AllowReply(uint32_t address) {
  std::lock_guard<std::mutex> hold(m_settingsLock);
  const uint32_t now = GetTickCount();
  if (ElapsedMsBetween(m_allStart, now) >= 1000) {
    m_allStart = now;
    m_allCount = 0;
  }
  // Tested before the sender table is touched, so pings over the total limit cannot push other
  // senders out of their slots.
  if (m_allCount >= m_inAll) return false;
  SenderWindow* window = nullptr;
  for (SenderWindow& slot : m_senders) {
    // A count of 0 marks an unused slot; without that test, address 0 would match the zeroed
    // table.
    if (slot.count > 0 && slot.address == address) window = &slot;
  }
  if (window == nullptr) {
    // Reuse an expired slot, else the oldest in turn.
    for (SenderWindow& slot : m_senders) {
      if (slot.count == 0 || ElapsedMsBetween(slot.start, now) >= 1000) {
        window = &slot;
        break;
      }
    }
    if (window == nullptr) {
      window = &m_senders[m_senderNext];
      m_senderNext = (m_senderNext + 1) % kSenderSlots;
    }
    *window = SenderWindow{address, now, 0};
  } else if (ElapsedMsBetween(window->start, now) >= 1000) {
    window->start = now;
    window->count = 0;
  }
  if (window->count >= m_perSender) return false;
  ++window->count;
  ++m_allCount;
  return true;
}

void CClientDebugHost::HandlePing(int socket) {
  unsigned char request[64];
  uint32_t address = 0;
  uint16_t port = 0;
  int64_t n = platform::ReceiveFromIPv4(socket, request, sizeof request, &address, &port);
  // A negative result from a failed receive also fails the n < 4 test. Longer datagrams pass, as
  // only the first four bytes are compared. Requests dropped here use up none of the reply
  // allowance.
  if (n < 4 || GetLE32(request) != kPingRequest) return;
  if (!AllowReply(address)) return;

  unsigned char reply[kReplySize] = {};
  PutLE32(reply, kPingReply);
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) {
    const std::string identity = ToNarrowBytes(server->GetClientIdentity1());
    // At most 31 bytes are copied into bytes 4 to 35 of the zeroed reply, so the identity field
    // ends in a zero byte. The constant follows at 36 and fills the 40 bytes.
    const size_t length = std::min(identity.size(), static_cast<size_t>(kIdentityField - 1));
    if (length > 0) std::memcpy(reply + 4, identity.data(), length);
  }
  PutLE32(reply + 36, kPingConstant);
  platform::SendToIPv4(socket, reply, sizeof reply, address, port);
}

void CClientDebugHost::Run() {
  int udp = OpenUDPSocket();
  int listener = OpenTCPListener();
  std::vector<CClientDebugClient*> clients;
  while (!m_stop.load() && !CKTThread::StopRequested()) {
    // The order fixes the meaning of flags: 0 is the ping socket, 1 the listener, 2 the wake
    // socket, and 3 + i belongs to clients[i]. Closed clients are removed in the same pass that
    // adds the sockets, which keeps those indexes aligned.
    std::vector<int> sockets = {udp, listener, m_wake.GetReadSocket()};
    for (size_t i = 0; i < clients.size();) {
      if (clients[i]->GetSocket() == kInvalidSocket) {
        delete clients[i];
        clients.erase(clients.begin() + static_cast<long>(i));
        continue;
      }
      sockets.push_back(clients[i]->GetSocket());
      ++i;
    }
    bool flags[3 + kMaxClients] = {};
    int count = platform::PollSockets(sockets.data(), static_cast<int>(sockets.size()), false, kPollMs, flags);
    if (count <= 0) continue;
    if (flags[0]) HandlePing(udp);
    if (flags[1]) {
      CClientDebugClient* client = AcceptClient(listener);
      if (client != nullptr && static_cast<int>(clients.size()) < kMaxClients) {
        clients.push_back(client);
      } else {
        delete client;
      }
    }
    // An undrained wake socket would stay readable and make each later poll return at once.
    if (flags[2]) m_wake.Drain();
    // A client added in this round was not polled, but its flag is still false from the
    // initialization, and kMaxClients keeps the index inside the array.
    for (size_t i = 0; i < clients.size(); ++i) {
      if (flags[3 + i]) clients[i]->OnReadable();
    }
  }
  for (CClientDebugClient* client : clients) delete client;
  CloseSocket(udp);
  CloseSocket(listener);
  m_boundPingPort.store(0);
  m_boundListenPort.store(0);
}

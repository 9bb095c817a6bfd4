/*
 * Opens, uses and closes the client's TCP connections and turns host texts into socket addresses.
 * Connecting by host either takes a socket from the global server's side channel or resolves the
 * text and connects to the resulting address; both paths store the socket that writing and reading
 * then use. Name look-ups go through one process-wide function pointer, held atomically so it can
 * be replaced while other threads resolve.
 */
#include "httpconnection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ipv4text.h"
#include "ktserver.h"
#include "name_lookup.h"
#include "net_socket.h"

namespace {

std::atomic<HostLookupFunction> g_lookup{nullptr};

bool LookUp(const std::string& host, std::vector<uint32_t>* addresses) {
  HostLookupFunction lookup = g_lookup.load();
  if (lookup != nullptr) return lookup(host, addresses);
  return platform::LookupIPv4(host, addresses);
}

// Writes the address back with its own four octets and the new port, because a look-up result
// carries no port.
void SetPort(KTSockAddr* address, int port) {
  int a, b, c, d, ignored;
  SplitSockAddr(*address, &a, &b, &c, &d, &ignored);
  SetSockAddrIPv4(address, a, b, c, d, port);
}

}  // namespace

void HTTP_SetHostLookup(HostLookupFunction lookup) { g_lookup.store(lookup); }

void SetSockAddrFromHostent(KTSockAddr* address, const std::vector<uint32_t>& hostAddresses) {
  if (address == nullptr) return;
  *address = KTSockAddr();
  // The address was reset just before, so an empty result leaves a default address with the family
  // set and nothing from an earlier use.
  address->family = kAddressFamilyIPv4;
  if (!hostAddresses.empty()) address->address = hostAddresses.front();
}

CHTTPConnectionTCP::~CHTTPConnectionTCP() {
  // A socket handed in with owns false survives this object, which lets a caller lend a connected
  // socket and close it later.
  if (m_socket != kInvalidSocket && m_owns) CloseSocket(m_socket);
}

bool CHTTPConnectionTCP::Write(const void* data, int length) {
  if (m_socket == kInvalidSocket || length < 0) return false;
  // A partial send counts as failure; the caller does not learn how many bytes went out.
  return platform::SendAll(m_socket, data, static_cast<size_t>(length)) == length;
}

int CHTTPConnectionTCP::Read(void* buffer, int size, int timeoutMs) {
  if (m_socket == kInvalidSocket) return -2;
  // Waiting before the receive turns a silent peer into -1 after timeoutMs instead of a receive
  // that blocks.
  if (!WaitReadable(m_socket, timeoutMs)) return -1;
  int64_t received = platform::ReceiveSome(m_socket, buffer, static_cast<size_t>(size));
  if (received < 0) return -2;
  return static_cast<int>(received);
}

int CHTTPConnectionTCP::Receive(void* buffer, int size, int timeoutMs) { return Read(buffer, size, timeoutMs); }

bool CHTTPConnectionTCP::ConnectAddress(const KTSockAddr& address, int timeoutMs) {
  int socket = HTTP_Connect(address, timeoutMs);
  if (socket == kInvalidSocket) return false;
  // The old socket is closed only once the new one is connected, so a failed attempt leaves the
  // object on its former socket.
  if (m_socket != kInvalidSocket && m_owns) CloseSocket(m_socket);
  m_socket = socket;
  return true;
}

bool CHTTPConnectionTCP::ConnectHost(const char* host, int port, int timeoutMs) {
  if (host == nullptr) return false;
  CKTServer* server = GetGlobalServer();
  if (server != nullptr && server->HasSideChannel()) {
    // The host text goes over unresolved, and timeoutMs plays no part on this path. A failure ends
    // the call without falling back to a direct connection.
    int socket = server->OpenSideChannel(CKTString(host), port);
    if (socket == kInvalidSocket) return false;
    if (m_socket != kInvalidSocket && m_owns) CloseSocket(m_socket);
    m_socket = socket;
    return true;
  }
  KTSockAddr address;
  if (!ResolveHostAddress(host, &address, port)) return false;
  return ConnectAddress(address, timeoutMs);
}

void CHTTPConnectionTCP::Close() {
  if (m_socket != kInvalidSocket) CloseSocket(m_socket);
  m_socket = kInvalidSocket;
}

int HTTP_Connect(const KTSockAddr& address, int timeoutMs) {
  int socket = platform::CreateTcpSocket();
  if (socket < 0) return kInvalidSocket;
  const uint32_t ip = GetSockAddrIPv4(address);
  const uint16_t port = static_cast<uint16_t>(GetSockAddrPort(address));
  if (timeoutMs > 0) {
    // Non-blocking mode has to be set before the connect starts, or the connect itself would block
    // and WaitConnected could not bound the time.
    SetNonBlocking(socket);
    platform::ConnectStart start = platform::StartConnectIPv4(socket, ip, port);
    if (start != platform::ConnectStart::kFailed && WaitConnected(socket, timeoutMs, true) == kConnectDone) {
      return socket;
    }
    CloseSocket(socket);
    return kInvalidSocket;
  }
  if (platform::StartConnectIPv4(socket, ip, port) != platform::ConnectStart::kConnected) {
    CloseSocket(socket);
    return kInvalidSocket;
  }
  return socket;
}

bool ResolveHostAddress(const char* text, KTSockAddr* address, int defaultPort) {
  if (text == nullptr || address == nullptr) return false;
  std::string whole(text);
  if (IsDottedQuad(text)) {
    unsigned char a = 0, b = 0, c = 0, d = 0;
    int port = defaultPort;
    size_t colon = whole.rfind(':');
    // The shortest quad, "a.b.c.d" with one digit each, has 7 characters, so a port's colon cannot
    // sit before index 7. Without a port the null argument leaves defaultPort in place.
    bool parsed = colon != std::string::npos && colon >= 7
                      ? ParseIPv4After(text, "", &a, &b, &c, &d, &port)
                      : ParseIPv4After(text, "", &a, &b, &c, &d, nullptr);
    if (parsed) {
      SetSockAddrIPv4(address, a, b, c, d, port);
      return true;
    }
  }
  std::vector<uint32_t> found;
  // The whole text is looked up first, with the default port; only if that fails is a ":port"
  // split off. For "server:8080" the colon is at index 6, giving host "server" and port 8080.
  if (LookUp(whole, &found)) {
    SetSockAddrFromHostent(address, found);
    SetPort(address, defaultPort);
    return true;
  }
  size_t colon = whole.rfind(':');
  if (colon == std::string::npos || colon < 6) return false;
  int port = std::atoi(whole.c_str() + colon + 1);
  // atoi gives 0 for text without leading digits, so such a suffix fails here before a second
  // look-up.
  if (port == 0) return false;
  if (!LookUp(whole.substr(0, colon), &found)) return false;
  SetSockAddrFromHostent(address, found);
  SetPort(address, port);
  return true;
}

bool ResolveHostAddress(const CKTString& text, KTSockAddr* address, int defaultPort) {
  // The conversion works on a copy because the caller's string is const and keeps its own form.
  CKTString narrow(text);
  narrow.ConvertTochar();
  return ResolveHostAddress(narrow.GetNarrow(), address, defaultPort);
}

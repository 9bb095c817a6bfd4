// The route finder's poll loop, the name table and the shared resolver base.
#include "route_finder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ktreport.h"
#include "ktsocket.h"
#include "ktticks.h"
#include "netidentity.h"

namespace {

// Shifting an unsigned copy gives the same bytes on any host and keeps negative values well
// defined: 6 becomes 06 00 00 00, and -2 becomes FE FF FF FF.
void StoreLE32(unsigned char* out, int32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
}

std::atomic<uint32_t> g_probeAddress{0xFFFFFFFFu};
// Port 0 means that no override is set; the address counts only when this is nonzero.
std::atomic<uint16_t> g_probePort{0};

}  // namespace

void Route_WriteImage(const RouteRecord& route, unsigned char image[kRouteRecordBytes]) {
  // Clears the whole image first, so bytes that no field covers are zero and not leftovers from
  // the caller's buffer.
  std::memset(image, 0, kRouteRecordBytes);
  StoreLE32(image, route.kind);
  StoreLE32(image + 4, route.networkState);
  StoreLE32(image + 8, route.result);
  STUN_WriteServerRecordImage(route.server, image + 12);
}

void Route_SetLocalProbeTarget(uint32_t address, uint16_t port) {
  // Stored before the port, while the getter loads the port first, so a reader that sees a first
  // override's port also sees its address.
  g_probeAddress.store(port == 0 ? 0xFFFFFFFFu : address);
  g_probePort.store(port);
}

void Route_GetLocalProbeTarget(uint16_t defaultPort, uint32_t* address, uint16_t* port) {
  const uint16_t overridePort = g_probePort.load();
  *address = overridePort == 0 ? 0xFFFFFFFFu : g_probeAddress.load();
  *port = overridePort == 0 ? defaultPort : overridePort;
}

namespace {

bool IsLoopbackAddress(uint32_t address) { return (address & 0xFF) == 127; }

// Addresses no controller can answer from or be reached at: 0.0.0.0, the limited
// broadcast and multicast (224/4).
bool IsNoHostAddress(uint32_t address) {
  // The mask keeps the top four bits of the first octet: 239 is 0xEF, which gives 0xE0 and counts
  // as multicast.
  return address == 0 || address == 0xFFFFFFFFu || (address & 0xF0) == 0xE0;
}

}  // namespace

bool Route_MayNameAddress(uint32_t named, uint32_t sender) {
  if (IsNoHostAddress(named)) return false;
  // A LAN host naming 127/8 would send the client to a port of its own machine.
  if (IsLoopbackAddress(named)) return IsLoopbackAddress(sender);
  // The cheap comparison comes first, so the adapters are listed only when a reply names a host
  // other than its sender.
  return named == sender || Route_IsOnLink(named);
}

bool Route_IsOnLink(uint32_t address) {
  if (IsNoHostAddress(address)) return false;
  if (IsLoopbackAddress(address)) return true;
  std::vector<AdapterRecord> adapters;
  // Without an adapter list nothing can be shown to be on-link, so the answer is no.
  if (!ListAdapters(&adapters)) return false;
  for (const AdapterRecord& adapter : adapters) {
    for (size_t i = 0; i < adapter.addresses.size() && i < adapter.masks.size(); ++i) {
      const uint32_t mask = adapter.masks[i];
      if (mask != 0 && (adapter.addresses[i] & mask) == (address & mask)) return true;
    }
  }
  return false;
}

// ---- names ---------------------------------------------------------------------------

bool IsControlChar(int c) { return (c >= 0 && c < 32) || c == 127; }
bool IsBlankOrControl(int c) { return c == ' ' || IsControlChar(c); }

// Trims both ends first, then drops control characters inside while keeping inner blanks: a tab,
// "Plant 1" and a line feed give "Plant 1" and 7.
int CleanSystemName(char* destination, const char* text, int length) {
  int start = 0;
  int end = length;
  while (start < end && IsBlankOrControl(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && IsBlankOrControl(static_cast<unsigned char>(text[end - 1]))) --end;
  int out = 0;
  for (int i = start; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsControlChar(c)) continue;
    // Keeps the last byte free. No terminator is written, so the caller's zeroed buffer has to
    // supply it.
    if (out >= kResolverNameBytes - 1) return -1;
    destination[out++] = static_cast<char>(c);
  }
  return out;
}

// ---- resolver base -------------------------------------------------------------------

CSTUNResolver::CSTUNResolver(CSystemResolver* owner, CServerPool* pool, int routeKind)
    : CResolverAPI(owner), m_pool(pool), m_stateTick(GetTickCount()), m_routeKind(routeKind) {}

CSTUNResolver::~CSTUNResolver() { CloseSocket(); }

uint32_t CSTUNResolver::StateAge() const { return ElapsedMs(m_stateTick); }

void CSTUNResolver::CloseSocket() {
  ::CloseSocket(m_socket);
  m_socket = -1;
}

// The handler is told before m_state changes, so a GetState call from inside it still sees the old
// state. The tick restarts even when the state stays the same.
void CSTUNResolver::SetState(int state, const char* text) {
  if (state == kResolverIdle) {
    m_owner->ReportStatus(m_routeKind, text);
    CloseSocket();
  } else {
    m_owner->ReportStatus(m_routeKind, nullptr);
  }
  m_state = state;
  m_stateTick = GetTickCount();
}

// ---- route finder --------------------------------------------------------------------

CSystemResolver::CSystemResolver(CSystemResolutionHandler* handler, CServerPool* pool1, CServerPool* pool2)
    : m_handler(handler) {
  // The order fixes the index for GetResolver, which equals the route kind here, and the
  // precedence in ProcessAll. The resolvers are owned and deleted here; the pools are not.
  m_resolvers[m_resolverCount++] = new CSTUNResolverLocal(this);
  m_resolvers[m_resolverCount++] = new CSTUNResolverV1(this, pool1);
  m_resolvers[m_resolverCount++] = new CSTUNResolverV2(this, pool2);
}

CSystemResolver::~CSystemResolver() {
  for (int i = 0; i < m_resolverCount; ++i) delete m_resolvers[i];
}

void CSystemResolver::AddSystemName(const char* text) {
  if (text == nullptr || m_nameCount >= kMaxResolverNames) return;
  const size_t length = strnlen(text, kResolverNameBytes);
  // Text with no terminator in its first 64 bytes is dropped, not shortened. Anything that passes
  // has at most 63 characters, so the cleaning below cannot run out of room.
  if (length >= kResolverNameBytes) return;
  char* slot = m_names[m_nameCount];
  std::memset(slot, 0, kResolverNameBytes);
  CleanSystemName(slot, text, static_cast<int>(length));
  ++m_nameCount;
}

const char* CSystemResolver::GetName(int index) const {
  return index >= 0 && index < m_nameCount ? m_names[index] : "";
}

void CSystemResolver::PollAll(CPollSet* set) {
  for (int i = 0; i < m_resolverCount; ++i) m_resolvers[i]->Poll(set);
}

int CSystemResolver::ProcessAll(CPollSet* set) {
  for (int i = 0; i < m_resolverCount; ++i) {
    // The first resolver to end the search stops the pass, so those after it do not handle their
    // ready sockets.
    if (m_resolvers[i]->ProcessRX(set) == 1) return 1;
  }
  return 0;
}

void CSystemResolver::ResetAll() {
  for (int i = 0; i < m_resolverCount; ++i) m_resolvers[i]->Reset();
}

// Alternates Poll, a bounded wait and ProcessRX until a route is taken or time runs out. A timeout
// of 0 returns false without polling.
bool CSystemResolver::Resolve(RouteRecord* out, uint32_t timeoutMs) {
  m_resolving = true;
  if (out == nullptr || m_nameCount == 0) return false;
  const uint32_t start = GetTickCount();
  CPollSet set;
  while (ElapsedMs(start) < timeoutMs) {
    set.Clear();
    PollAll(&set);
    if (set.GetCount() == 0) {
      // With no socket to wait on, the sleep keeps the loop from spinning while resolvers sit out
      // their pauses; it can overrun the timeout slightly.
      Sleep(500);
      continue;
    }
    // The wait is kept short so that Poll gets to check the resolvers' own timeouts even when no
    // socket is ready.
    if (set.Wait(500) == 0) continue;
    if (ProcessAll(&set) == 1) {
      // When a handler is set, ReportRoute never fills m_route, so this returns false even for a
      // route the handler took.
      if (m_route.result == kRouteNoRoute) return false;
      *out = m_route;
      return true;
    }
  }
  return false;
}

// A handler decides alone whether the search stops. Without one, the first real route is stored
// for Resolve, and no-route reports return 0 so that the other resolvers can go on searching.
int CSystemResolver::ReportRoute(int routeKind, int nameIndex, int networkState, int result,
                                 const STUNServerRecord* server) {
  if (m_handler != nullptr) return m_handler->OnRoute(routeKind, nameIndex, networkState, result, server);
  if (!m_resolving || result == kRouteNoRoute) return 0;
  m_route.kind = routeKind;
  m_route.networkState = networkState;
  m_route.result = result;
  if (server != nullptr) m_route.server = *server;
  return 1;
}

void CSystemResolver::ReportStatus(int routeKind, const char* text) {
  if (m_handler != nullptr) m_handler->OnResolverStatus(routeKind, text);
}

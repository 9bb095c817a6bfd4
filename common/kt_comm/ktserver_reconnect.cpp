// Route finding for Connect by system id, and the automatic reconnect that Pump runs
// after the link went down.

#include <cstring>
#include <string>

#include "ktreport.h"
#include "ktserver.h"
#include "ktsocket.h"
#include "ktstring_units.h"
#include "ktticks.h"
#include "route_finder.h"
#include "syslocator.h"
#include "session_codes.h"

namespace {

constexpr uint32_t kLocatorProbeMs = 300;
constexpr int kRepliesPerAttempt = 100;
constexpr uint32_t kReplyWaitMs = 50;
constexpr uint32_t kLoopbackRetrySleepMs = 250;
constexpr int kNameOffset = 12;

// A reply is ours when it carries our name, or, with no name to look for, when it is a
// controller a client may take over without asking (no hub types, no special flags).
bool IsReplyForTarget(const unsigned char reply[CSysLocator::kBasicReplyBytes], const CKTString& target) {
  // A name with a character beyond 8 bits matches no reply.
  const std::string narrow = ToNarrowBytes(target);
  if (!target.IsEmpty()) {
    const char* name = reinterpret_cast<const char*>(reply + kNameOffset);
    const size_t nameLength = strnlen(name, CSysLocator::kBasicReplyBytes - kNameOffset);
    return !narrow.empty() && nameLength == narrow.size() && std::memcmp(name, narrow.data(), nameLength) == 0;
  }
  const int type = reply[10];
  const int flags = reply[11];
  return (type < 2 || type > 5) && (flags & 0xF0) == 0;
}

}  // namespace

bool CKTServer::FindRoute(const CKTString& systemId, unsigned char* route, uint32_t timeoutMs) {
  if (route == nullptr) return false;
  CKTString narrow(systemId);
  narrow.ConvertTochar();
  CSystemResolver resolver(nullptr, m_pool1, m_pool2);
  resolver.AddSystemName(narrow.GetNarrow());
  RouteRecord found;
  if (!resolver.Resolve(&found, timeoutMs)) return false;
  Route_WriteImage(found, route);
  return true;
}

void CKTServer::Reconnect() {
  if (!IsReconnectingClientKind(m_clientKind)) return;
  if (m_clientKind == kClientLocal || m_loopback != 0) {
    KTSockAddr loopback;
    SetSockAddrIPv4(&loopback, 127, 0, 0, 1, m_controllerPort);
    if (ConnectDirect(loopback, nullptr, nullptr, 0) != kResultConnected) Sleep(kLoopbackRetrySleepMs);
    return;
  }
  if (m_locator == nullptr) m_locator = new CSysLocator(kLocatorProbeMs);
  for (int i = 0; i < kRepliesPerAttempt; ++i) {
    unsigned char reply[CSysLocator::kBasicReplyBytes];
    if (!m_locator->Locate(reply, kReplyWaitMs)) return;
    if (!IsReplyForTarget(reply, m_target)) continue;
    KTSockAddr address;
    SetSockAddrIPv4(&address, reply[4], reply[5], reply[6], reply[7], reply[8] | reply[9] << 8);
    if (ConnectDirect(address, nullptr, nullptr, 0) == kResultConnected) {
      delete m_locator;
      m_locator = nullptr;
      return;
    }
  }
}

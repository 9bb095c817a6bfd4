#include "socketsink.h"

#include <atomic>

#include "ktserver.h"

namespace socketsink_detail {
std::atomic<CSocketSink*> g_mainWindowSink{nullptr};
}  // namespace socketsink_detail

CSocketSink::CSocketSink() {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) m_sinkId = server->AllocSinkId();
}

void CSocketSink::OnMessage(CKTMSG*) {}

void CSocketSink::OnLinkStateChanged(int) {}

void CSocketSink::RenewSinkId() {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) m_sinkId = server->AllocSinkId();
}

void CSocketSink::SwapSinkId(CSocketSink* other) {
  if (other == nullptr) return;
  uint16_t mine = m_sinkId;
  m_sinkId = other->m_sinkId;
  other->m_sinkId = mine;
}

void SetMainWindowSink(CSocketSink* sink) { socketsink_detail::g_mainWindowSink.store(sink); }

/*
 * Hands out the ids by which receivers of controller messages are addressed and holds the main
 * window's receiver. Setting, renewing or swapping an id and replacing that receiver store the new
 * value first and raise the shared change count last, so a lookup remembered under an older count
 * is known to be stale.
 */
#include "socketsink.h"

#include <atomic>

#include "ktserver.h"

namespace socketsink_detail {
std::atomic<CSocketSink*> g_mainWindowSink{nullptr};
std::atomic<uint32_t> g_sinkChanges{0};
}  // namespace socketsink_detail

void NoteSinkChange() { socketsink_detail::g_sinkChanges.fetch_add(1, std::memory_order_acq_rel); }

CSocketSink::CSocketSink() {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) m_sinkId = server->AllocSinkId();
}

void CSocketSink::OnMessage(CKTMSG*) {}

void CSocketSink::OnLinkStateChanged(int) {}

void CSocketSink::SetSinkId(uint16_t sinkId) {
  m_sinkId = sinkId;
  NoteSinkChange();
}

void CSocketSink::RenewSinkId() {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) m_sinkId = server->AllocSinkId();
  NoteSinkChange();
}

// Both ids are exchanged before the one count, so two receivers trade places without either id
// being allocated anew.
void CSocketSink::SwapSinkId(CSocketSink* other) {
  if (other == nullptr) return;
  uint16_t mine = m_sinkId;
  m_sinkId = other->m_sinkId;
  other->m_sinkId = mine;
  NoteSinkChange();
}

void SetMainWindowSink(CSocketSink* sink) {
  socketsink_detail::g_mainWindowSink.store(sink);
  NoteSinkChange();
}

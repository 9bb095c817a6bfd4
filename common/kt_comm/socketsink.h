#pragma once
// CSocketSink: the base of every receiver of controller messages, addressed by a
// 15-bit sink id (0x7FFF addresses every receiver, 0 is the session itself).

#include <atomic>
#include <cstdint>

class CKTMSG;

class CSocketSink {
 public:
  // Takes a fresh id from the global session (0 when no session exists yet).
  CSocketSink();
  explicit CSocketSink(uint16_t sinkId) : m_sinkId(sinkId) {}
  virtual ~CSocketSink() = default;
  CSocketSink(const CSocketSink&) = delete;
  CSocketSink& operator=(const CSocketSink&) = delete;

  virtual void OnMessage(CKTMSG* message);
  // The session brackets the messages it hands the main window's receiver from one read
  // (a burst) with these, so that the receiver may keep what its messages share (the
  // dispatcher's locks) from one message to the next. The session ends the burst before
  // it calls any other receiver and before it leaves the messages of the read; a handler
  // that pumps the session opens a burst inside the one of its own message.
  virtual void OnBurstBegin() {}
  virtual void OnBurstEnd() {}
  // `up` is 1 when the link came up, 0 when it went down.
  virtual void OnLinkStateChanged(int up);

  uint16_t GetSinkId() const { return m_sinkId; }
  void SetSinkId(uint16_t sinkId);
  void RenewSinkId();
  void SwapSinkId(CSocketSink* other);

 private:
  uint16_t m_sinkId = 0;
};

// The main window's receiver: it sees every non-broadcast message before the addressed
// receiver. The main window sets it when built and clears it when destroyed.
void SetMainWindowSink(CSocketSink* sink);
namespace socketsink_detail {
extern std::atomic<CSocketSink*> g_mainWindowSink;
// Counts every change of a receiver's id, of the main window's receiver and of the
// session's receiver list, so that a receiver the session looked up for an id and
// remembers stays right while the count stands.
extern std::atomic<uint32_t> g_sinkChanges;
}  // namespace socketsink_detail
void NoteSinkChange();
inline uint32_t GetSinkChangeCount() {
  return socketsink_detail::g_sinkChanges.load(std::memory_order_acquire);
}
// Inline: the session reads it for every message it dispatches.
inline CSocketSink* GetMainWindowSink() { return socketsink_detail::g_mainWindowSink.load(); }

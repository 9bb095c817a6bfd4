#pragma once
// A registry of listeners that tolerates listeners adding and removing themselves while
// they are being notified: removals during a dispatch leave a gap compacted afterwards.
// Not thread-safe: the owner calls it from one thread. Listeners are not owned.
#include <cstdint>

class CSinkListener {
 public:
  virtual ~CSinkListener() = default;
  virtual bool OnNotify3(intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual bool OnNotify2(intptr_t a, intptr_t b) = 0;
  // Answers true when it handled the event, which ends DispatchUntilHandled.
  virtual bool OnDispatch(intptr_t a, intptr_t b) = 0;
};

class CSinkServer {
 public:
  CSinkServer() = default;
  virtual ~CSinkServer();
  CSinkServer(const CSinkServer&) = delete;
  CSinkServer& operator=(const CSinkServer&) = delete;

  // Answers the new count, or non-zero without adding when the listener is present.
  virtual int AddSink(CSinkListener* listener, bool atEnd);
  virtual void RemoveSink(CSinkListener* listener);
  virtual void Notify3(intptr_t a, intptr_t b, intptr_t c);
  // Ignored while a dispatch runs: no nesting.
  virtual void Notify2(intptr_t a, intptr_t b);
  virtual void Unused(intptr_t, intptr_t) {}

  bool DispatchUntilHandled(intptr_t a, intptr_t b);
  int CountSinks() const;
  void Compact();
  void Reserve(int entries);

 private:
  enum : int { kCompactPending = 1, kDispatching = 2 };

  CSinkListener** m_sinks = nullptr;
  int m_count = 0;
  int m_capacity = 0;
  int m_flags = 0;
};

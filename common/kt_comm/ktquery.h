#pragma once
// CKTQuery: one request to the controller and the wait for its reply (the request's
// code + 1, addressed to the query's own sink id), plus the optional answer cache.

#include <atomic>
#include <cstdint>

#include "socketsink.h"

class CKTMSG;
class CKTString;

class CKTQuery : public CSocketSink {
 public:
  static constexpr uint32_t kDefaultTimeoutMs = 30000;
  static constexpr int kPumpStepMs = 50;

  CKTQuery();
  ~CKTQuery() override;

  void OnMessage(CKTMSG* message) override;

  void SetTimeout(uint32_t milliseconds) { m_timeoutMs = milliseconds; }
  // The reply stays owned by the query (or the cache) until it is destroyed or reused.
  bool Query(CKTMSG** reply, CKTMSG* request);
  bool SendRequest(CKTMSG* request);
  bool WaitReply(CKTMSG** reply);

  bool QueryString(CKTString& text, int code, int i1, int i2, int i3);
  bool QueryString(CKTString& text, int code, int i1, int i2);
  bool QueryString(CKTString& text, int code, int i1);
  bool QueryString(CKTString& text, int code);
  bool QueryInt(int* value, int code, int i1, int i2, const CKTString& text);
  bool QueryInt(int* value, int code, int i1, const CKTString& text);
  bool QueryInt(int* value, int code, const CKTString& text);
  bool QueryInt(int* value, int code, int i1, int i2, int i3, int i4);
  bool QueryInt(int* value, int code, int i1, int i2, int i3);
  bool QueryInt(int* value, int code, int i1, int i2);
  bool QueryInt(int* value, int code, int i1);
  bool QueryInt(int* value, int code);
  bool Command(int code, int i1, int i2);
  bool Command(int code, int i1);
  bool Command(int code, const CKTString& text);
  bool Command(int code);
  bool QueryMessage(CKTMSG** reply, int code, int i1, int i2, const CKTString& text);
  bool QueryMessage(CKTMSG** reply, int code, int i1, int i2);
  bool QueryMessage(CKTMSG** reply, int code, int i1);

  bool IsWaiting() const { return m_waiting.load(); }
  // No operation of the programs turns the cache on; tests do.
  void SetUseCache(bool useCache) { m_useCache = useCache; }

 private:
  void DeleteOwnedReply();
  void Unregister();
  bool ReadIntReply(CKTMSG* request, int* value);
  bool ReadStringReply(CKTMSG* request, CKTString& text);

  uint32_t m_timeoutMs = kDefaultTimeoutMs;
  bool m_ownsReply = false;
  std::atomic<bool> m_waiting{false};
  CKTMSG* m_requestCopy = nullptr;
  CKTMSG* m_reply = nullptr;
  uint16_t m_expectedCode = 0;
  std::atomic<bool> m_sent{false};  // read by the pump thread's dispatch
  bool m_useCache = false;
};

// One cached request and reply pair.
class CQACache {
 public:
  CQACache(CKTMSG* request, CKTMSG* reply, uint32_t storedTick)
      : m_request(request), m_reply(reply), m_storedTick(storedTick) {}
  virtual ~CQACache();
  CQACache(const CQACache&) = delete;
  CQACache& operator=(const CQACache&) = delete;

  CKTMSG* m_request;
  CKTMSG* m_reply;
  uint32_t m_storedTick;
};

constexpr uint32_t kQACacheLifetimeMs = 3600000;
constexpr int kQACacheTrimCount = 100;

void QACache_Create();
void QACache_Destroy();
void QACache_Clear();
CQACache* QACache_Find(const CKTMSG* request);
// Takes ownership of both messages.
void QACache_Add(CKTMSG* request, CKTMSG* reply);
int QACache_Count();

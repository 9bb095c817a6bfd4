/*
 * Sends one request to the controller through the global server and waits until the reply with the
 * request's code + 1 arrives. The convenience forms build a message and pass it to Query, which
 * runs SendRequest and then WaitReply; the latter pumps the server until OnMessage has stored a
 * copy of the answer. The atomic wait flag hands that copy from the dispatching thread to the
 * waiting one, and m_ownsReply records whether the query or the answer cache must free it. With
 * caching on, a fresh equal request is answered from a global list without touching the
 * connection.
 */
#include "ktquery.h"

#include <memory>

#include "ktmsg.h"
#include "ktoblist.h"
#include "ktreport.h"
#include "ktserver.h"
#include "ktstring.h"
#include "ktticks.h"

CKTQuery::CKTQuery() = default;

CKTQuery::~CKTQuery() {
  DeleteOwnedReply();
  delete m_requestCopy;
  Unregister();
}

// A reply that belongs to the cache is only forgotten, not deleted.
void CKTQuery::DeleteOwnedReply() {
  if (m_ownsReply) delete m_reply;
  m_reply = nullptr;
  m_ownsReply = false;
}

// May run more than once for the same query, for example in OnMessage and again in takeReply.
void CKTQuery::Unregister() {
  CKTServer* server = GetGlobalServer();
  if (server != nullptr) server->RemoveSink(this);
}

// Takes the first message that is not a broadcast, whatever its code; WaitReply judges the code
// later. The message is copied because a received one may only borrow its packet. Lowering the
// wait flag comes last, since from then on the waiting thread may use m_reply.
void CKTQuery::OnMessage(CKTMSG* message) {
  if (message == nullptr || message->GetId() == CKTServer::kBroadcastSinkId) return;
  DeleteOwnedReply();
  m_reply = new CKTMSG(*message);
  m_ownsReply = true;
  if (!m_sent) ReportAssertion("ktquery", __LINE__, 1);
  Unregister();
  m_waiting.store(false);
}

// Frees the previous reply, so a pointer handed out earlier by this object is dead once the next
// query starts, unless the cache holds that reply.
bool CKTQuery::Query(CKTMSG** reply, CKTMSG* request) {
  DeleteOwnedReply();
  m_sent = false;
  return SendRequest(request) && WaitReply(reply);
}

bool CKTQuery::SendRequest(CKTMSG* request) {
  CKTServer* server = GetGlobalServer();
  if (request == nullptr || server == nullptr || !server->IsConnected()) return false;
  // Lookup and copy both come before SetId changes the request, so stored and searched requests
  // carry the id their builder gave them.
  if (m_useCache) {
    CQACache* hit = QACache_Find(request);
    if (hit != nullptr) {
      DeleteOwnedReply();
      m_sent = true;
      m_reply = hit->m_reply;
      // With m_ownsReply false and the wait flag down, WaitReply recognises this as a cache hit.
      m_ownsReply = false;
      return true;
    }
    if (m_requestCopy != nullptr) {
      ReportAssertion("ktquery", __LINE__, 1);
      delete m_requestCopy;
    }
    m_requestCopy = new CKTMSG(*request);
  }
  // The sink is registered and the flag raised before sending. Otherwise a quick reply would find
  // no receiver, or its lowered flag would be raised again.
  server->AddSink(this);
  m_waiting.store(true);
  request->SetId(GetSinkId());
  // Marked sent before the send: the pump thread may dispatch the reply at once.
  m_expectedCode = static_cast<uint16_t>(request->GetCode() + 1);
  m_sent = true;
  if (!server->Send(request)) {
    m_sent = false;
    Unregister();
    m_waiting.store(false);
    return false;
  }
  return true;
}

// The timeout runs from this call, not from the send. On success the reply stays owned by the
// query or the cache, so the caller must not delete it.
bool CKTQuery::WaitReply(CKTMSG** reply) {
  if (!m_sent) return false;
  const uint32_t start = GetTickCount();
  // The reply taken by OnMessage counts only with the request's code + 1, however early it
  // came.
  auto takeReply = [this, reply]() {
    Unregister();
    if (m_reply == nullptr || m_reply->GetCode() != m_expectedCode) {
      if (m_reply != nullptr) {
        LogError("ERROR: query expected reply %u, got %u", m_expectedCode, m_reply->GetCode());
      }
      return false;
    }
    // A cached reply may have been read before, so each taker starts at the first field again.
    m_reply->Rewind();
    if (reply != nullptr) *reply = m_reply;
    if (m_useCache && m_requestCopy != nullptr) {
      // The cache takes over both; the reply handed out stays valid while the pair lives.
      QACache_Add(m_requestCopy, m_reply);
      m_requestCopy = nullptr;
      m_ownsReply = false;
    }
    return true;
  };
  // Only once the wait flag is down does the reply belong to this thread.
  if (!m_waiting.load() && m_reply != nullptr) {
    if (m_useCache && !m_ownsReply) {
      // A cache hit: the reply stays with the cache.
      m_reply->Rewind();
      if (reply != nullptr) *reply = m_reply;
      delete m_requestCopy;
      m_requestCopy = nullptr;
      m_reply = nullptr;
      return true;
    }
    // The pump thread dispatched the reply before this wait began.
    return takeReply();
  }
  CKTServer* server = GetGlobalServer();
  m_waiting.store(true);
  for (;;) {
    if (!m_waiting.load()) break;
    // The time is checked between pump steps, so the wait can outlast m_timeoutMs by about one
    // step.
    if (server == nullptr || ElapsedMs(start) > m_timeoutMs) {
      m_waiting.store(false);
      Unregister();
      return false;
    }
    server->PumpForSink(GetSinkId(), kPumpStepMs);
    // The flag is tested first so that a reply which came in just before the connection dropped
    // still counts.
    if (m_waiting.load() && !server->IsConnected()) {
      Unregister();
      m_waiting.store(false);
      return false;
    }
  }
  return takeReply();
}

// ---- convenience forms -------------------------------------------------------------

bool CKTQuery::ReadIntReply(CKTMSG* request, int* value) {
  // Refused before anything is sent, so the controller never sees a request whose answer could not
  // be stored.
  if (value == nullptr) {
    ReportAssertion("ktquery", __LINE__, 1);
    return false;
  }
  CKTMSG* reply = nullptr;
  if (!Query(&reply, request)) return false;
  int32_t read = 0;
  if (!reply->ReadI32(read)) return false;
  *value = read;
  return true;
}

// No cipher is passed on, so an enciphered reply string is skipped and answers false.
bool CKTQuery::ReadStringReply(CKTMSG* request, CKTString& text) {
  CKTMSG* reply = nullptr;
  if (!Query(&reply, request)) return false;
  return reply->ReadString(text);
}

namespace {

// Chained calls append fields in call order, which is their order on the wire. The sink id 0 is a
// filler that SendRequest replaces. The message lives in the calling function's frame and so
// outlasts the whole wait.
struct RequestBuilder {
  explicit RequestBuilder(int code) : message(0, static_cast<uint16_t>(code), 0, 0) {}
  RequestBuilder& Int(int value) {
    message.WriteI32(value);
    return *this;
  }
  RequestBuilder& Text(const CKTString& text) {
    message.WriteString(text);
    return *this;
  }
  CKTMSG message;
};

}  // namespace

// The QueryString forms differ only in how many integers precede the send; the first field of the
// reply must be a string.
bool CKTQuery::QueryString(CKTString& text, int code, int i1, int i2, int i3) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2).Int(i3);
  return ReadStringReply(&request.message, text);
}

bool CKTQuery::QueryString(CKTString& text, int code, int i1, int i2) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2);
  return ReadStringReply(&request.message, text);
}

bool CKTQuery::QueryString(CKTString& text, int code, int i1) {
  RequestBuilder request(code);
  request.Int(i1);
  return ReadStringReply(&request.message, text);
}

bool CKTQuery::QueryString(CKTString& text, int code) {
  RequestBuilder request(code);
  return ReadStringReply(&request.message, text);
}

// Integers go before the text in every QueryInt form that has one, and `value` is written only
// when the reply yields an integer.
bool CKTQuery::QueryInt(int* value, int code, int i1, int i2, const CKTString& text) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2).Text(text);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code, int i1, const CKTString& text) {
  RequestBuilder request(code);
  request.Int(i1).Text(text);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code, const CKTString& text) {
  RequestBuilder request(code);
  request.Text(text);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code, int i1, int i2, int i3, int i4) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2).Int(i3).Int(i4);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code, int i1, int i2, int i3) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2).Int(i3);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code, int i1, int i2) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code, int i1) {
  RequestBuilder request(code);
  request.Int(i1);
  return ReadIntReply(&request.message, value);
}

bool CKTQuery::QueryInt(int* value, int code) {
  RequestBuilder request(code);
  return ReadIntReply(&request.message, value);
}

// True means that a reply with the expected code arrived. Its body is not looked at, so a result
// code inside it goes unnoticed.
bool CKTQuery::Command(int code, int i1, int i2) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2);
  return Query(nullptr, &request.message);
}

bool CKTQuery::Command(int code, int i1) {
  RequestBuilder request(code);
  request.Int(i1);
  return Query(nullptr, &request.message);
}

bool CKTQuery::Command(int code, const CKTString& text) {
  RequestBuilder request(code);
  request.Text(text);
  return Query(nullptr, &request.message);
}

bool CKTQuery::Command(int code) {
  RequestBuilder request(code);
  return Query(nullptr, &request.message);
}

// Hands out the reply itself, not a copy, for replies with more than one field.
bool CKTQuery::QueryMessage(CKTMSG** reply, int code, int i1, int i2, const CKTString& text) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2).Text(text);
  return Query(reply, &request.message);
}

bool CKTQuery::QueryMessage(CKTMSG** reply, int code, int i1, int i2) {
  RequestBuilder request(code);
  request.Int(i1).Int(i2);
  return Query(reply, &request.message);
}

bool CKTQuery::QueryMessage(CKTMSG** reply, int code, int i1) {
  RequestBuilder request(code);
  request.Int(i1);
  return Query(reply, &request.message);
}

// ---- answer cache ----------------------------------------------------------------

namespace {
// Null means caching is off: lookups miss and additions are freed at once.
CKTObList* g_answerCache = nullptr;
}  // namespace

CQACache::~CQACache() {
  delete m_request;
  delete m_reply;
}

// A second call drops the old list together with its pairs before starting an empty one.
void QACache_Create() {
  if (g_answerCache != nullptr) {
    ReportAssertion("ktquery", __LINE__, 1);
    QACache_Destroy();
  }
  g_answerCache = new CKTObList();
}

// The list holds plain pointers, so each pair is deleted by hand. Replies handed out from the
// cache end here too.
void QACache_Clear() {
  if (g_answerCache == nullptr) return;
  while (!g_answerCache->IsEmpty()) delete static_cast<CQACache*>(g_answerCache->RemoveHead());
}

void QACache_Destroy() {
  QACache_Clear();
  delete g_answerCache;
  g_answerCache = nullptr;
}

CQACache* QACache_Find(const CKTMSG* request) {
  if (g_answerCache == nullptr || request == nullptr) return nullptr;
  KTPosition position = g_answerCache->GetHeadPosition();
  while (position != nullptr) {
    // GetNext moves `position` on, so the place of the current pair is kept for RemoveAt.
    KTPosition current = position;
    auto* pair = static_cast<CQACache*>(g_answerCache->GetNext(position));
    if (!pair->m_request->IsEqual(*request)) continue;
    // An age of exactly kQACacheLifetimeMs still counts as fresh. An older pair is removed and the
    // search ends as a miss, so the request goes to the controller.
    if (ElapsedMs(pair->m_storedTick) <= kQACacheLifetimeMs) return pair;
    g_answerCache->RemoveAt(current);
    delete pair;
    return nullptr;
  }
  return nullptr;
}

// Takes ownership of both messages in every case, even without a list.
void QACache_Add(CKTMSG* request, CKTMSG* reply) {
  if (g_answerCache == nullptr) {
    delete request;
    delete reply;
    return;
  }
  // Drops the oldest pairs from the head. Trimming happens before the append, so the list can
  // settle at kQACacheTrimCount + 1 pairs.
  while (g_answerCache->GetCount() > kQACacheTrimCount) {
    delete static_cast<CQACache*>(g_answerCache->RemoveHead());
  }
  g_answerCache->AddTail(new CQACache(request, reply, GetTickCount()));
}

// Includes expired pairs, which stay until a lookup meets them or trimming removes them.
int QACache_Count() { return g_answerCache == nullptr ? 0 : g_answerCache->GetCount(); }

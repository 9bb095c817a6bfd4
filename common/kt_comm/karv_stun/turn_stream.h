#pragma once
// Relayed streams: TCP connections to a relay host, announced by a 64-byte stream id,
// that carry CKTMSG packets between the client and a peer. The pool keeps the viewer's
// streams (opened by controller message 21222) and hands their packets to the main window.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ktthread.h"
#include "stun_records.h"
#include "session_codes.h"

class CKTMSG;
class CSockPair;
class CSocketSink;

constexpr int kTURNStreamIdBytes = 64;

class CTURNStreamReceiver {
 public:
  virtual ~CTURNStreamReceiver() = default;
  // Called on the stream's thread for every packet but keep-alives.
  virtual void OnFrame(CKTMSG* message) = 0;
};

class CTURNStream {
 public:
  enum : uint16_t {
    kOpen = kCodeStreamOpen,
    kReady = kCodeStreamReady,
    kKeepAlive = kCodeStreamKeepAlive,
    kData = kCodeStreamContent,
  };
  enum { kStateNew = 0, kStateConnecting = 1, kStateOpen = 2, kStateClosed = 3 };
  static constexpr int kDirectReadBytes = 512000;
  static constexpr int kQueuedOutputBytes = 512000;
  static constexpr int kStagingBytes = 32000;
  static constexpr int kSendBufferBytes = 256000;
  static constexpr int kMaxBufferedSend = kSendBufferBytes - 32;
  static constexpr int kReceiveBufferBytes = 3000000;
  static constexpr uint16_t kDefaultPort = 1443;
  static constexpr uint32_t kFlagWaitReady = 1;

  CTURNStream(const char* host, int port, const uint8_t id[kTURNStreamIdBytes], int role, uint32_t flags);
  CTURNStream();
  CTURNStream(const CTURNStream&) = delete;
  CTURNStream& operator=(const CTURNStream&) = delete;

  void AddRef();
  void Release();
  void ReleaseFrom(CTURNStreamReceiver* caller);

  bool ReadFromMessage(CKTMSG* message);
  bool WriteToMessage(CKTMSG* message) const;
  bool WriteId(CKTMSG* message) const;
  bool Matches(const CTURNStream& other) const;
  bool HasId(const uint8_t id[kTURNStreamIdBytes]) const;

  bool Init();
  virtual void OnIdle() {}
  virtual void StartThread(CTURNStreamReceiver* receiver, uintptr_t userWord);
  void SignalStop();
  void Close();
  bool IsActive();
  bool IsThreadStopped();
  bool IsUsable() const;
  bool IsReady();
  bool WaitWritable(int timeoutMs);

  bool SendRaw(const void* bytes, int count);
  bool SendAll(const void* bytes, int count);
  bool SendKeepAlive(int32_t value);
  bool SendData(const void* bytes, int count);

  int ReceiveFrame(void* buffer, int size, int timeoutMs);
  int ReadData(void* buffer, int count);

  const char* GetHost() const { return m_host; }
  int GetPort() const { return m_port; }
  int GetRole() const { return m_role; }
  int GetState() const { return m_state.load(); }
  int GetSocket() const { return m_socket.load(); }
  int64_t GetKeepAliveSum() const { return m_keepAliveSum.load(); }
  int64_t GetReceivedTotal() const { return m_receivedTotal; }

 protected:
  virtual ~CTURNStream();

 private:
  static uint32_t ThreadProc(void* self);
  // 0: Init failed, 1: closed before any packet (retry), 2: finished.
  int RunRX();
  bool WaitForReady(int socket);
  // Sends under the send lock; false (and the stream closed) on a short send.
  bool SendLocked(const void* bytes, int count);
  bool FlushQueuedLocked();
  void CloseLocked();
  // Direct-read helpers: receive into the direct-read buffer; false closes the stream.
  bool FillDirect(int want, int timeoutMs, bool* timedOut);
  void DropDirect(int count);
  // Hands a delivered packet to the receiver under the receiver lock.
  void Deliver(unsigned char* packet);

  char m_host[256] = {};
  int m_port = 0;
  uint8_t m_id[kTURNStreamIdBytes] = {};
  int m_role = -1;
  std::atomic<int> m_socket{-1};
  CKTThread m_thread;
  std::atomic<bool> m_threadRunning{false};
  CSockPair* m_stop;
  std::recursive_mutex m_receiverLock;
  CTURNStreamReceiver* m_receiver = nullptr;
  uintptr_t m_userWord = 0;
  unsigned char* m_direct = nullptr;
  int m_directCount = 0;
  // Bytes of the front data packet's payload already staged (large payloads go in pieces).
  int m_frontStaged = 0;
  unsigned char* m_queued = nullptr;
  int m_queuedCount = 0;
  unsigned char* m_staging = nullptr;
  int m_stagingCount = 0;
  unsigned char* m_sendBuffer = nullptr;
  std::atomic<int> m_refCount{1};
  int64_t m_receivedTotal = 0;
  uint32_t m_flags = 0;
  std::atomic<int64_t> m_keepAliveSum{0};
  std::atomic<int> m_state{kStateNew};
  // Serialises writers (the thread's keep-alive answers and other threads' sends) and
  // the socket's close against them.
  std::mutex m_sendLock;
};

class CTURNStreamRef {
 public:
  CTURNStreamRef(int role, const char* host, int port, const uint8_t id[kTURNStreamIdBytes]);
  void AddRef() { m_refCount.fetch_add(1); }
  void Release();
  int m_role;
  char m_host[256] = {};
  int m_port;
  uint8_t m_id[kTURNStreamIdBytes] = {};
  uint32_t m_words[3] = {};

 private:
  ~CTURNStreamRef() = default;
  std::atomic<int> m_refCount{1};
};

class CTURNStreamPool : public CTURNStreamReceiver {
 public:
  static constexpr int kSlots = 4;
  explicit CTURNStreamPool(CSocketSink* owner);
  ~CTURNStreamPool() override;
  CTURNStreamPool(const CTURNStreamPool&) = delete;
  CTURNStreamPool& operator=(const CTURNStreamPool&) = delete;

  // Opens (21222) or closes (21223) streams. An open whose relay host is neither on the
  // relay server lists (TURN_IsTrustedRelayHost) nor `controllerAddress`, the controller's
  // own IPv4 address (first octet lowest, 0 when unknown), is refused with a log line.
  void HandleMessage(CKTMSG* message, uint32_t controllerAddress);
  void OnFrame(CKTMSG* message) override;
  void StopAll();
  void ReleaseAll();
  int GetStreamCount();
  CTURNStream* GetStream(int slot);

 private:
  CSocketSink* m_owner;
  std::mutex m_slotLock;
  CTURNStream* m_slots[kSlots] = {};
};

// Whether a stream may connect to `host` (a name or a dotted IPv4 address): a host of the
// version 1 or version 2 relay server list, an address of the controller's relay table
// (STUN_SetServerTable), or the controller's own address. Names compare without case.
bool TURN_IsTrustedRelayHost(const char* host, uint32_t controllerAddress);

void TURN_CacheHost(const STUNServerRecord& record);
bool TURN_LookupHost(STUNServerRecord* record);

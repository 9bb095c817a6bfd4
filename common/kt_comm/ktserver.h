#pragma once
// CKTServer: the one message session between a client program and its controller. It
// owns the byte stream (CLumoConnection), cuts CKTMSG packets out of its receive buffer
// and hands them to the registered receivers; its owner drives it by calling Pump.

#include <atomic>
#include <cstdint>
#include <memory>

#include "ktlock.h"
#include "ktsocket.h"
#include "ktstring.h"
#include "socketsink.h"

class CKTMSG;
class CLumoConnection;
class CConnectionListener;
class CSRTPMsgCipher;
class CServerPool;
class CSysLocator;

class CKTServer : public CSocketSink {
 public:
  static constexpr int kMaxSinks = 64;
  static constexpr int kMaxHeldBack = 256;
  static constexpr int kMaxQueued = 16;
  static constexpr int kReceiveBufferSize = 3000000;
  // Allocated behind the receive buffer and never read, so that the cut loop may fetch
  // ahead of the packet it cuts without asking where the buffer ends.
  static constexpr int kReceiveBufferSlack = 512;
  static constexpr uint16_t kBroadcastSinkId = 0x7FFF;
  // The font download answers arrive on this fixed id; it is never handed out.
  static constexpr uint16_t kFontDownloadSinkId = 3456;
  static constexpr uint16_t kDefaultControllerPort = 2198;
  static constexpr int kRouteInfoSize = 24;
  static constexpr int kRouteRecordSize = 384;
  static constexpr uint32_t kSilenceAfterPacketMs = 10000;
  static constexpr uint32_t kSilenceAfterBytesMs = 5000;

  enum { kPumpIdle = 0, kPumpActive = 1, kPumpLinkDown = 2 };
  enum {
    kResultConnected = 1001,
    kResultLoginFailed = 1003,
    kResultNoRoute = 1039,
    kResultLoopbackFailed = 1042,
  };

  CKTServer();
  ~CKTServer() override;

  // Receivers.
  uint16_t AllocSinkId();
  bool AddSink(CSocketSink* sink);
  void RemoveSink(CSocketSink* sink);
  bool IsSinkRegistered(const CSocketSink* sink);
  int GetSinkCount();
  void NotifyLinkState(int up);
  void Broadcast(CKTMSG* message);
  void DispatchMessage(CKTMSG* message);

  // Sending.
  bool Send(CKTMSG* message);
  bool QueueMessage(CKTMSG* message, bool replace);

  // Receiving.
  int Pump(int waitMs);
  int PumpForSink(uint16_t sinkId, int waitMs);
  // The caller owns the result.
  CKTMSG* WaitForMessage(uint16_t sinkId, uint32_t timeoutMs);
  CKTMSG* ReceiveMessage(int waitMs);

  // State and other operations.
  bool IsConnected() const;
  bool IsLinkUp() const { return (m_linkFlags.load() & 1) != 0; }
  CLumoConnection* GetConnection() const;
  // Deletes the current connection object (once no pump step uses it) and takes
  // ownership of `connection`.
  void ReplaceConnection(CLumoConnection* connection);
  void Close();
  void ClearQueues();
  CServerPool* GetServerPool(int kind) const;
  int CompareControllerVersion(int major, int minor) const;
  uint32_t GetControllerVersion() const { return m_controllerVersion.load(); }
  // How many controller-version answers (8121) the session has read; the viewer's start
  // query on a handed-over socket waits for the next one.
  uint32_t GetVersionAnswerCount() const { return m_versionAnswers.load(); }
  bool WriteSecureString(const CKTString& text, CKTMSG* message);
  bool HasSideChannel() const;
  // The caller owns the returned socket; -1 on failure.
  int OpenSideChannel(const CKTString& text, int code);
  void Reconnect();
  int GetHeldBackCount();
  int GetQueuedCount();
  int GetBufferedBytes();

  // Receiving and dispatching from several threads is serialised by this re-entrant
  // lock, taken per pump step (never across a whole wait for an answer).
  CKTCritical* GetSessionLock() { return &m_sessionLock; }

  // Connect and login (implemented beside the login).
  void SetLogin(int kind, const CKTString& target, const CKTString& password,
                const CKTString& userId, const CKTString& access, int flags);
  void SetClientKind(int kind, const CKTString& text, int loopback);
  void ClearClientKind();
  void SetClientIdentity(const CKTString& identity1, const CKTString& identity2,
                         const CKTString& identity3, const CKTString& identity4);
  // Identity text 1 (the hardware address text in the viewer), set before other threads read it.
  const CKTString& GetClientIdentity1() const { return m_identity1; }
  int Connect(CConnectionListener* listener);
  // `route` is a 384-byte route record or null.
  int ConnectRoute(const CKTString& systemId, CConnectionListener* listener,
                   const unsigned char* route);
  // `routeInfo` is 24 bytes or null; timeoutMs 0 makes the TCP connect blocking.
  int ConnectDirect(const KTSockAddr& address, const unsigned char* routeInfo,
                    CConnectionListener* listener, uint32_t timeoutMs);
  int ConnectLoopback(uint16_t port);
  bool ReconnectLast(uint32_t timeoutMs);
  int AttachSocket(int socket);
  // Takes ownership of `connection`.
  int AttachConnection(CLumoConnection* connection, CConnectionListener* listener);
  bool Login(CConnectionListener* listener);

  // The configurator's login also sends message 11 (user id and access of SetLogin) right
  // after 8120. Off in the viewer; a new session takes the program variant's default.
  void SetSendLoginUser(bool on) { m_sendLoginUser = on; }
  bool GetSendLoginUser() const { return m_sendLoginUser; }
  // Called on the pumping thread, under the session lock, right after the version of an
  // 8121 is stored (never when its text cannot be read). Set before the session pumps.
  using ControllerVersionHook = void (*)(void* context, uint32_t version);
  void SetControllerVersionHook(ControllerVersionHook hook, void* context) {
    m_versionHook = hook;
    m_versionHookContext = context;
  }

  // Route finding for Connect by system id: fills the 384-byte route record within the
  // time; false when no route was found. Without route finding there is never a route.
  virtual bool FindRoute(const CKTString& systemId, unsigned char* route, uint32_t timeoutMs);

  int GetClientKind() const { return m_clientKind; }
  int GetLoginFlags() const { return m_loginFlags; }
  int GetLoopback() const { return m_loopback; }
  uint16_t GetControllerPort() const { return m_controllerPort; }
  const CKTString& GetTarget() const { return m_target; }
  const CKTString& GetUserId() const { return m_userId; }
  const CKTString& GetAccess() const { return m_access; }
  int32_t GetLoginReplyWord() const { return m_loginReplyWord; }
  CSRTPMsgCipher* GetCipher() const { return m_cipher.get(); }
  const unsigned char* GetRouteInfo() const { return m_routeInfo; }
  const KTSockAddr& GetLastAddress() const { return m_lastAddress; }
  // Drops every buffered byte that is not pinned by a dispatch in progress.
  void EmptyReceiveBuffer();

 private:
  // DispatchMessage for a caller that holds the session lock (the receive engine, once per
  // burst instead of once per message).
  void DispatchLocked(CKTMSG* message);
  // The receiver last found for an id (none: sinkId -1), valid while the count of
  // receiver changes (GetSinkChangeCount) stands.
  struct SinkLookup {
    int sinkId = -1;
    uint32_t changes = 0;
    CSocketSink* addressed = nullptr;
    CSocketSink* burst = nullptr;  // the main-window receiver whose burst is open
  };
  // Ends the open burst, if any (SinkLookup::burst).
  static void EndBurst(SinkLookup* lookup);
  // DispatchLocked for a message known to exist (the cut loop's, inlined there).
  void DispatchToSinks(CKTMSG* message, SinkLookup* lookup);
  enum class CutResult { kNone, kPacket, kBadLength };

  // One receive round (ReceiveRound): what it is asked to do and how it ended.
  struct RoundPlan {
    static constexpr int kCutOnly = -1;
    static constexpr int kNoHeldBack = -1;
    int waitMs = 0;                    // kCutOnly: no wait and no read, only cut
    int heldBackSink = kNoHeldBack;    // serve a message held back for this sink first
    bool takeHeldBack = false;         // ... as `taken` rather than dispatched
    bool waitWithPacketReady = false;  // Pump waits even when a whole packet is buffered
    bool superviseSilence = false;     // a quiet wait may close a silent link (Pump)
    bool stopWhenQuiet = false;        // a quiet wait ends the round before cutting
    const char* caller = "";           // names the reader in the bad-length log line
  };
  enum class RoundEnd { kCut, kQuiet, kLinkDown, kBadLength };
  enum class PacketAction { kDispatch, kTake, kHoldBack, kHoldBackReported };
  struct PacketUse {
    PacketAction action;
    bool stop;  // end the round after this packet
  };
  struct Round {
    RoundEnd end = RoundEnd::kCut;
    bool read = false;
    bool dispatched = false;  // at least one packet went to its receivers
    CKTMSG* taken = nullptr;
  };
  // Waits outside the session lock, reads, then cuts whole packets and hands each where
  // `use` (called with the packet's receiver id) says; closes the link on a bad length.
  template <typename ChooseUse>
  Round ReceiveRound(const std::shared_ptr<CLumoConnection>& connection, const RoundPlan& plan,
                     ChooseUse use);
  // Cuts whole packets behind the pinned bytes and hands each where `use` says; answers
  // why it stopped.
  template <typename ChooseUse>
  CutResult CutBurst(ChooseUse use, Round* round);
  // Removes and answers the first held-back message for `sinkId`, or null.
  CKTMSG* TakeHeldBackFor(uint16_t sinkId);
  // Closes the link when neither packets nor bytes came for too long.
  bool LinkWentSilent(CLumoConnection* connection);

  std::shared_ptr<CLumoConnection> LoadConnection() const;
  // Reads once into the free space without waiting (a full buffer rests instead); answers
  // false when the stream failed.
  bool ReadIntoBuffer(bool* gotBytes);
  // Looks at the packet at `at` of `buffer` (the receive buffer, at the end of the pinned
  // bytes): kPacket with its body length when the whole packet is buffered.
  CutResult PeekPacket(const unsigned char* buffer, int at, int32_t* packetBodyLength);
  // Removes `length` bytes that start at the pinned offset.
  void RemoveBytes(int offset, int length);
  // Takes the packet behind the pinned bytes as a heap copy and removes it.
  CKTMSG* TakePacketCopy(int packetLength);
  void HoldBack(CKTMSG* copy, bool reportWhenFull);
  void DispatchHeldBack();
  void SendQueued();
  void CloseForBadLength(const char* where);
  // False, with nothing stored, when the version text cannot be read.
  bool ReadControllerVersion(CKTMSG* message);
  CSocketSink* FindSink(uint16_t sinkId);

  std::atomic<uint32_t> m_linkFlags{0};
  // Shared so a pump step waiting outside the session lock keeps its connection alive
  // while another thread replaces it; read and replaced with std::atomic_load/store.
  std::shared_ptr<CLumoConnection> m_connection;

  CSocketSink* m_sinks[kMaxSinks] = {};
  int m_sinkCount = 0;
  uint16_t m_nextSinkId = 0;
  CKTMSG* m_heldBack[kMaxHeldBack] = {};
  int m_heldBackCount = 0;
  CKTMSG* m_queued[kMaxQueued] = {};
  int m_queuedCount = 0;

  // Login data.
  int m_clientKind = 0;
  int m_loginFlags = 0;
  int m_loopback = 0;
  uint16_t m_controllerPort = kDefaultControllerPort;
  CKTString m_target;
  CKTString m_password;
  CKTString m_userId;
  CKTString m_access;
  int32_t m_loginReplyWord = 0;
  bool m_sendLoginUser = false;
  ControllerVersionHook m_versionHook = nullptr;
  void* m_versionHookContext = nullptr;
  CKTString m_identity1;
  CKTString m_identity2;
  CKTString m_identity3;
  CKTString m_identity4;

  std::unique_ptr<unsigned char[]> m_receiveBuffer;
  int m_receivedCount = 0;
  int m_pinnedCount = 0;

  std::atomic<uint32_t> m_lastPacketTick{0};
  std::atomic<uint32_t> m_lastBytesTick{0};
  std::atomic<uint32_t> m_lastSentTick{0};
  // The stream (its serial) this client has sent on: silence counts only from then on.
  std::atomic<uint32_t> m_spokenStream{0};

  CServerPool* m_pool1 = nullptr;
  CServerPool* m_pool2 = nullptr;
  CSysLocator* m_locator = nullptr;
  unsigned char m_routeInfo[kRouteInfoSize] = {};
  KTSockAddr m_lastAddress{};
  std::atomic<uint32_t> m_controllerVersion{0};
  std::atomic<uint32_t> m_versionAnswers{0};
  std::unique_ptr<CSRTPMsgCipher> m_cipher;

  CKTCritical m_sessionLock;
};

// The program's one session; null while none exists.
void SetGlobalServer(CKTServer* server);
CKTServer* GetGlobalServer();

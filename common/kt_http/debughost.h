#pragma once
// CClientDebugHost: lets tools on the network find a running viewer. It answers a 4-byte
// UDP ping with the session's identity text 1 and listens for TCP debug clients.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "ktthread.h"
#include "sockpair.h"

class CClientDebugClient {
 public:
  explicit CClientDebugClient(int socket) : m_socket(socket) {}
  virtual ~CClientDebugClient();
  CClientDebugClient(const CClientDebugClient&) = delete;
  CClientDebugClient& operator=(const CClientDebugClient&) = delete;
  // Debug clients send nothing the viewer acts on.
  void OnReadable() {}
  int GetSocket() const { return m_socket; }

 private:
  int m_socket;
};

class CClientDebugHost {
 public:
  static constexpr int kPingPort = 22666;
  static constexpr int kListenPort = 23666;
  static constexpr int32_t kPingRequest = 1000;
  static constexpr int32_t kPingReply = 1001;
  static constexpr int32_t kPingConstant = 2;
  static constexpr int kReplySize = 40;
  static constexpr int kIdentityField = 32;
  static constexpr int kMaxClients = 8;
  static constexpr int kListenBacklog = 10;
  static constexpr int kPollMs = 1000;
  // Replies within one second: per sender address and in all.
  static constexpr int kDefaultRepliesPerSender = 4;
  static constexpr int kDefaultRepliesInAll = 32;

  // Port 0 lets the system choose (tests); the program uses the defaults.
  explicit CClientDebugHost(int pingPort = kPingPort, int listenPort = kListenPort);
  virtual ~CClientDebugHost();
  CClientDebugHost(const CClientDebugHost&) = delete;
  CClientDebugHost& operator=(const CClientDebugHost&) = delete;

  void Start();
  // The program never stops the host; tests do, cooperatively.
  bool Stop(uint32_t timeoutMs = 5000);

  int OpenUDPSocket();
  int OpenTCPListener();
  // Accepts the pending connection and closes it at once (there is no debug service to
  // offer), so the listener does not stay ready; answers null.
  CClientDebugClient* AcceptClient(int listener);
  void HandlePing(int socket);
  void Run();

  // Every sender is answered, within the rate limits.
  void SetRateLimits(int perSender, int inAll);
  // The bound ports once the thread has opened its sockets, else 0.
  int GetPingPort() const { return m_boundPingPort.load(); }
  int GetListenPort() const { return m_boundListenPort.load(); }
  uint32_t GetAcceptedCount() const { return m_accepted.load(); }

 private:
  static uint32_t ThreadEntry(void* self);
  bool AllowReply(uint32_t address);

  struct SenderWindow {
    uint32_t address;
    uint32_t start;
    int count;
  };
  static constexpr int kSenderSlots = 64;

  int m_pingPort;
  int m_listenPort;
  std::atomic<int> m_boundPingPort{0};
  std::atomic<int> m_boundListenPort{0};
  std::atomic<uint32_t> m_accepted{0};
  std::atomic<bool> m_stop{false};
  CSockPair m_wake;
  CKTThread m_thread;

  std::mutex m_settingsLock;
  int m_perSender = kDefaultRepliesPerSender;
  int m_inAll = kDefaultRepliesInAll;
  SenderWindow m_senders[kSenderSlots] = {};
  int m_senderNext = 0;
  uint32_t m_allStart = 0;
  int m_allCount = 0;
};

#pragma once
// CRUDPClient: a reliable, ordered byte stream with flow control in both directions over
// one UDP socket and one peer address, built from two frame rings. The hole punch builds
// it, agrees the parameters (SyncParams) and starts its receive thread; the application
// thread then sends, reads and waits.
#include <atomic>
#include <cstdint>
#include <memory>

#include "ktlock.h"
#include "log_throttle.h"
#include "ktsemaphore.h"
#include "ktsocket.h"
#include "ktthread.h"
#include "rudp_params.h"
#include "rudp_ring.h"

enum : uint8_t {
  kRUDPOpHello = 6,
  kRUDPOpHelloAck = 7,
  kRUDPOpBye = 8,
  kRUDPOpParams = 22,
  kRUDPOpParamsAck = 23,
};

class CRUDPClient : public CRingLink {
 public:
  enum DisconnectState {
    kOpen = 0,
    kNotStarted = 1,
    kSendFailure = 2,
    kReceiveFailure = 3,
    kClosed = 4,
  };
  static constexpr int kMaxQueuedAcks = 8;
  static constexpr uint32_t kPollMs = 25;
  static constexpr uint32_t kRoomWatchdogMs = 30000;
  static constexpr uint32_t kReceiveRoomStepMs = 500;
  static constexpr uint32_t kThreadEndWaitMs = 1000;

  // Takes ownership of the socket. With `startThread` the receive thread runs at once.
  CRUDPClient(int socket, const KTSockAddr& peer, bool startThread);
  // A link without a socket (state 1): rings of 256 frames, no thread.
  CRUDPClient();
  ~CRUDPClient() override;
  CRUDPClient(const CRUDPClient&) = delete;
  CRUDPClient& operator=(const CRUDPClient&) = delete;

  static const char* DisconnectReasonName(int reason);

  void StartThread();
  // Sends the record to the peer (packet 22) and installs it locally whether or not the
  // peer answered; 1 when the peer acknowledged. A record our rings cannot use is refused
  // (0, nothing sent or changed).
  int SyncParams(const RUDPParams& params);
  // 1 when every byte went into the sending ring; 0 on failure (the link is then down).
  // copies == 1 sends every new frame three times.
  int SendUDP(const void* data, int length, int copies);
  int Read(void* buffer, int size);
  bool WaitReadable(uint32_t milliseconds);
  bool IsOpen() const;
  bool CanSend();
  void Close(bool drain);
  void Disconnect(int state);

  // Dispatches one datagram that came from the peer (the receive thread's job; exposed
  // for the fuzz target and tests). Never blocks on a link that is not open.
  void HandleDatagram(const uint8_t* data, int length);

  // CRingLink.
  uint16_t PopAck() override;
  void QueueAck(uint16_t sequence) override;
  void Lock() override;
  void Unlock() override;
  int SendDatagram(const uint8_t* data, int length) override;
  // Sends the queued acknowledgements as one packet 130; false when the send failed.
  bool FlushAcks();

  int GetDisconnectState() const { return m_disconnectState.load(); }
  RUDPParams GetParams();
  int GetSocket() const { return m_socket.load(); }
  const KTSockAddr& GetPeer() const { return m_peer; }
  // Bytes handed to the sending ring and not yet acknowledged.
  int UnackedBytes();
  // Frame records of the receiving ring, for diagnostics.
  int ReceiveFreeFrames();

 private:
  static uint32_t ThreadEntry(void* self);
  uint32_t ThreadProc();
  bool ReceiveOne();
  void HandleData(const uint8_t* data, int length);
  void HandleAcks(const uint8_t* data, int length);
  void HandleParams(const uint8_t* data, int length);
  // Clears the window-full bit and opens the room event once the window has room;
  // callers hold the ring lock.
  void ReopenWindowIfRoom();
  // Waits in slices until the window has room; false once the watchdog, timed from `start`,
  // runs out.
  bool WaitForRoom(uint32_t start);
  void ReplaceRings(const RUDPParams& params);
  void StartReceiveThread(uint32_t stackBytes);
  void StopReceiveThread();
  void CloseSocketOnce();

  enum : int { kFlagWindowFull = 1, kFlagReceiveFull = 2 };

  RUDPParams m_params;
  std::unique_ptr<CRingBuffer> m_sendRing;
  std::unique_ptr<CRingBuffer> m_receiveRing;
  std::atomic<int> m_socket{kInvalidSocket};
  CLogThrottle m_strangerLog;
  CLogThrottle m_lengthLog;
  KTSockAddr m_peer;
  std::atomic<int> m_disconnectState{kOpen};
  CKTThread m_thread;
  std::atomic<bool> m_threadRunning{false};
  CKTCritical m_ringLock;
  CKTCritical m_sendLock;
  CKTManualSemaphore m_roomEvent;
  CKTManualSemaphore m_dataEvent;
  CKTManualSemaphore m_receiveRoomEvent;
  uint8_t m_receiveBuffer[kRUDPReceiveBufferBytes];
  uint8_t m_ackPacket[1 + 2 * kMaxQueuedAcks];
  int m_queuedAcks = 0;
  uint32_t m_firstAckTick = 0;
  std::atomic<bool> m_ackSeen{false};
  std::atomic<int> m_flags{0};
};

#pragma once
// CRTSP: one RTSP/1.0 client session serving one stream, driven by one thread of its owner.
// It reaches its media in one of four ways, chosen at construction: RTP over UDP, RTP
// interleaved in the RTSP connection (also whenever the controller session runs over a
// side channel), a relayed stream (no RTSP: one frame is one RTP packet), or a relay path
// (no RTSP: RTP arrives on the owner's relay socket, kept open with 16-byte control packets).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ktownedsocket.h"
#include "ktsocket.h"
#include "log_throttle.h"
#include "ktstring.h"
#include "sockpair.h"
#include "stun_records.h"

class CRTSPProfile;
class CRTSPReplyReader;
class CTURNStream;

// What the owner passes when it builds a session.
struct RTSPSessionRecord {
  CKTString baseUrl;
  CKTString setupUrl;
  int transport = 0;  // 0 RTP over UDP, 1 interleaved, 2 not supported
  CKTString user;
  CKTString password;
  int relaySocket = kInvalidSocket;  // stays with the owner
  uint8_t pathA[kSTUNPathRecordBytes] = {};
  uint8_t pathB[kSTUNPathRecordBytes] = {};
  CTURNStream* relayedStream = nullptr;  // stays with the owner
};

// Local RTP ports: 4232 plus the counter's low 16 bits modulo 10000; the counter then grows
// by 2. One atomic step, since sessions of several owners start at the same time.
uint16_t RTSP_TakeLocalPort();
// Tests start the counter where they need it.
void RTSP_SetPortCounter(uint32_t value);

class CRTSP {
 public:
  static constexpr int kDefaultPort = 554;
  static constexpr int kConnectTimeoutMs = 1500;
  static constexpr int kFirstReplyWaitMs = 5000;
  static constexpr int kNextReplyWaitMs = 1000;
  static constexpr uint32_t kKeepAliveMs = 30000;
  static constexpr int kReceiveBufferBytes = 256000;
  static constexpr int kReceiverReportBytes = 56;
  static constexpr int kControlPacketBytes = 16;

  explicit CRTSP(const RTSPSessionRecord& record);
  virtual ~CRTSP();
  CRTSP(const CRTSP&) = delete;
  CRTSP& operator=(const CRTSP&) = delete;

  bool IsOpen() const;
  bool Options();
  bool Describe();
  bool CreateRTPSockets(const CRTSPProfile& profile, int stream);
  bool SetupAndPlay();
  bool SetupAndPlayBackChannel();
  // One received RTP packet's length; 0 when none came in time or the session cannot
  // receive; a failed receive in transport 0 answers its negative value.
  int ReceivePacket(void* buffer, int size, int timeoutMs);
  void SetDepacketizerStats(uint32_t sourceSSRC, uint32_t highestSequence);
  bool SendBackChannel(const void* bytes, int length);
  void Teardown();

  // From any thread: every wait of the session ends at once and later calls fail, so an
  // owner's stop never waits out a reply or a connect.
  void Cancel();
  bool IsCancelled() const { return m_cancelled.load() != 0; }

  // The one request/response step. `replySize` 0 sends without reading a reply.
  bool Exchange(const char* method, const std::string& url, const std::string& extraHeaders, int replySize,
                std::string* reply);

  // State the owner and the tests read.
  int GetTransport() const { return m_transport; }
  uint32_t GetCSeq() const { return m_cseq; }
  const std::string& GetSessionId() const { return m_sessionId; }
  const std::string& GetContentBase() const { return m_contentBase; }
  uint16_t GetClientPort(int stream) const { return m_clientPorts[stream & 1]; }
  uint16_t GetServerPort(int stream) const { return m_serverPorts[stream & 1]; }
  uint32_t GetRTCPInterval() const { return m_rtcpInterval; }
  uint32_t GetReporterSSRC() const { return m_reporterSSRC; }
  uint32_t GetSourceSSRC() const { return m_sourceSSRC; }  // network byte order
  uint8_t GetInterleaveChannel() const { return m_interleaveChannel; }
  int GetAuthMode() const { return m_authMode; }
  int GetLastStatus() const { return m_lastStatus; }
  int GetControlSocket() const { return m_control.Get(); }
  uint32_t GetBackChannelSSRC() const { return m_backChannelSSRC; }
  const KTSockAddr& GetBackChannelDestination() const { return m_backChannelDest; }
  struct RelayCounters {
    uint32_t lastSequence;
    uint32_t lost;
    uint32_t packets;
    uint32_t bytes;
    uint32_t controlSent;
    uint32_t mediaReceived;
    uint32_t keepAlivesSent;
  };
  RelayCounters GetRelayCounters() const;
  // The receiver report the session would send now (56 bytes).
  void BuildReceiverReport(uint8_t report[kReceiverReportBytes]) const;
  // RTP and RTCP datagrams dropped because they came from another sender than the stream's.
  uint32_t GetForeignDropped() const { return m_foreignLog.Total(); }

 private:
  enum class ReadResult { kComplete, kPartial, kFailed };
  void Connect();
  bool CredentialsSafe() const;
  std::string AuthorizationLine(const char* method, const std::string& url) const;
  ReadResult ReadReply(int replySize, uint32_t cseq, std::string* text);
  // Whether a reply answers the request of `cseq`: one without CSeq is taken.
  bool AnswersRequest(const std::string& reply, uint32_t cseq);
  void LogParseFailure(const char* what);
  // Whether a datagram came from where the stream comes from (the RTSP server's address
  // and, when SETUP named it, its port; the relay path's far end).
  bool FromStreamSource(uint32_t address, uint16_t port, bool rtcp);
  bool FromRelayPath(uint32_t address, uint16_t port);
  int ReceiveChecked(int socket, void* buffer, int size, bool rtcp);
  // `got` when the datagram came from the expected sender, else 0 (dropped and counted).
  int Screened(int64_t got, uint32_t address, uint16_t port, bool rtcp);
  // The stream socket's waiting datagrams in one receive: the first into `buffer` (its
  // screened length, or the failed receive's negative result), the rest queued.
  int ReceiveStreamDatagrams(void* buffer, int size);
  // The next queued datagram copied out (cut to `size`, as a receive cuts it), screened.
  int TakeQueued(void* buffer, int size);
  // Waits for the control socket: >0 bytes appended, 0 time-out, -1 closed or failed,
  // -2 cancelled.
  int FillInput(int waitMs);
  size_t InputAvailable() const { return m_inputEnd - m_inputStart; }
  bool SetupTrack(bool transportZero);
  bool SetupBackChannelTrack();
  bool ReadBackChannelReply(const std::string& reply);
  void TakeRTCPInterval(const std::string& reply, uint32_t* interval, uint32_t floor, uint32_t absent);
  void ControlDuties();
  void HandleRTCP(const uint8_t* packet, int length);
  void SendReceiverReport();
  void DrainControlReplies();
  int ReceiveDatagram(void* buffer, int size, int timeoutMs);
  int ReceiveInterleaved(void* buffer, int size, int timeoutMs);
  int ReceiveRelayPath(void* buffer, int size, int timeoutMs);
  void SendRelayControl(bool startup);
  bool StatusFails(const char* method, const std::string& reply) const;
  void CloseControl();

  KTSockAddr m_serverAddress{};
  CKTOwnedSocket m_control;
  CKTOwnedSocket m_rtp[2];
  CKTOwnedSocket m_rtcp[2];
  // Datagrams of the stream socket that came with the one handed out, handed out by the
  // next calls before the sockets are polled again: a full socket costs one receive per
  // batch, not a poll and a receive per datagram.
  static constexpr int kDatagramBatch = 8;
  static constexpr size_t kLargestDatagram = 65536;
  struct QueuedDatagram {
    size_t length = 0;
    uint32_t address = 0;
    uint16_t port = 0;
  };
  std::vector<uint8_t> m_batchBytes;  // kDatagramBatch - 1 slots of m_batchSlotBytes
  size_t m_batchSlotBytes = 0;
  QueuedDatagram m_queued[kDatagramBatch - 1];
  int m_queuedCount = 0;
  int m_queuedNext = 0;
  uint16_t m_clientPorts[2] = {0, 0};
  uint16_t m_serverPorts[2] = {0, 0};
  std::string m_baseUrl;
  std::string m_setupUrl;
  std::string m_backChannelUrl;
  std::string m_user;
  std::string m_password;
  std::string m_contentBase;
  uint32_t m_cseq = 2;
  int m_transport = 0;
  bool m_validInput = true;
  std::string m_sessionId;
  uint32_t m_rtcpInterval = 0;
  uint32_t m_backChannelRTCPInterval = 0;
  uint32_t m_sourceSSRC = 0;
  uint32_t m_highestSequence = 0;
  uint8_t m_interleaveChannel = 0;
  bool m_backChannel = false;
  KTSockAddr m_backChannelDest{};
  uint32_t m_backChannelSSRC = 0;
  int m_authMode = 0;
  std::string m_realm;
  std::string m_nonce;
  int m_lastStatus = -1;
  uint32_t m_reporterSSRC = 0;

  int m_relaySocket = kInvalidSocket;
  uint8_t m_pathA[kSTUNPathRecordBytes] = {};
  uint8_t m_pathB[kSTUNPathRecordBytes] = {};
  CTURNStream* m_relayedStream = nullptr;

  uint32_t m_relayLastSequence = 0;
  uint32_t m_relayLost = 0;
  uint32_t m_relayPackets = 0;
  uint32_t m_relayBytes = 0;
  uint32_t m_controlSent = 0;
  uint32_t m_mediaReceived = 0;
  uint32_t m_keepAlivesSent = 0;
  uint32_t m_lastControlTick = 0;
  uint32_t m_lastReportTick = 0;
  uint32_t m_lastKeepAliveTick = 0;
  uint32_t m_lastReceiverReportTick = 0;

  // Bytes read from the control connection and not used yet: the rest of a segment after a
  // reply, interleaved frames, keep-alive replies between frames.
  std::vector<uint8_t> m_input;
  size_t m_inputStart = 0;
  size_t m_inputEnd = 0;
  std::unique_ptr<CRTSPReplyReader> m_strayReply;  // a keep-alive reply met between frames
  bool m_resyncLogged = false;
  int m_lastReadError = 0;  // errno of the last failed read; 0 when the server closed
  CLogThrottle m_parseLog;
  CLogThrottle m_foreignLog;

  std::atomic<int> m_cancelled{0};
  std::atomic<int> m_cancelConnect{0};
  CSockPair m_wake;
};

#pragma once
// One receiver of the panel media server: a UDP or relayed-stream sender with its own
// return path (hellos out, keep-alive reports in) that adapts the shared video encoder's
// bit rate and its own frame rate to what the receiver reports.
#include <atomic>
#include <cstdint>

#include "log_throttle.h"
#include "ktthread.h"
#include "ktticks.h"
#include "stun_records.h"

class CKTMSG;
class CRTSPServer;
class CTURNStream;
struct CameraFrameRecord;

// Bit rates in kbit/s.
struct QoSLimits {
  uint32_t current = 256;
  uint32_t minimum = 256;
  uint32_t maximum = 1024;
};

// The frame rate each frame-rate step allows (0: no limit).
int FrameRateOfStep(int step);

class CRTSPClient {
 public:
  enum Kind { kKindVideo = 1, kKindAudio = 2, kKindAudioFrames = 3 };
  enum State { kStateOpen = 0, kStateClosed = 1 };
  static constexpr uint32_t kAudioRawPCM = 2;      // audio flag bit 1
  static constexpr uint32_t kAudioNoReturn = 4;    // audio flag bit 2
  static constexpr int kScratchBytes = 4096;
  static constexpr int kReturnDatagramBytes = 256;
  // Return-path datagrams read in one readiness check, at most.
  static constexpr int kDrainDatagrams = 1024;
  static constexpr int kHelloBytes = 16;
  static constexpr uint32_t kHelloIntervalMs = 200;
  static constexpr uint32_t kReadyAfterReceiveMs = 10000;
  static constexpr uint32_t kSilenceCloseMs = 30000;
  static constexpr int kMappedAttempts = 5;
  static constexpr int kMaxStep = 8;

  // `peerPath` may be null (a zero record); the client takes over the caller's reference
  // to `stream`.
  CRTSPClient(CRTSPServer* server, int clientId, const uint8_t* peerPath, CTURNStream* stream, int kind,
              const QoSLimits* qos, uint32_t flags, int width, int height);
  virtual ~CRTSPClient();
  CRTSPClient(const CRTSPClient&) = delete;
  CRTSPClient& operator=(const CRTSPClient&) = delete;

  virtual bool IsActive() { return m_congestionHold != 0; }
  virtual bool AcceptFormat(int, int, int) { return true; }
  virtual bool Send(const uint8_t* bytes, int length, int reserved);
  // 2: the client consumed the frame and nothing is encoded this time.
  virtual int PushVideoFrame(const CameraFrameRecord& frame);
  virtual int ReservedA(int, int) { return 0; }
  virtual int OnAudioFrame(int source, const int16_t* samples, int count, int rate, int bits);
  virtual void OnMessage(CKTMSG* message);
  virtual bool IsIdle() { return (m_flags & 1) == 0; }
  virtual bool IsVideoClient() { return m_kind == kKindVideo; }
  // False: the client belongs to another part, which deletes it after detaching it.
  virtual bool CanDelete() { return true; }
  virtual int ReservedB() { return 1; }
  // The return-path step, on the thread that asks for readiness: true when media may go.
  virtual bool TransmitLoop();

  bool BindLocalSocket(int port);
  void StartSTUNThread();
  void Close();
  bool IsBusy();
  bool IsAudioClient() const { return m_kind == kKindAudio || m_kind == kKindAudioFrames; }
  int NextSequenceNumber();
  bool WantsVideoFrame();
  bool WantsAudio();

  int GetKind() const { return m_kind; }
  int GetClientId() const { return m_clientId; }
  int GetState() const { return m_state.load(); }
  bool IsClosed() const { return m_state.load() == kStateClosed; }
  int GetSocket() const { return m_socket.load(); }
  int GetLocalPort() const { return m_localPort; }
  uint32_t GetFlags() const { return m_flags; }
  uint32_t GetAudioFlags() const { return m_audioFlags; }
  void SetAudioFlags(uint32_t flags) { m_audioFlags = flags; }
  int GetMaxFrameRate() const { return m_maxFrameRate; }
  void SetMaxFrameRate(int rate) { m_maxFrameRate = rate; }
  int GetFrameRateStep() const { return m_step; }
  void SetFrameRateStep(int step) { m_step = step; }
  int GetSkipCountdown() const { return m_skipCountdown; }
  int GetHellosSent() const { return m_hellosSent; }
  int64_t GetBytesReceived() const { return m_bytesReceived; }
  QoSLimits& GetQoS() { return m_qos; }
  const uint8_t* GetPeerPath() const { return m_peerPath; }
  const uint8_t* GetLocalPath() const { return m_localPath; }
  CTURNStream* GetStream() const { return m_stream; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }

 protected:
  // Sends the 16 zero bytes that open (and keep open) the receiver's return path.
  void SendHello();
  void EvaluateReport(const uint8_t* report);
  // One frame-rate step down (to the last at most); `tellServer`: the server hears of it.
  void SlowDown(bool tellServer);
  // The client's own controller connection, for voice packets; tests may watch it.
  uint8_t* Scratch() { return m_scratch; }

  CRTSPServer* m_server;
  int m_kind;
  int m_clientId;
  uint8_t m_scratch[kScratchBytes] = {};

 private:
  static uint32_t STUNThreadProc(void* self);
  void RunSTUNThread();
  int SendDatagram(const uint8_t* bytes, int length);

  CKTThread m_thread;
  std::atomic<bool> m_threadRunning{false};
  std::atomic<bool> m_stopThread{false};
  uint32_t m_nextSequence = 0;
  int m_localPort = 0;
  // Written by the STUN thread before it publishes the socket; read after.
  std::atomic<int> m_socket{-1};
  uint8_t m_localPath[kSTUNPathRecordBytes] = {};
  uint8_t m_peerPath[kSTUNPathRecordBytes] = {};
  int64_t m_bytesReceived = 0;
  int m_hellosSent = 0;
  uint32_t m_lastReceive;
  uint32_t m_lastHello = 0;
  bool m_helloSent = false;
  uint32_t m_lastRateMeasure;
  uint32_t m_lastSlowDown;
  std::atomic<int> m_state{kStateOpen};
  int m_maxFrameRate = 0;
  int m_step = 0;
  int m_skipCountdown = 0;
  std::atomic<uint32_t> m_bytesSent{0};
  uint32_t m_flags;
  int m_width;
  int m_height;
  int m_congestionHold = 0;
  uint32_t m_audioFlags = 0;
  CLogThrottle m_strangerLog;
  CLogThrottle m_lowestStepLog;
  CTURNStream* m_stream;
  QoSLimits m_qos;
  std::atomic<uint32_t> m_lastVideoSend;
};

// Forwards microphone frames to the controller with the voice detector's verdict.
class CAudioClientVAD : public CRTSPClient {
 public:
  static constexpr int kStartPacket = 1;
  static constexpr int kAudioPacket = 2;
  CAudioClientVAD(CRTSPServer* server, int clientId, const uint8_t* peerPath, CTURNStream* stream, int kind,
                  const QoSLimits* qos, uint32_t flags, int width, int height);
  ~CAudioClientVAD() override;
  // 1 when the audio packet went out, 2 otherwise.
  int OnAudioFrame(int source, const int16_t* samples, int count, int rate, int bits) override;

 protected:
  // Hands a voice packet to the controller; tests replace it.
  virtual bool DeliverVoicePacket(const uint8_t* packet, int length);

 private:
  void* m_vad = nullptr;
  bool m_startPending = true;
};

// Holds a connect-back TCP connection while it is attached; it sends nothing.
class CMJPGClient : public CRTSPClient {
 public:
  CMJPGClient(CRTSPServer* server, int socket, int clientId, uint32_t flags, int width, int height);
  ~CMJPGClient() override;
  bool Send(const uint8_t*, int, int) override { return true; }
  int PushVideoFrame(const CameraFrameRecord& frame) override;
  bool IsVideoClient() override { return false; }
  bool TransmitLoop() override { return false; }
  int GetTCPSocket() const { return m_tcpSocket; }

 private:
  int m_tcpSocket;
};

// Message 20265 to the controller (sink 0) while the session is connected.
bool SendVoicePacket(const uint8_t* packet, int length, const uint8_t peerPath[kSTUNPathRecordBytes]);
// The client kind's IP type of service on the socket; false (traced) when refused.
bool SetTypeOfService(CRTSPClient* client, int socket, int kind);


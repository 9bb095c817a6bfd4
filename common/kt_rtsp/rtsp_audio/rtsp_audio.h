#pragma once
// CRTSPAudio: the main window's intercom audio. It receives one stream at a time (an RTSP
// camera, a peer's relayed stream, unicast or multicast UDP, or a remote peer through the
// relay service), decodes it to 16 kHz mono and plays it through the media server; and it
// owns the ONVIF back-channel sender that carries the microphone into a camera.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ktthread.h"
#include "rtsp_profile.h"
#include "sockpair.h"
#include "stun_records.h"

class CKTMSG;
class CMsgCipher;
class CRTSP;
class CRTSPAudioBackchannel;
class CRTSPServer;
class CTURNStream;

class CRTSPAudio {
 public:
  enum Code : uint16_t {
    kCodeAudioStream = 20158,
    kCodeBackChannel = 21141,
    kCodeRelayedAudioStream = 21225,
  };
  enum Context {
    kContextRemote = 1,
    kContextMulticast = 2,
    kContextRTSP = 4,
    kContextRelayed = 7,
  };
  // Where the receive loop is, for the stop trace.
  enum DebugState {
    kDebugTimedOut = -1,
    kDebugWaiting = 0,
    kDebugReceived = 1,
    kDebugDecoding = 2,
    kDebugPlaying = 3,
    kDebugPlayed = 4,
    kDebugTearingDown = 5,
    kDebugStoppingPlayback = 6,
    kDebugFinished = 7,
  };
  static constexpr int kPacketBytes = 4096;
  static constexpr int kAccumulatorSamples = 32000;
  static constexpr int kMaxDecodeSamples = 2048;
  static constexpr int kPlaySamples = 640;
  static constexpr uint32_t kSilenceMs = 10000;
  static constexpr int kReceiveWaitMs = 250;
  static constexpr uint32_t kFirstBackoffMs = 500;
  static constexpr uint32_t kMaxBackoffMs = 10000;
  static constexpr int kMappedAttempts = 5;
  static constexpr uint16_t kCodeStreamAddress = 20300;

  // What a start message holds after its mode.
  struct ReceiveFields {
    int32_t context = 0;
    int32_t streamId = 0;
    int32_t localPort = 0;
    uint8_t pathB[kSTUNPathRecordBytes] = {};
    uint8_t group[4] = {};
    uint8_t interfaceAddress[4] = {};
    int32_t volume = -1;
  };

  // Reads a start body after its mode (the profile, then the receive fields or, relayed, the
  // stream description, id and volume): false, with nothing kept, when it is cut short.
  // The relayed stream read is the caller's (one reference).
  static bool ReadStart(CKTMSG* message, bool relayed, CMsgCipher* cipher, CRTSPProfile* profile,
                        ReceiveFields* fields, CTURNStream** stream);
  // The payload of one RTP packet, past its CSRC list and extension and without its
  // padding; false for a packet of 12 bytes or fewer or one whose header does not hold.
  static bool ReadPayload(const uint8_t* packet, int length, const uint8_t** payload, int* payloadLength);

  // `server` null: the process's media server when one is needed. `setVolume` applies the
  // volume a stream names (the viewer's main window volume); it may be empty.
  CRTSPAudio(CRTSPServer* server, std::function<void(int)> setVolume);
  virtual ~CRTSPAudio();
  CRTSPAudio(const CRTSPAudio&) = delete;
  CRTSPAudio& operator=(const CRTSPAudio&) = delete;

  // 20158, 21141 and 21225 from the controller (cursor at the start of the body).
  void HandleMessage(CKTMSG* message);
  // 20300 for id 0 (cursor after the sub-code): sub-code 3 names the remote sender.
  void Start(int subCode, CKTMSG* message);
  // The link changed: the received stream and the back-channel end.
  void Stop();

  // For the owner's tests.
  bool IsReceiving() const { return m_running.load(); }
  int GetDebugState() const { return m_debugState.load(); }
  int GetContext() const { return m_context; }
  int GetSocket() const { return m_socket; }
  uint32_t GetSessionsStarted() const { return m_sessions.load(); }
  uint32_t GetPacketsReceived() const { return m_packets.load(); }
  uint32_t GetPacketsRefused() const { return m_refused.load(); }
  uint32_t GetForeignDropped() const { return m_foreign.load(); }
  bool HasBackChannel();
  bool IsBackChannelAttached();
  // The SSRC the back-channel's packets carry; 0 without a back-channel.
  uint32_t GetBackChannelSSRC();
  const uint8_t* GetPathA() const { return m_pathA; }
  // Cipher of the profiles; null: the controller session's.
  void SetCipher(CMsgCipher* cipher) { m_cipher = cipher; }

 private:
  CRTSPServer* Server() const;
  CMsgCipher* Cipher() const;
  void StartStream(CKTMSG* message, bool relayed);
  void HandleBackChannel(CKTMSG* message);
  // Ends the receive thread (cancel, wake, full join) and frees what it used.
  void StopReceiving(bool releaseResources);
  void StopBackChannel();
  void OpenLocalSocket(const ReceiveFields& fields);
  void StartThread();

  static uint32_t ReceiveThreadProc(void* self);
  static uint32_t MappedSocketThreadProc(void* self);
  static uint32_t BackChannelThreadProc(void* self);
  void RunReceive();
  void RunMappedSocket();
  void RunBackChannelInit();
  // One receive session: true when it got far enough to receive (a packet came or it
  // timed out), false for a set-up failure.
  bool RunSession(bool* gotPacket);
  int ReceiveLocal(uint8_t* buffer, int size, int timeoutMs);
  // The payload of one RTP packet as the depacketizer reads it; false (counted, traced)
  // for a packet that is none.
  bool PayloadOf(const uint8_t* packet, int length, const uint8_t** payload, int* payloadLength);
  // Waits out a back-off; true when a stop cut it short.
  bool BackoffWait(uint32_t milliseconds);

  CRTSPServer* m_server;
  std::function<void(int)> m_setVolume;
  CMsgCipher* m_cipher = nullptr;

  // Serialises the controller's starts and stops (pump thread, link changes).
  std::mutex m_controlLock;

  CKTThread m_thread;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_threadStarted{false};
  std::unique_ptr<CRTSPProfile> m_profile;
  int m_context = 0;
  int32_t m_streamId = 0;
  std::atomic<int> m_volume{-1};
  int m_socket = -1;
  uint8_t m_pathA[kSTUNPathRecordBytes] = {};
  uint8_t m_pathB[kSTUNPathRecordBytes] = {};
  CTURNStream* m_relayed = nullptr;
  std::atomic<int> m_debugState{kDebugWaiting};
  std::atomic<bool> m_awaitingRemote{false};

  // The session the receive thread runs, so that a stop cancels its waits.
  std::mutex m_sessionLock;
  CRTSP* m_session = nullptr;
  CSockPair m_wake;
  std::mutex m_backoffLock;
  std::condition_variable m_backoffWake;

  std::atomic<uint32_t> m_sessions{0};
  std::atomic<uint32_t> m_packets{0};
  std::atomic<uint32_t> m_refused{0};
  std::atomic<uint32_t> m_foreign{0};
  uint32_t m_lastRefusedLog = 0;
  uint32_t m_lastForeignLog = 0;

  // The back-channel client and its set-up thread; the client is deleted only here, under
  // this lock, after its set-up is cancelled and joined.
  std::mutex m_backLock;
  CKTThread m_backThread;
  std::atomic<bool> m_backThreadStarted{false};
  CRTSPAudioBackchannel* m_backChannel = nullptr;
  bool m_backAttached = false;
};

#pragma once
// CRTSPServer: the panel's own media server. It sends the microphone (Opus, raw PCM or the
// frames themselves) and the camera (through a shared video encoder) to the receivers the
// controller attaches with message 20300, and it is the hub of received-audio playback.
#include <atomic>
#include <cstdint>

#include "audio_processor.h"
#include "ktlock.h"
#include "rtsp_client.h"
#include "video_encoder.h"
#include "wavdevice.h"

class CAudioEncoder;
class CEchoCan;
class CKTMSG;
class CSensoryDetector;
class CTURNStream;
class CVoiceProcessorConfig;
namespace platform {
struct WaveFormat;
}

// The viewer's camera: the server starts it with a format index and stops it.
class ICameraHooks {
 public:
  virtual ~ICameraHooks() = default;
  virtual void StartWebcam(int formatIndex) = 0;
  virtual void StopWebcam() = 0;
};

// Makes the video encoder for a start bit rate (kbit/s); the encoder sends its fragments
// through the server's SendVideoSequenced.
using VideoEncoderMaker = CVideoEncoder* (*)(CRTSPServer* server, uint32_t kbps);

class CRTSPServer : public CAudioRecorderOwner {
 public:
  static constexpr int kMaxClients = 16;
  static constexpr int kMaxProcessors = 8;
  static constexpr int kBufferSamples = 2048;
  static constexpr int kFrameSamples = 320;
  static constexpr int kEchoBlockSamples = 160;
  static constexpr int kEncodedBytes = 6400;
  static constexpr int kMaxRawSamples = 2000;
  static constexpr int kLevelRing = 32;
  static constexpr uint32_t kSSRC = 0xFFFF0000u;
  static constexpr uint8_t kPayloadOpus = 101;
  static constexpr uint8_t kPayloadPCM = 6;
  static constexpr uint32_t kDefaultVideoKbps = 512;
  static constexpr uint32_t kConnectBackMs = 1500;
  static constexpr int kPreviewWidth = 320;
  static constexpr int kPreviewHeight = 240;
  enum Service { kServiceVideo = 1, kServiceAudio = 2 };
  enum SubCode {
    kAttachVideo = 4,
    kDetachVideo = 5,
    kAttachAudio = 6,
    kDetachAudio = 7,
    kClientMessage = 9,
    kAttachVideoRelayed = 10,
    kAttachAudioRelayed = 11,
  };

  CRTSPServer();
  virtual ~CRTSPServer();
  CRTSPServer(const CRTSPServer&) = delete;
  CRTSPServer& operator=(const CRTSPServer&) = delete;

  virtual void Reserved() {}
  virtual void OnFrameRateStep() {}
  virtual bool DecreaseBitrate(QoSLimits& limits, uint32_t step);
  virtual bool IncreaseBitrate(QoSLimits& limits);
  virtual bool SendVideoSequenced(uint8_t* packet, int length, uint32_t timestamp, int offset);
  virtual bool SendVideo(const uint8_t* packet, int length, uint32_t timestamp);

  // The controller's 20300 sub-messages for surface 0 (the message's cursor after the
  // sub-code) and 20162.
  void HandleSTUNData(int subCode, CKTMSG* message);
  void SetVoiceParams(int voiceMode, int echoDelayMs);

  CRTSPClient* AttachLocalVideoClient(int clientId, const uint8_t* path, int port, const QoSLimits& qos,
                                      uint32_t flag, int width, int height);
  CRTSPClient* AttachSTUNVideoClient(int clientId, const uint8_t* path, const QoSLimits& qos, uint32_t flag,
                                     int width, int height);
  CRTSPClient* AttachTURNVideoClient(int clientId, CTURNStream* stream, const QoSLimits& qos, uint32_t flag,
                                     int width, int height);
  CRTSPClient* AttachMJPEGClient(int clientId, const uint8_t* path, uint32_t flag, int width, int height);
  // A client made by another part; false when the list is full.
  bool AttachVideoClient(CRTSPClient* client);
  CRTSPClient* AttachLocalAudioClient(int clientId, const uint8_t* path, int port, int kind, uint32_t audioFlags);
  CRTSPClient* AttachSTUNAudioClient(int clientId, const uint8_t* path, uint32_t audioFlags);
  CRTSPClient* AttachTURNAudioClient(int clientId, CTURNStream* stream, uint32_t audioFlags);
  bool AttachAudioClient(CRTSPClient* client);
  void DetachVideoClient(CRTSPClient* client);
  void DetachVideoClientByID(int clientId);
  void DetachAudioClient(CRTSPClient* client);
  void DetachAudioClientByID(int clientId);
  void StopAudioIfIdle();
  void DetachAll();

  // The wake-word client (viewer only), on the pump thread: a configuration with models
  // creates or updates it, one without deletes it. The caller keeps `config`.
  void ConfigureVoiceDetector(const CVoiceProcessorConfig* config);
  CSensoryDetector* GetVoiceDetector() const { return m_voiceDetector; }

  // bits 0 for no start bit rate.
  bool StartService(int service, uint32_t kbps = 0);

  bool OnRecordedAudio(int source, const uint8_t* buffer, int length) override;
  bool GetMicLevel(int* level);
  bool HasMicStream();
  bool StartPlayback(const platform::WaveFormat& format, int volume);
  bool PlayAudio(const int16_t* samples, int byteCount);
  void StopPlayback();
  void FeedEchoFarEnd(const int16_t* samples, int count);
  void AddCaptureProcessor(CAudioProcessor* processor);
  void RemoveCaptureProcessor(CAudioProcessor* processor);
  void AddPlaybackProcessor(CAudioProcessor* processor);
  void RemovePlaybackProcessor(CAudioProcessor* processor);

  bool PushVideoFrame(const CameraFrameRecord& frame);
  bool AnyClientWantsFrame();
  bool AnyVideoClientIdle();
  static void DefaultPreviewSize(int* width, int* height);

  void SetCameraHooks(ICameraHooks* hooks) { m_cameraHooks = hooks; }
  void SetVideoEncoderMaker(VideoEncoderMaker maker) { m_encoderMaker = maker; }
  VideoEncoderMaker GetVideoEncoderMaker() const { return m_encoderMaker; }

  // For the viewer and tests.
  int GetClientCount();
  CRTSPClient* GetClient(int index);
  bool HasRecorder();
  bool HasOldRecorder();
  bool HasAudioEncoder();
  bool HasEchoCanceller();
  bool HasVideoEncoder();
  int GetCameraFormat() const { return m_cameraFormat; }
  int GetVoiceMode() const { return m_voiceMode; }
  int GetEchoDelayMs() const { return m_echoDelayMs; }
  int GetCaptureProcessorCount();
  int GetPlaybackProcessorCount();

 protected:
  // Makes the recorder of the audio service; tests may replace it.
  virtual CAudioRecorder* MakeRecorder();
  // Makes the echo canceller (delay in samples).
  virtual CEchoCan* MakeEchoCanceller(int delaySamples);

 private:
  bool Append(CRTSPClient* client);
  // Removes a slot; during the microphone walk (on its own thread) only empties it.
  void RemoveAt(int index, bool deleteIt);
  void CompactAfterWalk();
  // Closes every client of the id and deletes those no longer busy; the caller holds the
  // client lock.
  void CloseAndPurge(int clientId);
  // The camera and encoder rule after a video detach; answers whether to stop the camera.
  bool VideoRuleLocked();
  void StopCameraIfAsked(bool stop);
  void SendEncoded(const int16_t* frame, int n, uint32_t timestamp, const bool* ready);
  void SendRaw(CRTSPClient* client, const int16_t* samples, int count);
  bool AttachFromMessage(int subCode, CKTMSG* message);
  // Stops a recorder taken out of service and keeps it as the old one.
  void RetireRecorder(CAudioRecorder* recorder);

  CRTSPClient* m_clients[kMaxClients] = {};
  int m_count = 0;
  // The microphone walk in progress (only its own thread can see it, under the client
  // lock) and the clients detached during it, deleted once it ends.
  bool m_walking = false;
  CRTSPClient* m_deferredDelete[kMaxClients] = {};
  int m_deferredCount = 0;
  bool m_stopAudioAfterWalk = false;
  // Owned here, in the client list only while attached; created, replaced and deleted on
  // the pump thread only.
  CSensoryDetector* m_voiceDetector = nullptr;
  void DeleteVoiceDetector();

  // The microphone thread stops its own recorder (after a detach during its walk) while it
  // holds the recorder's callback lock, and a recorder's Stop waits for that lock: the
  // recorders are swapped atomically so that no stop waits inside the recorder lock.
  std::atomic<CAudioRecorder*> m_recorder{nullptr};
  std::atomic<CAudioRecorder*> m_oldRecorder{nullptr};
  CAudioEncoder* m_audioEncoder = nullptr;
  CVideoEncoder* m_videoEncoder = nullptr;
  CEchoCan* m_echo = nullptr;
  int16_t m_capture[kBufferSamples] = {};
  int m_captureFill = 0;
  int16_t m_cancelled[kBufferSamples] = {};
  int m_cancelledFill = 0;
  int16_t m_frame[kBufferSamples] = {};
  uint8_t m_packet[12 + kEncodedBytes] = {};
  uint8_t m_rawPacket[12 + kMaxRawSamples * 2] = {};
  int m_cameraFormat = 0;
  int m_voiceMode = 1;
  int m_echoDelayMs = 20;
  uint8_t m_levels[kLevelRing] = {};
  int m_levelWrite = 0;
  int m_levelRead = 0;
  bool m_playbackOpen = false;
  CAudioProcessor* m_captureProcessors[kMaxProcessors] = {};
  int m_captureProcessorCount = 0;
  CAudioProcessor* m_playbackProcessors[kMaxProcessors] = {};
  int m_playbackProcessorCount = 0;
  ICameraHooks* m_cameraHooks = nullptr;
  VideoEncoderMaker m_encoderMaker = nullptr;

  CKTCritical m_clientLock;
  CKTCritical m_audioLock;
  CKTCritical m_recorderLock;
  CKTCritical m_videoLock;
  // The processor lists and the level ring, used from the UI thread and the audio threads.
  CKTCritical m_processorLock;
  CKTCritical m_levelLock;
};

// The one server of the process: the viewer's entry creates it before the main window.
extern CRTSPServer* g_pRTSPServer;

#pragma once
// The wake-word client: a media-server client that hears every microphone frame, runs up
// to four wake-word models on it, judges speech with the voice-activity detector, keeps
// the last 2 s in a ring and streams the speech after a wake word (or a commanded start)
// to the controller as voice packets (message 20265).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ktlock.h"
#include "rtsp_client.h"
#include "voice_config.h"
#include "wake_word.h"

class CSensoryDetector;

// One model of the configuration; type 0 models get a wake-word session.
class CSensoryModel {
 public:
  static constexpr uint32_t kFlagResult = 1;   // a wake word was heard, not yet reported
  static constexpr uint32_t kFlagReload = 16;  // the session is set up again before the next frame
  static constexpr int kRingBytes = 128000;
  static constexpr int kDelayFrames = 20;
  // Results that start further back than this are clamped (2 s, the ring).
  static constexpr uint32_t kMaxTriggerSamples = 32000;

  explicit CSensoryModel(std::shared_ptr<CVoiceProcessorModelConfig> config);
  ~CSensoryModel();
  CSensoryModel(const CSensoryModel&) = delete;
  CSensoryModel& operator=(const CSensoryModel&) = delete;

  // 0 without a session, 1 after a wake word, else 6.
  int Process(const int16_t* samples, int count);
  // Makes resource `index` the task file (reloading the session when it changes); false
  // when the model has no such resource.
  bool SetResourceIndex(int index);

  int32_t GetType() const { return m_config->GetType(); }
  int32_t GetModelId() const { return m_config->GetModelId(); }
  int GetResourceIndex() const { return m_resourceIndex; }
  // Samples from the last wake word's first sample to the newest one fed (0 when unknown),
  // and from its last sample to the newest: an engine may report well after the phrase ends.
  uint32_t GetTriggerLength() const { return m_triggerLength; }
  uint32_t GetTriggerEndAge() const { return m_triggerEndAge; }
  bool HasSession() const { return m_session != nullptr; }
  const CVoiceProcessorModelConfig& GetConfig() const { return *m_config; }

 private:
  void SetupSession();
  static int OnEvent(platform::WakeWordSession* session, const char* event, void* context);

  std::unique_ptr<platform::WakeWordSession> m_session;
  uint32_t m_flags = 0;
  uint32_t m_triggerLength = 0;
  uint32_t m_triggerEndAge = 0;
  int64_t m_fed = 0;  // samples written to the session since it was set up
  std::shared_ptr<CVoiceProcessorModelConfig> m_config;
  int m_resourceIndex = 0;
};

class CSensoryDetector : public CRTSPClient {
 public:
  static constexpr int kClientId = 0x40007F7F;
  static constexpr int kClientKind = 3;
  static constexpr uint32_t kClientFlags = 6;   // bit 2: keep-alive packets
  static constexpr int32_t kNoModel = 0x7fff;
  static constexpr int kMaxModels = 4;
  static constexpr int kRingFrames = 100;
  static constexpr int kFrameSamples = 320;
  static constexpr int kPreRollFrames = 25;
  static constexpr int kHeaderBytes = 16;
  static constexpr int kAudioBytes = kFrameSamples * 2;
  static constexpr uint32_t kWatchdogMs = 300000;
  static constexpr uint32_t kKeepAliveSamples = 32000;

  enum State {
    VOICE_RECOG_STATE_RESET = 0,
    VOICE_RECOG_STATE_LISTEN = 1,
    VOICE_RECOG_STATE_RECORDING_1 = 3,
    VOICE_RECOG_STATE_RECORDING_2 = 4,
    VOICE_RECOG_STATE_MANUAL_1 = 5,
    VOICE_RECOG_STATE_MANUAL_2 = 6,
    VOICE_RECOG_STATE_MANUAL_3 = 7,
    VOICE_RECOG_STATE_END = 8,
  };
  enum PacketKind { kTrigger = 0, kStart = 1, kAudio = 2, kEnd = 3, kAliveRan = 4, kAliveIdle = 5 };
  enum Command { kCommandRecord = 0, kCommandStop = 1, kCommandTermMode = 2, kCommandSelect = 3 };
  // Verdicts of the voice-activity detector.
  enum Speech { kNotRun = -1, kSilence = 0, kVoice = 1 };

  // `peerPath` is the voice channel's path record (may be null).
  CSensoryDetector(CRTSPServer* server, const uint8_t* peerPath);
  ~CSensoryDetector() override;

  int OnAudioFrame(int source, const int16_t* samples, int count, int rate, int bits) override;
  void OnMessage(CKTMSG* message) override;
  // The media server's voice-detector slot owns it, not the client list.
  bool CanDelete() override { return false; }
  virtual int ReservedC(int, int) { return 1; }

  // Replaces every model with those of `config` (at most four).
  void SetModels(const CVoiceProcessorConfig& config);
  bool AnyModelEnabled();

  // For the media server and tests.
  int GetRecogState();
  int32_t GetActiveModel();
  int GetModelCount();
  int GetVoiceTermMode();

 protected:
  // Hands a voice packet to the controller; tests replace it.
  virtual bool DeliverVoicePacket(const uint8_t* packet, int length);
  // The voice-activity verdict of a frame; kNotRun without a detector or for a frame it
  // cannot judge.
  virtual int JudgeSpeech(const int16_t* samples, int count);
  virtual bool HasSpeechDetector() const { return m_vad != nullptr; }

 private:
  // Each runs under m_lock.
  int RunModels(const int16_t* samples, int count);
  void SetActiveModel(int32_t id, uint32_t now);
  CSensoryModel* FindModel(int32_t id);
  bool AnyModelEnabledLocked() const;
  // Whether the frames of the wake word just reported held voice (true without a detector).
  bool VoiceInTriggerSpan();
  bool SendHeader(int32_t id, int kind, int32_t a, int32_t b);
  bool SendAudio(const int16_t* frame320);
  // The state step of a frame; sets `detach` when the detector must leave the server.
  int StepFrame(int source, const int16_t* samples, int count, bool* detach);
  int JudgeInto(const int16_t* samples, int count, uint32_t now);

  void* m_vad = nullptr;
  CKTCritical m_lock;
  std::unique_ptr<CSensoryModel> m_models[kMaxModels];
  int m_modelCount = 0;
  std::atomic<bool> m_reconfiguring{false};

  int m_state = VOICE_RECOG_STATE_RESET;
  uint32_t m_lastActivity = 0;
  uint32_t m_recordStart = 0;
  uint32_t m_activeSince = 0;
  int32_t m_startTimeFlag = 0;
  int32_t m_maxTimeMs = 0;
  int32_t m_voiceTermMode = 0;

  int16_t m_ring[kRingFrames][kFrameSamples] = {};
  bool m_voiced[kRingFrames] = {};  // the voice-activity verdict of each ring frame
  int m_ringFilled = 0;             // frames stored so far, up to kRingFrames
  int m_writeIndex = 0;
  int m_startIndex = 0;
  int32_t m_activeModel = kNoModel;

  int m_endRepeatA = 0;
  int m_endRepeatB = 0;
  int m_startCount = 0;
  int m_waitCount = 0;
  uint32_t m_keepAliveSamples = 0;

  uint8_t m_packet[kHeaderBytes + kAudioBytes] = {};
};

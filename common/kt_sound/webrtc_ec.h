#pragma once
// Echo cancelling for intercom calls: the far-end (played) audio is buffered here and each
// microphone frame is cleaned against it. CWebRTCEchoCan uses WebRTC's mobile echo control
// (AECM) and noise suppression, both at 16000 Hz.
#include <cstdint>

#include "ktlock.h"

class CEchoCan {
 public:
  static constexpr int kFarEndCapacity = 8000;
  static constexpr int kTrimAbove = 4096;

  CEchoCan(int frameSize, int delaySamples);
  virtual ~CEchoCan();
  CEchoCan(const CEchoCan&) = delete;
  CEchoCan& operator=(const CEchoCan&) = delete;

  // One frame of microphone audio in, one frame out; the base does nothing.
  virtual void Process(const int16_t* nearFrame, int16_t* outFrame, int delayMs);
  virtual void Reset();

  // Buffers far-end samples (the audio about to be played). Counts below 0 or beyond what
  // fits after the trim are refused with a log line.
  void AddFarEnd(const int16_t* samples, int count);

  int GetFrameSize() const { return m_frameSize; }
  int GetDelaySamples() const { return m_delaySamples; }
  int GetFarEndCount();

 protected:
  int m_frameSize;
  int m_delaySamples;
  int16_t m_farEnd[kFarEndCapacity] = {};
  int m_farEndCount = 0;
  CKTCritical m_lock;
};

class CWebRTCEchoCan : public CEchoCan {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kMaxDelayMs = 500;

  CWebRTCEchoCan(int frameSize, int delaySamples);
  ~CWebRTCEchoCan() override;

  void Process(const int16_t* nearFrame, int16_t* outFrame, int delayMs) override;
  void Reset() override;
  virtual void OnCreated();

  bool HasCanceller() const { return m_aecm != nullptr; }
  bool HasNoiseSuppression() const { return m_ns != nullptr; }

 private:
  void ZeroEchoPath();

  void* m_aecm = nullptr;
  void* m_ns = nullptr;
  bool m_delayWarned = false;
};

// The library's C entry points (it installs no C headers).
extern "C" {
void* WebRtcAecm_Create();
void WebRtcAecm_Free(void* aecm);
int32_t WebRtcAecm_Init(void* aecm, int32_t sampleRate);
int32_t WebRtcAecm_BufferFarend(void* aecm, const int16_t* farEnd, size_t count);
int32_t WebRtcAecm_Process(void* aecm, const int16_t* nearNoisy, const int16_t* nearClean,
                           int16_t* out, size_t count, int16_t msInSoundCardBuffer);
int32_t WebRtcAecm_InitEchoPath(void* aecm, const void* echoPath, size_t sizeBytes);
size_t WebRtcAecm_echo_path_size_bytes();
void* WebRtcNs_Create();
void WebRtcNs_Free(void* ns);
int WebRtcNs_Init(void* ns, uint32_t sampleRate);
int WebRtcNs_set_policy(void* ns, int mode);
void WebRtcNs_Analyze(void* ns, const float* frame);
void WebRtcNs_Process(void* ns, const float* const* frame, size_t bands, float* const* out);
// Voice-activity detection (the mode follows Init: 0 quality .. 3 most aggressive).
void* WebRtcVad_Create();
void WebRtcVad_Free(void* vad);
int WebRtcVad_Init(void* vad);
int WebRtcVad_set_mode(void* vad, int mode);
int WebRtcVad_Process(void* vad, int sampleRate, const int16_t* audio, size_t length);
}

#pragma once
// The viewer's one sound output: a wave device whose output always runs at 48000 Hz mono
// 16-bit, refilled from its own mixer, with PCM writes, MP3 clips from the controller,
// WAV clips and tones, a microphone stream to the controller and presentation-time
// listeners.
#include <atomic>
#include <cstdint>
#include <vector>

#include "ktlock.h"
#include "ktsemaphore.h"
#include "ktthread.h"
#include "mixer.h"
#include "wavdevice.h"

class CKTMSG;
class CKTWAV;

class CPTSSync {
 public:
  virtual ~CPTSSync() = default;
  virtual void OnPTS(int kind, uint32_t low, uint32_t high) = 0;
};

class CPTSServer {
 public:
  static constexpr int kMaxSyncs = 4;
  virtual ~CPTSServer() = default;
  // Appended while fewer than 4 are registered, else ignored.
  void AddSync(CPTSSync* sync);
  // Removes every occurrence.
  void RemoveSync(CPTSSync* sync);
  int GetSyncCount();
  CPTSSync* GetSync(int index);
  // Calls every listener under the registry's lock, so a removed one is never called.
  void NotifySyncs(int kind, int64_t value);

 private:
  CKTCritical m_syncLock;
  CPTSSync* m_syncs[kMaxSyncs] = {};
  int m_syncCount = 0;
};

class CClientAudioPlayer : public CWAVDevice, public CPTSServer, public CAudioMixer {
 public:
  static constexpr int kHeaders = 8;
  static constexpr int kHeaderSamples = 4096;
  static constexpr int kMaxClips = 8;
  static constexpr uint16_t kClipPlayedCode = 20188;
  static constexpr int kThrottleSamples = 24000;
  static constexpr uint32_t kClipWaitMs = 500;
  static constexpr uint32_t kHeaderReturnWaitMs = 1500;
  static constexpr uint32_t kStreamRate = 11025;

  CClientAudioPlayer();
  ~CClientAudioPlayer() override;

  void Service() override;
  void OnBlockDone(platform::WaveHeader* header) override;
  // Mixes on channel 0 without waiting: 1 taken (a full channel drops), 0 refused.
  int Write(const int16_t* samples, int byteCount, uint32_t stampLow, uint32_t stampHigh,
            int extra) override;
  int QueuedBlocks() override;
  void StopOutput() override;

  // Stores the format of future writes and opens the 48 kHz output; `volume` is not used.
  bool Open(const platform::WaveFormat& format, int volume, int64_t expectedTotal,
            int64_t startOffset, bool tracked);
  bool OpenPlayback48k();
  void Pause() { CWAVDevice::Pause(); }
  void Resume() { CWAVDevice::Resume(); }
  void OnSeek(int, int) {}
  int GetProgress();
  bool IsBusy();

  void QueueClip(const uint8_t* bytes, int length, int unused, int reportValue, int clipId);
  void RemoveClip(int clipId);
  int GetQueuedClipCount();
  int GetCurrentClip() const { return m_currentClip.load(); }
  bool IsDecodingClips();

  bool StartStream(int32_t streamId, uint16_t startCode, uint16_t dataCode, uint16_t stopCode,
                   int seconds);
  void StopStream();
  bool IsStreaming() const { return m_streaming.load(); }

  // Copies the clip's samples; a player thread hands them to the mixer as room frees.
  bool PlayWAV(CKTWAV* clip, int streamId, int flags);
  int GetPendingClipPieces();

  // The libswresample sample format of a playable PCM format, -1 (logged) otherwise.
  static int MixerFormatOf(const platform::WaveFormat& format, const char* what);

 protected:
  // Hands a message to the controller session (sink id 0); tests may watch it.
  virtual bool SendToController(CKTMSG* message);
  // Stops the player's threads and the device's callbacks. A subclass overriding a virtual
  // those threads call stops them in its own destructor: by the time this class's destructor
  // runs, the device thread would call into a half-destroyed object.
  void Shutdown();

 private:
  struct Clip {
    std::vector<uint8_t> bytes;
    int reportValue = 0;
    int clipId = 0;
    int unused = 0;
  };
  struct WavJob {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    int frameBytes = 0;
    int rate = 0;
    int channels = 0;
    int mixerFormat = 0;
    int streamId = 0;
    int gain = 100;
    bool flushFirst = false;
  };

  void Refill(platform::WaveHeader* given);
  bool FillHeader(platform::WaveDevice* output, int index);
  int HeaderIndex(const platform::WaveHeader* header) const;
  bool HeadersWithAudioOut();
  void PumpStream();
  void SendStreamStop();
  void SendClipPlayed(int reportValue, int clipId);
  void StopWavThread();
  void StopClipThread();

  static uint32_t DecodeClipsEntry(void* self);
  void DecodeClips();
  void DecodeClip(void* context, void* parser, void* packet, void* frame, Clip& clip);
  static uint32_t WavThreadEntry(void* self);
  void WavLoop();

  // playback
  platform::WaveFormat m_writeFormat;
  std::atomic<int> m_writeMixerFormat{-1};
  std::atomic<int64_t> m_expectedTotal{0};
  std::atomic<int64_t> m_startOffset{0};
  std::atomic<bool> m_tracked{false};

  // microphone stream: started and stopped on the message thread while the pump thread
  // services the input and sends what it captured, so both hold m_streamLock
  CKTCritical m_streamLock;
  CAudioStream* m_stream = nullptr;
  std::atomic<uint32_t> m_streamStart{0};
  uint16_t m_startCode = 0;
  uint16_t m_stopCode = 0;
  uint16_t m_dataCode = 0;
  int32_t m_streamId = 0;
  std::atomic<int> m_streamSeconds{0};
  std::atomic<bool> m_streaming{false};
  int64_t m_streamBytes = 0;

  // MP3 clips
  CKTCritical m_clipLock;
  std::vector<Clip> m_clips;
  bool m_clipThreadRunning = false;
  std::atomic<int> m_currentClip{-1};
  std::atomic<bool> m_closing{false};
  CKTThread m_clipThread;

  // WAV clips and tones
  CKTCritical m_wavLock;
  std::vector<WavJob> m_wavJobs;
  CKTAutoSemaphore m_wavWake;
  CKTAutoSemaphore m_mixed;
  CKTThread m_wavThread;
  std::atomic<bool> m_wavStop{false};

  // Opens and stops come from the pump, media, clip and UI threads: one at a time. Never
  // taken by a refill, so it may be held across the device's stop.
  CKTCritical m_outputLock;
  // output headers: user word 1 while the driver holds one
  CKTCritical m_markLock;
  platform::WaveHeader m_headers[kHeaders];
  uint8_t* m_buffers[kHeaders] = {};
  bool m_headerAudio[kHeaders] = {};
  int m_inUse = 0;
  // Channel-0 samples taken by mixing when each header was filled; the count of the last
  // header the driver gave back is what has been played (reported to the listeners).
  int64_t m_headerTaken[kHeaders] = {};
  std::atomic<int64_t> m_playedTaken{0};
  std::atomic<int64_t> m_takenAtOpen{0};
};

// The process's player (set by start-up, cleared by shut-down); null while none exists.
void SetClientAudioPlayer(CClientAudioPlayer* player);
CClientAudioPlayer* GetClientAudioPlayer();

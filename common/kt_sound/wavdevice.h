#pragma once
// One output and one input of a wave device, and the media server's microphone recorder.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "astream.h"
#include "ktlock.h"
#include "wave_audio.h"

class CWAVDevice {
 public:
  CWAVDevice();
  virtual ~CWAVDevice();
  CWAVDevice(const CWAVDevice&) = delete;
  CWAVDevice& operator=(const CWAVDevice&) = delete;

  // Periodic work on the owner's thread: reclaim, the idle close, input refills.
  virtual void Service();
  // The output driver returned a header (driver's thread).
  virtual void OnBlockDone(platform::WaveHeader* header);
  // 0 failure, 1 accepted (or dropped while not playing), 2 out of memory.
  virtual int Write(const int16_t* samples, int byteCount, uint32_t stampLow, uint32_t stampHigh,
                    int extra);
  virtual int QueuedBlocks();
  virtual uint64_t QueuedBytes();
  virtual void OnBytesPlayed(uint32_t total);
  virtual void StopOutput();
  virtual void StopInput();
  virtual void OnPTS(uint32_t low, uint32_t high);

  bool OpenOutput(const platform::WaveFormat& format, int volume);
  void Close();
  bool OpenInput(CAudioStream* target);
  void CloseInput();
  void SetVolume(int volume);
  void Pause();
  void Resume();
  bool IsPlaying() const { return m_playing.load(); }
  bool GetLevel(int* level);

  bool HasDevice() const {
    PickDevice();
    return m_hasDevice;
  }
  int GetDeviceNumber() const {
    PickDevice();
    return m_deviceNumber;
  }
  bool IsOutputOpen() const { return m_output != nullptr; }
  bool IsInputOpen() const { return m_input != nullptr; }
  void SetCloseWhenIdle(bool close) { m_closeWhenIdle = close ? 1 : 0; }
  uint32_t GetBytesPlayed() const { return m_bytesPlayed.load(); }
  CAudioStream& GetOutputQueue() { return m_outQueue; }
  CAudioStream& GetInputQueue() { return m_inQueue; }

  // Called by the queues while reclaiming.
  void UpdateInputLevel(const uint8_t* bytes, uint32_t length);
  void AddBytesPlayed(uint32_t bytes);

  static constexpr uint32_t kIdleCloseMs = 60000;
  static constexpr int kInputBuffers = 10;

 protected:
  static void DeviceCallback(platform::WaveDevice* device, platform::WaveMessage message,
                             void* instance, platform::WaveHeader* header);
  bool AddInputBuffer();
  void ClearLevelRing();

  // The device is picked at the first use, not at construction: asking the sound system
  // for its devices starts it (its device scan and hot-plug thread), which the viewer's
  // start, where the player is made, does not need. Every reader goes through PickDevice.
  void PickDevice() const;
  mutable std::once_flag m_pickOnce;
  mutable int m_deviceNumber = 0;
  mutable bool m_hasDevice = false;
  // Read by GetLevel, which callers may use from another thread than the owner's.
  std::atomic<platform::WaveDevice*> m_output{nullptr};
  std::atomic<platform::WaveDevice*> m_input{nullptr};
  platform::WaveFormat m_outFormat;
  platform::WaveFormat m_inFormat;
  std::atomic<int> m_closeWhenIdle{0};  // set by openers, read by the pump thread
  CAudioStream m_outQueue;
  CAudioStream m_inQueue;
  CAudioStream* m_inTarget = nullptr;
  std::atomic<bool> m_playing{false};
  // Input levels: written while reclaiming, read by whoever asks for the level.
  CKTCritical m_levelLock;
  uint8_t m_levels[32] = {};
  int m_levelWrite = 0;
  int m_levelRead = 0;
  std::atomic<uint32_t> m_bytesPlayed{0};
  std::atomic<uint32_t> m_lastWriteTick{0};
};

// The owner of a recorder: the media server. Answers true to have the buffer queued again.
class CAudioRecorderOwner {
 public:
  virtual ~CAudioRecorderOwner() = default;
  virtual bool OnRecordedAudio(int source, const uint8_t* buffer, int length) = 0;
};

class CAudioRecorder {
 public:
  explicit CAudioRecorder(CAudioRecorderOwner* owner) : m_owner(owner) {}
  virtual ~CAudioRecorder() = default;
  virtual bool Start() { return false; }
  virtual bool Stop() { return false; }

 protected:
  std::atomic<CAudioRecorderOwner*> m_owner;
};

// Twenty 20 ms buffers of 16 kHz mono cycling through the first input device.
class CAudioRecorderWin32 : public CAudioRecorder {
 public:
  explicit CAudioRecorderWin32(CAudioRecorderOwner* owner);
  ~CAudioRecorderWin32() override;
  bool Start() override;
  // Forgets the owner; returns once a callback in progress has finished with it.
  bool Stop() override;
  int QueuedCount() const { return m_queued.load(); }
  // Microphone bytes lost because the owner fell behind by more than the wave layer keeps.
  uint64_t LostBytes() const { return m_lostBytes.load(); }

  static constexpr int kBuffers = 20;
  static constexpr int kBufferBytes = 640;

 private:
  static void RecorderCallback(platform::WaveDevice* device, platform::WaveMessage message,
                               void* instance, platform::WaveHeader* header);
  void OnBuffer(platform::WaveHeader* header);

  platform::WaveDevice* m_input = nullptr;
  platform::WaveHeader m_headers[kBuffers];
  uint8_t* m_buffers[kBuffers] = {};
  std::atomic<int> m_queued{0};
  std::atomic<uint64_t> m_lostBytes{0};
  CKTCritical m_ownerLock;  // held while a callback uses the owner
};

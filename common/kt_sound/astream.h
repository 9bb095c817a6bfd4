#pragma once
// Audio blocks (one buffer with its wave header) and the thread-safe queue of blocks of
// one direction of a wave device, with the headers the driver returned and that still
// wait to be reclaimed.
#include <cstdint>

#include "ktlock.h"
#include "ktoblist.h"
#include "wave_audio.h"

class CAudioStream;
class CWAVDevice;

// Block flag bits.
constexpr uint32_t AUDIO_BLOCK_STARTED = 0x01;     // playback of the block has started
constexpr uint32_t AUDIO_BLOCK_LEVEL_TAKEN = 0x02;

class CAudioBlock {
 public:
  CAudioBlock(CAudioStream* owner, uint32_t stampLow, uint32_t stampHigh);
  virtual ~CAudioBlock();
  CAudioBlock(const CAudioBlock&) = delete;
  CAudioBlock& operator=(const CAudioBlock&) = delete;

  // Makes room for n bytes (contents not kept when the buffer grows) and points the
  // zeroed header at it. False for a negative or too large n, or when memory runs out.
  bool Allocate(int64_t n);
  // Allocate(n) and copy; with a 16-bit format also measures the level.
  bool CopyFrom(const platform::WaveFormat* format, const void* samples, int64_t n);

  CAudioStream* GetOwner() const { return m_owner; }
  platform::WaveHeader* GetHeader() { return &m_header; }
  uint8_t* GetBuffer() const { return m_buffer; }
  uint32_t GetCapacity() const { return m_capacity; }
  uint32_t GetLength() const { return m_length; }
  uint32_t m_flags = 0;
  int GetLevel() const { return m_level; }
  uint32_t GetStampLow() const { return m_stampLow; }
  uint32_t GetStampHigh() const { return m_stampHigh; }

 private:
  CAudioStream* m_owner;
  platform::WaveHeader m_header;
  uint8_t* m_buffer = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_length = 0;
  int m_level = 0;
  uint32_t m_stampLow;
  uint32_t m_stampHigh;
};

// Level of 16-bit samples: largest magnitude / 327, so full scale gives 100.
int PeakLevel16(const uint8_t* bytes, uint32_t length);

class CAudioStream : public CTSObList {
 public:
  CAudioStream();
  ~CAudioStream() override;

  virtual double GetTotalSeconds();
  virtual double GetPendingSeconds();
  virtual CAudioBlock* AddCopy(const platform::WaveFormat* format, const void* samples,
                               int64_t byteCount);
  virtual CAudioBlock* AddEmptyBlock();
  virtual CAudioBlock* AddBufferCopy(const platform::WaveFormat* format, const void* data,
                                     int64_t length);
  virtual void AddBlock(CAudioBlock* block);

  platform::WaveFormat& GetFormat() { return m_format; }
  // From the driver's callback: queue a returned header for reclaiming.
  void OnHeaderDone(platform::WaveHeader* header);
  // Reclaims the returned headers (see the device); either handle may be null.
  void ReapDone(platform::WaveDevice* output, platform::WaveDevice* input, CAudioStream* target,
                CWAVDevice* device);
  uint64_t GetQueuedBytes();
  bool GetLevel(int* level);
  // Deletes every block (the driver must hold none).
  void DeleteAll();
  // Lets go of every block without freeing it: for a device that would not close and may
  // still write into the buffers it holds.
  void AbandonAll();

 private:
  CAudioBlock* FindBlockOf(const platform::WaveHeader* header);

  platform::WaveFormat m_format;
  // Guards the returned headers; reclaiming holds it throughout, so walks of the block list
  // that hold it too (durations, levels) never meet a block being deleted.
  CKTCritical m_returnedLock;
  platform::WaveHeader* m_returnedHead = nullptr;
  platform::WaveHeader* m_returnedTail = nullptr;
};

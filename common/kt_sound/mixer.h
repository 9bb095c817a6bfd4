#pragma once
// The sound output's mixer: one ring of 48 kHz mono samples per producer channel, each fed
// through its own libswresample converter, mixed with per-channel gains.
#include <atomic>
#include <cstdint>

#include "ktlock.h"
#include "ktsemaphore.h"

struct SwrContext;

constexpr int AUDIO_MIXER_CHANNELS = 6;
constexpr int AUDIO_MIXER_RATE = 48000;
constexpr int AUDIO_MIXER_MIN_OUTPUT = 320;
constexpr int AUDIO_MIXER_ACCUMULATOR = 1024;
constexpr int AUDIO_MIXER_MAX_SEGMENTS = 32;
constexpr int AUDIO_MIXER_MAX_GAIN = 10000;
constexpr uint32_t AUDIO_MIXER_FLAG_UNDERRUN = 0x02;
// AddSamples flag: empty the channel first.
constexpr int AUDIO_MIXER_FLUSH = 0x01;
// Channel 2 is reserved for media playback and left out of mixing.
constexpr int AUDIO_MIXER_UNMIXED_CHANNEL = 2;

class CAudioMixer {
 public:
  CAudioMixer();
  virtual ~CAudioMixer();
  CAudioMixer(const CAudioMixer&) = delete;
  CAudioMixer& operator=(const CAudioMixer&) = delete;

  // `count` frames per channel of libswresample sample format `format` (interleaved for
  // packed formats: planes[0] only). Returns the 48 kHz samples stored, 0 when none.
  // A waiting write stores in pieces that fit and gives up when a wait frees no room.
  int AddSamples(const uint8_t* const* planes, int count, int rate, int format, int channels,
                 int streamId, bool wait, int reserved, int gain, uint32_t stampLow,
                 uint32_t stampHigh, int flags);
  // Mixes up to `max` samples; returns at least 320 (zeros on underrun), never past max.
  int Mix(int16_t* output, int max);

  static int GetChannel(int streamId);
  int GetFill(int channel);
  int GetFreeRoom(int channel);
  int GetCapacity(int channel) const;
  int GetCurrentGain(int channel);
  int GetSegmentCount(int channel);
  // The largest fill among the mixed channels. Mixing no more than that never drains a
  // converter (which restarts it) in the middle of a stream that is still being written.
  int GetMixableFill();
  // Drops what the channel holds (read and write index 0).
  void EmptyChannel(int channel);
  uint32_t GetFlags() const { return m_flags.load(); }
  void ClearFlags(uint32_t bits) { m_flags &= ~bits; }
  // Input frames at this format that would fit in the channel's free room now.
  int FramesThatFit(int streamId, int rate, int format, int channels);
  // Samples taken from a channel by mixing (emptying counts as taken) and stored into it,
  // since the mixer was made: a media player maps what was played to what it wrote.
  int64_t GetTakenCount(int channel);
  int64_t GetStoredCount(int channel);

 protected:
  // Waits for a mixing pass (the space event); tests replace it.
  virtual bool WaitForSpace(uint32_t milliseconds);

 private:
  struct Segment {
    int gain;
    int remaining;
  };
  struct Channel {
    int16_t* ring = nullptr;
    int read = 0;
    int write = 0;
    int capacity = 0;
    SwrContext* resampler = nullptr;
    int inFormat = -1;
    int inRate = 0;
    int inChannels = 0;
    bool fresh = false;
    int gain = 100;
    Segment segments[AUDIO_MIXER_MAX_SEGMENTS];
    int segmentCount = 0;
    int64_t taken = 0;
    int64_t stored = 0;
  };

  static int Fill(const Channel& channel);
  static int Room(const Channel& channel) { return channel.capacity - Fill(channel) - 1; }
  bool EnsureResampler(Channel& channel, int rate, int format, int channels);
  static int FittingFrames(SwrContext* resampler, int room, int count);
  void Store(Channel& channel, const int16_t* samples, int count);
  void Drain(Channel& channel);
  static void AdvanceSegments(Channel& channel, int count);

  Channel m_channels[AUDIO_MIXER_CHANNELS];
  int32_t m_accumulator[AUDIO_MIXER_ACCUMULATOR];
  CKTCritical m_lock;
  CKTManualSemaphore m_space;
  std::atomic<uint32_t> m_flags{0};
};

#pragma once
// Short sounds from the controller: WAV clips (RIFF/WAVE images) and tone sequences, both
// played through the audio player on their own mixer channels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ktstring.h"
#include "socketsink.h"
#include "wave_audio.h"

class CKTMSG;

// The controller's request for a clip image by name, and the answer carrying it.
constexpr uint16_t KTWAV_REQUEST_CODE = 9200;
constexpr uint16_t KTWAV_IMAGE_CODE = 9201;

class CKTWAV : public CSocketSink {
 public:
  // Copies the format and the samples.
  CKTWAV(const platform::WaveFormat& format, const uint8_t* samples, uint32_t byteLength);
  // Takes in a RIFF/WAVE image; without a non-empty "data" chunk the clip never plays.
  CKTWAV(int gain, const uint8_t* image, size_t imageLength);
  // A clip that fetches its image by name once registered with the session.
  explicit CKTWAV(const CKTString& name);
  ~CKTWAV() override;

  bool Play(int ignored, int streamId, int flags);
  bool Stop();
  void SetMixParam(int gain) { m_gain = gain; }
  int GetMixParam() const { return m_gain; }

  void OnMessage(CKTMSG* message) override;
  void OnLinkStateChanged(int up) override;

  bool IsReady() const { return m_ready; }
  bool IsWaiting() const { return m_waiting; }
  const CKTString& GetName() const { return m_name; }
  const platform::WaveFormat& GetFormat() const { return m_format; }
  const uint8_t* GetSamples() const { return m_samples.data(); }
  uint32_t GetLength() const { return static_cast<uint32_t>(m_samples.size()); }

  // The RIFF walk: format and sample bytes of an image; false when it holds no samples.
  static bool ParseImage(const uint8_t* image, size_t imageLength, platform::WaveFormat* format,
                         std::vector<uint8_t>* samples);

 private:
  void TakeImage(const uint8_t* image, size_t imageLength);

  CKTString m_name;
  bool m_ready = false;
  bool m_waiting = false;
  bool m_registered = false;
  platform::WaveFormat m_format;
  std::vector<uint8_t> m_samples;
  int m_gain = 100;
};

struct ToneSegment {
  int32_t frequency;   // Hz
  int32_t durationMs;
  int32_t startLevel;  // percent
  int32_t endLevel;
};

constexpr int TONE_RATE = 48000;
constexpr int64_t TONE_MAX_TOTAL_MS = 60000;
// The stream id (and mixer channel) tones play on.
constexpr int TONE_STREAM_ID = 3;

// The samples of a sequence at 48000 Hz; false (logged) for a negative count or duration or
// a total above 60 s.
bool SynthesizeToneSequence(const ToneSegment* segments, int count, std::vector<int16_t>* samples);
// Message body: i32 flags, i32 count, count × four i32 (only the segments present are read).
bool PlayToneSequenceFromMsg(CKTMSG* message);
bool PlayToneSequence(int flags, const ToneSegment* segments, int count);

#pragma once
// CAudioProcessor: what the media server hands audio blocks to (sound surfaces, the
// microphone test page). Called on the server's capture or playback thread with 16-bit
// mono PCM; an implementation copies what it needs and returns at once.
#include <cstdint>

class CAudioProcessor {
 public:
  virtual ~CAudioProcessor() = default;
  virtual void ProcessAudio(const int16_t* samples, int sampleCount, int sampleRate,
                            int bitsPerSample) = 0;
};

// Tone sequences come in controller messages: any body (flags, count, segments) is read
// without running past it, and refused sequences synthesise nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ktmsg.h"
#include "ktwav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  CKTMSG message(0, 20129, 0, 0);
  message.WriteBytes(data, static_cast<int>(size));
  message.Rewind();
  PlayToneSequenceFromMsg(&message);
  // the synthesis itself, with the segments as the bytes give them
  std::vector<ToneSegment> segments(size / sizeof(ToneSegment));
  if (!segments.empty()) std::memcpy(segments.data(), data, segments.size() * sizeof(ToneSegment));
  std::vector<int16_t> samples;
  if (SynthesizeToneSequence(segments.data(), static_cast<int>(segments.size()), &samples)) {
    if (samples.size() > static_cast<size_t>(TONE_RATE) * 60) std::abort();
  } else if (!samples.empty()) {
    std::abort();
  }
  return 0;
}
